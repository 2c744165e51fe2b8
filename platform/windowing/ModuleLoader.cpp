/*
 * Loads shared objects through dlopen and hands out a ModuleRecord as the HMODULE. While dlopen
 * runs, t_loading points at the new record, so the module's static initialisers can fetch their
 * handle or report a failure, which turns the load into a null result. Both this pointer and the
 * error text are kept per thread.
 */
#include "windowing/ModuleLoader.h"

#include <dlfcn.h>

#include <string>

namespace {

struct ModuleRecord {
    void* handle = nullptr;
    bool failed = false;
    std::string reason;
};

thread_local ModuleRecord* t_loading = nullptr;
thread_local std::string t_error;

ModuleRecord* RecordOf(HMODULE hModule) { return reinterpret_cast<ModuleRecord*>(hModule); }

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        t_error = "no module named";
        return nullptr;
    }
    auto* record = new ModuleRecord();
    // An initialiser may load a further module; putting the outer record back afterwards lets
    // later reports reach the right one.
    ModuleRecord* outer = t_loading;
    t_loading = record;
    record->handle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    t_loading = outer;
    if (!record->handle) {
        // Reading dlerror also clears it, so it is called once and the result kept.
        const char* why = dlerror();
        t_error = why ? why : "the module could not be opened";
        delete record;
        return nullptr;
    }
    if (record->failed) {
        t_error = record->reason.empty() ? "the module's initialisation failed" : record->reason;
        dlclose(record->handle);
        delete record;
        return nullptr;
    }
    t_error.clear();
    return reinterpret_cast<HMODULE>(record);
}

BOOL FreeLibrary(HMODULE hModule)
{
    ModuleRecord* record = RecordOf(hModule);
    if (!record)
        return FALSE;
    const int rc = dlclose(record->handle);
    delete record;
    return rc == 0 ? TRUE : FALSE;
}

void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    ModuleRecord* record = RecordOf(hModule);
    if (!record || !lpProcName)
        return nullptr;
    return dlsym(record->handle, lpProcName);
}

// The pointer holds until this thread's next load changes the text.
const char* GetLoadError() { return t_error.c_str(); }

HMODULE AfxGetLoadingModule() { return reinterpret_cast<HMODULE>(t_loading); }

void AfxReportModuleInitFailure(const char* reason)
{
    if (!t_loading)
        return;
    t_loading->failed = true;
    t_loading->reason = reason ? reason : "";
}
