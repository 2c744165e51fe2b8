// The one I/O thread of the process: an epoll loop over every open
// connection, with per-connection timers taken from its epoll timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace drv {

using Clock = std::chrono::steady_clock;

// The time the loop serves due times by: the steady clock, or a test's own
// (null gives the steady clock back). A loop waiting for a due time wakes
// at the real time it computed; a test that moves its clock wakes the loop.
using NowFn = Clock::time_point (*)();
void SetIoClock(NowFn now);
Clock::time_point IoNow();

// What a connection offers the loop. Every call comes on the I/O thread,
// under the loop's lock.
class IoHandler {
public:
    virtual int IoFd() const = 0;                 // -1 when none
    virtual unsigned IoFdSerial() const = 0;      // changes on every reopen
    virtual std::uint32_t IoEvents() const = 0;   // epoll events wanted
    virtual std::optional<Clock::time_point> IoDue() const = 0;
    virtual void OnIo(std::uint32_t events) = 0;
    virtual void OnDue(Clock::time_point now) = 0;
    virtual void OnWake() = 0;                    // after Wake from any thread

protected:
    ~IoHandler() = default;

private:
    friend class IoLoop;
    // Its entry in the loop while it is added, 0 otherwise: a wake from any
    // thread names the entry without a lookup.
    std::atomic<std::uint64_t> m_loopId{ 0 };
};

class IoLoop {
public:
    // The running loop, started on first use; it stops when the last holder
    // lets it go. Null when the process has no fds or threads left for it.
    static std::shared_ptr<IoLoop> Acquire();
    ~IoLoop();
    IoLoop(const IoLoop&) = delete;
    IoLoop& operator=(const IoLoop&) = delete;

    void Add(IoHandler* handler);
    // Once this returns, the handler is never called again.
    void Remove(IoHandler* handler);
    // Has OnWake called soon on the I/O thread; the handler must not end
    // meanwhile (a wake of one removed first is let go).
    void Wake(IoHandler* handler);

    struct Core;

private:
    IoLoop();
    std::shared_ptr<Core> m_core;
    std::thread m_thread;
};

}  // namespace drv
