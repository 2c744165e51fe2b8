#include "terminal/TerminalPresenter.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "terminal/DialogKeys.h"
#include "terminal/Screen.h"
#include "windowing/CDialog.h"
#include "windowing/MessageLoop.h"

namespace qzterm {

namespace {

// How long a key is waited for before the thread's messages are handled.
constexpr int kKeyWaitMs = 20;
constexpr int kBoxSideRoom = 2;  // cells kept free beside a message box

const char kDialogKeys[] =
    "Tab/Shift-Tab move  Space tick/press  Enter OK  Esc cancel  Up/Down list";
const char kBoxKeys[] = "Tab moves  Enter answers  Esc cancels";

}  // namespace

struct TerminalPresenter::Impl {
    struct Level {
        CDialog* dialog;
        HWND focus;
    };
    struct OpenBox {
        BoxLayout layout;
        int focus;
    };

    void Redraw();

    Screen screen;
    // References stay valid while nested levels come and go at the end.
    std::deque<Level> levels;
    std::deque<OpenBox> boxes;
    mutable std::mutex statusLock;
    std::string status;
    // Something may look different: a key, a message handled, a new status
    // or a dialog or box come or gone. An idle screen is not drawn again.
    std::atomic<bool> dirty{ true };
};

void TerminalPresenter::Impl::Redraw()
{
    screen.Clear();
    int depth = 0;
    for (Level& level : levels) {
        const DialogLayout layout = LayoutDialog(level.dialog);
        FixFocus(layout, level.focus);
        screen.DrawDialog(layout, level.focus, depth++);
    }
    for (const OpenBox& box : boxes)
        screen.DrawMessageBox(box.layout, box.focus);
    std::string news;
    {
        std::lock_guard<std::mutex> guard(statusLock);
        news = status;
    }
    screen.DrawStatus(news, boxes.empty() ? kDialogKeys : kBoxKeys);
    screen.Show();
}

TerminalPresenter::TerminalPresenter() : m_impl(std::make_unique<Impl>()) {}

TerminalPresenter::~TerminalPresenter() = default;

bool TerminalPresenter::Open(FILE* in, FILE* out, std::string& error, const char* termType)
{
    return m_impl->screen.Open(in, out, termType, error);
}

void TerminalPresenter::Close() { m_impl->screen.Close(); }

bool TerminalPresenter::IsOpen() const { return m_impl->screen.IsOpen(); }

void TerminalPresenter::SetStatus(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_impl->statusLock);
    m_impl->status = text;
    m_impl->dirty = true;
}

int TerminalPresenter::ShowMessageBox(CWnd*, const char* text, const char* caption, UINT type)
{
    Impl& impl = *m_impl;
    BoxLayout layout = LayoutMessageBox(text, caption, type, impl.screen.Columns() - kBoxSideRoom);
    if (!impl.screen.IsOpen())
        return layout.buttons.back().id;  // nobody there: the answer that changes least
    impl.boxes.push_back({ std::move(layout), 0 });
    impl.dirty = true;
    Impl::OpenBox& box = impl.boxes.back();
    int answer = 0;
    while (answer == 0) {
        if (impl.dirty.exchange(false))
            impl.Redraw();
        const int key = impl.screen.ReadKey(kKeyWaitMs);
        if (key != kNoKey) {
            answer = BoxKey(box.layout, box.focus, key);
            impl.dirty = true;
        }
        if (answer == 0 && qzwin::RunUntilIdle() > 0)
            impl.dirty = true;
    }
    impl.boxes.pop_back();
    impl.dirty = true;
    return answer;
}

namespace {

bool IsWithin(HWND control, HWND dialog)
{
    for (HWND at = control; at; at = ::GetParent(at))
        if (at == dialog)
            return at != control;
    return false;
}

// A dialog that moved the focus itself while it handled a key (to the list
// after New..., say) is followed; the windowing library is then told where
// the focus stands.
void FollowFocus(CDialog* dialog, HWND before, HWND& focus)
{
    const HWND wanted = ::GetFocus();
    if (wanted != before && wanted && ::IsWindow(wanted) && IsWithin(wanted, dialog->m_hWnd))
        focus = wanted;
    ::SetFocus(focus);
}

}  // namespace

void TerminalPresenter::RunModal(CDialog* dialog)
{
    Impl& impl = *m_impl;
    if (!impl.screen.IsOpen()) {
        dialog->EndDialog(IDCANCEL);
        return;
    }
    impl.levels.push_back({ dialog, nullptr });
    impl.dirty = true;
    Impl::Level& level = impl.levels.back();
    qzwin::RunUntilIdle();
    while (!dialog->IsEnded()) {
        if (impl.dirty.exchange(false))
            impl.Redraw();
        const int key = impl.screen.ReadKey(kKeyWaitMs);
        if (key != kNoKey) {
            const DialogLayout layout = LayoutDialog(dialog);
            FixFocus(layout, level.focus);
            const HWND before = level.focus;
            ::SetFocus(before);
            DialogKey(dialog, layout, level.focus, key);
            FollowFocus(dialog, before, level.focus);
            impl.dirty = true;
        }
        if (!dialog->IsEnded() && qzwin::RunUntilIdle() > 0)
            impl.dirty = true;
    }
    impl.levels.pop_back();
    impl.dirty = true;
}

std::vector<std::string> TerminalPresenter::ScreenText() const { return m_impl->screen.Text(); }

}  // namespace qzterm
