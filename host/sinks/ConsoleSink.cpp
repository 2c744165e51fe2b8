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
    if (int err = WriteOnce(m_fd, ConsoleLine(sample, m_gpsToUtc))) {
        m_losses.Lost(ErrorText("cannot print", err));
        return false;
    }
    m_losses.Recovered();
    return true;
}

}  // namespace qzhost
