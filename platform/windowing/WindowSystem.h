// Inside the windowing library: the window table, the threads' queues and
// timers. Not installed for users of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MessageRing.h"
#include "TimerHeap.h"
#include "WindowText.h"
#include "posix/FutexWaker.h"
#include "windowing/Types.h"

class CWnd;

namespace qzwin {
class TimerPhase;
}

namespace qzwin::detail {

// What only list boxes and parents keep: most windows have neither, so it
// is made for a window when it first gets a line or a child.
struct WindowLists {
    std::vector<std::string> items;  // a list box's lines
    int selection = -1;              // a list box's selected line
    std::vector<HWND> children;
};

// A window's object and thread are kept apart from its entry, where
// delivery reads them without the table lock.
struct WindowEntry {
    HWND parent = nullptr;
    const std::string* className = nullptr;  // shared by all windows of the class
    DWORD style = 0;
    int id = 0;
    int checked = 0;
    bool enabled = true;
    bool visible = false;
    bool destroying = false;
    bool ownedByLibrary = false;  // the object ends with its window and may be replaced
    WindowText text;
    RECT rect{ 0, 0, 0, 0 };  // in the parent, dialog units for template controls
    std::unique_ptr<WindowLists> lists;

    // For reading: a window without lines or children reads empty ones.
    const WindowLists& Lists() const { return lists ? *lists : kNoLists; }
    // For writing: made on first use.
    WindowLists& OwnLists()
    {
        if (!lists)
            lists = std::make_unique<WindowLists>();
        return *lists;
    }

private:
    static const WindowLists kNoLists;
};

// One per thread that owns windows. The queue is shared with posting
// threads; the timers belong to the thread alone.
struct ThreadState {
    unsigned long id = 0;
    std::mutex lock;
    qzposix::Waker wake;
    MessageRing queue;
    // The thread's alone: a run of messages moved out of queue under one
    // lock, older than anything still there. Others read only its
    // published count.
    MessageRing taken;
    bool quit = false;
    bool woken = false;  // WakeThread asked the waiting loop to return
    // Set by the thread before it sleeps, so that a poster wakes it only
    // then; left set until the thread next looks at its queue.
    bool sleeping = false;
    int quitCode = 0;
    unsigned postedInARow = 0;  // the thread's alone
    // Posts refused because the queue was full; read by the thread alone.
    std::atomic<std::uint64_t> refused{ 0 };
    TimerHeap timers;
    qzwin::TimerPhase* phase = nullptr;
};

ThreadState& CurrentThread();

// Posted to the owning thread of a window whose object ended on another
// thread: the object is gone, so the owner removes the window.
constexpr UINT kDestroyOrphanMessage = 0x03FF;

// Creates a window for the object; the handle is never reused.
HWND CreateWindowEntry(CWnd* object, HWND parent, DWORD style, int id, const char* className, const char* text);
// The object of a window of any thread, or null.
CWnd* ObjectOf(HWND hWnd);
// A list box's line; false for an index out of range.
bool ListBoxLine(HWND hWnd, int index, std::string& line);
// Runs f on the entry under the table lock; false when there is none.
template <class F> bool WithEntry(HWND hWnd, F&& f);
bool WithEntryImpl(HWND hWnd, void (*call)(WindowEntry&, void*), void* context);
// The same, with the window's object, which f may replace.
template <class F> bool WithObject(HWND hWnd, F&& f);
bool WithObjectImpl(HWND hWnd, void (*call)(CWnd*&, WindowEntry&, void*), void* context);

template <class F> bool WithEntry(HWND hWnd, F&& f)
{
    return WithEntryImpl(
        hWnd, [](WindowEntry& entry, void* context) { (*static_cast<F*>(context))(entry); }, &f);
}

template <class F> bool WithObject(HWND hWnd, F&& f)
{
    return WithObjectImpl(
        hWnd, [](CWnd*& object, WindowEntry& entry, void* context) { (*static_cast<F*>(context))(object, entry); },
        &f);
}

}  // namespace qzwin::detail
