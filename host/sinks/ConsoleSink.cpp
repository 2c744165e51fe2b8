/*
 * Turns each sample into one line of text and writes it at once to the given descriptor. A sample
 * without a valid time or a failed write counts as lost, and the next printed line ends the
 * outage.
 */
#include "sinks/ConsoleSink.h"

namespace qzhost {

ConsoleSink::ConsoleSink(int fd, GpsToUtcFn gpsToUtc, LogFn log)
    : m_fd(fd), m_gpsToUtc(gpsToUtc ? std::move(gpsToUtc) : BuiltInGpsToUtc()), m_losses("console", std::move(log))
{
}

bool ConsoleSink::Write(const Sample& sample)
{
    if (!HasValidTime(sample)) {
        m_losses.Lost("sample without a valid GPS time");
        return false;
    }
    m_line.clear();
    AppendConsoleLine(m_line, sample, m_gpsToUtc);
    if (int err = WriteOnce(m_fd, m_line)) {
        m_losses.Lost(ErrorText("cannot print", err));
        return false;
    }
    m_losses.Recovered();
    return true;
}

}  // namespace qzhost
