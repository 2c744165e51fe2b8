// The I/O thread's timers, on a clock the test moves by hand: what falls
// due is served once, connections due in the same turn in the order they
// were added, a due time a handler sets in its own call is taken up
// without asking every connection, and nothing is served before its time.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "IoLoop.h"
#include "Support.h"

namespace {

using drv::Clock;

std::atomic<Clock::rep> g_now{ 0 };
Clock::time_point ManualNow() { return Clock::time_point(Clock::duration(g_now.load())); }

// The loop's clock for one test, from a point far from zero.
class ManualClock {
public:
    ManualClock()
    {
        g_now = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1000)).count();
        drv::SetIoClock(ManualNow);
    }
    ~ManualClock() { drv::SetIoClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    Clock::time_point Now() const { return ManualNow(); }
    void Advance(Clock::duration d) { g_now += d.count(); }
};

// What the handlers did, for the test thread to wait on.
struct Served {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> names;
    int wakes = 0;

    void Note(int name)
    {
        std::lock_guard<std::mutex> g(lock);
        names.push_back(name);
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, test::kDeadline, [&] { return names.size() >= count; });
    }
    std::vector<int> Names()
    {
        std::lock_guard<std::mutex> g(lock);
        return names;
    }
};

// A handler with no file, no due time and nothing to do on a wake; the
// tests' handlers take the part they watch.
class IdleHandler : public drv::IoHandler {
public:
    int IoFd() const override { return -1; }
    unsigned IoFdSerial() const override { return 0; }
    std::uint32_t IoEvents() const override { return 0; }
    std::optional<Clock::time_point> IoDue() const override { return std::nullopt; }
    void OnIo(std::uint32_t) override {}
    void OnDue(Clock::time_point) override {}
    void OnWake() override {}
};

class TimedHandler : public IdleHandler {
public:
    TimedHandler(int name, std::optional<Clock::time_point> due, Served& served) : m_name(name), m_due(due), m_served(served) {}
    // Due once more, this long after it was served.
    std::optional<Clock::duration> again;

    std::optional<Clock::time_point> IoDue() const override { return m_due; }
    void OnDue(Clock::time_point now) override
    {
        m_due.reset();
        if (again) {
            m_due = now + *again;
            again.reset();
        }
        m_served.Note(m_name);
    }

private:
    int m_name;
    std::optional<Clock::time_point> m_due;
    Served& m_served;
};

// Adds the others from within its first wake, on the I/O thread, so that
// one turn finds them all due; every wake is counted, so that the test
// knows when the loop has taken a turn.
class Starter : public IdleHandler {
public:
    Starter(drv::IoLoop& loop, std::vector<drv::IoHandler*> others, Served& served)
        : m_loop(loop), m_others(std::move(others)), m_served(served)
    {
    }
    void OnWake() override
    {
        for (drv::IoHandler* h : m_others)
            m_loop.Add(h);
        m_others.clear();
        std::lock_guard<std::mutex> g(m_served.lock);
        ++m_served.wakes;
        m_served.changed.notify_all();
    }

    // Returns once the loop has finished a whole turn after this call: the
    // second wake's turn begins after the first wake's turn has served
    // what was due.
    bool Turn()
    {
        for (int i = 0; i < 2; ++i) {
            std::unique_lock<std::mutex> g(m_served.lock);
            const int before = m_served.wakes;
            g.unlock();
            m_loop.Wake(this);
            g.lock();
            if (!m_served.changed.wait_for(g, test::kDeadline, [&] { return m_served.wakes > before; }))
                return false;
        }
        return true;
    }

private:
    drv::IoLoop& m_loop;
    std::vector<drv::IoHandler*> m_others;
    Served& m_served;
};

TEST(IoLoopTest, DueInOneTurnServedInTheOrderAddedAndEachOnce)
{
    ManualClock clock;
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    Served served;
    const Clock::time_point past = clock.Now() - std::chrono::seconds(5);
    // Added latest-due first.
    TimedHandler a(1, past + std::chrono::seconds(3), served);
    TimedHandler b(2, past + std::chrono::seconds(2), served);
    TimedHandler c(3, past + std::chrono::seconds(1), served);
    b.again = std::chrono::seconds(1);
    Starter starter(*loop, { &a, &b, &c }, served);
    loop->Add(&starter);
    ASSERT_TRUE(starter.Turn());
    ASSERT_TRUE(served.WaitFor(3));
    // b made itself due again in its own call: not before its time.
    clock.Advance(std::chrono::milliseconds(999));
    ASSERT_TRUE(starter.Turn());
    EXPECT_EQ(served.Names(), std::vector<int>({ 1, 2, 3 }));
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(starter.Turn());
    ASSERT_TRUE(served.WaitFor(4));
    for (drv::IoHandler* h : std::initializer_list<drv::IoHandler*>{ &starter, &a, &b, &c })
        loop->Remove(h);
    EXPECT_EQ(served.Names(), std::vector<int>({ 1, 2, 3, 2 }));
}

TEST(IoLoopTest, AFarDueTimeWaitsForTheClock)
{
    ManualClock clock;
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    Served served;
    TimedHandler later(7, clock.Now() + std::chrono::hours(2), served);
    Starter starter(*loop, { &later }, served);
    loop->Add(&starter);
    ASSERT_TRUE(starter.Turn());
    clock.Advance(std::chrono::hours(2) - std::chrono::milliseconds(1));
    ASSERT_TRUE(starter.Turn());
    EXPECT_TRUE(served.Names().empty());
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(starter.Turn());
    EXPECT_EQ(served.Names(), std::vector<int>({ 7 }));
    loop->Remove(&starter);
    loop->Remove(&later);
}

// Takes the due time the test gave it when woken.
class MovingHandler : public IdleHandler {
public:
    MovingHandler(int name, Served& served) : m_name(name), m_served(served) {}
    void MoveTo(Clock::time_point due) { m_next = due.time_since_epoch().count(); }

    std::optional<Clock::time_point> IoDue() const override { return m_due; }
    void OnWake() override { m_due = Clock::time_point(Clock::duration(m_next.load())); }
    void OnDue(Clock::time_point) override
    {
        m_due.reset();
        m_served.Note(m_name);
    }

private:
    int m_name;
    Served& m_served;
    std::atomic<Clock::rep> m_next{ 0 };
    std::optional<Clock::time_point> m_due;
};

// A due time moved, later many times over and then back to before all of
// those, beside one that stays: once the clock has passed all of them,
// each was served once, and none before its time.
TEST(IoLoopTest, AMovedDueTimeIsServedOnceAtItsLastTime)
{
    using std::chrono::milliseconds;
    ManualClock clock;
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    Served served;
    const Clock::time_point start = clock.Now();
    MovingHandler moving(9, served);
    TimedHandler staying(8, start + milliseconds(700), served);
    Starter starter(*loop, { &moving, &staying }, served);
    loop->Add(&starter);
    ASSERT_TRUE(starter.Turn());
    auto move = [&](Clock::time_point due) {
        moving.MoveTo(due);
        loop->Wake(&moving);
        return starter.Turn();
    };
    for (int i = 1; i <= 300; ++i)
        ASSERT_TRUE(move(start + milliseconds(1000 + i)));
    ASSERT_TRUE(move(start + milliseconds(500)));
    clock.Advance(milliseconds(499));
    ASSERT_TRUE(starter.Turn());
    EXPECT_TRUE(served.Names().empty());
    clock.Advance(milliseconds(1001));
    ASSERT_TRUE(starter.Turn());
    EXPECT_EQ(served.Names(), std::vector<int>({ 9, 8 }));
    for (drv::IoHandler* h : std::initializer_list<drv::IoHandler*>{ &starter, &moving, &staying })
        loop->Remove(h);
}

}  // namespace

namespace {

// Counts its wakes; Await waits for the next one.
class WakeCounter : public IdleHandler {
public:
    void OnWake() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_wakes;
        m_changed.notify_all();
    }
    bool Await(int wakes)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, test::kDeadline, [&] { return m_wakes >= wakes; });
    }
    int Wakes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_wakes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_wakes = 0;
};

}  // namespace

// Wakes from several threads at once, each waiting for its own: none is
// lost, however they fall between the loop taking the count and reading
// who was woken.
TEST(IoLoopTest, WakesFromManyThreadsAreEachServed)
{
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    WakeCounter counters[kThreads];
    for (WakeCounter& c : counters)
        loop->Add(&c);
    std::atomic<int> lost{ 0 };
    std::vector<std::thread> threads;
    for (WakeCounter& c : counters)
        threads.emplace_back([&loop, &c, &lost] {
            for (int round = 1; round <= kRounds && lost == 0; ++round) {
                loop->Wake(&c);
                if (!c.Await(round))
                    ++lost;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (WakeCounter& c : counters)
        loop->Remove(&c);
    EXPECT_EQ(lost.load(), 0);
}

namespace {

// Holds the I/O thread in its wake until let go, so that wakes asked
// meanwhile are all taken in the next turn.
class Gate : public WakeCounter {
public:
    void OnWake() override
    {
        WakeCounter::OnWake();
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, test::kDeadline, [&] { return m_open; });
        m_open = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// In its wake, takes one handler off the loop and puts another on.
class Swapper : public WakeCounter {
public:
    Swapper(drv::IoLoop& loop, drv::IoHandler& out, drv::IoHandler& in) : m_loop(loop), m_out(out), m_in(in) {}
    void OnWake() override
    {
        m_loop.Remove(&m_out);
        m_loop.Add(&m_in);
        WakeCounter::OnWake();
    }

private:
    drv::IoLoop& m_loop;
    drv::IoHandler& m_out;
    drv::IoHandler& m_in;
};

}  // namespace

// A wake taken in the turn that removes its handler reaches neither that
// handler nor the one added in its place.
TEST(IoLoopTest, AWakeOfARemovedHandlerReachesNobody)
{
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    Gate gate;
    WakeCounter removed, added;
    Swapper swapper(*loop, removed, added);
    loop->Add(&gate);
    loop->Add(&swapper);
    loop->Add(&removed);
    loop->Wake(&gate);
    ASSERT_TRUE(gate.Await(1));
    loop->Wake(&swapper);
    loop->Wake(&removed);
    gate.Open();
    ASSERT_TRUE(swapper.Await(1));
    // A later turn has run once the gate is woken again.
    loop->Wake(&gate);
    ASSERT_TRUE(gate.Await(2));
    gate.Open();
    loop->Wake(&added);
    ASSERT_TRUE(added.Await(1));
    loop->Remove(&gate);
    loop->Remove(&swapper);
    loop->Remove(&added);
    EXPECT_EQ(0, removed.Wakes());
    EXPECT_EQ(1, added.Wakes());
}
