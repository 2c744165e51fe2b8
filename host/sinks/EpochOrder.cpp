/*
 * Finds a station's record by binary search in a list of record numbers sorted by name, while the
 * records stay in the order they were first met. Only Get adds a station; Find and LastOf just
 * look, so asking about an unknown station leaves no trace.
 */
#include "sinks/EpochOrder.h"

#include <algorithm>

namespace qzhost {

std::string_view WholeLines(std::string_view tail, bool fromStart)
{
    // A tail "ab\ncd\n" cut inside its first line leaves "cd\n"; one without a line break is all
    // cut line and becomes empty. An unfinished last line is kept.
    if (!fromStart) {
        const size_t nl = tail.find('\n');
        tail.remove_prefix(nl == std::string_view::npos ? tail.size() : nl + 1);
    }
    return tail;
}

EpochOrder::EpochOrder(std::string fileName, LogFn log) : m_file(std::move(fileName)), m_log(OrStderr(std::move(log)))
{
}

void EpochOrder::LogRefused(const std::string& what)
{
    m_log(LOG_WARNING, m_file + ": " + what +
                           " is not later than its last epoch in the file; such samples are not written there");
}

void EpochOrder::LogWritten(const std::string& what, std::uint64_t refused)
{
    m_log(LOG_INFO, m_file + ": " + what + " written, " + std::to_string(refused) + " samples not written meanwhile");
}

std::vector<std::uint32_t>::const_iterator EpochOrder::Place(std::string_view station) const
{
    return std::lower_bound(m_byName.begin(), m_byName.end(), station,
                            [this](std::uint32_t known, std::string_view name) { return m_known[known].station < name; });
}

const EpochOrder::Last* EpochOrder::Find(std::string_view station) const
{
    const auto at = Place(station);
    // Place gives the first name not less than the station, which may be a later one, so the name
    // is compared too.
    if (at == m_byName.end() || m_known[*at].station != station)
        return nullptr;
    return &m_known[*at].last;
}

EpochOrder::Last* EpochOrder::Find(std::string_view station)
{
    return const_cast<Last*>(static_cast<const EpochOrder*>(this)->Find(station));
}

EpochOrder::Last& EpochOrder::Get(const std::string& station)
{
    const auto at = Place(station);
    if (at != m_byName.end() && m_known[*at].station == station)
        return m_known[*at].last;
    // The number is the index the new record is about to take, so it is read before the push_back
    // below.
    m_byName.insert(at, static_cast<std::uint32_t>(m_known.size()));
    m_known.push_back(Known{ station, Last{ 0, 0 } });
    return m_known.back().last;
}

std::optional<std::int64_t> EpochOrder::LastOf(const std::string& station) const
{
    const Last* last = Find(station);
    if (!last)
        return std::nullopt;
    return last->epoch;
}

}  // namespace qzhost
