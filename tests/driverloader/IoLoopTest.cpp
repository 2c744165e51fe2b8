// The I/O thread's timers: what falls due is served once, connections due
// in the same turn in the order they were added, and a due time a handler
// sets in its own call is taken up without asking every connection.
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "IoLoop.h"
#include "Support.h"

namespace {

using drv::Clock;

class TimedHandler : public drv::IoHandler {
public:
    TimedHandler(int name, std::optional<Clock::time_point> due, std::vector<int>& served, std::mutex& lock)
        : m_name(name), m_due(due), m_served(served), m_lock(lock)
    {
    }
    // Due once more, this long after it was served.
    std::optional<Clock::duration> again;

    int IoFd() const override { return -1; }
    unsigned IoFdSerial() const override { return 0; }
    std::uint32_t IoEvents() const override { return 0; }
    std::optional<Clock::time_point> IoDue() const override { return m_due; }
    void OnIo(std::uint32_t) override {}
    void OnDue(Clock::time_point now) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_served.push_back(m_name);
        }
        m_due.reset();
        if (again) {
            m_due = now + *again;
            again.reset();
        }
    }
    void OnWake() override {}

private:
    int m_name;
    std::optional<Clock::time_point> m_due;
    std::vector<int>& m_served;
    std::mutex& m_lock;
};

// Adds the others from within its own wake, on the I/O thread, so that one
// turn finds them all due.
class Starter : public drv::IoHandler {
public:
    Starter(drv::IoLoop& loop, std::vector<drv::IoHandler*> others) : m_loop(loop), m_others(std::move(others)) {}
    int IoFd() const override { return -1; }
    unsigned IoFdSerial() const override { return 0; }
    std::uint32_t IoEvents() const override { return 0; }
    std::optional<Clock::time_point> IoDue() const override { return std::nullopt; }
    void OnIo(std::uint32_t) override {}
    void OnDue(Clock::time_point) override {}
    void OnWake() override
    {
        for (drv::IoHandler* h : m_others)
            m_loop.Add(h);
    }

private:
    drv::IoLoop& m_loop;
    std::vector<drv::IoHandler*> m_others;
};

TEST(IoLoopTest, DueInOneTurnServedInTheOrderAddedAndEachOnce)
{
    std::shared_ptr<drv::IoLoop> loop = drv::IoLoop::Acquire();
    ASSERT_TRUE(loop);
    std::mutex lock;
    std::vector<int> served;
    const Clock::time_point past = Clock::now() - std::chrono::seconds(5);
    // Added latest-due first.
    TimedHandler a(1, past + std::chrono::seconds(3), served, lock);
    TimedHandler b(2, past + std::chrono::seconds(2), served, lock);
    TimedHandler c(3, past + std::chrono::seconds(1), served, lock);
    b.again = std::chrono::milliseconds(1);
    Starter starter(*loop, { &a, &b, &c });
    loop->Add(&starter);
    loop->Wake(&starter);
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return served.size() >= 4;
    }));
    for (drv::IoHandler* h : std::initializer_list<drv::IoHandler*>{ &starter, &a, &b, &c })
        loop->Remove(h);
    std::lock_guard<std::mutex> g(lock);
    // Each due once; b made itself due again in its own call and came back.
    EXPECT_EQ(served, std::vector<int>({ 1, 2, 3, 2 }));
}

}  // namespace
