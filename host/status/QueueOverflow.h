// Tells when a thread's message queue overflows and when it takes messages
// again, from the count of posts it refused so far. A refused post is an
// instrument's answer or a sample lost; the host checks once a second.
#pragma once

#include <cstdint>

namespace qzhost {

class QueueOverflow {
public:
    enum class Change { NONE, FULL, TAKES_AGAIN };

    // refusedTotal: posts refused since the thread began, never less than
    // at the last check.
    Change Check(std::uint64_t refusedTotal);

    // Refused in the episode under way, or in the one just ended.
    std::uint64_t InEpisode() const { return m_inEpisode; }

private:
    std::uint64_t m_seen = 0;
    std::uint64_t m_inEpisode = 0;
    bool m_full = false;
};

}  // namespace qzhost
