// CSemaphore: a counting semaphore with a maximum count. Lock waits for a
// unit (with a time-out in milliseconds, INFINITE for none), Unlock gives
// one back; an Unlock that would pass the maximum is refused. The count is
// a futex word: a unit that is free is taken, and one given back while
// nobody waits, without a system call.
#pragma once

#include <atomic>
#include <cstdint>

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
    BOOL LockWaiting(DWORD dwTimeout);

    static_assert(sizeof(std::atomic<std::int32_t>) == 4, "the futex word is 32 bits");
    std::atomic<std::int32_t> m_nCount{ 0 };  // the futex word
    std::atomic<std::int32_t> m_nWaiters{ 0 };
    LONG m_nMax;
};
