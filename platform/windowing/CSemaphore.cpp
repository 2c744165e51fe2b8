#include "windowing/CSemaphore.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The count is one futex word, so a count is at most its largest value.
LONG Clamped(LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; }

}  // namespace

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCTSTR, LPSECURITY_ATTRIBUTES)
    : m_nMax(Clamped(lMaxCount, 1, INT32_MAX))
{
    m_nCount = static_cast<std::int32_t>(Clamped(lInitialCount, 0, m_nMax));
}

CSemaphore::~CSemaphore() = default;

bool CSemaphore::TryTake()
{
    std::int32_t count = m_nCount.load();
    while (count > 0)
        if (m_nCount.compare_exchange_weak(count, count - 1))
            return true;
    return false;
}

BOOL CSemaphore::Lock(DWORD dwTimeout)
{
    if (TryTake())
        return TRUE;
    if (dwTimeout == 0)
        return FALSE;
    return LockWaiting(dwTimeout);
}

// The waiter counts itself before it looks at the count again, and the
// kernel sleeps it only while the count is still zero: a unit given back
// after that look finds the waiter counted and wakes it. The deadline is on
// the monotonic clock, so a wake that finds no unit does not lengthen it.
BOOL CSemaphore::LockWaiting(DWORD dwTimeout)
{
    timespec deadline{};
    const bool timed = dwTimeout != INFINITE;
    if (timed) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(dwTimeout / 1000);
        deadline.tv_nsec += static_cast<long>(dwTimeout % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    ++m_nWaiters;
    bool taken = true;
    while (!TryTake()) {
        const long rc = syscall(SYS_futex, &m_nCount, FUTEX_WAIT_BITSET_PRIVATE, 0, timed ? &deadline : nullptr,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT) {
            taken = TryTake();
            break;
        }
    }
    --m_nWaiters;
    return taken ? TRUE : FALSE;
}

BOOL CSemaphore::Unlock() { return Unlock(1, nullptr); }

BOOL CSemaphore::Unlock(LONG lCount, LONG* lpPrevCount)
{
    std::int32_t count = m_nCount.load();
    do {
        if (lpPrevCount)
            *lpPrevCount = count;
        if (lCount <= 0 || lCount > m_nMax - count)
            return FALSE;
    } while (!m_nCount.compare_exchange_weak(count, static_cast<std::int32_t>(count + lCount)));
    if (m_nWaiters.load() > 0)
        syscall(SYS_futex, &m_nCount, FUTEX_WAKE_PRIVATE, static_cast<int>(lCount), nullptr, nullptr, 0);
    return TRUE;
}

LONG CSemaphore::GetCount() const { return m_nCount.load(); }
