#include "windowing/CSemaphore.h"

#include <chrono>

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCTSTR, LPSECURITY_ATTRIBUTES)
    : m_nCount(lInitialCount), m_nMax(lMaxCount < 1 ? 1 : lMaxCount)
{
    if (m_nCount < 0)
        m_nCount = 0;
    if (m_nCount > m_nMax)
        m_nCount = m_nMax;
}

CSemaphore::~CSemaphore() = default;

BOOL CSemaphore::Lock(DWORD dwTimeout)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    auto available = [this] { return m_nCount > 0; };
    if (dwTimeout == INFINITE)
        m_cv.wait(guard, available);
    else if (!m_cv.wait_for(guard, std::chrono::milliseconds(dwTimeout), available))
        return FALSE;
    --m_nCount;
    return TRUE;
}

BOOL CSemaphore::Unlock() { return Unlock(1, nullptr); }

BOOL CSemaphore::Unlock(LONG lCount, LONG* lpPrevCount)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (lpPrevCount)
        *lpPrevCount = m_nCount;
    if (lCount <= 0 || m_nCount + lCount > m_nMax)
        return FALSE;
    m_nCount += lCount;
    m_cv.notify_all();
    return TRUE;
}

LONG CSemaphore::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_nCount;
}
