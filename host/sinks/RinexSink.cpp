#include "host/sinks/RinexSink.h"

#include "host/clock/GpsCalendar.h"

#include <cmath>

namespace qzhost {

namespace {

// A header is a few lines; more than this without END OF HEADER is no header.
constexpr size_t MAX_HEADER_BYTES = 64 * 1024;
// A file's last data records lie within this much of its end.
constexpr size_t RINEX_TAIL_BYTES = 4096;
// One file holds one marker: its epochs are kept under one key.
const std::string FILE_KEY;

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
    : m_options(std::move(options)),
      m_losses(SinkName(m_options), m_options.log),
      m_epochs(SinkName(m_options), std::move(m_options.log))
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

void RinexSink::ReadLastEpoch(std::int64_t dayStart)
{
    m_epochs.Clear();
    bool wholeFile = true;
    const std::string tail = m_file.ReadTail(RINEX_TAIL_BYTES, wholeFile);
    std::string_view lines = WholeLines(tail, wholeFile);
    std::int64_t epoch = 0;
    for (size_t nl; (nl = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(nl + 1)) {
        if (RinexLineEpoch(lines.substr(0, nl), dayStart, epoch))
            m_epochs.Seen(FILE_KEY, epoch);
    }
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
    if (opened)
        ReadLastEpoch(dayStart);
    const auto shown = [&] {
        const std::string line = RinexEpochLine(m_options.version, epoch, INVALID_VALUE, INVALID_VALUE, INVALID_VALUE);
        return m_path + " epoch" + line.substr(0, line.find_last_not_of(" \n") + 1);
    };
    if (!m_epochs.Admit(FILE_KEY, epoch, shown))
        return true;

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
    m_epochs.Written(FILE_KEY, epoch, shown);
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
