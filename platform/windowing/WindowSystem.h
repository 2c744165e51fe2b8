// Inside the windowing library: the window table, the threads' queues and
// timers. Not installed for users of the library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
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

// A parent's children in the order they were made: a count and room in
// 32 bits each beside the handles' own block, since a dialog of every
// station has a few.
class HandleList {
public:
    const HWND* begin() const { return m_handles.get(); }
    const HWND* end() const { return m_handles.get() + m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    HWND front() const { return m_handles[0]; }
    HWND operator[](std::size_t i) const { return m_handles[i]; }
    void push_back(HWND hWnd)
    {
        if (m_size == m_room) {
            // One at a time while few: a dialog's controls come once.
            const std::uint32_t room = m_room < kFew ? m_room + 1 : 2 * m_room;
            auto handles = std::make_unique<HWND[]>(room);
            std::copy(begin(), end(), handles.get());
            m_handles = std::move(handles);
            m_room = room;
        }
        m_handles[m_size++] = hWnd;
    }
    void remove(HWND hWnd)
    {
        HWND* first = m_handles.get();
        m_size = static_cast<std::uint32_t>(std::remove(first, first + m_size, hWnd) - first);
    }

private:
    static constexpr std::uint32_t kFew = 4;
    std::unique_ptr<HWND[]> m_handles;
    std::uint32_t m_size = 0;
    std::uint32_t m_room = 0;
};

// A list box's lines and selection.
struct ListBoxLines {
    std::vector<std::string> items;
    int selection = -1;  // the selected line
};

// What only list boxes and parents keep: most windows have neither, so it
// is made for a window when it first gets a line or a child. The lines are
// apart, so that a parent keeps no room for them.
struct WindowLists {
    HandleList children;
    std::unique_ptr<ListBoxLines> lines;

    // For reading: a window without lines reads none.
    const ListBoxLines& Lines() const { return lines ? *lines : kNoLines; }
    // For writing: made on first use.
    ListBoxLines& OwnLines()
    {
        if (!lines)
            lines = std::make_unique<ListBoxLines>();
        return *lines;
    }

private:
    static const ListBoxLines kNoLines;
};

// A window's place in 32-bit coordinates, which hold every place a screen
// or dialog has; a coordinate beyond them is kept at the nearest end.
struct WindowPlace {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    WindowPlace& operator=(const RECT& rect)
    {
        left = Clamp(rect.left);
        top = Clamp(rect.top);
        right = Clamp(rect.right);
        bottom = Clamp(rect.bottom);
        return *this;
    }
    operator RECT() const { return RECT{ left, top, right, bottom }; }  // NOLINT: read as the RECT it was given

private:
    static std::int32_t Clamp(LONG v)
    {
        constexpr LONG lo = std::numeric_limits<std::int32_t>::min();
        constexpr LONG hi = std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
    }
};

// A window's object and thread are kept apart from its entry, where
// delivery reads them without the table lock. An entry fills one cache line:
// the class by its number, the style in the 32 bits that styles have, the
// flags in bits, which only the table lock's holder changes.
struct WindowEntry {
    HWND parent = nullptr;
    std::uint32_t style = 0;
    int id = 0;
    int checked = 0;
    std::uint16_t classIndex = 0;  // in the table of class names, shared by the class's windows
    bool enabled : 1 = true;
    bool visible : 1 = false;
    bool destroying : 1 = false;
    bool ownedByLibrary : 1 = false;  // the object ends with its window and may be replaced
    WindowText text;
    WindowPlace rect;  // in the parent, dialog units for template controls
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

// Under the table lock: the name of the entry's class.
const std::string& ClassNameOf(const WindowEntry& entry);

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
