// The resource chain and the extension-module records that feed it.
#include <algorithm>
#include <mutex>
#include <vector>

#include "windowing/ExtensionModule.h"

namespace {
std::mutex g_chainLock;
// Holds borrowed pointers: a table has to outlive its stay here, because lookups read through
// them.
std::vector<const ResourceTable*> g_chain;  // newest first
}  // namespace

// The newest table wins: if two hold id 100, the one added last answers. Empty template slots are
// skipped. The result points into the table, so it is good only as long as the table's template
// is.
const DialogTemplate* AfxFindDialogTemplate(UINT nIDTemplate)
{
    std::lock_guard<std::mutex> guard(g_chainLock);
    for (const ResourceTable* table : g_chain)
        for (int i = 0; i < table->count; ++i)
            if (table->templates[i] && table->templates[i]->id == nIDTemplate)
                return table->templates[i];
    return nullptr;
}

void AfxAddResourceTable(const ResourceTable* table)
{
    if (!table)
        return;
    std::lock_guard<std::mutex> guard(g_chainLock);
    g_chain.insert(g_chain.begin(), table);
}

// Takes out one entry, the newest match, so a table added twice needs two removals; an unknown or
// null pointer changes nothing.
void AfxRemoveResourceTable(const ResourceTable* table)
{
    std::lock_guard<std::mutex> guard(g_chainLock);
    auto it = std::find(g_chain.begin(), g_chain.end(), table);
    if (it != g_chain.end())
        g_chain.erase(it);
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule)
{
    if (state.bInitialized)
        return FALSE;
    state.bInitialized = TRUE;
    state.hModule = hModule;
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL)
{
    // Deleting runs ~CDynLinkLibrary, which still reads state, so the fields are reset afterwards.
    // The library must come from new; null is fine.
    delete state.pLibrary;
    state.pLibrary = nullptr;
    state.bInitialized = FALSE;
    state.hModule = nullptr;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL) : m_pModule(&state)
{
    state.pLibrary = this;
    AfxAddResourceTable(state.pResources);
}

CDynLinkLibrary::~CDynLinkLibrary()
{
    // Matches by address, so pResources must not change after construction.
    AfxRemoveResourceTable(m_pModule->pResources);
    // A library that a later one has replaced leaves the newer pointer alone.
    if (m_pModule->pLibrary == this)
        m_pModule->pLibrary = nullptr;
}
