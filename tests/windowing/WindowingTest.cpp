// The windowing library's contract where the module leans on it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "windowing/afx.h"
#include "windowing/MessageLoop.h"
#include "windowing/PostTally.h"
#include "windowing/Presenter.h"

namespace {

class WindowingTest : public ::testing::Test {
protected:
    void SetUp() override { qzwin::SetClock(&clock); }
    void TearDown() override
    {
        qzwin::RunUntilIdle();
        qzwin::SetClock(nullptr);
        EXPECT_EQ(GetTimerCount(), 0);
    }
    qzwin::ManualClock clock{ 10000 };
};

// Keeps what reaches it; derived classes show dispatch along the chain.
class Recorder : public CWnd {
public:
    Recorder()
    {
        const RECT r = { 0, 0, 0, 0 };
        Create(nullptr, "recorder", 0, r, nullptr, 0);
    }
    std::vector<UINT> timers;
    std::vector<std::pair<WPARAM, LPARAM>> user;
    int clicks = 0;
    int baseOnly = 0;

protected:
    void OnTimer(UINT id) { timers.push_back(id); }
    LRESULT OnUser(WPARAM w, LPARAM l)
    {
        user.emplace_back(w, l);
        return 7;
    }
    LRESULT OnBaseOnly(WPARAM, LPARAM)
    {
        ++baseOnly;
        return 1;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Recorder, CWnd)
    ON_WM_TIMER()
    ON_MESSAGE(WM_USER + 1, OnUser)
    ON_MESSAGE(WM_USER + 2, OnBaseOnly)
END_MESSAGE_MAP()

class Derived : public Recorder {
public:
    int derivedUser = 0;

private:
    LRESULT OnUserHere(WPARAM, LPARAM)
    {
        ++derivedUser;
        return 9;
    }
    void OnClick() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Derived, Recorder)
    ON_MESSAGE(WM_USER + 1, OnUserHere)
    ON_BN_CLICKED(77, OnClick)
END_MESSAGE_MAP()

TEST_F(WindowingTest, HandlesStayInvalidAfterDestruction)
{
    const int before = GetWindowCount();
    HWND first;
    {
        Recorder r;
        first = r.m_hWnd;
        EXPECT_TRUE(IsWindow(first));
        EXPECT_EQ(CWnd::FromHandle(first), &r);
    }
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(CWnd::FromHandle(first), nullptr);
    Recorder second;
    EXPECT_NE(second.m_hWnd, first);  // never reused
    EXPECT_FALSE(PostMessageA(first, WM_USER + 1, 0, 0));
    EXPECT_EQ(SendMessage(first, WM_USER + 1, 0, 0), 0);
    EXPECT_EQ(GetWindowCount(), before + 1);
}

TEST_F(WindowingTest, MessagesOfADestroyedWindowAreDropped)
{
    auto* r = new Recorder();
    ASSERT_TRUE(r->PostMessage(WM_USER + 1, 1, 2));
    r->DestroyWindow();
    qzwin::RunUntilIdle();
    EXPECT_TRUE(r->user.empty());
    delete r;
}

// What a full queue refuses is counted for the thread that owns it,
// whichever thread posted; a window that is gone is not a full queue.
TEST_F(WindowingTest, FullQueueRefusesAndRecovers)
{
    const std::uint64_t refusedBefore = qzwin::RefusedPosts();
    Recorder r;
    for (int i = 0; i < QZ_MESSAGE_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(r.PostMessage(WM_USER + 1, static_cast<WPARAM>(i), 0)) << i;
    EXPECT_EQ(qzwin::RefusedPosts(), refusedBefore);
    EXPECT_FALSE(r.PostMessage(WM_USER + 1, 0, 0));
    const HWND window = r.m_hWnd;
    BOOL postedFromAnother = TRUE;
    std::uint64_t refusedThere = 0;
    std::thread([&] {
        postedFromAnother = PostMessageA(window, WM_USER + 1, 0, 0);
        refusedThere = qzwin::RefusedPosts();
    }).join();
    EXPECT_FALSE(postedFromAnother);
    EXPECT_EQ(refusedThere, 0u);
    EXPECT_EQ(qzwin::RefusedPosts(), refusedBefore + 2);
    HWND gone = nullptr;
    {
        Recorder ended;
        gone = ended.m_hWnd;
    }
    EXPECT_FALSE(PostMessageA(gone, WM_USER + 1, 0, 0));
    EXPECT_EQ(qzwin::RefusedPosts(), refusedBefore + 2);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(r.PostMessage(WM_USER + 1, 0, 0));
    EXPECT_EQ(qzwin::RunUntilIdle(), QZ_MESSAGE_QUEUE_LIMIT);
    EXPECT_EQ(qzwin::RefusedPosts(), refusedBefore + 2);
}

TEST_F(WindowingTest, QueueKeepsOrderWhileItWrapsAndGrows)
{
    Recorder r;
    MSG msg;
    std::vector<WPARAM> expected;
    WPARAM next = 0;
    // Taking from the front while posting at the back walks the queue round
    // its storage; the bursts make it grow while it is wrapped.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40 * (round + 1); ++i) {
            expected.push_back(next);
            ASSERT_TRUE(r.PostMessage(WM_USER + 1, next++, 0));
        }
        ASSERT_TRUE(r.PostMessage(WM_USER + 2, 0, 0));  // taken out of the middle below
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, 0, 0, PM_REMOVE));
            ASSERT_EQ(msg.wParam, expected.front());
            expected.erase(expected.begin());
        }
        ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    }
    ASSERT_EQ(GetQueueLength(), static_cast<int>(expected.size()));
    for (WPARAM w : expected) {
        ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, 0, 0, PM_REMOVE));
        ASSERT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
        ASSERT_EQ(msg.wParam, w);
    }
    EXPECT_EQ(GetQueueLength(), 0);
}

// A thread moves a run of what waits in its queue out under one lock and
// takes it from there: for PeekMessage, the count and the limit it is
// still the queue.
TEST_F(WindowingTest, MessagesMovedOutInARunStayInTheQueue)
{
    Recorder a, b;
    for (WPARAM w = 1; w <= 3; ++w)
        ASSERT_TRUE(a.PostMessage(WM_USER + 1, w, 0));
    ASSERT_TRUE(qzwin::PumpMessage(0));  // 1 dispatched, 2 and 3 moved out
    ASSERT_EQ(a.user.size(), 1u);
    ASSERT_TRUE(b.PostMessage(WM_USER + 1, 4, 0));
    EXPECT_EQ(GetQueueLength(), 3);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessage(&msg, b.m_hWnd, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 4u);
    ASSERT_TRUE(PeekMessage(&msg, a.m_hWnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(GetQueueLength(), 2);
    for (int i = GetQueueLength(); i < QZ_MESSAGE_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(b.PostMessage(WM_USER + 1, 5, 0)) << i;
    EXPECT_FALSE(b.PostMessage(WM_USER + 1, 5, 0));
    EXPECT_EQ(qzwin::RunUntilIdle(), QZ_MESSAGE_QUEUE_LIMIT);
    EXPECT_EQ(a.user.size(), 2u);
    EXPECT_EQ(a.user.back().first, 3u);
    ASSERT_FALSE(b.user.empty());
    EXPECT_EQ(b.user.front().first, 4u);
}

TEST_F(WindowingTest, PeekMessageFiltersByWindowAndRange)
{
    Recorder a, b;
    a.PostMessage(WM_USER + 1, 1, 0);
    b.PostMessage(WM_USER + 5, 2, 0);
    a.PostMessage(WM_USER + 5, 3, 0);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, b.m_hWnd, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&msg, a.m_hWnd, WM_USER + 5, WM_USER + 5, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(PeekMessage(&msg, a.m_hWnd, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_FALSE(PeekMessage(&msg, a.m_hWnd, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(GetQueueLength(), 2);
}

TEST_F(WindowingTest, TimersFireWhenDueAndALateOneOnlyOnce)
{
    Recorder before;  // handles are given in order: one window on each side of r
    Recorder r;
    Recorder after;
    EXPECT_EQ(r.SetTimer(5, 1000, nullptr), 5u);
    clock.Advance(999);
    qzwin::RunUntilIdle();
    EXPECT_TRUE(r.timers.empty());
    clock.Advance(1);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 1u);
    clock.Advance(10000);  // ten periods late
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 2u);
    clock.Advance(999);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 2u);  // next due a period after it fired
    clock.Advance(1);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 3u);

    // A tick handled late keeps the timer's phase: the next is due a period
    // after the last was due, not after it fired.
    clock.Advance(1300);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 4u);
    clock.Advance(700);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 5u);

    EXPECT_EQ(r.SetTimer(5, 5000, nullptr), 5u);  // replaces
    EXPECT_EQ(GetTimerCount(), 1);
    EXPECT_TRUE(r.KillTimer(5));
    EXPECT_FALSE(r.KillTimer(5));
    clock.Advance(6000);
    qzwin::RunUntilIdle();
    EXPECT_EQ(r.timers.size(), 5u);

    // Ending a window ends its own timers and none of another's.
    before.SetTimer(1, 100, nullptr);
    r.SetTimer(6, 100, nullptr);
    r.SetTimer(7, 100, nullptr);
    after.SetTimer(2, 100, nullptr);
    r.DestroyWindow();
    EXPECT_EQ(GetTimerCount(), 2);
    EXPECT_EQ(::SetTimer(r.m_hWnd, 1, 100, nullptr), 0u);
    clock.Advance(100);
    qzwin::RunUntilIdle();
    EXPECT_EQ(before.timers, std::vector<UINT>{ 1 });
    EXPECT_EQ(after.timers, std::vector<UINT>{ 2 });
    before.DestroyWindow();
    after.DestroyWindow();
}

// Ticks on reference + k * 1000 + lag; the reference moves when told to.
class OffsetPhase : public qzwin::TimerPhase {
public:
    std::uint64_t Place(std::uint64_t dueMs, std::uint64_t nowMs, UINT periodMs, HWND, UINT_PTR) override
    {
        ++asked;
        if (periodMs % 1000 != 0)
            return dueMs;
        const std::uint64_t base = (dueMs + 500 - reference - lag) / 1000 * 1000 + reference + lag;
        return base > nowMs ? base : base + 1000;
    }
    std::uint64_t reference = 0;
    std::uint64_t lag = 3;
    int asked = 0;
};

// Keeps the clock's time at each tick.
class TickTimes : public CWnd {
public:
    explicit TickTimes(qzwin::ManualClock& clock) : m_clock(clock)
    {
        const RECT r = { 0, 0, 0, 0 };
        Create(nullptr, "ticks", 0, r, nullptr, 0);
    }
    ~TickTimes() override { DestroyWindow(); }
    std::vector<std::uint64_t> at;

protected:
    void OnTimer(UINT) { at.push_back(m_clock.NowMs()); }
    DECLARE_MESSAGE_MAP()

private:
    qzwin::ManualClock& m_clock;
};

BEGIN_MESSAGE_MAP(TickTimes, CWnd)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// Runs the loop every millisecond up to the clock time untilMs.
void RunTo(qzwin::ManualClock& clock, std::uint64_t untilMs)
{
    while (clock.NowMs() < untilMs) {
        clock.Advance(1);
        qzwin::RunUntilIdle();
    }
}

TEST_F(WindowingTest, PhaseSetsWhereTicksFallWhenArmedAgainAndWhenItsReferenceMoves)
{
    OffsetPhase phase;
    qzwin::SetTimerPhase(&phase);
    TickTimes t(clock);
    clock.Set(10400);
    t.SetTimer(1, 1000, nullptr);
    RunTo(clock, 13500);
    // The first tick at the nearest phase point a period on, not 11400.
    EXPECT_EQ(t.at, (std::vector<std::uint64_t>{ 11003, 12003, 13003 }));

    // A late tick: the next still lies on the phase.
    clock.Set(14250);
    qzwin::RunUntilIdle();
    RunTo(clock, 15500);
    EXPECT_EQ(t.at.back(), 15003u);

    // The reference moves by 0.4 s: every timer goes to its nearest new phase
    // point at once (16003 to 16403).
    t.at.clear();
    phase.reference = 400;
    qzwin::RephaseTimers();
    RunTo(clock, 17500);
    EXPECT_EQ(t.at, (std::vector<std::uint64_t>{ 16403, 17403 }));

    // Periods that are no whole seconds keep their own phase; so does every
    // timer once the phase is taken away.
    TickTimes fast(clock);
    fast.SetTimer(2, 20, nullptr);
    RunTo(clock, 17541);
    EXPECT_EQ(fast.at, (std::vector<std::uint64_t>{ 17520, 17540 }));
    qzwin::SetTimerPhase(nullptr);
    t.at.clear();
    t.SetTimer(1, 1000, nullptr);
    RunTo(clock, 18600);
    EXPECT_EQ(t.at, (std::vector<std::uint64_t>{ 18541 }));
    t.KillTimer(1);
    fast.KillTimer(2);
}

// Posted messages go before timers, but not before a timer that fell due
// before they were posted: a stream of posts cannot hold a due tick back.
TEST_F(WindowingTest, ATimerDueBeforeAPostGoesFirst)
{
    Recorder r;
    r.SetTimer(5, 1000, nullptr);
    clock.Advance(500);
    PostMessageA(r.m_hWnd, WM_USER + 1, 1, 0);  // before the timer is due
    clock.Advance(500);
    PostMessageA(r.m_hWnd, WM_USER + 1, 2, 0);  // when it is due
    qzwin::PumpMessage(0);
    EXPECT_EQ(r.user.size(), 1u);
    EXPECT_TRUE(r.timers.empty());
    qzwin::PumpMessage(0);
    EXPECT_EQ(r.user.size(), 1u);
    EXPECT_EQ(r.timers.size(), 1u);
    qzwin::PumpMessage(0);
    ASSERT_EQ(r.user.size(), 2u);
    EXPECT_EQ(r.user[1].first, 2u);
    r.KillTimer(5);
}

std::vector<std::pair<HWND, UINT_PTR>> g_fired;
void RecordTick(HWND hWnd, UINT, UINT_PTR id, DWORD) { g_fired.emplace_back(hWnd, id); }

// Many timers of several periods, some killed on the way: each fires when
// due, and those due together in the order they were armed or last fired,
// as a plain sorted list of due times has them.
TEST_F(WindowingTest, ManyTimersFireInTheOrderOfTheirDueTimes)
{
    struct Model {
        HWND hwnd;
        UINT_PTR id;
        std::uint64_t period;
        std::uint64_t due;
        std::uint64_t order;
        bool alive;
    };
    std::vector<std::unique_ptr<Recorder>> windows(8);
    std::vector<Model> model;
    std::uint64_t order = 0;
    const std::uint64_t periods[] = { 100, 150, 200, 300, 50 };
    // Windows far apart in the table, whose timers share places in the
    // index that finds them.
    std::vector<std::unique_ptr<Recorder>> between;
    for (auto& w : windows) {
        w = std::make_unique<Recorder>();
        for (int i = 0; i < 31; ++i)
            between.push_back(std::make_unique<Recorder>());
        for (UINT_PTR id = 1; id <= 5; ++id) {
            const std::uint64_t period = periods[(model.size() * 7) % 5];
            ASSERT_EQ(::SetTimer(w->m_hWnd, id, static_cast<UINT>(period), RecordTick), id);
            model.push_back({ w->m_hWnd, id, period, clock.NowMs() + period, order++, true });
        }
    }
    between.clear();
    g_fired.clear();
    std::vector<std::pair<HWND, UINT_PTR>> expected;
    for (int step = 0; step < 40; ++step) {
        if (step == 10)
            for (std::size_t i = 0; i < model.size(); i += 3) {
                EXPECT_TRUE(::KillTimer(model[i].hwnd, model[i].id));
                model[i].alive = false;
            }
        if (step == 20) {
            windows[2]->DestroyWindow();
            for (Model& m : model)
                m.alive = m.alive && IsWindow(m.hwnd);
        }
        if (step == 30) {
            // Armed again with another period: the same timer, not a second.
            for (std::size_t i = 1; i < model.size(); i += 4)
                if (model[i].alive) {
                    EXPECT_EQ(::SetTimer(model[i].hwnd, model[i].id, 75, RecordTick), model[i].id);
                    model[i].period = 75;
                    model[i].due = clock.NowMs() + 75;
                    model[i].order = order++;
                }
            EXPECT_EQ(GetTimerCount(), std::count_if(model.begin(), model.end(), [](const Model& m) { return m.alive; }));
        }
        clock.Advance(50);
        qzwin::RunUntilIdle();
        const std::uint64_t now = clock.NowMs();
        for (;;) {
            Model* next = nullptr;
            for (Model& m : model)
                if (m.alive && m.due <= now && (!next || m.due < next->due || (m.due == next->due && m.order < next->order)))
                    next = &m;
            if (!next)
                break;
            expected.emplace_back(next->hwnd, next->id);
            next->due = next->due + next->period > now ? next->due + next->period : now + next->period;
            next->order = order++;
        }
    }
    EXPECT_EQ(g_fired, expected);
    EXPECT_GT(expected.size(), 500u);
    for (auto& w : windows)
        if (IsWindow(w->GetSafeHwnd()))
            w->DestroyWindow();
}

TEST_F(WindowingTest, MessageMapsDispatchAlongTheClassChain)
{
    Derived d;
    EXPECT_EQ(d.SendMessage(WM_USER + 1, 4, 5), 9);
    EXPECT_EQ(d.derivedUser, 1);
    EXPECT_TRUE(d.user.empty());
    EXPECT_EQ(d.SendMessage(WM_USER + 2), 1);
    EXPECT_EQ(d.baseOnly, 1);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(77, BN_CLICKED), 0);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(78, BN_CLICKED), 0);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(77, 1), 0);
    EXPECT_EQ(d.clicks, 1);
    Recorder base;
    EXPECT_EQ(base.SendMessage(WM_USER + 1, 4, 5), 7);
    d.SetTimer(1, 10, nullptr);
    clock.Advance(10);
    qzwin::RunUntilIdle();
    EXPECT_EQ(d.timers.size(), 1u);
    d.KillTimer(1);
}

TEST_F(WindowingTest, PostsFromOtherThreadsArriveOnceInOrder)
{
    Recorder r;
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                while (!PostMessageA(r.m_hWnd, WM_USER + 1, static_cast<WPARAM>(t), i)) {
                }
        });
    for (auto& p : posters)
        p.join();
    qzwin::RunUntilIdle();
    ASSERT_EQ(r.user.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<LPARAM> next(kThreads, 0);
    for (const auto& [t, i] : r.user)
        EXPECT_EQ(i, next[t]++);
}

TEST_F(WindowingTest, ObjectEndedOnAnotherThreadIsNeverReachedAndItsWindowGoes)
{
    const int before = GetWindowCount();
    auto* r = new Recorder();
    const HWND hWnd = r->m_hWnd;
    std::thread([r] { delete r; }).join();
    // Still listed until the owner runs its loop, but nothing reaches the
    // object (the sanitizer build sees a use after free otherwise).
    EXPECT_EQ(0, SendMessage(hWnd, WM_USER + 1, 1, 2));
    qzwin::RunUntilIdle();
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(before, GetWindowCount());
}

TEST_F(WindowingTest, SemaphoreCountsUpToItsMaximum)
{
    CSemaphore s(1, 2);
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
    EXPECT_TRUE(s.Unlock());
    EXPECT_TRUE(s.Unlock());
    EXPECT_FALSE(s.Unlock());  // past the maximum
    EXPECT_EQ(s.GetCount(), 2);
}

// Threads that wait for the one unit are woken when it comes back: none is
// left asleep, and no two hold it at once (ThreadSanitizer sees the count).
TEST_F(WindowingTest, SemaphoreHandsItsUnitOnToWaitingThreads)
{
    CSemaphore s(1, 1);
    long held = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(s.Lock(INFINITE));
                ++held;
                s.Unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(held, long{ kThreads } * kRounds);
    EXPECT_EQ(s.GetCount(), 1);
}

TEST_F(WindowingTest, SemaphoreKeepsItsCountBetweenZeroAndItsMaximum)
{
    struct Made {
        LONG initial, max;
        LONG count, maxCount;
    };
    for (const Made& m : { Made{ 1, 1, 1, 1 }, Made{ 0, 3, 0, 3 }, Made{ 5, 2, 2, 2 }, Made{ -4, 2, 0, 2 },
                           Made{ 1, 0, 1, 1 } }) {
        CSemaphore s(m.initial, m.max);
        EXPECT_EQ(s.GetCount(), m.count) << m.initial << "/" << m.max;
        EXPECT_EQ(s.GetMaxCount(), m.maxCount) << m.initial << "/" << m.max;
    }

    struct Given {
        LONG count;
        BOOL taken;
        LONG previous, after;
    };
    CSemaphore s(1, 3);
    for (const Given& g : { Given{ 2, TRUE, 1, 3 }, Given{ 1, FALSE, 3, 3 }, Given{ 0, FALSE, 3, 3 },
                            Given{ -1, FALSE, 3, 3 }, Given{ LONG{ 1 } << 40, FALSE, 3, 3 } }) {
        LONG previous = -99;
        EXPECT_EQ(s.Unlock(g.count, &previous), g.taken) << g.count;
        EXPECT_EQ(previous, g.previous) << g.count;
        EXPECT_EQ(s.GetCount(), g.after) << g.count;
    }
    for (LONG i = 0; i < 3; ++i)
        EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
    EXPECT_TRUE(s.Unlock(3, nullptr));
    EXPECT_EQ(s.GetCount(), 3);
}

// Units given back together wake as many waiters, with or without a
// time-out; none of them waits out its time.
TEST_F(WindowingTest, SemaphoreWakesAsManyWaitersAsUnitsComeBack)
{
    CSemaphore s(0, 3);
    std::atomic<int> started{ 0 };
    std::vector<std::future<BOOL>> waiters;
    for (DWORD timeout : { INFINITE, DWORD{ 600000 }, INFINITE })
        waiters.push_back(std::async(std::launch::async, [&, timeout] {
            ++started;
            return s.Lock(timeout);
        }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    LONG previous = -1;
    EXPECT_TRUE(s.Unlock(3, &previous));
    EXPECT_EQ(previous, 0);
    int woken = 0;
    for (std::future<BOOL>& w : waiters)
        if (w.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            EXPECT_TRUE(w.get());
            ++woken;
        }
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(s.GetCount(), 0);
    if (woken < 3)
        s.Unlock(3 - woken);  // lets the futures end
}

TEST_F(WindowingTest, SemaphoreLockGivesUpAfterItsTimeOut)
{
    CSemaphore s(0, 1);
    EXPECT_FALSE(s.Lock(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Lock(50));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_EQ(s.GetCount(), 0);
    EXPECT_TRUE(s.Unlock());
    EXPECT_TRUE(s.Lock(50));
}

TEST_F(WindowingTest, ApplicationBelongsToTheThreadThatMadeIt)
{
    CWinApp app("test");
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxGetThread(), &app);
    CWinThread* other = &app;
    CWinApp* otherApp = nullptr;
    std::thread([&] {
        other = AfxGetThread();
        otherApp = AfxGetApp();
    }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(otherApp, &app);
}

TEST_F(WindowingTest, ModuleJoinsTheResourceChainOnlyWhileLoaded)
{
    EXPECT_EQ(AfxFindDialogTemplate(4711), nullptr);
    HMODULE module = LoadLibraryA(QZ_TEST_MODULE);
    ASSERT_NE(module, nullptr) << GetLoadError();
    auto entry = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestEntry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);

    const DialogTemplate* tpl = AfxFindDialogTemplate(4711);
    ASSERT_NE(tpl, nullptr);
    {
        CDialog dialog;
        ASSERT_TRUE(dialog.Create(4711, nullptr));
        EXPECT_FALSE(dialog.IsWindowVisible());
        CString caption;
        dialog.GetWindowText(caption);
        EXPECT_EQ(caption, "Test");
        CWnd* ok = dialog.GetDlgItem(1);
        ASSERT_NE(ok, nullptr);
        CString text;
        ok->GetWindowText(text);
        EXPECT_EQ(text, "OK");
    }
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(AfxFindDialogTemplate(4711), nullptr);
    CDialog none;
    EXPECT_FALSE(none.Create(4711, nullptr));
}

TEST_F(WindowingTest, ModuleThatReportsAFailedHookupIsNotLoaded)
{
    EXPECT_EQ(LoadLibraryA(QZ_FAILING_MODULE), nullptr);
    EXPECT_STREQ(GetLoadError(), "test module refuses to load");
    EXPECT_EQ(AfxFindDialogTemplate(4711), nullptr);
    EXPECT_EQ(LoadLibraryA("/nonexistent/module.so"), nullptr);
    EXPECT_STRNE(GetLoadError(), "");
}

TEST_F(WindowingTest, ChildrenGoWithTheirParentAndAClickReachesIt)
{
    const int before = GetWindowCount();
    Derived parent;
    const RECT r = { 0, 0, 0, 0 };
    auto* box = new CWnd();
    box->Create("button", "tick", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, r, &parent, 77);
    qzwin::ClickControl(box->m_hWnd);
    EXPECT_EQ(parent.clicks, 1);
    EXPECT_EQ(box->SendMessage(BM_GETCHECK), 1);
    box->EnableWindow(FALSE);
    qzwin::ClickControl(box->m_hWnd);
    EXPECT_EQ(parent.clicks, 1);
    parent.DestroyWindow();
    EXPECT_FALSE(IsWindow(box->m_hWnd));
    delete box;
    EXPECT_EQ(GetWindowCount(), before);
}

// Texts, places, checks and lines belong to their own window: a sibling, a
// window with none, and a later window in a slot given back read nothing
// of them.
// An entry keeps a style in 32 bits and a place in 32-bit coordinates: the
// top style bit stays, and a coordinate beyond 32 bits is kept at its end.
TEST_F(WindowingTest, StyleAndPlaceKeepTheirBitsAndFarPlacesTheirEnds)
{
    constexpr LONG far = LONG{ 1 } << 40;
    struct Case {
        DWORD style;
        RECT given;
        RECT kept;
    };
    const Case cases[] = {
        { WS_POPUP | WS_CHILD | 0x1234, { -5, -6, 7, 8 }, { -5, -6, 7, 8 } },
        { WS_POPUP, { -far, far, INT32_MIN, INT32_MAX }, { INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX } },
    };
    for (const Case& c : cases) {
        CWnd window;
        ASSERT_TRUE(window.Create("static", "", c.style, c.given, nullptr, 1));
        EXPECT_EQ(GetWindowStyle(window.m_hWnd), c.style);
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(window.m_hWnd, &rect));
        EXPECT_EQ(std::vector<LONG>({ rect.left, rect.top, rect.right, rect.bottom }),
                  std::vector<LONG>({ c.kept.left, c.kept.top, c.kept.right, c.kept.bottom }));
        window.DestroyWindow();
    }
}

// Class names are numbered in the entries: each window reads its own, and
// a class beyond the numbers refuses the window instead of naming another.
TEST_F(WindowingTest, EveryClassNameStaysItsWindowsUntilTheNumbersRunOut)
{
    constexpr int kMostClasses = 1 << 16;
    std::vector<std::unique_ptr<CWnd>> windows;
    const RECT none{ 0, 0, 0, 0 };
    int refusedAt = -1;
    for (int i = 0; i <= kMostClasses && refusedAt < 0; ++i) {
        auto window = std::make_unique<CWnd>();
        if (!window->Create(("class " + std::to_string(i)).c_str(), "", WS_CHILD, none, nullptr, 0)) {
            EXPECT_EQ(window->m_hWnd, nullptr);
            refusedAt = i;
        }
        windows.push_back(std::move(window));
    }
    ASSERT_GT(refusedAt, kMostClasses - 100);  // a few are the other windows' of this process
    ASSERT_LE(refusedAt, kMostClasses - 1);    // number 0 is the empty name's
    char text[32];
    for (int i : { 0, refusedAt / 2, refusedAt - 1 }) {
        SCOPED_TRACE(i);
        ASSERT_GT(GetClassNameA(windows[static_cast<std::size_t>(i)]->m_hWnd, text, sizeof text), 0);
        EXPECT_EQ(std::string(text), "class " + std::to_string(i));
    }
    // A class already known still takes windows.
    CWnd again;
    ASSERT_TRUE(again.Create("class 1", "", WS_CHILD, none, nullptr, 0));
    ASSERT_GT(GetClassNameA(again.m_hWnd, text, sizeof text), 0);
    EXPECT_STREQ(text, "class 1");
    again.DestroyWindow();
    for (auto& window : windows)
        if (window->m_hWnd)
            window->DestroyWindow();
}

TEST_F(WindowingTest, ControlStateStaysWithItsWindowAndGoesWithIt)
{
    struct Control {
        const char* className;
        const char* text;
        RECT rect;
        int checked;
        std::vector<std::string> lines;
    };
    const std::vector<Control> controls = {
        { "button", "tick", { 1, 2, 30, 14 }, 1, {} },
        { "static", "", { 0, 0, 0, 0 }, 0, {} },
        { "listbox", "", { 5, 6, 70, 80 }, 0, { "first", "second", "third" } },
        // Texts up to 15 characters are kept in place, longer ones apart.
        { "edit", "fifteen charact", { 0, 0, 0, 0 }, 0, {} },
        { "edit", "sixteen characte", { 0, 0, 0, 0 }, 0, {} },
        { "edit", "a text of forty characters, or nearly so", { 0, 0, 0, 0 }, 0, {} },
    };
    Recorder parent;
    std::vector<std::unique_ptr<CWnd>> children;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        children.push_back(std::make_unique<CWnd>());
        children.back()->Create(c.className, c.text, WS_CHILD, c.rect, &parent, static_cast<UINT>(10 + i));
        children.back()->SendMessage(BM_SETCHECK, static_cast<WPARAM>(c.checked));
        for (const std::string& line : c.lines)
            children.back()->SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    children[2]->SendMessage(LB_SETCURSEL, 2);
    children[2]->SendMessage(LB_DELETESTRING, 0);

    char text[64];
    HWND hWnd = GetWindow(parent.m_hWnd, GW_CHILD);
    for (std::size_t i = 0; i < controls.size(); ++i, hWnd = GetWindow(hWnd, GW_HWNDNEXT)) {
        const Control& c = controls[i];
        SCOPED_TRACE(c.className);
        ASSERT_EQ(hWnd, children[i]->m_hWnd);
        EXPECT_EQ(GetDlgItem(parent.m_hWnd, static_cast<int>(10 + i)), hWnd);
        EXPECT_EQ(GetClassNameA(hWnd, text, sizeof text), static_cast<int>(std::strlen(c.className)));
        EXPECT_STREQ(text, c.className);
        EXPECT_EQ(GetWindowTextA(hWnd, text, sizeof text), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(text, c.text);
        RECT rect{ -1, -1, -1, -1 };
        ASSERT_TRUE(GetWindowRect(hWnd, &rect));
        EXPECT_EQ(std::vector<LONG>({ rect.left, rect.top, rect.right, rect.bottom }),
                  std::vector<LONG>({ c.rect.left, c.rect.top, c.rect.right, c.rect.bottom }));
        EXPECT_EQ(children[i]->SendMessage(BM_GETCHECK), c.checked);
    }
    EXPECT_EQ(hWnd, nullptr);
    EXPECT_EQ(children[2]->SendMessage(LB_GETCOUNT), 2);
    EXPECT_EQ(children[2]->SendMessage(LB_GETCURSEL), 1);
    EXPECT_EQ(children[2]->SendMessage(LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 6);
    EXPECT_STREQ(text, "second");
    EXPECT_EQ(children[1]->SendMessage(LB_GETCOUNT), 0);
    EXPECT_EQ(children[1]->SendMessage(LB_GETCURSEL), LB_ERR);

    // Cleared values read back as cleared.
    children[0]->SetWindowText("");
    children[0]->SendMessage(BM_SETCHECK, 0);
    EXPECT_EQ(children[0]->GetWindowTextLength(), 0);
    EXPECT_EQ(children[0]->SendMessage(BM_GETCHECK), 0);

    // A text replaced by a shorter or longer one reads back whole.
    for (const Control& c : { controls[5], controls[0], controls[4], controls[3], controls[5], controls[1] }) {
        SCOPED_TRACE(c.text);
        children[3]->SetWindowText(c.text);
        CString read;
        children[3]->GetWindowText(read);
        EXPECT_EQ(std::string(read), c.text);
        EXPECT_EQ(children[3]->GetWindowTextLength(), static_cast<int>(std::strlen(c.text)));
    }

    // A child that goes leaves its siblings in order.
    children[1]->DestroyWindow();
    EXPECT_EQ(GetWindow(children[0]->m_hWnd, GW_HWNDNEXT), children[2]->m_hWnd);
    EXPECT_EQ(GetDlgItem(parent.m_hWnd, 11), nullptr);

    // The list box's slot is the one given back last.
    children[2]->DestroyWindow();
    CWnd later;
    later.Create(nullptr, nullptr, 0, RECT{ 0, 0, 0, 0 }, nullptr, 0);
    RECT rect{ -1, -1, -1, -1 };
    ASSERT_TRUE(GetWindowRect(later.m_hWnd, &rect));
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    EXPECT_EQ(later.GetWindowTextLength(), 0);
    EXPECT_EQ(later.SendMessage(LB_GETCOUNT), 0);
    EXPECT_EQ(later.SendMessage(LB_GETCURSEL), LB_ERR);
    EXPECT_EQ(GetClassNameA(later.m_hWnd, text, sizeof text), 0);
    EXPECT_EQ(GetWindow(later.m_hWnd, GW_CHILD), nullptr);
}

TEST_F(WindowingTest, HeadlessPresenterRecordsBoxes)
{
    Recorder owner;
    qzwin::HeadlessPresenter presenter;
    presenter.answers.push_back(IDCANCEL);
    qzwin::SetPresenter(&presenter);
    EXPECT_EQ(owner.MessageBox("text %s", "Caption", MB_OK | MB_ICONEXCLAMATION), IDCANCEL);
    EXPECT_EQ(owner.MessageBox("again"), IDOK);
    qzwin::SetPresenter(nullptr);
    ASSERT_EQ(presenter.boxes.size(), 2u);
    EXPECT_EQ(presenter.boxes[0].text, "text %s");
    EXPECT_EQ(presenter.boxes[0].caption, "Caption");
    EXPECT_EQ(presenter.boxes[0].type, 0x30u);
}

TEST_F(WindowingTest, QuitSurvivesRunUntilIdleAndEndsTheLoop)
{
    qzwin::PostQuitMessage(3);
    qzwin::RunUntilIdle();
    EXPECT_EQ(qzwin::RunMessageLoop(), 3);
}

}  // namespace

namespace {

// Posts to itself again from each message, as a flow that never lets the
// queue run empty.
class Reposter : public CWnd {
public:
    explicit Reposter(int rounds) : m_left(rounds)
    {
        const RECT r = { 0, 0, 0, 0 };
        Create(nullptr, "reposter", 0, r, nullptr, 0);
    }

protected:
    LRESULT OnAgain(WPARAM, LPARAM)
    {
        if (--m_left > 0)
            PostMessage(WM_USER + 3, 0, 0);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    int m_left;
};

BEGIN_MESSAGE_MAP(Reposter, CWnd)
    ON_MESSAGE(WM_USER + 3, OnAgain)
END_MESSAGE_MAP()

void PushLeft(void* lefts, int left) { static_cast<std::vector<int>*>(lefts)->push_back(left); }

TEST_F(WindowingTest, TallyCountsItsPostsUntilTheyLeaveTheQueue)
{
    Recorder r;
    std::vector<int> left;
    auto tally = std::make_shared<qzwin::PostTally>(&PushLeft, &left);
    {
        qzwin::PostTally::Scope scope(tally);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(r.PostMessage(WM_USER + 1, static_cast<WPARAM>(i), 0));
        HWND gone;
        {
            Recorder brief;
            gone = brief.m_hWnd;
        }
        EXPECT_FALSE(PostMessageA(gone, WM_USER + 1, 0, 0));  // refused: not counted
    }
    ASSERT_TRUE(r.PostMessage(WM_USER + 1, 9, 0));  // outside the scope
    EXPECT_EQ(tally->Waiting(), 3);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(tally->Waiting(), 3);
    ASSERT_TRUE(PeekMessage(&msg, r.m_hWnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(tally->Waiting(), 2);
    qzwin::RunUntilIdle();
    EXPECT_EQ(tally->Waiting(), 0);
    EXPECT_EQ(left, (std::vector<int>{ 2, 1, 0 }));
    EXPECT_EQ(r.user.size(), 3u);

    tally->Detach();
    {
        qzwin::PostTally::Scope scope(tally);
        ASSERT_TRUE(r.PostMessage(WM_USER + 1, 0, 0));
    }
    qzwin::RunUntilIdle();
    EXPECT_EQ(tally->Waiting(), 0);
    EXPECT_EQ(left.size(), 3u);  // told nobody once detached
}

// A whole counts what its parts count, and tells its own count as it
// falls; what a thread never took leaves every tally when the thread ends.
TEST_F(WindowingTest, WholeTallyCountsItsPartsAndAnEndingQueueGivesTheirPostsBack)
{
    std::vector<int> wholeLeft;
    auto whole = std::make_shared<qzwin::PostTally>(&PushLeft, &wholeLeft);
    auto a = std::make_shared<qzwin::PostTally>(nullptr, nullptr, whole);
    auto b = std::make_shared<qzwin::PostTally>(nullptr, nullptr, whole);
    Recorder r;
    for (const auto& part : { a, b, a }) {
        qzwin::PostTally::Scope scope(part);
        ASSERT_TRUE(r.PostMessage(WM_USER + 1, 0, 0));
    }
    EXPECT_EQ(a->Waiting(), 2);
    EXPECT_EQ(b->Waiting(), 1);
    EXPECT_EQ(whole->Waiting(), 3);
    qzwin::RunUntilIdle();
    EXPECT_EQ(whole->Waiting(), 0);
    EXPECT_EQ(wholeLeft, (std::vector<int>{ 2, 1, 0 }));

    std::thread([&] {
        Recorder there;
        qzwin::PostTally::Scope scope(a);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(there.PostMessage(WM_USER + 1, 0, 0));
    }).join();
    EXPECT_EQ(a->Waiting(), 0);
    EXPECT_EQ(whole->Waiting(), 0);
}

TEST_F(WindowingTest, AQueueThatNeverRunsEmptyDoesNotStarveDueTimers)
{
    Recorder r;
    r.SetTimer(3, 100, nullptr);
    Reposter busy(1000);
    ASSERT_TRUE(busy.PostMessage(WM_USER + 3, 0, 0));
    clock.Advance(100);
    for (int i = 0; i < 100; ++i)
        qzwin::PumpMessage(0);
    EXPECT_EQ(r.timers.size(), 1u);
    r.KillTimer(3);
}

}  // namespace

namespace {

// Counts what reaches it, on the thread that made it, and ends that
// thread's loop when told.
class Counter : public CWnd {
public:
    explicit Counter(std::atomic<int>& received) : m_received(received)
    {
        const RECT r = { 0, 0, 0, 0 };
        Create(nullptr, "counter", 0, r, nullptr, 0);
    }

protected:
    LRESULT OnCount(WPARAM, LPARAM)
    {
        m_received.fetch_add(1);
        return 0;
    }
    LRESULT OnEnd(WPARAM, LPARAM)
    {
        qzwin::PostQuitMessage(0);
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    std::atomic<int>& m_received;
};

BEGIN_MESSAGE_MAP(Counter, CWnd)
    ON_MESSAGE(WM_USER + 4, OnCount)
    ON_MESSAGE(WM_USER + 5, OnEnd)
END_MESSAGE_MAP()

template <class F> bool WaitUntil(F&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

HWND WaitForHandle(const std::atomic<HWND>& handle)
{
    HWND hWnd = nullptr;
    WaitUntil([&] { return (hWnd = handle.load()) != nullptr; });
    return hWnd;
}

// A poster wakes the owner only when it sleeps: each post lands while the
// owner is asleep, falling asleep or still busy, and none may be left
// waiting in the queue.
TEST_F(WindowingTest, AThreadAsleepInItsLoopWakesForEveryPost)
{
    std::atomic<int> received{ 0 };
    std::atomic<HWND> target{ nullptr };
    std::thread owner([&] {
        Counter counter(received);
        target = counter.m_hWnd;
        qzwin::RunMessageLoop();
    });
    const HWND hWnd = WaitForHandle(target);
    ASSERT_NE(hWnd, nullptr);
    constexpr int kRounds = 2000;
    int round = 1;
    for (; round <= kRounds; ++round) {
        if (!PostMessageA(hWnd, WM_USER + 4, 0, 0) || !WaitUntil([&] { return received.load() == round; }))
            break;
    }
    EXPECT_EQ(round, kRounds + 1);
    PostMessageA(hWnd, WM_USER + 5, 0, 0);
    qzwin::WakeThread(GetWindowThreadId(hWnd));  // should a wake have been lost
    owner.join();
}

// The poster holds the ending thread's queue while it posts, so the state
// of the thread is never freed under it (the sanitizer builds see it).
TEST_F(WindowingTest, PostsRacingTheEndOfTheOwningThreadAreRefusedOnceItIsGone)
{
    for (int round = 0; round < 50; ++round) {
        std::atomic<HWND> target{ nullptr };
        Recorder* outlives = nullptr;
        std::thread owner([&] {
            outlives = new Recorder();
            target = outlives->m_hWnd;
        });
        const HWND hWnd = WaitForHandle(target);
        // Taken while the thread lives (nobody runs them), refused after,
        // and by a full queue.
        while (PostMessageA(hWnd, WM_USER + 1, 0, 0)) {
        }
        owner.join();
        EXPECT_FALSE(PostMessageA(hWnd, WM_USER + 1, 0, 0));
        delete outlives;
    }
}

// A thread finds its own windows without the table's lock while other
// threads' windows come and go, and posts to those as they go.
TEST_F(WindowingTest, OwnWindowsAreReachedWhileOtherThreadsMakeAndEndTheirs)
{
    Recorder mine;
    std::atomic<bool> stop{ false };
    std::atomic<int> rounds{ 0 };
    std::atomic<HWND> theirs{ nullptr };
    std::thread churn([&] {
        for (; !stop.load(); ++rounds) {
            std::vector<std::unique_ptr<Recorder>> many;
            for (int i = 0; i < 300; ++i)
                many.push_back(std::make_unique<Recorder>());
            theirs = many[static_cast<size_t>(stop.load() ? 0 : 150)]->m_hWnd;
            qzwin::RunUntilIdle();
        }
    });
    int posts = 0;
    for (; posts < 3000 || rounds.load() < 20; ++posts) {
        EXPECT_TRUE(mine.PostMessage(WM_USER + 1, 0, posts));
        if (const HWND other = theirs.load())
            PostMessageA(other, WM_USER + 1, 0, posts);  // refused once it is gone
        qzwin::RunUntilIdle();
    }
    stop = true;
    churn.join();
    ASSERT_EQ(mine.user.size(), static_cast<size_t>(posts));
    for (int i = 0; i < posts; ++i)
        EXPECT_EQ(mine.user[static_cast<size_t>(i)].second, i);
}

}  // namespace
