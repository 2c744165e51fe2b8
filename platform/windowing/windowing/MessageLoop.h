// The message loop of a thread and its clock.
//
// Timers are due by a monotonic clock in milliseconds. The process clock is
// the system's steady clock; tests install a ManualClock and drive the loop
// with RunUntilIdle, so nothing waits for real time.
#pragma once

#include <atomic>
#include <cstdint>

#include "windowing/Export.h"
#include "windowing/Types.h"

namespace qzwin {

class QZWIN_API MessageClock {
public:
    virtual ~MessageClock() = default;
    virtual std::uint64_t NowMs() = 0;
};

// A clock that moves only when told to.
class QZWIN_API ManualClock : public MessageClock {
public:
    explicit ManualClock(std::uint64_t startMs = 0) : m_now(startMs) {}
    std::uint64_t NowMs() override { return m_now.load(); }
    void Advance(std::uint64_t ms) { m_now += ms; }
    void Set(std::uint64_t ms) { m_now = ms; }

private:
    std::atomic<std::uint64_t> m_now;
};

// Installs the clock used by every thread's timers; null restores the
// system's steady clock. The clock must outlive its use.
void SetClock(MessageClock* clock);
std::uint64_t NowMs();

// Where a thread's timers tick within their period: a host whose ticks must
// lie at a fixed phase of another time scale (a whole second of GPS time)
// installs one. It is asked whenever a timer is armed and whenever it is
// armed again after a tick.
class QZWIN_API TimerPhase {
public:
    virtual ~TimerPhase() = default;
    // dueMs is when the timer would tick next without a phase: a period
    // from now when it is set, a period after its last due time when it is
    // armed again. Returns the due time to use; one not after nowMs leaves
    // dueMs in force.
    virtual std::uint64_t Place(std::uint64_t dueMs, std::uint64_t nowMs, UINT periodMs, HWND hWnd,
                                UINT_PTR id) = 0;
};

// Installs the phase of the calling thread's timers; null: none, ticks
// keep the phase at which each timer was set. It must outlive its use.
void SetTimerPhase(TimerPhase* phase);
// Places every timer of the calling thread again, for a phase whose
// reference moved (a clock stepped or drifted).
void RephaseTimers();

// Dispatches every queued message of the calling thread and every timer that
// is due, until none is left; returns the number of messages dispatched.
int RunUntilIdle();

// Waits for the next message or due timer (at most timeoutMs, INFINITE for
// no limit) and dispatches it. Returns FALSE once WM_QUIT was taken.
BOOL PumpMessage(DWORD timeoutMs = INFINITE);

// Runs until PostQuitMessage; returns its exit code.
int RunMessageLoop();
void PostQuitMessage(int nExitCode);

// Posts to the calling thread's windows refused so far because its queue
// was full, whichever thread posted them: what they carried is lost.
std::uint64_t RefusedPosts();

// Wakes the calling thread's waiting loop from any thread (for hosts that
// wait for something besides messages).
void WakeThread(unsigned long threadId);

}  // namespace qzwin

// Takes every message of the thread: the window and range filters are not
// applied, since nothing here waits for one kind of message alone.
BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
LRESULT DispatchMessage(const MSG* lpMsg);
