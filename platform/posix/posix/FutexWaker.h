// How a thread sleeps until it is woken or a time passes (the windowing
// library's message loops, the host's writer threads). A waker that finds nobody asleep makes no system call, and a
// sleeper that wakes has no mutex to take back (a condition variable takes
// its mutex back marked as contended, so every wake-up cost a second call
// to the kernel to release it).
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qzposix {

class Waker {
public:
    // Taken before looking for work: a wake after it keeps Sleep from sleeping.
    std::uint32_t Ticket() const { return m_word.load(); }

    void Wake()
    {
        m_word.fetch_add(1);
        if (m_sleepers.load() > 0)
            syscall(SYS_futex, &m_word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    // Sleeps unless woken since `ticket`, at most `limit` (none for max()).
    void Sleep(std::uint32_t ticket, std::chrono::milliseconds limit = std::chrono::milliseconds::max())
    {
        timespec relative{};
        const bool timed = limit != std::chrono::milliseconds::max();
        if (timed) {
            relative.tv_sec = static_cast<time_t>(limit.count() / 1000);
            relative.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
        }
        m_sleepers.fetch_add(1);
        // The kernel sleeps only while the word still holds the ticket, so a
        // wake between the look for work and here is never lost.
        if (m_word.load() == ticket)
            syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, ticket, timed ? &relative : nullptr, nullptr, 0);
        m_sleepers.fetch_sub(1);
    }

private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is 32 bits");
    std::atomic<std::uint32_t> m_word{ 0 };
    std::atomic<int> m_sleepers{ 0 };
};

}  // namespace qzposix
