// What DoDataExchange is handed: the direction and the dialog.
#pragma once

#include "windowing/Types.h"

class CString;
class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;  // TRUE: controls to fields
    CWnd* m_pDlgWnd;
};

// Attaches rControl to the dialog's control nID the first time; later calls
// leave it attached.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Moves value between the field and the text of control nIDC.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Moves the selected line's index of list box nIDC (-1 for none).
void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index);
