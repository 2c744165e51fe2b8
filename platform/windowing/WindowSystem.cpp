#include "WindowSystem.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "windowing/CWnd.h"
#include "windowing/MessageLoop.h"
#include "windowing/PostTally.h"
#include "windowing/Window.h"

namespace qzwin::detail {
namespace {

// Dispatches one RunUntilIdle may make before it gives up on a handler that
// keeps posting to itself.
constexpr int kMaxIdleDispatches = 1000000;
// Posted messages taken in a row before a due timer gets its turn: a queue
// that a busy connection never lets run empty must not starve the timers.
constexpr unsigned kPostedBeforeTimer = 32;
// Posted messages a thread moves out of its queue under one lock: enough
// to spread the lock thin, few enough that the run's storage stays small.
constexpr std::size_t kTakenAtOnce = 48;

// Starts loading the memory at p into the cache; a prefetch never faults,
// so p may be stale. Written as an instruction because GCC counts its own
// builtin as having no effect and dropped the loads that fed it.
inline void Fetch(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    asm volatile("" : : "r"(p) : "memory");
    __builtin_prefetch(p);
#endif
}

// The window table. A handle names its slot in the low bits and a serial
// number above them, so a lookup is an index and a compare, and a handle is
// never given twice although slots are reused. Slots come in blocks that
// never move, so a table of many windows grows without copying them.
//
// Entries change under g_tableLock only. What delivery reads of a window
// (handle, object, thread) is kept apart in blocks that never move, as
// atomics, so that a thread reads its own windows there without the lock:
// only the owning thread removes a window, so a handle it finds there stays
// its own while it uses it. Another thread's look finds a consistent record
// or none (Find), but the window may go right after.
constexpr int kSlotBits = 24;
constexpr int kHotBlockBits = 8;
constexpr std::size_t kHotBlockSize = std::size_t{ 1 } << kHotBlockBits;
// Entries are larger: smaller blocks keep a run of a few windows small.
constexpr int kSlotBlockBits = 6;
constexpr std::size_t kSlotBlockSize = std::size_t{ 1 } << kSlotBlockBits;

struct HotRecord {
    std::atomic<std::uintptr_t> handle{ 0 };
    std::atomic<CWnd*> object{ nullptr };
    std::atomic<unsigned long> thread{ 0 };
};

// Zero before anything runs and outside the table, so that a short run
// touches only the page of its first blocks.
constinit std::array<std::atomic<HotRecord*>, (std::size_t{ 1 } << kSlotBits) / kHotBlockSize> g_hotBlocks{};

class WindowTable {
public:
    struct View {
        CWnd* object = nullptr;
        unsigned long thread = 0;
    };

    WindowTable() = default;
    WindowTable(const WindowTable&) = delete;
    WindowTable& operator=(const WindowTable&) = delete;
    // Slots are taken in order, so block i is the one shown at i.
    ~WindowTable()
    {
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            g_hotBlocks[i].store(nullptr, std::memory_order_release);
    }

    // Under g_tableLock: the entry's handle, object and thread are its
    // record's, which only the lock's holder changes.
    WindowEntry* end() const { return nullptr; }
    WindowEntry* find(std::uintptr_t handle)
    {
        const std::size_t at = handle & kSlotMask;
        if (at >= m_used || HotAt(at)->handle.load(std::memory_order_relaxed) != handle)
            return nullptr;
        return &EntryAt(at);
    }
    // With or without g_tableLock.
    bool Find(std::uintptr_t handle, View& view) const
    {
        const Hot* hot = HotAt(handle & kSlotMask);
        if (!hot || hot->handle.load(std::memory_order_acquire) != handle)
            return false;
        view.object = hot->object.load(std::memory_order_acquire);
        view.thread = hot->thread.load(std::memory_order_acquire);
        // A slot given to another window meanwhile shows another handle.
        return hot->handle.load(std::memory_order_relaxed) == handle;
    }
    std::size_t count(std::uintptr_t handle) const
    {
        View view;
        return Find(handle, view) ? 1 : 0;
    }
    void prefetchHot(std::uintptr_t handle) const
    {
        if (const Hot* hot = HotAt(handle & kSlotMask))
            Fetch(hot);
    }
    std::size_t size() const { return m_count; }
    // Under g_tableLock, of a window in the table.
    void SetObject(std::uintptr_t handle, CWnd* object)
    {
        HotAt(handle & kSlotMask)->object.store(object, std::memory_order_release);
    }

    std::uintptr_t insert(WindowEntry&& entry, CWnd* object, unsigned long thread)
    {
        std::size_t at;
        if (m_free.empty()) {
            at = m_used;
            if (at % kSlotBlockSize == 0)
                m_slotBlocks.push_back(std::make_unique<WindowEntry[]>(kSlotBlockSize));
            if (!HotAt(at)) {
                m_blocks.push_back(std::make_unique<Hot[]>(kHotBlockSize));
                g_hotBlocks[at >> kHotBlockBits].store(m_blocks.back().get(), std::memory_order_release);
            }
            ++m_used;
        } else {
            at = m_free.back();
            m_free.pop_back();
        }
        const std::uintptr_t handle = (m_nextSerial++ << kSlotBits) | at;
        EntryAt(at) = std::move(entry);
        Hot& hot = *HotAt(at);
        hot.object.store(object, std::memory_order_release);
        hot.thread.store(thread, std::memory_order_release);
        hot.handle.store(handle, std::memory_order_release);
        ++m_count;
        return handle;
    }
    void erase(std::uintptr_t handle)
    {
        WindowEntry* entry = find(handle);
        if (!entry)
            return;
        *entry = WindowEntry{};
        Hot& hot = *HotAt(handle & kSlotMask);
        hot.handle.store(0, std::memory_order_release);
        hot.object.store(nullptr, std::memory_order_release);
        hot.thread.store(0, std::memory_order_release);
        m_free.push_back(handle & kSlotMask);
        --m_count;
    }

private:
    using Hot = HotRecord;
    static constexpr std::uintptr_t kSlotMask = (std::uintptr_t{ 1 } << kSlotBits) - 1;

    static Hot* HotAt(std::size_t at)
    {
        Hot* block = g_hotBlocks[at >> kHotBlockBits].load(std::memory_order_acquire);
        return block ? &block[at & (kHotBlockSize - 1)] : nullptr;
    }

    WindowEntry& EntryAt(std::size_t at) { return m_slotBlocks[at >> kSlotBlockBits][at & (kSlotBlockSize - 1)]; }

    std::vector<std::unique_ptr<WindowEntry[]>> m_slotBlocks;
    std::vector<std::unique_ptr<Hot[]>> m_blocks;       // owns what g_hotBlocks shows
    std::size_t m_used = 0;                             // slots ever taken
    std::vector<std::size_t> m_free;
    std::size_t m_count = 0;
    std::uintptr_t m_nextSerial = 1;
};

std::mutex g_tableLock;
// Under g_tableLock: class names and their numbers in the entries, and
// back. Before the table, so that they outlast its entries.
std::map<std::string, std::uint16_t, std::less<>> g_classNames;
std::vector<const std::string*> g_classList;
constexpr std::size_t kMaxClasses = std::size_t{ std::numeric_limits<std::uint16_t>::max() } + 1;
WindowTable g_windows;
std::map<unsigned long, std::shared_ptr<ThreadState>> g_threads;
std::atomic<unsigned long> g_nextThreadId{ 1 };
std::atomic<MessageClock*> g_clock{ nullptr };

std::uintptr_t Key(HWND hWnd) { return reinterpret_cast<std::uintptr_t>(hWnd); }

// How far ahead in a run of ticks due together the memory of a tick is
// fetched: its timer, then its window's record, then its object, each step
// a few ticks before it is needed, so that the loads of a tick overlap the
// work of the ones before it instead of waiting one after another.
constexpr std::size_t kFetchTimerAhead = 8;
constexpr std::size_t kFetchWindowAhead = 4;
constexpr std::size_t kFetchObjectAhead = 2;
constexpr std::size_t kFetchHandlerAhead = 1;  // the object asked for its own, once fetched
constexpr std::size_t kFetchObjectLines = 3;
constexpr std::size_t kCacheLine = 64;

// Without g_tableLock: the timers are the thread's own.
void FetchTicksAhead(const TimerHeap& timers, unsigned long thread)
{
    if (const Timer* timer = timers.ahead(kFetchTimerAhead))
        Fetch(timer);
    if (const Timer* timer = timers.ahead(kFetchWindowAhead))
        g_windows.prefetchHot(Key(timer->hwnd));
    WindowTable::View view;
    if (const Timer* timer = timers.ahead(kFetchObjectAhead))
        if (g_windows.Find(Key(timer->hwnd), view)) {
            // A handler reads the class's own first members too.
            const char* object = reinterpret_cast<const char*>(view.object);
            for (std::size_t line = 0; line < kFetchObjectLines; ++line)
                Fetch(object + line * kCacheLine);
        }
    if (const Timer* timer = timers.ahead(kFetchHandlerAhead))
        if (g_windows.Find(Key(timer->hwnd), view) && view.thread == thread)
            view.object->PrefetchForTimer(timer->id);
}

// Under g_tableLock.
ThreadState* ThreadOf(unsigned long id)
{
    auto it = g_threads.find(id);
    return it == g_threads.end() ? nullptr : it->second.get();
}

// The library is linked by the programs that use it, not opened later, so
// the calling thread's state is one load from the thread pointer.
[[gnu::tls_model("initial-exec")]] thread_local ThreadState* t_state = nullptr;

struct ThreadHolder {
    std::shared_ptr<ThreadState> state;
    ThreadHolder()
    {
        state = std::make_shared<ThreadState>();
        state->id = g_nextThreadId++;
        std::lock_guard<std::mutex> guard(g_tableLock);
        g_threads[state->id] = state;
    }
    ~ThreadHolder()
    {
        t_state = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_tableLock);
            g_threads.erase(state->id);
        }
        // A poster that found the thread before it left the table takes
        // the queue's lock before it lets go of the table's; once the
        // queue's lock is free here, no poster is using the state.
        std::lock_guard<std::mutex> guard(state->lock);
    }
};

[[gnu::noinline]] ThreadState& MakeCurrentThread()
{
    thread_local ThreadHolder holder;
    t_state = holder.state.get();
    return *holder.state;
}

}  // namespace

ThreadState& CurrentThread()
{
    if (ThreadState* state = t_state)
        return *state;
    return MakeCurrentThread();
}

HWND CreateWindowEntry(CWnd* object, HWND parent, DWORD style, int id, const char* className, const char* text)
{
    const unsigned long thread = CurrentThread().id;
    std::lock_guard<std::mutex> guard(g_tableLock);
    WindowEntry entry;
    entry.style = static_cast<std::uint32_t>(style);
    entry.id = id;
    const std::string_view name = className ? className : "";
    if (g_classList.empty())  // number 0, the one of a zeroed entry
        g_classList.push_back(&g_classNames.emplace(std::string(), 0).first->first);
    auto known = g_classNames.find(name);
    if (known == g_classNames.end()) {
        if (g_classList.size() >= kMaxClasses)
            return nullptr;
        known = g_classNames.emplace(std::string(name), static_cast<std::uint16_t>(g_classList.size())).first;
        g_classList.push_back(&known->first);
    }
    entry.classIndex = known->second;
    entry.text = text ? text : "";
    entry.visible = (style & WS_VISIBLE) != 0;
    entry.enabled = (style & WS_DISABLED) == 0;
    auto parentIt = parent ? g_windows.find(Key(parent)) : g_windows.end();
    if (parentIt != g_windows.end())
        entry.parent = parent;
    const HWND hWnd = reinterpret_cast<HWND>(g_windows.insert(std::move(entry), object, thread));
    if (parentIt != g_windows.end())
        parentIt->OwnLists().children.push_back(hWnd);
    return hWnd;
}

const std::string& ClassNameOf(const WindowEntry& entry) { return *g_classList[entry.classIndex]; }

CWnd* ObjectOf(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    WindowTable::View view;
    return g_windows.Find(Key(hWnd), view) ? view.object : nullptr;
}

const WindowLists WindowEntry::kNoLists{};
const ListBoxLines WindowLists::kNoLines{};

bool WithEntryImpl(HWND hWnd, void (*call)(WindowEntry&, void*), void* context)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto it = g_windows.find(Key(hWnd));
    if (it == g_windows.end())
        return false;
    call(*it, context);
    return true;
}

bool WithObjectImpl(HWND hWnd, void (*call)(CWnd*&, WindowEntry&, void*), void* context)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    WindowTable::View view;
    auto it = g_windows.find(Key(hWnd));
    if (it == g_windows.end() || !g_windows.Find(Key(hWnd), view))
        return false;
    CWnd* object = view.object;
    call(object, *it, context);
    if (object != view.object)
        g_windows.SetObject(Key(hWnd), object);
    return true;
}

namespace {

// When a timer armed or fired at `from` is due next: a period on, or a
// period from now when a whole one was missed, so that a late timer fires
// once and a busy loop does not make it drift.
std::uint64_t NextDue(const Timer& timer, std::uint64_t from, std::uint64_t now)
{
    const std::uint64_t next = from + timer.elapse;
    return next > now ? next : now + timer.elapse;
}

// A timer due at dueMs was due when a message was posted at postedMs (the
// message's time, which wraps after 49 days).
bool DueBefore(std::uint64_t dueMs, DWORD postedMs)
{
    return static_cast<std::int32_t>(static_cast<DWORD>(dueMs) - postedMs) <= 0;
}

// The due time of a timer whose unphased due time is dueMs.
std::uint64_t Phased(ThreadState& thread, const Timer& timer, std::uint64_t dueMs, std::uint64_t nowMs)
{
    if (!thread.phase)
        return dueMs;
    const std::uint64_t placed = thread.phase->Place(dueMs, nowMs, timer.elapse, timer.hwnd, timer.id);
    return placed > nowMs ? placed : dueMs;
}

// Takes the next message of the calling thread: a posted one first, then a
// due timer, except that a due timer goes first when it fell due before the
// message was posted, and after kPostedBeforeTimer posted ones in a row.
// With wait, blocks until one comes or timeoutMs passes.
bool TakeMessage(MSG& out, bool wait, DWORD timeoutMs)
{
    ThreadState& thread = CurrentThread();
    // Only a wait with a time limit needs to know when it began; reading the
    // clock for every message costs more than the rest of taking one.
    const auto start = wait && timeoutMs != INFINITE ? std::chrono::steady_clock::now()
                                                      : std::chrono::steady_clock::time_point{};
    for (;;) {
        bool taken = false;
        std::shared_ptr<qzwin::PostTally> tally;
        // One reading of the clock per message: a timer that falls due
        // meanwhile is only taken a message later. A thread without timers
        // has no use for the time.
        const std::uint64_t now = thread.timers.empty() ? 0 : NowMs();
        const bool timerDue = !thread.timers.empty() && thread.timers.topDue() <= now;
        const bool timerTurn = ++thread.postedInARow >= kPostedBeforeTimer;
        if (timerTurn)
            thread.postedInARow = 0;
        if (!(timerTurn && timerDue)) {
            // A queue seen empty without its lock may be missing a message
            // that is being posted right now; that one is taken on the next
            // turn, as it would be had it come a moment later.
            if (thread.taken.empty() && thread.queue.Published() != 0) {
                std::lock_guard<std::mutex> guard(thread.lock);
                thread.sleeping = false;
                thread.queue.MoveFrontTo(thread.taken, kTakenAtOnce);
            }
            // Posted messages go first, except before a timer that fell due
            // before they were posted: at a busy second the answers to the
            // first polls must not hold back the polls still due.
            if (!thread.taken.empty() &&
                (!timerDue || !DueBefore(thread.timers.topDue(), thread.taken.front().time))) {
                out = thread.taken.front();
                tally = thread.taken.pop_front();
                taken = true;
            }
        }
        if (tally)
            tally->Taken();
        if (taken)
            return true;
        thread.postedInARow = 0;
        if (timerDue) {
            const Timer& timer = thread.timers.top();
            out = { timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(thread.timers.topProc()),
                    static_cast<DWORD>(now) };
            thread.timers.rearmTop(Phased(thread, timer, NextDue(timer, thread.timers.topDue(), now), now));
            return true;
        }
        if (!wait)
            return false;
        const std::uint32_t ticket = thread.wake.Ticket();
        {
            std::lock_guard<std::mutex> guard(thread.lock);
            thread.sleeping = false;
            if (thread.woken) {
                thread.woken = false;
                return false;
            }
            if (!thread.queue.empty())
                continue;
            thread.sleeping = true;
        }
        std::chrono::milliseconds limit = std::chrono::milliseconds::max();
        if (!thread.timers.empty())
            limit = std::chrono::milliseconds(thread.timers.topDue() - now);
        if (timeoutMs != INFINITE) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            const auto left = std::chrono::milliseconds(timeoutMs) - spent;
            if (left.count() <= 0)
                return false;
            limit = std::min(limit, left);
        }
        thread.wake.Sleep(ticket, limit);
    }
}

}  // namespace
}  // namespace qzwin::detail

using namespace qzwin::detail;

BOOL IsWindow(HWND hWnd)
{
    if (!hWnd)
        return FALSE;
    std::lock_guard<std::mutex> guard(g_tableLock);
    return g_windows.count(Key(hWnd)) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hWnd)
{
    std::vector<HWND> children;
    CWnd* object = nullptr;
    HWND parent = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        auto it = g_windows.find(Key(hWnd));
        WindowTable::View view;
        if (it == g_windows.end() || !g_windows.Find(Key(hWnd), view) || view.thread != CurrentThread().id ||
            it->destroying)
            return FALSE;
        // A handler that destroys the window again while it goes is refused.
        it->destroying = true;
        const HandleList& list = it->Lists().children;
        children.assign(list.begin(), list.end());
        object = view.object;
        parent = it->parent;
    }
    for (HWND child : children)
        DestroyWindow(child);
    if (object)
        object->WindowProc(WM_DESTROY, 0, 0);
    CurrentThread().timers.killAll(hWnd);
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        g_windows.erase(Key(hWnd));
        auto parentIt = g_windows.find(Key(parent));
        if (parentIt != g_windows.end() && parentIt->lists) {
            parentIt->lists->children.remove(hWnd);
        }
    }
    if (object) {
        object->m_hWnd = nullptr;
        object->WindowProc(WM_NCDESTROY, 0, 0);
    }
    return TRUE;
}

BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const DWORD posted = static_cast<DWORD>(qzwin::NowMs());
    WindowTable::View view;
    ThreadState* thread = t_state;
    std::unique_lock<std::mutex> guard;
    if (thread && g_windows.Find(Key(hWnd), view) && view.thread == thread->id) {
        // To a window of the posting thread, which is alive while it posts.
        guard = std::unique_lock<std::mutex>(thread->lock);
    } else {
        std::unique_lock<std::mutex> table(g_tableLock);
        thread = g_windows.Find(Key(hWnd), view) ? ThreadOf(view.thread) : nullptr;
        if (!thread)
            return FALSE;
        // The queue's lock is taken before the table's is let go, so the
        // thread cannot end and take its state with it meanwhile (see
        // ThreadHolder).
        guard = std::unique_lock<std::mutex>(thread->lock);
    }
    if (static_cast<int>(thread->queue.size() + thread->taken.Published()) >= QZ_MESSAGE_QUEUE_LIMIT) {
        thread->refused.fetch_add(1, std::memory_order_relaxed);
        return FALSE;
    }
    const std::shared_ptr<qzwin::PostTally>& tally = qzwin::PostTally::Current();
    if (tally)
        tally->Posted();
    thread->queue.push_back({ hWnd, msg, wParam, lParam, posted }, tally);
    // A thread that is awake looks at its queue before it sleeps.
    if (thread->sleeping)
        thread->wake.Wake();
    return TRUE;
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CWnd* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        WindowTable::View view;
        if (!g_windows.Find(Key(hWnd), view) || view.thread != CurrentThread().id)
            return 0;
        object = view.object;
    }
    return object ? object->WindowProc(msg, wParam, lParam) : 0;
}

BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    ThreadState& thread = CurrentThread();
    std::shared_ptr<qzwin::PostTally> tally;
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        const bool anyMessage = wMsgFilterMin == 0 && wMsgFilterMax == 0;
        size_t i = 0;
        // The messages taken out of the queue come before those still in it.
        const size_t moved = thread.taken.size();
        const size_t all = moved + thread.queue.size();
        for (; i < all; ++i) {
            const MSG& queued = i < moved ? thread.taken.at(i) : thread.queue.at(i - moved);
            if (hWnd && queued.hwnd != hWnd)
                continue;
            if (!anyMessage && (queued.message < wMsgFilterMin || queued.message > wMsgFilterMax))
                continue;
            if (lpMsg)
                *lpMsg = queued;
            break;
        }
        if (i == all)
            return FALSE;
        if (wRemoveMsg & PM_REMOVE)
            tally = i < moved ? thread.taken.erase(i) : thread.queue.erase(i - moved);
    }
    if (tally)
        tally->Taken();
    return TRUE;
}

int GetQueueLength()
{
    ThreadState& thread = CurrentThread();
    std::lock_guard<std::mutex> guard(thread.lock);
    return static_cast<int>(thread.taken.size() + thread.queue.size());
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    ThreadState& thread = CurrentThread();
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        WindowTable::View view;
        if (!g_windows.Find(Key(hWnd), view) || view.thread != thread.id)
            return 0;
    }
    if (nIDEvent == 0) {
        nIDEvent = 0x7000;
        while (thread.timers.contains(hWnd, nIDEvent))
            ++nIDEvent;
    }
    Timer timer;
    timer.hwnd = hWnd;
    timer.id = nIDEvent;
    timer.elapse = uElapse == 0 ? 1 : uElapse;
    const std::uint64_t now = qzwin::NowMs();
    thread.timers.set(timer, lpTimerFunc, Phased(thread, timer, NextDue(timer, now, now), now));
    return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) { return CurrentThread().timers.kill(hWnd, uIDEvent) ? TRUE : FALSE; }

int GetTimerCount() { return static_cast<int>(CurrentThread().timers.size()); }

int GetWindowCount()
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    return static_cast<int>(g_windows.size());
}

HWND GetParent(HWND hWnd)
{
    HWND parent = nullptr;
    WithEntry(hWnd, [&](WindowEntry& e) { parent = e.parent; });
    return parent;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto it = g_windows.find(Key(hDlg));
    if (it == g_windows.end())
        return nullptr;
    for (HWND child : it->Lists().children) {
        auto c = g_windows.find(Key(child));
        if (c != g_windows.end() && c->id == nIDDlgItem)
            return child;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd)
{
    int id = 0;
    WithEntry(hWnd, [&](WindowEntry& e) { id = e.id; });
    return id;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    bool wasDisabled = false;
    WithEntry(hWnd, [&](WindowEntry& e) {
        wasDisabled = !e.enabled;
        e.enabled = bEnable != FALSE;
    });
    return wasDisabled ? TRUE : FALSE;
}

namespace {
thread_local HWND t_focus = nullptr;
}  // namespace

HWND SetFocus(HWND hWnd) { return std::exchange(t_focus, hWnd); }

HWND GetFocus() { return t_focus; }

BOOL IsWindowEnabled(HWND hWnd)
{
    bool enabled = false;
    WithEntry(hWnd, [&](WindowEntry& e) { enabled = e.enabled; });
    return enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    bool wasVisible = false;
    WithEntry(hWnd, [&](WindowEntry& e) {
        wasVisible = e.visible;
        e.visible = nCmdShow != SW_HIDE;
    });
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd)
{
    bool visible = false;
    WithEntry(hWnd, [&](WindowEntry& e) { visible = e.visible; });
    return visible ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hWnd, LPCTSTR lpString)
{
    return WithEntry(hWnd, [&](WindowEntry& e) { e.text = lpString ? lpString : ""; }) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPTSTR lpString, int nMaxCount)
{
    if (!lpString || nMaxCount <= 0)
        return 0;
    int copied = 0;
    lpString[0] = '\0';
    WithEntry(hWnd, [&](WindowEntry& e) {
        copied = static_cast<int>(std::min<size_t>(e.text.size(), static_cast<size_t>(nMaxCount - 1)));
        e.text.View().copy(lpString, static_cast<size_t>(copied));
        lpString[copied] = '\0';
    });
    return copied;
}

int GetWindowTextLengthA(HWND hWnd)
{
    int length = 0;
    WithEntry(hWnd, [&](WindowEntry& e) { length = static_cast<int>(e.text.size()); });
    return length;
}

DWORD GetWindowStyle(HWND hWnd)
{
    DWORD style = 0;
    WithEntry(hWnd, [&](WindowEntry& e) {
        style = (e.style & ~(WS_VISIBLE | WS_DISABLED)) | (e.visible ? WS_VISIBLE : 0) | (e.enabled ? 0 : WS_DISABLED);
    });
    return style;
}

BOOL GetWindowRect(HWND hWnd, RECT* lpRect)
{
    if (!lpRect)
        return FALSE;
    return WithEntry(hWnd, [&](WindowEntry& e) { *lpRect = e.rect; }) ? TRUE : FALSE;
}

int GetClassNameA(HWND hWnd, LPTSTR lpClassName, int nMaxCount)
{
    if (!lpClassName || nMaxCount <= 0)
        return 0;
    int copied = 0;
    lpClassName[0] = '\0';
    WithEntry(hWnd, [&](WindowEntry& e) {
        const std::string& name = ClassNameOf(e);
        copied = static_cast<int>(std::min<size_t>(name.size(), static_cast<size_t>(nMaxCount - 1)));
        name.copy(lpClassName, static_cast<size_t>(copied));
        lpClassName[copied] = '\0';
    });
    return copied;
}

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto it = g_windows.find(Key(hWnd));
    if (it == g_windows.end())
        return nullptr;
    switch (uCmd) {
    case GW_CHILD: {
        const auto& children = it->Lists().children;
        return children.empty() ? nullptr : children.front();
    }
    case GW_HWNDNEXT: {
        auto parent = g_windows.find(Key(it->parent));
        if (parent == g_windows.end())
            return nullptr;
        const auto& siblings = parent->Lists().children;
        for (size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i] == hWnd)
                return siblings[i + 1];
        return nullptr;
    }
    default:
        return nullptr;
    }
}

unsigned long GetWindowThreadId(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    WindowTable::View view;
    return g_windows.Find(Key(hWnd), view) ? view.thread : 0;
}

unsigned long GetCurrentThreadId() { return CurrentThread().id; }

namespace qzwin {

void SetClock(MessageClock* clock) { g_clock = clock; }

std::uint64_t NowMs()
{
    if (MessageClock* clock = g_clock.load())
        return clock->NowMs();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void SetTimerPhase(TimerPhase* phase) { CurrentThread().phase = phase; }

void RephaseTimers()
{
    ThreadState& thread = CurrentThread();
    if (!thread.phase)
        return;
    const std::uint64_t now = NowMs();
    thread.timers.rearmAll(
        [&](const Timer& timer, std::uint64_t due) { return Phased(thread, timer, due, now); });
}

int RunUntilIdle()
{
    int dispatched = 0;
    MSG msg;
    while (dispatched < kMaxIdleDispatches && TakeMessage(msg, false, 0)) {
        if (msg.message == WM_QUIT) {
            // Kept for the loop that waits for it.
            CurrentThread().taken.push_front(msg);
            break;
        }
        DispatchMessage(&msg);
        ++dispatched;
    }
    return dispatched;
}

BOOL PumpMessage(DWORD timeoutMs)
{
    MSG msg;
    if (!TakeMessage(msg, true, timeoutMs))
        return TRUE;
    if (msg.message == WM_QUIT)
        return FALSE;
    DispatchMessage(&msg);
    return TRUE;
}

int RunMessageLoop()
{
    while (PumpMessage(INFINITE)) {
    }
    ThreadState& thread = CurrentThread();
    std::lock_guard<std::mutex> guard(thread.lock);
    thread.quit = false;
    return thread.quitCode;
}

void PostQuitMessage(int nExitCode)
{
    ThreadState& thread = CurrentThread();
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        thread.quit = true;
        thread.quitCode = nExitCode;
        thread.queue.push_back({ nullptr, WM_QUIT, static_cast<WPARAM>(nExitCode), 0, static_cast<DWORD>(NowMs()) });
    }
    thread.wake.Wake();
}

std::uint64_t RefusedPosts() { return CurrentThread().refused.load(std::memory_order_relaxed); }

void WakeThread(unsigned long threadId)
{
    std::unique_lock<std::mutex> table(g_tableLock);
    ThreadState* thread = ThreadOf(threadId);
    if (!thread)
        return;
    std::lock_guard<std::mutex> guard(thread->lock);
    table.unlock();
    thread->woken = true;
    thread->wake.Wake();
}

}  // namespace qzwin

BOOL GetMessage(MSG* lpMsg, HWND, UINT, UINT)
{
    MSG msg;
    while (!TakeMessage(msg, true, INFINITE)) {
    }
    if (lpMsg)
        *lpMsg = msg;
    return msg.message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessage(const MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
        return 0;
    }
    CWnd* object = nullptr;
    bool own = false;
    {
        ThreadState& state = CurrentThread();
        if (lpMsg->message == WM_TIMER)
            FetchTicksAhead(state.timers, state.id);
        // Only the thread's own windows get its messages, and those it
        // reads without the table's lock.
        WindowTable::View view;
        if (g_windows.Find(Key(lpMsg->hwnd), view)) {
            object = view.object;
            own = view.thread == state.id;
        }
    }
    if (lpMsg->message == kDestroyOrphanMessage && !object)
        return DestroyWindow(lpMsg->hwnd);
    // Messages of a window that is gone are dropped.
    if (!object || !own)
        return 0;
    return object->WindowProc(lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}
