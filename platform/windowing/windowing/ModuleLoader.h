// The module loader: opens a module with dlopen and runs its load-time
// hook-up, and closes it again so that its tear-down runs.
#pragma once

#include "windowing/Types.h"

// Opens the module. Null when it cannot be opened or its initialisers report
// a failed hook-up (the module is then closed again); GetLoadError says why.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Closes the module; its tear-down runs before this returns.
BOOL FreeLibrary(HMODULE hModule);
void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Why the last LoadLibraryA on this thread failed.
const char* GetLoadError();

// For a module's initialisers: the module being opened by LoadLibraryA on
// this thread (null outside LoadLibraryA), and the report that its hook-up
// failed.
HMODULE AfxGetLoadingModule();
void AfxReportModuleInitFailure(const char* reason);
