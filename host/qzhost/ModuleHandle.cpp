/*
 * Loads a shared library, runs its entry function with the host root, then looks up the factory
 * that this call must have registered under WEATHER_HMP_FACTORY_ID; a step that fails undoes the
 * earlier ones through Unload.
 */
#include "qzhost/ModuleHandle.h"

#include "qzhost/Feature.h"
#include "windowing/ModuleLoader.h"

namespace qzhost {

namespace {

constexpr const char* MODULE_FILE = "libQZWeatherHMP.so";
constexpr const char* ENTRY_NAME = "LoadApp";

}  // namespace

std::string DefaultModulePath() { return BesideProgram(MODULE_FILE); }

bool ModuleHandle::Load(const std::string& path, HostRoot& root, std::string& error)
{
    // A module already held goes first, so a failed Load leaves the handle empty, not on the old
    // module.
    Unload();
    m_hModule = LoadLibraryA(path.c_str());
    if (!m_hModule) {
        const char* why = GetLoadError();
        error = "cannot load the module \"" + path + "\": " + (why ? why : "unknown reason");
        return false;
    }
    auto loadApp = reinterpret_cast<LoadAppFn>(GetProcAddress(m_hModule, ENTRY_NAME));
    if (!loadApp) {
        error = "the module \"" + path + "\" has no " + ENTRY_NAME;
        Unload();
        return false;
    }
    if (loadApp(&root) != 0) {
        error = "the module \"" + path + "\" refused to start";
        Unload();
        return false;
    }
    m_pFactory = static_cast<QZDecoderFactory*>(root.Interfaces().Find(WEATHER_HMP_FACTORY_ID));
    if (!m_pFactory) {
        error = "the module \"" + path + "\" registered no station factory";
        Unload();
        return false;
    }
    return true;
}

void ModuleHandle::Unload()
{
    // Release runs while the module is still mapped, since the factory's code may lie in it.
    // Nulled pointers make a repeated Unload, such as the destructor's, do nothing.
    if (m_pFactory) {
        m_pFactory->Release();
        m_pFactory = nullptr;
    }
    if (m_hModule) {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

}  // namespace qzhost
