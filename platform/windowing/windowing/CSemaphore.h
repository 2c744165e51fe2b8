// CSemaphore: a counting semaphore with a maximum count. Lock waits for a
// unit (with a time-out in milliseconds, INFINITE for none), Unlock gives
// one back; an Unlock that would pass the maximum is refused.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "windowing/Export.h"
#include "windowing/Types.h"

class QZWIN_API CSemaphore {
public:
    explicit CSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, LPCTSTR pstrName = nullptr,
                        LPSECURITY_ATTRIBUTES lpsaAttributes = nullptr);
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;
    virtual ~CSemaphore();

    virtual BOOL Lock(DWORD dwTimeout = INFINITE);
    virtual BOOL Unlock();
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr);

    LONG GetCount() const;
    LONG GetMaxCount() const { return m_nMax; }

private:
    bool TryTake();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<LONG> m_nCount{ 0 };
    std::atomic<int> m_nWaiters{ 0 };
    LONG m_nMax;
};
