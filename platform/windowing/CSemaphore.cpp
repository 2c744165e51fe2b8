#include "windowing/CSemaphore.h"

#include <chrono>

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCTSTR, LPSECURITY_ATTRIBUTES)
    : m_nMax(lMaxCount < 1 ? 1 : lMaxCount)
{
    if (lInitialCount < 0)
        lInitialCount = 0;
    m_nCount = lInitialCount > m_nMax ? m_nMax : lInitialCount;
}

CSemaphore::~CSemaphore() = default;

bool CSemaphore::TryTake()
{
    LONG count = m_nCount.load();
    while (count > 0)
        if (m_nCount.compare_exchange_weak(count, count - 1))
            return true;
    return false;
}

// A unit that is free is taken without the mutex; only a thread that has to
// wait takes it, and only then does Unlock have someone to wake.
BOOL CSemaphore::Lock(DWORD dwTimeout)
{
    if (TryTake())
        return TRUE;
    std::unique_lock<std::mutex> guard(m_mutex);
    ++m_nWaiters;
    auto taken = [this] { return TryTake(); };
    bool ok = true;
    if (dwTimeout == INFINITE)
        m_cv.wait(guard, taken);
    else
        ok = m_cv.wait_for(guard, std::chrono::milliseconds(dwTimeout), taken);
    --m_nWaiters;
    return ok ? TRUE : FALSE;
}

BOOL CSemaphore::Unlock() { return Unlock(1, nullptr); }

BOOL CSemaphore::Unlock(LONG lCount, LONG* lpPrevCount)
{
    LONG count = m_nCount.load();
    do {
        if (lpPrevCount)
            *lpPrevCount = count;
        if (lCount <= 0 || count + lCount > m_nMax)
            return FALSE;
    } while (!m_nCount.compare_exchange_weak(count, count + lCount));
    // A waiter counts itself under the mutex before it looks at the count,
    // so one that missed this unit is seen here and woken.
    if (m_nWaiters.load() > 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_cv.notify_all();
    }
    return TRUE;
}

LONG CSemaphore::GetCount() const { return m_nCount.load(); }
