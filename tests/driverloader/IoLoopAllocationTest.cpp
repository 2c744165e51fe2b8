// Heap allocations of the I/O loop after its warm-up: a turn that reads a
// connection's bytes, takes wakes from another thread, reschedules due
// times and serves several connections due together must cost none.
#include <unistd.h>

#include <sys/epoll.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "IoLoop.h"

namespace {

using drv::Clock;

constexpr int kConnections = 3;
constexpr int kWarmUpCycles = 50;
constexpr int kCountedCycles = 500;
constexpr std::chrono::seconds kDeadline{ 10 };

// How many steps of a cycle the connections have done, for the test thread
// to wait on.
struct Progress {
    std::mutex lock;
    std::condition_variable changed;
    long steps = 0;

    void Step()
    {
        std::lock_guard<std::mutex> g(lock);
        ++steps;
        changed.notify_all();
    }
    bool WaitFor(long count)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, kDeadline, [&] { return steps >= count; });
    }
};

// A connection that, like a driver's, reads its file, is woken for a
// command and gives itself a due time in each of those calls; each is
// served as due at once. Two steps a cycle: the byte read and served,
// the wake taken and served.
class CycleHandler : public drv::IoHandler {
public:
    explicit CycleHandler(Progress& progress) : m_progress(progress)
    {
        int fds[2];
        if (::pipe(fds) == 0) {
            m_read = fds[0];
            m_write = fds[1];
        }
    }
    ~CycleHandler()
    {
        ::close(m_read);
        ::close(m_write);
    }
    bool Valid() const { return m_read >= 0; }
    void Send() { [[maybe_unused]] auto n = ::write(m_write, "x", 1); }

    int IoFd() const override { return m_read; }
    unsigned IoFdSerial() const override { return 1; }
    std::uint32_t IoEvents() const override { return EPOLLIN; }
    std::optional<Clock::time_point> IoDue() const override { return m_due; }
    void OnIo(std::uint32_t) override
    {
        char bytes[16];
        if (::read(m_read, bytes, sizeof bytes) > 0)
            m_due = drv::IoNow();
    }
    void OnDue(Clock::time_point) override
    {
        m_due.reset();
        m_progress.Step();
    }
    void OnWake() override { m_due = drv::IoNow(); }

private:
    Progress& m_progress;
    int m_read = -1;
    int m_write = -1;
    std::optional<Clock::time_point> m_due;
};

TEST(IoLoopAllocationTest, ATurnAfterTheWarmUpAllocatesNothing)
{
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    Progress progress;
    CycleHandler a(progress), b(progress), c(progress);
    CycleHandler* handlers[kConnections] = { &a, &b, &c };
    for (CycleHandler* h : handlers) {
        ASSERT_TRUE(h->Valid());
        loop->Add(h);
    }
    long steps = 0;
    auto cycle = [&] {
        for (CycleHandler* h : handlers)
            h->Send();
        steps += kConnections;
        if (!progress.WaitFor(steps))
            return false;
        for (CycleHandler* h : handlers)
            loop->Wake(h);
        steps += kConnections;
        return progress.WaitFor(steps);
    };
    for (int i = 0; i < kWarmUpCycles; ++i)
        ASSERT_TRUE(cycle());
    test::alloc::Start();
    bool served = true;
    for (int i = 0; i < kCountedCycles && served; ++i)
        served = cycle();
    const long allocations = test::alloc::Stop();
    for (CycleHandler* h : handlers)
        loop->Remove(h);
    ASSERT_TRUE(served);
    EXPECT_EQ(allocations, 0) << "allocations in " << kCountedCycles << " cycles";
}

}  // namespace
