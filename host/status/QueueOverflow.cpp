/*
 * Compares each total with the last one: growth gives FULL once, and the first check without
 * growth gives TAKES_AGAIN.
 */
#include "status/QueueOverflow.h"

namespace qzhost {

QueueOverflow::Change QueueOverflow::Check(std::uint64_t refusedTotal)
{
    const std::uint64_t added = refusedTotal > m_seen ? refusedTotal - m_seen : 0;
    m_seen += added;
    if (added > 0) {
        // Cleared only here, so InEpisode still holds the ended episode's count after TAKES_AGAIN.
        if (!m_full)
            m_inEpisode = 0;
        m_inEpisode += added;
        if (m_full)
            return Change::NONE;
        m_full = true;
        return Change::FULL;
    }
    if (!m_full)
        return Change::NONE;
    m_full = false;
    return Change::TAKES_AGAIN;
}

}  // namespace qzhost
