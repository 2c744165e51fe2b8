// Extension modules: a module loaded into the process joins the resource
// chain with its templates for as long as it is loaded.
//
// A module keeps one AFX_EXTENSION_MODULE, fills in its resources, and from
// its load-time initialiser calls AfxInitExtensionModule and creates one
// CDynLinkLibrary (owned by the library); at unload it calls
// AfxTermExtensionModule, which removes the record again.
#pragma once

#include "windowing/Export.h"

#include "windowing/CWnd.h"
#include "windowing/DialogTemplate.h"

class CDynLinkLibrary;

struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HMODULE hModule = nullptr;
    const ResourceTable* pResources = nullptr;
    CDynLinkLibrary* pLibrary = nullptr;  // set by CDynLinkLibrary
};

// Initialises the record for the module being loaded (hModule may be null
// when the module was loaded without the module loader). FALSE when the
// record is already initialised or the library refuses it.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule);
// Unlinks and deletes the module's CDynLinkLibrary and resets the record.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

class QZWIN_API CDynLinkLibrary : public CCmdTarget {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
    ~CDynLinkLibrary() override;

    AFX_EXTENSION_MODULE* m_pModule;
};
