/*
 * Moves values between a dialog's controls and the variables bound to them. For text and list box
 * indices, m_bSaveAndValidate picks the direction: set, the control is read into the variable;
 * clear, the variable is written to the control. A missing dialog or control leaves the variable
 * unchanged.
 */
#include "windowing/CDataExchange.h"

#include "WindowSystem.h"

#include "windowing/Controls.h"
#include "windowing/Window.h"

namespace {

HWND ControlOf(CDataExchange* pDX, int nIDC)
{
    return pDX && pDX->m_pDlgWnd ? ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC) : nullptr;
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // The exchange runs again with each UpdateData, but a control is attached just once.
    if (rControl.m_hWnd)
        return;
    if (const HWND control = ControlOf(pDX, nIDC))
        rControl.SubclassWindow(control);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    const HWND control = ControlOf(pDX, nIDC);
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate) {
        const int length = ::GetWindowTextLengthA(control);
        // The added byte takes the terminator and is cut off again below: 5 characters are read
        // through 6 bytes.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        ::GetWindowTextA(control, text.data(), length + 1);
        text.resize(static_cast<size_t>(length));
        value = CString(text);
    } else {
        ::SetWindowTextA(control, value);
    }
}

void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index)
{
    const HWND control = ControlOf(pDX, nIDC);
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Out of line, so that their type information lives in this library alone.
CButton::~CButton() = default;
CEdit::~CEdit() = default;
CStatic::~CStatic() = default;
CListBox::~CListBox() = default;

void CListBox::GetText(int nIndex, CString& rString) const
{
    std::string line;
    // For a bad index line stays empty, so rString ends up empty too.
    qzwin::detail::ListBoxLine(m_hWnd, nIndex, line);
    rString = CString(line);
}
