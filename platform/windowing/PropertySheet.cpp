/*
 * Runs a set of pages in one window, as an ordinary sheet or as a wizard. Create sizes the window
 * to the pages, adds the button row and opens the first page; page changes go through
 * SetActivePage, which makes a page's window when it is first needed. Button clicks arrive in
 * OnCommand and go on to Confirm, Finish, Move or Cancel, which call the pages' handlers before
 * they switch pages or end the dialog. m_nActive is an index into m_pages, with -1 for no page.
 */
#include "windowing/CPropertySheet.h"

#include <algorithm>

#include "LibraryControl.h"
#include "WindowSystem.h"
#include "windowing/Presenter.h"
#include "windowing/Window.h"

using namespace qzwin::detail;

namespace {

// Button row, in dialog units below the tallest page.
constexpr short kButtonGap = 7;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

struct SheetButton {
    int id;
    const char* text;
    bool visible;
};

constexpr SheetButton kOrdinaryButtons[] = { { IDOK, "OK", true }, { IDCANCEL, "Cancel", true } };
constexpr SheetButton kWizardButtons[] = { { ID_WIZBACK, "< &Back", true },
                                           { ID_WIZNEXT, "&Next >", true },
                                           { ID_WIZFINISH, "&Finish", false },
                                           { IDCANCEL, "Cancel", true } };

void PlaceWindow(HWND hWnd, const RECT& rect)
{
    WithEntry(hWnd, [&](WindowEntry& e) { e.rect = rect; });
}

}  // namespace

// --- CPropertyPage ---

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT) : CDialog(nIDTemplate, nullptr) {}

CPropertyPage::~CPropertyPage() = default;

BOOL CPropertyPage::OnSetActive() { return TRUE; }

// Leaving a page reads its controls into its variables; an override that returns FALSE keeps the
// page active.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Confirm clears this flag before the call, so an override that does not get here keeps the sheet
// open.
void CPropertyPage::OnOK() { m_bConfirmed = true; }

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::OnWizardFinish() { return TRUE; }

LRESULT CPropertyPage::OnWizardBack() { return 0; }

LRESULT CPropertyPage::OnWizardNext() { return 0; }

// --- CPropertySheet ---

BEGIN_MESSAGE_MAP(CPropertySheet, CDialog)
ON_MESSAGE(PSM_SETWIZBUTTONS, OnSetWizButtons)
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : CDialog(0, pParentWnd), m_strCaption(pszCaption ? pszCaption : ""), m_nActive(static_cast<int>(iSelectPage))
{
}

CPropertySheet::~CPropertySheet()
{
    // The pages' windows are children of ours and go first.
    if (m_hWnd)
        DestroyWindow();
}

void CPropertySheet::AddPage(CPropertyPage* pPage)
{
    // A page is listed once at most. The sheet holds a bare pointer, so the page must outlive its
    // use here.
    if (pPage && std::find(m_pages.begin(), m_pages.end(), pPage) == m_pages.end())
        m_pages.push_back(pPage);
}

void CPropertySheet::RemovePage(CPropertyPage* pPage)
{
    // The list is fixed while the window exists, since removing a page would shift the ones that
    // m_nActive counts by.
    if (!m_hWnd)
        m_pages.erase(std::remove(m_pages.begin(), m_pages.end(), pPage), m_pages.end());
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const
{
    return nPage >= 0 && nPage < GetPageCount() ? m_pages[static_cast<size_t>(nPage)] : nullptr;
}

// Posted, so the buttons change when the queue is next pumped and not during this call.
void CPropertySheet::SetWizardButtons(DWORD dwFlags) { PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(dwFlags)); }

BOOL CPropertySheet::Create(CWnd* pParentWnd)
{
    if (m_hWnd || m_pages.empty())
        return FALSE;
    // The sheet is as large as its largest page, with the buttons below.
    short width = 0, height = 0;
    for (CPropertyPage* page : m_pages) {
        if (const DialogTemplate* tpl = AfxFindDialogTemplate(page->GetTemplateId())) {
            width = std::max(width, tpl->cx);
            height = std::max(height, tpl->cy);
        }
    }
    // One gap lies above the buttons and one below: a page height of 100 gives 100 + 14 + 14 =
    // 128.
    const RECT place = { 0, 0, width, static_cast<LONG>(height + 2 * kButtonGap + kButtonHeight) };
    if (!CWnd::CreateEx(0, "sheet", m_strCaption, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, place,
                        pParentWnd, 0))
        return FALSE;
    m_bEnded = false;
    const SheetButton* buttons = m_bWizard ? kWizardButtons : kOrdinaryButtons;
    const int count = m_bWizard ? static_cast<int>(std::size(kWizardButtons)) : static_cast<int>(std::size(kOrdinaryButtons));
    for (int i = 0; i < count; ++i) {
        // The row is aligned to the right, with a gap after each button. At width 200 two buttons
        // start at 86 and 143, and the last ends 7 units before the edge.
        const short x = static_cast<short>(width - (count - i) * (kButtonWidth + kButtonGap));
        const DWORD style = kButtonStyle & (buttons[i].visible ? ~0ul : ~WS_VISIBLE);
        const DialogControl control = { buttons[i].id, "button", buttons[i].text, style, x,
                                        static_cast<short>(height + kButtonGap), kButtonWidth, kButtonHeight };
        CreateLibraryControl(this, control);
    }
    // A starting index out of range falls back to page 0.
    const int first = GetPage(m_nActive) ? m_nActive : 0;
    // Without this, SetActivePage would take the first page as already active and return before
    // creating its window.
    m_nActive = -1;
    if (!SetActivePage(first)) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

BOOL CPropertySheet::CreateModalWindow() { return Create(m_pParentWnd); }

BOOL CPropertySheet::SetActivePage(int nPage)
{
    CPropertyPage* next = GetPage(nPage);
    if (!next || !m_hWnd)
        return FALSE;
    // Choosing the active page again succeeds without running OnKillActive or OnSetActive.
    if (nPage == m_nActive)
        return TRUE;
    if (CPropertyPage* current = GetActivePage()) {
        // The current page may refuse to be left, and is asked before anything changes.
        if (current->m_hWnd && !current->OnKillActive())
            return FALSE;
        current->ShowWindow(SW_HIDE);
    }
    if (!next->m_hWnd) {
        if (!next->Create(next->GetTemplateId(), this))
            return FALSE;
        // A page's template is a disabled child; the sheet shows it at the
        // top and takes it into use.
        const DialogTemplate* tpl = next->GetTemplate();
        PlaceWindow(next->m_hWnd, { 0, 0, tpl->cx, tpl->cy });
        next->EnableWindow(TRUE);
    }
    // Set before OnSetActive, so the page finds itself active when its handler runs.
    m_nActive = nPage;
    next->ShowWindow(SW_SHOW);
    next->OnSetActive();
    return TRUE;
}

LRESULT CPropertySheet::OnSetWizButtons(WPARAM, LPARAM lParam)
{
    if (!m_bWizard)
        return 0;
    CWnd* back = GetDlgItem(ID_WIZBACK);
    CWnd* next = GetDlgItem(ID_WIZNEXT);
    CWnd* finish = GetDlgItem(ID_WIZFINISH);
    if (!back || !next || !finish)
        return 0;
    back->EnableWindow((lParam & PSWIZB_BACK) != 0);
    // Finish takes the place of Next on the last page.
    const bool finishing = (lParam & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    next->ShowWindow(finishing ? SW_HIDE : SW_SHOW);
    next->EnableWindow((lParam & PSWIZB_NEXT) != 0);
    finish->ShowWindow(finishing ? SW_SHOW : SW_HIDE);
    // PSWIZB_DISABLEDFINISH alone shows Finish but leaves it disabled.
    finish->EnableWindow((lParam & PSWIZB_FINISH) != 0);
    return 0;
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM)
{
    if (HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (static_cast<int>(LOWORD(wParam))) {
    case IDOK:
        Confirm();
        return TRUE;
    case ID_WIZFINISH:
        Finish();
        return TRUE;
    case ID_WIZBACK:
        Move(false);
        return TRUE;
    case ID_WIZNEXT:
        Move(true);
        return TRUE;
    case IDCANCEL:
        Cancel();
        return TRUE;
    default:
        return FALSE;
    }
}

void CPropertySheet::Confirm()
{
    // The active page has to save its data first; if it refuses, no page is asked to confirm.
    CPropertyPage* active = GetActivePage();
    if (active && active->m_hWnd && !active->OnKillActive())
        return;
    // Every page that was shown confirms; one that does not keeps the sheet
    // open on itself.
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = m_pages[static_cast<size_t>(i)];
        // A page without a window was not shown, so it has nothing to confirm.
        if (!page->m_hWnd)
            continue;
        page->m_bConfirmed = false;
        page->OnOK();
        if (!page->m_bConfirmed) {
            SetActivePage(i);
            return;
        }
    }
    EndDialog(IDOK);
}

void CPropertySheet::Finish()
{
    CPropertyPage* active = GetActivePage();
    // The page's answer alone decides; OnKillActive does not run on this path.
    if (active && active->OnWizardFinish())
        EndDialog(ID_WIZFINISH);
}

void CPropertySheet::Move(bool forward)
{
    CPropertyPage* active = GetActivePage();
    if (!active)
        return;
    // The page answers -1 to stay, 0 for the neighbouring page, or the template id of the page to
    // go to.
    const LRESULT to = forward ? active->OnWizardNext() : active->OnWizardBack();
    if (to == -1)
        return;
    int target = m_nActive + (forward ? 1 : -1);
    if (to != 0) {
        // Stays -1 if no page has that template id.
        target = -1;
        for (int i = 0; i < GetPageCount(); ++i)
            if (static_cast<LRESULT>(m_pages[static_cast<size_t>(i)]->GetTemplateId()) == to)
                target = i;
    }
    // A target outside the list is refused and the wizard stays put: going back from page 0 gives
    // -1, which GetPage turns into null.
    SetActivePage(target);
}

void CPropertySheet::Cancel()
{
    // Pages that have a window are told of the cancel but cannot stop it.
    for (CPropertyPage* page : m_pages)
        if (page->m_hWnd)
            page->OnCancel();
    EndDialog(IDCANCEL);
}
