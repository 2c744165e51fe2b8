#include "windowing/CDialog.h"

#include "LibraryControl.h"
#include "WindowSystem.h"
#include "windowing/Presenter.h"

namespace qzwin::detail {
namespace {

class CLibraryControl : public CWnd {
protected:
    void PostNcDestroy() override { delete this; }
};

}  // namespace

HWND CreateLibraryControl(CWnd* parent, const DialogControl& control)
{
    const RECT place = { control.x, control.y, control.x + control.cx, control.y + control.cy };
    auto* child = new CLibraryControl();
    child->Create(control.className, control.text, control.style, place, parent, static_cast<UINT>(control.id));
    WithEntry(child->m_hWnd, [](WindowEntry& e) { e.ownedByLibrary = true; });
    return child->m_hWnd;
}

}  // namespace qzwin::detail

const AFX_MSGMAP* CDialog::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = { { 0, 0, 0, 0, nullptr } };
    static const AFX_MSGMAP map = { &CWnd::GetThisMessageMap, &entries[0] };
    return &map;
}

const AFX_MSGMAP* CDialog::GetMessageMap() const { return GetThisMessageMap(); }

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd)
{
    const DialogTemplate* tpl = AfxFindDialogTemplate(nIDTemplate);
    if (!tpl)
        return FALSE;
    m_nIDTemplate = nIDTemplate;
    m_pTemplate = tpl;
    m_bEnded = false;
    const RECT place = { tpl->x, tpl->y, tpl->x + tpl->cx, tpl->y + tpl->cy };
    if (!CWnd::CreateEx(tpl->exStyle, "dialog", tpl->caption, tpl->style, place, pParentWnd, 0))
        return FALSE;
    for (int i = 0; i < tpl->controlCount; ++i)
        qzwin::detail::CreateLibraryControl(this, tpl->controls[i]);
    SendMessage(WM_INITDIALOG, 0, 0);
    return TRUE;
}

BOOL CDialog::CreateModalWindow() { return Create(m_nIDTemplate, m_pParentWnd); }

LONG_PTR CDialog::DoModal()
{
    if (!CreateModalWindow())
        return -1;
    m_bModal = true;
    ShowWindow(SW_SHOW);
    qzwin::GetPresenter()->RunModal(this);
    m_bModal = false;
    if (m_hWnd)
        DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    m_bEnded = true;
    // Wakes a loop that waits for messages.
    if (m_hWnd)
        PostMessage(WM_NULL);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    if (m_bModal)
        EndDialog(IDOK);
    else
        ShowWindow(SW_HIDE);
}

void CDialog::OnCancel()
{
    if (m_bModal)
        EndDialog(IDCANCEL);
    else
        ShowWindow(SW_HIDE);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM)
{
    if (HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::DefWindowProc(message, wParam, lParam);
}
