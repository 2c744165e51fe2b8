// An instrument that the test plays itself on a pty named by a link: each
// poll ("SEND") is answered with the bytes the test's function gives, so the
// test knows exactly what went out and when.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "posix/PtyPair.h"

namespace faults {

class PtyInstrument {
public:
    // answer(n) gives the bytes for the n-th poll, counting from 1.
    using AnswerFn = std::function<std::string(int poll)>;

    PtyInstrument(const std::string& link, AnswerFn answer);
    // Drops the link first: the freed pty number may go to another process.
    ~PtyInstrument();
    PtyInstrument(const PtyInstrument&) = delete;
    PtyInstrument& operator=(const PtyInstrument&) = delete;

    bool Ok() const { return m_pty.master.Valid() && m_linked; }
    // Polls answered so far.
    int Polls() const { return m_polls.load(); }
    // When each poll was read, in Unix seconds (CLOCK_REALTIME).
    std::vector<double> PollTimes() const;
    // The host has read everything written so far.
    bool Drained() const;

private:
    void Serve();
    bool WriteAll(const std::string& bytes);

    std::string m_link;
    AnswerFn m_answer;
    qzposix::PtyPair m_pty;
    bool m_linked = false;
    std::atomic<int> m_polls{0};
    mutable std::mutex m_timesLock;
    std::vector<double> m_pollTimes;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace faults
