// A module that joins the resource chain from its initialisers, as the real
// one does; built twice, once told to report a failed hook-up.
#include "windowing/ExtensionModule.h"
#include "windowing/ModuleLoader.h"

namespace {

const DialogControl kControls[] = { { 1, "button", "OK", 0x50010001ul, 1, 2, 30, 10 } };
const DialogTemplate kTemplate = { 4711, "Test", 0x80C800C0ul, 0, 0, 0, 100, 50, "MS Sans Serif", 8, kControls, 1 };
const DialogTemplate* const kTemplates[] = { &kTemplate };
const ResourceTable kResources = { kTemplates, 1 };

AFX_EXTENSION_MODULE g_module;

struct Hookup {
    Hookup()
    {
#ifdef QZ_TEST_MODULE_FAILS
        AfxReportModuleInitFailure("test module refuses to load");
        return;
#endif
        g_module.pResources = &kResources;
        if (!AfxInitExtensionModule(g_module, AfxGetLoadingModule())) {
            AfxReportModuleInitFailure("init failed");
            return;
        }
        new CDynLinkLibrary(g_module);
    }
    ~Hookup() { AfxTermExtensionModule(g_module); }
} g_hookup;

}  // namespace

extern "C" __attribute__((visibility("default"))) int TestEntry() { return 42; }
