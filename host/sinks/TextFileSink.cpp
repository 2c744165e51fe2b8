/*
 * Appends one formatted line per sample, opening the file on demand and leaving out samples that
 * the epoch order does not admit. Each time the file is opened, the epochs in its tail are read
 * first, so the order is judged against what the file holds. A failed append or flush closes the
 * file, and the next Write opens it again.
 */
#include "sinks/TextFileSink.h"

namespace qzhost {

TextFileSink::TextFileSink(std::string path, std::string header, Formatter format, LineEpochs epochs,
                           TextFileOptions options)
    : m_path(std::move(path)),
      m_header(std::move(header)),
      m_format(format),
      m_gpsToUtc(options.gpsToUtc ? std::move(options.gpsToUtc) : BuiltInGpsToUtc()),
      m_nowMs(options.nowMs ? std::move(options.nowMs) : MonotonicMs),
      m_losses(m_path, options.log),
      m_lineEpochs(epochs),
      m_epochs(m_path, std::move(options.log))
{
}

void TextFileSink::ReadEpochs()
{
    // Starts afresh, because the path may now lead to another file than before.
    m_epochs.Clear();
    bool wholeFile = true;
    const std::string tail = m_file.ReadTail(EPOCH_TAIL_BYTES, wholeFile);
    std::string_view lines = WholeLines(tail, wholeFile);
    std::string station;
    std::int64_t gpsMs = 0;
    while (!lines.empty()) {
        const size_t nl = lines.find('\n');
        if (nl == std::string_view::npos)
            break;  // an unfinished line is no epoch
        // Lines that yield no epoch, such as the header, are passed over.
        if (m_lineEpochs.lineEpoch(lines.substr(0, nl), station, gpsMs))
            m_epochs.Seen(station, gpsMs);
        lines.remove_prefix(nl + 1);
    }
}

bool TextFileSink::Write(const Sample& sample)
{
    if (!HasValidTime(sample)) {
        m_losses.Lost("sample without a valid GPS time");
        return false;
    }
    bool opened = false;
    if (int err = m_file.Open(m_path, m_nowMs(), &opened)) {
        m_losses.Lost(ErrorText("cannot open", err));
        return false;
    }
    if (opened)
        ReadEpochs();
    // The station is compared in the form the format writes it, the same form that ReadEpochs
    // takes from the file.
    std::string& station = m_station;
    station.clear();
    m_lineEpochs.stationField(station, sample.station);
    const std::int64_t epoch = GpsMs(sample.gpsSeconds);
    const auto shown = [&] { return station + " at " + IsoUtc(m_gpsToUtc(sample.gpsSeconds)); };
    // A sample that is not admitted is no loss: nothing is written and the result is true.
    if (!m_epochs.Admit(station, epoch, shown))
        return true;
    const off_t size = m_file.Size();
    // Header and line go out together, so a failed write leaves no header
    // without a line and the next try writes the header again.
    m_text.clear();
    if (size == 0)
        m_text += m_header;
    m_format(m_text, sample, m_gpsToUtc);
    if (int err = m_file.Append(m_text)) {
        m_file.Close();
        m_losses.Lost(ErrorText("cannot write", err));
        return false;
    }
    m_losses.Recovered();
    // Recorded after the append has succeeded, so a failed line does not count as written.
    m_epochs.Written(station, epoch, shown);
    return true;
}

void TextFileSink::Flush()
{
    if (int err = m_file.Sync()) {
        m_file.Close();
        m_losses.Failed(ErrorText("cannot flush", err));
    }
}

void TextFileSink::Close() { m_file.Close(); }

}  // namespace qzhost
