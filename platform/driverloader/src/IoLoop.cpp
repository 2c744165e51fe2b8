#include "IoLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "posix/UniqueFd.h"
#include "driverloader/DriverTuning.h"

namespace drv {

using qzposix::UniqueFd;

namespace {

constexpr std::uint64_t kWakeId = 0;
constexpr int kMaxEvents = 32;
// Stale pairs the schedule may hold beyond one for each live one.
constexpr std::size_t kStaleSlack = 64;
// An id is the order of its Add above the slot its entry lives in; the
// order keeps ids unique when slots are reused, and sorts ids as added.
constexpr int kSlotBits = 24;
constexpr std::uint64_t kSlotMask = (std::uint64_t{ 1 } << kSlotBits) - 1;
constexpr std::size_t kGrowthStep = 64;

// Storage for one more, grown by an eighth rather than doubled: with
// thousands of connections, doubling would leave thousands of places unused.
template <class T>
void MakeRoom(std::vector<T>& v)
{
    if (v.size() == v.capacity())
        v.reserve(v.size() + v.size() / 8 + kGrowthStep);
}

std::atomic<int> g_running{0};
std::atomic<bool> g_waiting{false};
std::atomic<int> g_timeoutMs{-1};
std::atomic<unsigned long> g_wakeups{0};
std::atomic<unsigned long> g_wakesAsked{0};
std::atomic<unsigned long> g_wakesTaken{0};

std::mutex g_instanceLock;
std::weak_ptr<IoLoop> g_instance;

std::atomic<NowFn> g_now{ nullptr };

}  // namespace

void SetIoClock(NowFn now) { g_now = now; }

Clock::time_point IoNow()
{
    const NowFn now = g_now.load();
    return now ? now() : Clock::now();
}

IoLoopStats GetIoLoopStats()
{
    IoLoopStats s;
    s.running = g_running.load() > 0;
    s.waiting = g_waiting.load();
    s.timeoutMs = g_timeoutMs.load();
    s.wakeups = g_wakeups.load();
    // Taken before waiting is read: a wait that began after the last wake
    // request was taken is a wait for outside events only.
    const unsigned long taken = g_wakesTaken.load();
    s.settled = s.waiting && g_waiting.load() && taken == g_wakesAsked.load();
    return s;
}

// Shared by the handle and the thread, so that a loop let go of on its own
// thread (a handler ending the last driver) can still finish its turn.
struct IoLoop::Core {
    // A due time in one word: the latest time there is stands for none.
    class DueTime {
    public:
        DueTime() = default;
        DueTime(std::optional<Clock::time_point> t) : m_at(t ? *t : kNone) {}
        explicit operator bool() const { return m_at != kNone; }
        Clock::time_point operator*() const { return m_at; }
        void reset() { m_at = kNone; }
        bool operator==(const DueTime&) const = default;
        bool operator==(Clock::time_point t) const { return m_at != kNone && m_at == t; }

    private:
        static constexpr Clock::time_point kNone = Clock::time_point::max();
        Clock::time_point m_at = kNone;
    };

    struct Entry {
        IoHandler* handler;
        std::uint64_t id;  // kWakeId while the slot is free
        DueTime due;       // as the schedule has it
        int fd;
        unsigned serial;
        std::uint32_t events;
    };

    UniqueFd epoll;
    UniqueFd wake;
    std::recursive_mutex lock;  // held while handlers run
    // Looked up by slot on every event and due time: a turn at many
    // connections must not walk a tree for each.
    std::vector<Entry> slots;
    std::vector<std::size_t> freeSlots;
    // Every due time, earliest first, so a turn need not ask each
    // connection. A handler's due time changes only in its own calls, after
    // each of which Sync reads it again. A heap in a vector that is kept, so
    // that rescheduling allocates nothing: a time that changes leaves its
    // old pair behind, which no longer matches the entry's due time and is
    // dropped when it comes to the top, or when the stale pairs outnumber
    // the live ones.
    using Due = std::pair<Clock::time_point, std::uint64_t>;
    std::vector<Due> schedule;
    std::size_t scheduled = 0;        // entries with a due time
    std::vector<std::uint64_t> dueNow;  // RunDue's, kept between turns
    std::uint64_t nextOrder = 1;

    std::mutex wokenLock;
    std::vector<std::uint64_t> woken;    // in any order, perhaps more than once
    std::vector<std::uint64_t> running;  // the loop's alone: the woken taken over
    // The eventfd was written and the loop has not yet looked: a wake
    // meanwhile need not write it again.
    std::atomic<bool> signalled{false};
    std::atomic<bool> stop{false};

    ~Core() { TakeWakes(); }  // requests nobody will read still count as taken

    // The live entry of ID, or null once it is removed.
    Entry* Find(std::uint64_t id)
    {
        const std::size_t slot = static_cast<std::size_t>(id & kSlotMask);
        if (id == kWakeId || slot >= slots.size() || slots[slot].id != id)
            return nullptr;
        return &slots[slot];
    }

    std::uint64_t Insert(IoHandler* handler)
    {
        std::size_t slot;
        if (!freeSlots.empty()) {
            slot = freeSlots.back();
            freeSlots.pop_back();
        } else {
            slot = slots.size();
            MakeRoom(slots);
            slots.emplace_back();
        }
        const std::uint64_t id = (nextOrder++ << kSlotBits) | slot;
        slots[slot] = Entry{ handler, id, DueTime{}, -1, 0, 0 };
        return id;
    }

    void Erase(Entry& e)
    {
        const std::size_t slot = static_cast<std::size_t>(e.id & kSlotMask);
        e = Entry{ nullptr, kWakeId, DueTime{}, -1, 0, 0 };
        MakeRoom(freeSlots);
        freeSlots.push_back(slot);
    }

    void TakeWakes()
    {
        std::uint64_t count = 0;
        if (wake.Valid() && ::read(wake.Get(), &count, sizeof count) == sizeof count)
            g_wakesTaken += count;
    }

    void Signal()
    {
        if (signalled.exchange(true))
            return;
        const std::uint64_t one = 1;
        ++g_wakesAsked;
        // A full counter still wakes the loop; nothing else can go wrong here.
        [[maybe_unused]] auto n = ::write(wake.Get(), &one, sizeof one);
    }

    // Brings the epoll registration in line with what the handler wants.
    void Sync(std::uint64_t id, Entry& e)
    {
        const int fd = e.handler->IoFd();
        const unsigned serial = e.handler->IoFdSerial();
        const std::uint32_t events = e.handler->IoEvents();
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        if (fd != e.fd || serial != e.serial) {
            // Only the handler's own fd is taken out. A number it no longer
            // has was closed, which left the epoll set already, and another
            // thread may have been given that number since. The errors of DEL
            // are of no interest.
            if (e.fd >= 0 && e.fd == fd)
                ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, e.fd, nullptr);
            if (fd >= 0)
                ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &ev);
        } else if (fd >= 0 && events != e.events) {
            if (::epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
                ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &ev);
        }
        e.fd = fd;
        e.serial = serial;
        e.events = events;

        const DueTime due = e.handler->IoDue();
        if (due != e.due) {
            if (!e.due)
                ++scheduled;
            else if (!due)
                --scheduled;
            e.due = due;
            if (due)
                Schedule(*due, id);
        }
    }

    void Schedule(Clock::time_point due, std::uint64_t id)
    {
        MakeRoom(schedule);
        schedule.emplace_back(due, id);
        std::push_heap(schedule.begin(), schedule.end(), std::greater<>());
        if (schedule.size() > 2 * scheduled + kStaleSlack)
            Rebuild();
    }

    // The schedule of the live due times alone; its storage is kept.
    void Rebuild()
    {
        schedule.clear();
        for (const Entry& e : slots)
            if (e.id != kWakeId && e.due)
                schedule.emplace_back(*e.due, e.id);
        std::make_heap(schedule.begin(), schedule.end(), std::greater<>());
    }

    bool Live(const Due& d)
    {
        const Entry* e = Find(d.second);
        return e != nullptr && e->due == d.first;
    }

    void PopFirst()
    {
        std::pop_heap(schedule.begin(), schedule.end(), std::greater<>());
        schedule.pop_back();
    }

    void Unschedule(Entry& e)
    {
        if (e.due)
            --scheduled;
        e.due.reset();
    }

    int TimeoutMs(Clock::time_point now)
    {
        while (!schedule.empty() && !Live(schedule.front()))
            PopFirst();
        if (schedule.empty())
            return -1;
        const Clock::time_point first = schedule.front().first;
        if (first <= now)
            return 0;
        // Round up, so that a timer is never woken for just before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
        return ms > 3600000 ? 3600000 : static_cast<int>(ms);
    }

    void Dispatch(std::uint64_t id, std::uint32_t events)
    {
        Entry* e = Find(id);
        if (e == nullptr)
            return;
        e->handler->OnIo(events);
        // The handler may have removed itself, or added others.
        if ((e = Find(id)) != nullptr)
            Sync(id, *e);
    }

    void RunWoken()
    {
        running.clear();
        {
            std::lock_guard<std::mutex> g(wokenLock);
            running.swap(woken);
        }
        std::sort(running.begin(), running.end());
        running.erase(std::unique(running.begin(), running.end()), running.end());
        for (const std::uint64_t id : running) {
            Entry* e = Find(id);
            if (e == nullptr)
                continue;
            e->handler->OnWake();
            if ((e = Find(id)) != nullptr)
                Sync(id, *e);
        }
    }

    void RunDue(Clock::time_point now)
    {
        dueNow.clear();
        while (!schedule.empty() && schedule.front().first <= now) {
            const Due first = schedule.front();
            PopFirst();
            Entry* e = Find(first.second);
            if (e == nullptr || e->due != first.first)
                continue;
            // Taken out until its call is over; Sync then reads the handler's
            // due time, which may be the same one again.
            e->due.reset();
            --scheduled;
            MakeRoom(dueNow);
            dueNow.push_back(first.second);
        }
        // Connections due in one turn are served in the order they were
        // added, not by due time: the order in which a station's probe and
        // barometer answers reach it must not depend on microseconds.
        std::sort(dueNow.begin(), dueNow.end());
        for (std::uint64_t id : dueNow) {
            Entry* e = Find(id);
            if (e == nullptr)
                continue;
            e->handler->OnDue(now);
            if ((e = Find(id)) != nullptr)
                Sync(id, *e);
        }
    }

    void Run()
    {
        epoll_event events[kMaxEvents];
        while (!stop.load()) {
            int timeout;
            {
                std::lock_guard<std::recursive_mutex> g(lock);
                timeout = TimeoutMs(IoNow());
            }
            g_timeoutMs = timeout;
            g_waiting = true;
            const int n = ::epoll_wait(epoll.Get(), events, kMaxEvents, timeout);
            g_waiting = false;
            ++g_wakeups;
            if (n < 0 && errno != EINTR)
                break;
            std::lock_guard<std::recursive_mutex> g(lock);
            bool wakeSeen = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeId) {
                    // After the count is taken and before the woken are
                    // read: a wake from here on writes the count again.
                    TakeWakes();
                    signalled = false;
                    wakeSeen = true;
                } else {
                    Dispatch(events[i].data.u64, events[i].events);
                }
            }
            if (wakeSeen)
                RunWoken();
            RunDue(IoNow());
        }
    }
};

IoLoop::IoLoop() : m_core(std::make_shared<Core>())
{
    m_core->epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    m_core->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_core->epoll.Valid() || !m_core->wake.Valid())
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    if (::epoll_ctl(m_core->epoll.Get(), EPOLL_CTL_ADD, m_core->wake.Get(), &ev) != 0)
        return;
    std::shared_ptr<Core> core = m_core;
    try {
        m_thread = std::thread([core] { core->Run(); });
    } catch (const std::system_error&) {
        return;  // no thread: Acquire gives none
    }
    ++g_running;
}

IoLoop::~IoLoop()
{
    if (!m_thread.joinable())
        return;
    m_core->stop = true;
    m_core->Signal();
    // A handler may let go of the last driver on the I/O thread itself; that
    // thread cannot join itself, and finishes its turn on the shared core.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
    --g_running;
}

std::shared_ptr<IoLoop> IoLoop::Acquire()
{
    std::lock_guard<std::mutex> g(g_instanceLock);
    std::shared_ptr<IoLoop> loop = g_instance.lock();
    if (!loop) {
        loop.reset(new IoLoop());
        if (!loop->m_thread.joinable())
            return nullptr;
        g_instance = loop;
    }
    return loop;
}

void IoLoop::Add(IoHandler* handler)
{
    {
        std::lock_guard<std::recursive_mutex> g(m_core->lock);
        const std::uint64_t id = m_core->Insert(handler);
        handler->m_loopId = id;
        m_core->Sync(id, *m_core->Find(id));
    }
    // Its timers count from the next turn.
    m_core->Signal();
}

void IoLoop::Remove(IoHandler* handler)
{
    std::lock_guard<std::recursive_mutex> g(m_core->lock);
    // Wakes still queued for it name an entry that is gone, and are passed over.
    if (Core::Entry* e = m_core->Find(handler->m_loopId.exchange(0))) {
        if (e->fd >= 0)
            ::epoll_ctl(m_core->epoll.Get(), EPOLL_CTL_DEL, e->fd, nullptr);
        m_core->Unschedule(*e);
        m_core->Erase(*e);
    }
}

void IoLoop::Wake(IoHandler* handler)
{
    {
        std::lock_guard<std::mutex> g(m_core->wokenLock);
        MakeRoom(m_core->woken);
        m_core->woken.push_back(handler->m_loopId.load());
    }
    m_core->Signal();
}

}  // namespace drv
