// Objects for the usual controls. A dialog attaches one to a control of its
// template with DDX_Control; until then the library's own object serves the
// control and the state lives in the window either way.
#pragma once

#include "windowing/CWnd.h"
#include "windowing/Export.h"

class QZWIN_API CButton : public CWnd {
public:
    ~CButton() override;
    int GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
    void SetCheck(int nCheck) { ::SendMessage(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }
};

class QZWIN_API CEdit : public CWnd {
public:
    ~CEdit() override;
    BOOL IsReadOnly() const { return (GetStyle() & ES_READONLY) != 0; }
};

class QZWIN_API CStatic : public CWnd {
public:
    ~CStatic() override;
};

class QZWIN_API CListBox : public CWnd {
public:
    ~CListBox() override;
    int AddString(LPCTSTR lpszItem) { return Call(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszItem)); }
    int DeleteString(UINT nIndex) { return Call(LB_DELETESTRING, nIndex, 0); }
    void ResetContent() { Call(LB_RESETCONTENT, 0, 0); }
    int GetCount() const { return Call(LB_GETCOUNT, 0, 0); }
    int GetCurSel() const { return Call(LB_GETCURSEL, 0, 0); }
    int SetCurSel(int nSelect) { return Call(LB_SETCURSEL, static_cast<WPARAM>(nSelect), 0); }
    // The line at nIndex; empty for an index out of range.
    void GetText(int nIndex, CString& rString) const;

private:
    int Call(UINT message, WPARAM wParam, LPARAM lParam) const
    {
        return static_cast<int>(::SendMessage(m_hWnd, message, wParam, lParam));
    }
};
