// The module's entry and its load and unload hook-up into the windowing
// library, which runs from the module's own initialisers.
#include "host_sdk/QZUnknown.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "resources/Templates.h"
#include "windowing/ExtensionModule.h"
#include "windowing/ModuleLoader.h"

CWeatherHMPFactory theFactory;

namespace {

AFX_EXTENSION_MODULE g_extensionModule;

// Constructed after the factory, so destroyed before it: the extension
// module ends first at unload.
class ModuleHookup {
public:
    ModuleHookup()
    {
        g_extensionModule.pResources = &g_moduleResources;
        if (!AfxInitExtensionModule(g_extensionModule, AfxGetLoadingModule())) {
            AfxReportModuleInitFailure("the module could not join the windowing library");
            return;
        }
        // Owned by the windowing library from here on.
        new CDynLinkLibrary(g_extensionModule);
    }
    ~ModuleHookup() { AfxTermExtensionModule(g_extensionModule); }
    ModuleHookup(const ModuleHookup&) = delete;
    ModuleHookup& operator=(const ModuleHookup&) = delete;
};

ModuleHookup g_hookup;

}  // namespace

int LoadApp(QZUnknown* host)
{
    QZUnknown* manager = host ? host->GetInterface(INTERMAN_ID) : nullptr;
    if (!manager)
        return -1;
    theFactory.SetHost(host);
    static_cast<QZInterMan*>(manager)->Register(WEATHER_HMP_FACTORY_ID, &theFactory);
    // Hosts rely on both releases.
    manager->Release();
    manager->Release();
    return 0;
}
