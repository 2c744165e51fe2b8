#include "host/sinks/RinexSink.h"

#include "host/clock/GpsCalendar.h"

#include <cmath>

namespace qzhost {

namespace {

// A header is a few lines; more than this without END OF HEADER is no header.
constexpr size_t MAX_HEADER_BYTES = 64 * 1024;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string SinkName(const RinexOptions& options)
{
    return "RINEX " + std::string(options.version == RinexVersion::V3_05 ? "3.05" : "2.11") + " in " + options.folder;
}

}  // namespace

RinexSink::RinexSink(RinexOptions options)
    : m_options(std::move(options)), m_losses(SinkName(m_options), std::move(m_options.log))
{
    if (!m_options.utcNow)
        m_options.utcNow = SystemUtcNow;
}

bool RinexSink::Fail(const std::string& reason)
{
    m_file.Close();
    m_losses.Lost(reason);
    return false;
}

bool RinexSink::Write(const Sample& sample)
{
    if (!HasValidTime(sample))
        return Fail("sample without a valid GPS time");
    std::int64_t epoch = std::llround(sample.gpsSeconds);
    std::int64_t dayStart = FloorDiv(epoch, SECONDS_PER_DAY) * SECONDS_PER_DAY;
    const std::string& marker = m_options.markerName.empty() ? sample.station : m_options.markerName;
    RinexStationId id{marker, m_options.monumentReceiver, m_options.country};
    // No folder means the working folder, never the root.
    std::string folder = m_options.folder.empty() ? "." : m_options.folder;
    m_path = folder + "/" + RinexFileName(m_options.version, id, dayStart);

    bool opened = false;
    if (int err = m_file.Open(m_path, &opened))
        return Fail(ErrorText("cannot open " + m_path, err));
    off_t size = m_file.Size();
    if (size < 0)
        return Fail("cannot read the size of " + m_path);
    if (size > 0 && opened && !RinexHeaderComplete(m_file.ReadHead(MAX_HEADER_BYTES)))
        return Fail(m_path + " exists without a complete RINEX header; left as it is");

    std::string text;
    if (size == 0) {
        RinexHeaderInfo info;
        info.version = m_options.version;
        info.program = m_options.program;
        info.runBy = m_options.runBy;
        info.markerName = marker;
        info.createdUtc = m_options.utcNow();
        info.barometerPosition = m_options.barometerPosition;
        info.pressureAccuracy = m_options.pressureAccuracy;
        info.temperatureAccuracy = m_options.temperatureAccuracy;
        info.humidityAccuracy = m_options.humidityAccuracy;
        text = RinexHeader(info);
    }
    text += RinexEpochLine(m_options.version, epoch, sample.pressure, sample.temperature, sample.humidity);
    if (int err = m_file.Append(text))
        return Fail(ErrorText("cannot write " + m_path, err));
    m_losses.Recovered();
    return true;
}

void RinexSink::Flush()
{
    if (int err = m_file.Sync()) {
        m_file.Close();
        m_losses.Failed(ErrorText("cannot flush " + m_path, err));
    }
}

void RinexSink::Close() { m_file.Close(); }

}  // namespace qzhost
