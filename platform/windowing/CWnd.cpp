/*
 * Gives window objects their behaviour over handles whose state lives in window entries, reached
 * through WithEntry. A message enters at WindowProc, which tries the message map, then OnCommand
 * for WM_COMMAND, then DefWindowProc, where text, check and list box messages are served. Creation
 * and subclassing tie an object to a handle; subclassing by another object and the destructor
 * break that tie. Both of these look at which thread owns the window before they act.
 */
#include "windowing/CWnd.h"

#include "WindowSystem.h"
#include "windowing/CDataExchange.h"
#include "windowing/Presenter.h"

using namespace qzwin::detail;

namespace {

// A list box keeps its lines and selection with its window.
LRESULT ListBoxProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // LB_ERR stands unless a case sets a result, so a bad index reports failure, and so does a
    // lambda that never runs.
    LRESULT result = LB_ERR;
    WithEntry(hWnd, [&](WindowEntry& entry) {
        ListBoxLines& e = entry.OwnLists().OwnLines();
        const auto count = static_cast<LRESULT>(e.items.size());
        // Narrowing to int first keeps a caller's -1 negative even when it arrives as a 32-bit
        // unsigned value.
        const auto index = static_cast<LRESULT>(static_cast<int>(wParam));
        const bool inRange = index >= 0 && index < count;
        switch (message) {
        case LB_ADDSTRING:
            e.items.emplace_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
            // The count was taken before the append, so it is the index of the new line: 0 for the
            // first.
            result = count;
            break;
        case LB_DELETESTRING:
            if (!inRange)
                break;
            e.items.erase(e.items.begin() + index);
            if (e.selection == index)
                e.selection = -1;
            else if (e.selection > index)
                --e.selection;
            result = count - 1;
            break;
        case LB_RESETCONTENT:
            e.items.clear();
            e.selection = -1;
            result = 0;
            break;
        case LB_SETCURSEL:
            // -1 clears the selection, which is not an error for the caller.
            e.selection = inRange ? static_cast<int>(index) : -1;
            result = inRange || index == -1 ? e.selection : LB_ERR;
            break;
        case LB_GETCURSEL:
            result = e.selection;
            break;
        // The buffer must hold one byte more than LB_GETTEXTLEN reports, for the terminator; its
        // size is not passed in.
        case LB_GETTEXT:
            if (inRange && lParam) {
                const std::string& line = e.items[static_cast<size_t>(index)];
                line.copy(reinterpret_cast<char*>(lParam), line.size());
                reinterpret_cast<char*>(lParam)[line.size()] = '\0';
                result = static_cast<LRESULT>(line.size());
            }
            break;
        case LB_GETTEXTLEN:
            if (inRange)
                result = static_cast<LRESULT>(e.items[static_cast<size_t>(index)].size());
            break;
        case LB_GETCOUNT:
            result = count;
            break;
        default:
            break;
        }
    });
    return result;
}

}  // namespace

namespace qzwin::detail {

// Copies the line out, so the caller holds no reference into the entry. An index out of range
// gives false and leaves the string as it was, which lets a caller count up from 0 until the lines
// run out.
bool ListBoxLine(HWND hWnd, int index, std::string& line)
{
    bool found = false;
    WithEntry(hWnd, [&](WindowEntry& e) {
        const auto& items = e.Lists().Lines().items;
        if (index >= 0 && static_cast<size_t>(index) < items.size()) {
            line = items[static_cast<size_t>(index)];
            found = true;
        }
    });
    return found;
}

}  // namespace qzwin::detail

// Searches the given map before its base maps, so a derived class's handler wins over an inherited
// one. A null pfn ends each table. Code and id count just for WM_COMMAND: an entry for ids 100 to
// 110 takes id 105 if the notification code matches too.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id)
{
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->pfn; ++entry) {
            if (entry->nMessage != message)
                continue;
            if (message == WM_COMMAND && (entry->nCode != code || id < entry->nID || id > entry->nLastID))
                continue;
            return entry;
        }
    }
    return nullptr;
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The single entry has a null pfn and so ends the table at once; with no base map either, the
    // search stops here.
    static const AFX_MSGMAP_ENTRY entries[] = { { 0, 0, 0, 0, nullptr } };
    static const AFX_MSGMAP map = { nullptr, &entries[0] };
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // The two halves of wParam are the notification code and the control id of a WM_COMMAND; for
    // other messages the lookup ignores them.
    const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), message, HIWORD(wParam), LOWORD(wParam));
    if (!entry)
        return FALSE;
    const LRESULT result = entry->pfn(this, wParam, lParam);
    if (pResult)
        *pResult = result;
    return TRUE;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = { { 0, 0, 0, 0, nullptr } };
    static const AFX_MSGMAP map = { &CCmdTarget::GetThisMessageMap, &entries[0] };
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::CWnd() = default;

// Derived parts are already gone when this runs, so a virtual call on this object during the
// destruction reaches CWnd's own version. A derived class that needs its overrides then must
// destroy the window in its own destructor.
CWnd::~CWnd()
{
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return;
    if (GetWindowThreadId(m_hWnd) == GetCurrentThreadId()) {
        ::DestroyWindow(m_hWnd);
        return;
    }
    // Only the owning thread may destroy the window; until it does, nothing
    // may reach this object any more.
    WithObject(m_hWnd, [](CWnd*& object, WindowEntry&) { object = nullptr; });
    ::PostMessageA(m_hWnd, kDestroyOrphanMessage, 0, 0);
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, void*)
{
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, nID, nullptr);
}

BOOL CWnd::CreateEx(DWORD, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, void*)
{
    // An object has one live window at a time; a handle whose window is gone does not stop a new
    // one.
    if (m_hWnd && ::IsWindow(m_hWnd))
        return FALSE;
    m_hWnd = CreateWindowEntry(this, pParentWnd ? pParentWnd->m_hWnd : nullptr, dwStyle, static_cast<int>(nID),
                               lpszClassName, lpszWindowName);
    if (!m_hWnd)
        return FALSE;
    // The rectangle goes in before WM_CREATE, so that a handler can already read it.
    WithEntry(m_hWnd, [&](WindowEntry& e) { e.rect = rect; });
    WindowProc(WM_CREATE, 0, 0);
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

CWnd* CWnd::FromHandle(HWND hWnd) { return ObjectOf(hWnd); }

CWnd* CWnd::GetParent() const { return ObjectOf(::GetParent(m_hWnd)); }

CWnd* CWnd::GetDlgItem(int nID) const { return ObjectOf(::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

BOOL CWnd::GetWindowRect(RECT* lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // An object that has a handle cannot take a second one, and the swap is left to the thread
    // that owns the window.
    if (m_hWnd || GetWindowThreadId(hWnd) != GetCurrentThreadId())
        return FALSE;
    CWnd* previous = nullptr;
    bool owned = false;
    if (!WithObject(hWnd, [&](CWnd*& object, WindowEntry& e) {
            previous = object;
            owned = e.ownedByLibrary;
            object = this;
            // The new object belongs to its caller, so the library must no longer delete it with
            // the window.
            e.ownedByLibrary = false;
        }))
        return FALSE;
    m_hWnd = hWnd;
    if (previous) {
        // Must come before the delete: ~CWnd destroys the window of a live handle, which here
        // would be the one this object has just taken over.
        previous->m_hWnd = nullptr;
        if (owned)
            delete previous;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    if (!pParent)
        return FALSE;
    const HWND item = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return item ? SubclassWindow(item) : FALSE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer)
{
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
void CWnd::SetWindowText(LPCTSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

void CWnd::GetWindowText(CString& rString) const
{
    std::string text;
    // If the lambda does not run, text stays empty and rString is still overwritten.
    WithEntry(m_hWnd, [&](WindowEntry& e) { text = e.text.View(); });
    rString = CString(text);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
DWORD CWnd::GetStyle() const { return ::GetWindowStyle(m_hWnd); }

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType)
{
    // The calling thread's presenter supplies the answer and may do so without showing anything.
    return qzwin::GetPresenter()->ShowMessageBox(this, lpszText ? lpszText : "", lpszCaption ? lpszCaption : "Error",
                                                 nType);
}

// One DoDataExchange serves both directions: TRUE reads the controls into the variables, FALSE
// writes the variables to the controls. The result is TRUE whatever the exchange did.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

void CWnd::PrefetchForTimer(UINT_PTR) const {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A matching map entry settles the message even if its result is 0, so OnCommand does not see
    // a command that the map has taken.
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    if (message == WM_COMMAND && OnCommand(wParam, lParam))
        return 0;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        ::SetWindowTextA(m_hWnd, reinterpret_cast<const char*>(lParam));
        return TRUE;
    case WM_GETTEXTLENGTH:
        return ::GetWindowTextLengthA(m_hWnd);
    case WM_GETTEXT:
        return ::GetWindowTextA(m_hWnd, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case BM_GETCHECK: {
        int checked = 0;
        WithEntry(m_hWnd, [&](WindowEntry& e) { checked = e.checked; });
        return checked;
    }
    case BM_SETCHECK:
        WithEntry(m_hWnd, [&](WindowEntry& e) { e.checked = static_cast<int>(wParam); });
        return 0;
    case LB_ADDSTRING:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
    case LB_SETCURSEL:
    case LB_GETCURSEL:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETCOUNT:
        return ListBoxProc(m_hWnd, message, wParam, lParam);
    case WM_NCDESTROY:
        // An override may delete the object here, so no member is touched afterwards.
        PostNcDestroy();
        return 0;
    default:
        return 0;
    }
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }

void CWnd::PostNcDestroy() {}
