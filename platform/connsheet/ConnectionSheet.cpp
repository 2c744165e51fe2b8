/*
 * Runs the connection list as a modal sheet and writes the confirmed name into the caller's
 * string, which must outlive the sheet. The dialog templates stay linked from constructor to
 * destructor, while each Run builds a new page for its path.
 */
#include "connsheet/ConnectionSheet.h"

#include "ConnectionListPage.h"
#include "Templates.h"

CConnectionSheet::CConnectionSheet(CString& strConnection, const char* pszCaption, int nFlags, CWnd* pParentWnd,
                                   CString strProposed, bool bAllowNone)
    : CPropertySheet(pszCaption, pParentWnd), m_rstrConnection(strConnection), m_nFlags(nFlags), m_pList(nullptr)
{
    AfxAddResourceTable(&connsheet::g_connectionResources);
    // The path is known only when the sheet runs; the page is made then.
    m_strProposed = strProposed;
    m_bAllowNone = bAllowNone;
}

// The window goes before the page it shows, and the templates are unlinked last.
CConnectionSheet::~CConnectionSheet()
{
    if (m_hWnd)
        DestroyWindow();
    delete m_pList;
    AfxRemoveResourceTable(&connsheet::g_connectionResources);
}

int CConnectionSheet::Run(CString strPath)
{
    if (m_hWnd)
        return IDCANCEL;  // already showing
    RemovePage(m_pList);
    delete m_pList;
    m_pList = new CConnectionListPage(static_cast<const char*>(strPath), static_cast<const char*>(m_rstrConnection),
                                      static_cast<const char*>(m_strProposed), m_bAllowNone);
    AddPage(m_pList);
    const LONG_PTR result = DoModal();
    // An allowed OK without a choice writes an empty name; a cancel leaves the string alone.
    if (result == IDOK)
        m_rstrConnection = CString(m_pList->GetChosen());
    return result == IDOK ? IDOK : IDCANCEL;
}
