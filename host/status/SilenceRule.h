// When an instrument counts as silent: polls that passed without an answer,
// judged by the host's own clock in milliseconds. No windows, no timers: the
// station feeds it every answer and asks it again at each tick.
#pragma once

#include <cstdint>

namespace qzhost {

class SilenceRule {
public:
    // Unanswered polls after which an instrument counts as silent.
    static constexpr int SILENT_POLLS = 3;

    enum class Change { NONE, SILENT, ANSWERS_AGAIN };

    // The first poll may come up to an interval after the start.
    SilenceRule(std::uint64_t intervalMs, std::uint64_t startMs);

    Change Answered(std::uint64_t nowMs);
    // newlyMissed: polls counted as unanswered since the last call.
    Change Check(std::uint64_t nowMs, std::uint64_t& newlyMissed);

    bool Silent() const { return m_silent; }
    bool EverAnswered() const { return m_answered; }
    // The last answer, or the start.
    std::uint64_t SinceMs() const { return m_sinceMs; }

private:
    std::uint64_t m_sinceMs;
    std::uint64_t m_expectedFromMs;  // when the next answer is due by
    std::uint64_t m_counted = 0;     // unanswered polls told so far
    // Beside the flags, in 32 bits: intervals are a day at most, and one
    // of 49 days is taken as the longest.
    std::uint32_t m_intervalMs;
    bool m_silent = false;
    bool m_answered = false;
};

}  // namespace qzhost
