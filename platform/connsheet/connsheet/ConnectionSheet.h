// CConnectionSheet: the user picks one of the connections kept as keys under
// a settings path, and may add, edit or delete connections on the way. A new
// or edited connection is checked before anything is stored.
#pragma once

#include "windowing/CPropertySheet.h"
#include "windowing/CString.h"

class CConnectionListPage;

class CConnectionSheet : public CPropertySheet {
public:
    // strConnection receives the chosen name (and names the line selected
    // at first). nFlags is kept for the caller; every kind of connection the
    // driver loader opens is offered. strProposed prefills the name of a new
    // connection; bAllowNone lets the user confirm without a choice.
    CConnectionSheet(CString& strConnection, const char* pszCaption, int nFlags, CWnd* pParentWnd,
                     CString strProposed, bool bAllowNone);
    ~CConnectionSheet() override;

    // Shows the connections under strPath until the user closes the sheet:
    // IDOK with the name written, or IDCANCEL (also when the store cannot be
    // opened, which the user is told).
    virtual int Run(CString strPath);

    int GetFlags() const { return m_nFlags; }

private:
    CString& m_rstrConnection;
    int m_nFlags;
    CString m_strProposed;
    bool m_bAllowNone;
    CConnectionListPage* m_pList;
};
