/*
 * Derives missed polls from elapsed time, so late or skipped ticks lose none; Answered restarts
 * the count, and each turn to or from silence is reported once.
 */
#include "status/SilenceRule.h"

#include <algorithm>
#include <limits>

namespace qzhost {

SilenceRule::SilenceRule(std::uint64_t intervalMs, std::uint64_t startMs)
    : m_sinceMs(startMs), m_expectedFromMs(startMs + intervalMs),
      m_intervalMs(static_cast<std::uint32_t>(
          std::clamp<std::uint64_t>(intervalMs, 1, std::numeric_limits<std::uint32_t>::max())))
{
}

SilenceRule::Change SilenceRule::Answered(std::uint64_t nowMs)
{
    m_sinceMs = nowMs;
    m_expectedFromMs = nowMs;
    m_counted = 0;
    m_answered = true;
    if (!m_silent)
        return Change::NONE;
    m_silent = false;
    return Change::ANSWERS_AGAIN;
}

SilenceRule::Change SilenceRule::Check(std::uint64_t nowMs, std::uint64_t& newlyMissed)
{
    newlyMissed = 0;
    // An answer half an interval late still belongs to its poll.
    const std::uint64_t grace = m_intervalMs / 2;
    // This also keeps the unsigned subtraction below from wrapping.
    if (nowMs < m_expectedFromMs + m_intervalMs + grace)
        return Change::NONE;
    // With an interval of 1000 ms and an answer at 0, missed becomes 1 at 1500, 2 at 2500 and 3 at
    // 3500, when SILENT is returned.
    const std::uint64_t missed = (nowMs - m_expectedFromMs - grace) / m_intervalMs;
    if (missed > m_counted) {
        newlyMissed = missed - m_counted;
        m_counted = missed;
    }
    if (m_silent || m_counted < static_cast<std::uint64_t>(SILENT_POLLS))
        return Change::NONE;
    m_silent = true;
    return Change::SILENT;
}

}  // namespace qzhost
