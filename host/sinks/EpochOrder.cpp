#include "sinks/EpochOrder.h"

namespace qzhost {

std::string_view WholeLines(std::string_view tail, bool fromStart)
{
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

std::optional<std::int64_t> EpochOrder::LastOf(const std::string& station) const
{
    auto it = m_last.find(station);
    if (it == m_last.end())
        return std::nullopt;
    return it->second.epoch;
}

}  // namespace qzhost
