/*
 * Builds a dialog window and its controls from a template and runs it, modal or not. Create makes
 * the window, then the controls, then sends WM_INITDIALOG, which DefWindowProc turns into
 * OnInitDialog. DoModal puts the presenter's loop between Create and DestroyWindow; EndDialog
 * leaves the result and the ended flag behind. The controls take their memory from one pool shared
 * by all threads.
 */
#include "windowing/CDialog.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "LibraryControl.h"
#include "WindowSystem.h"
#include "windowing/Presenter.h"

namespace qzwin::detail {
namespace {

// A dialog of every station has its controls: 16-byte objects, kept in
// shared blocks instead of a heap block with its header each. Controls are
// made and ended on any thread.
class ControlPool {
public:
    static constexpr std::size_t kSlotSize = 16;

    void* Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_free) {
            // Slots return to the free list but blocks are kept, so the pool holds its peak size:
            // with 64 slots a block, the 65th control alive at once brings a second block.
            m_blocks.push_back(std::make_unique<Slot[]>(kBlockSlots));
            for (std::size_t i = 0; i < kBlockSlots; ++i)
                Push(&m_blocks.back()[i]);
        }
        Slot* slot = m_free;
        // The link is read before the slot is handed out, because the new object overwrites those
        // bytes.
        m_free = slot->next;
        return slot;
    }
    void Give(void* p)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Push(static_cast<Slot*>(p));
    }

    // Never ends: a control may outlive every static object.
    static ControlPool& Instance()
    {
        static ControlPool* pool = new ControlPool;
        return *pool;
    }

private:
    static constexpr std::size_t kBlockSlots = 64;
    union Slot {
        Slot* next;
        alignas(std::max_align_t) unsigned char bytes[kSlotSize];
    };
    void Push(Slot* slot)
    {
        slot->next = m_free;
        m_free = slot;
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<Slot[]>> m_blocks;
    Slot* m_free = nullptr;
};

class CLibraryControl final : public CWnd {
public:
    // Final, so every object is this size, which the assertion below fits
    // in a slot.
    static void* operator new(std::size_t) { return ControlPool::Instance().Take(); }
    static void operator delete(void* p) { ControlPool::Instance().Give(p); }

protected:
    // The object ends itself after its window, so it must come from new and not be deleted
    // elsewhere too.
    void PostNcDestroy() override { delete this; }
};
static_assert(sizeof(CLibraryControl) <= ControlPool::kSlotSize, "a control fits a slot of the pool");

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
    // Cleared so that a dialog object ended once can be run again.
    m_bEnded = false;
    const RECT place = { tpl->x, tpl->y, tpl->x + tpl->cx, tpl->y + tpl->cy };
    if (!CWnd::CreateEx(tpl->exStyle, "dialog", tpl->caption, tpl->style, place, pParentWnd, 0))
        return FALSE;
    for (int i = 0; i < tpl->controlCount; ++i)
        qzwin::detail::CreateLibraryControl(this, tpl->controls[i]);
    // Sent only after the controls are made, since OnInitDialog's UpdateData(FALSE) exchanges data
    // with them.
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
    // The window may already have been destroyed while the loop ran.
    if (m_hWnd)
        DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    // The window is not destroyed here: for a modal dialog DoModal does that once the loop has
    // returned.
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
    // When the exchange fails, the dialog stays open and no result is set.
    if (!UpdateData(TRUE))
        return;
    // Without a modal loop the window is only hidden, so the same dialog can be shown again.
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
    // The high word is the notification and the low word the control: wParam 0x00000001 is
    // BN_CLICKED (0) from IDOK (1). Anything else gives FALSE, meaning not handled here.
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
