// The station module, loaded for as long as this object lives, with its
// decoder factory taken from the host's interface manager.
#pragma once

#include <string>

#include "qzhost/HostObjects.h"
#include "host_sdk/QZDecoder.h"
#include "windowing/Types.h"

namespace qzhost {

// ../lib/libQZWeatherHMP.so beside the folder of the running program.
std::string DefaultModulePath();

class ModuleHandle {
public:
    ModuleHandle() = default;
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    // Releases the factory and unloads the module.
    ~ModuleHandle() { Unload(); }

    // Loads the module and runs its LoadApp with root; false with the reason.
    bool Load(const std::string& path, HostRoot& root, std::string& error);
    void Unload();

    QZDecoderFactory* Factory() const { return m_pFactory; }

private:
    HMODULE m_hModule = nullptr;
    QZDecoderFactory* m_pFactory = nullptr;
};

}  // namespace qzhost
