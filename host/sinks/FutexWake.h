// How a sink's writer thread sleeps until there is work: on a futex word,
// so that a wake finding the writer busy costs no system call and a writer
// that wakes has no mutex to take back marked as contended (a condition
// variable's wait does that, and its next unlock calls the kernel).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace qzhost {

class FutexWake {
public:
    // Read before looking for work; Sleep returns at once if woken since.
    std::uint32_t Ticket() const { return m_word.load(); }

    void Sleep(std::uint32_t ticket)
    {
        m_sleeping.fetch_add(1);
        // The kernel checks the word again, so a wake since the ticket is kept.
        if (m_word.load() == ticket)
            ::syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, ticket, nullptr, nullptr, 0);
        m_sleeping.fetch_sub(1);
    }

    void Wake()
    {
        m_word.fetch_add(1);
        if (m_sleeping.load() != 0)
            ::syscall(SYS_futex, &m_word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

private:
    std::atomic<std::uint32_t> m_word{ 0 };
    std::atomic<int> m_sleeping{ 0 };
};

}  // namespace qzhost
