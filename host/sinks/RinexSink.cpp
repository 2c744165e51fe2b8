/*
 * Turns each sample into one record of the RINEX file for its GPS day and marker. Write names the
 * file, claims it for this sink, opens it, then checks or rewrites its header before the epoch is
 * admitted and the record appended. That order matters: a file is neither opened nor changed
 * before it is claimed, and the last epoch is read only after any rewrite. Claims are shared by
 * the sinks of the process under one lock; the other state belongs to a single sink. A failed step
 * goes through Fail, which closes the file so that the next Write starts from what is on disk.
 */
#include "sinks/RinexSink.h"

#include "clock/GpsCalendar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace qzhost {

namespace {

// A header is a few lines; more than this without END OF HEADER is no header.
constexpr size_t MAX_HEADER_BYTES = 64 * 1024;
// A file's last data records lie within this much of its end.
constexpr size_t RINEX_TAIL_BYTES = 4096;
// One file holds one marker: its epochs are kept under one key.
const std::string FILE_KEY;

// Rounds down where C++ division cuts toward zero, so an epoch before zero still falls in the day
// that contains it: for -7 and 2, q is -3 with remainder -1, the signs differ, and the result is
// -4.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string SinkName(const RinexOptions& options)
{
    return "RINEX " + std::string(options.version == RinexVersion::V3_05 ? "3.05" : "2.11") + " in " + options.folder;
}

constexpr size_t LABEL_COLUMN = 60;
constexpr size_t F71_WIDTH = 7;

// The lines are views into text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two, as "a\nb" does.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

std::string_view Label(std::string_view line)
{
    return line.size() > LABEL_COLUMN ? line.substr(LABEL_COLUMN) : std::string_view();
}

constexpr size_t DATE_COLUMN = 40;  // PGM / RUN BY / DATE: the date's A20 starts here

// Header lines but the creation date, which differs on every write.
std::string Comparable(const std::vector<std::string_view>& header)
{
    std::string out;
    for (std::string_view line : header) {
        // rfind from position 0 tests only the start of the label, so blanks after it do not
        // matter. The cut keeps program and run by in the comparison and drops the date.
        if (Label(line).rfind("PGM / RUN BY / DATE", 0) == 0)
            line = line.substr(0, DATE_COLUMN);
        out.append(line).push_back('\n');
    }
    return out;
}

bool DeclaresPressure(const std::vector<std::string_view>& header)
{
    for (std::string_view line : header)
        if (Label(line).rfind("# / TYPES OF OBSERV", 0) == 0)
            return line.substr(0, LABEL_COLUMN).find(" PR") != std::string_view::npos;
    return false;
}

// Writes text to a new file beside path and renames it over path: readers
// see the old file or the new one, never a mix.
int ReplaceFile(const std::string& path, const std::string& text)
{
    // In the same folder, hence on the same file system, which rename needs. A leftover from an
    // interrupted run is truncated by the open.
    const std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid())
        return errno;
    int err = WriteOnce(fd.Get(), text);
    // The data must be on the disk before the rename, or a crash could leave the final name on a
    // file without its contents.
    if (err == 0 && ::fdatasync(fd.Get()) != 0)
        err = errno;
    fd = UniqueFd();
    if (err == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temporary.c_str());
    return err;
}

// The files the sinks of this process write, with the sink and its marker.
struct FileClaims {
    std::mutex lock;
    // Path to the owning sink and the marker it writes there. Claims for earlier days stay until
    // the sink is destroyed.
    std::map<std::string, std::pair<const void*, std::string>> owners;
};

FileClaims& Claims()
{
    static FileClaims claims;
    return claims;
}

}  // namespace

// Claims are let go here and not in Close. None may outlast the sink: its address is the owner's
// identity, and a later sink could be given the same one.
RinexSink::~RinexSink()
{
    FileClaims& claims = Claims();
    std::lock_guard<std::mutex> guard(claims.lock);
    for (auto it = claims.owners.begin(); it != claims.owners.end();)
        it = it->second.first == this ? claims.owners.erase(it) : std::next(it);
}

bool RinexSink::Claim(const std::string& marker, std::string& owner)
{
    FileClaims& claims = Claims();
    std::lock_guard<std::mutex> guard(claims.lock);
    // try_emplace leaves an existing entry alone, so the first sink keeps the path. Write asks for
    // every sample, and the owner simply gets true again.
    const auto [it, added] = claims.owners.try_emplace(m_path, this, marker);
    if (added || it->second.first == this)
        return true;
    owner = it->second.second;
    return false;
}

// The reports take their name and log from m_options, not from the moved-from parameter, so
// m_options must stay declared before them.
RinexSink::RinexSink(RinexOptions options)
    : m_options(std::move(options)),
      m_losses(SinkName(m_options), m_options.log),
      m_epochs(SinkName(m_options), m_options.log)
{
    if (!m_options.utcNow)
        m_options.utcNow = SystemUtcNow;
    if (!m_options.nowMs)
        m_options.nowMs = MonotonicMs;
}

bool RinexSink::Fail(const std::string& reason)
{
    m_file.Close();
    m_losses.Lost(reason);
    return false;
}

// Starts the epoch order anew from the records at the file's end; an empty file leaves it cleared,
// without the previous file's epochs.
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
    // Rounded before the day is chosen: 86399.5 becomes 86400 and goes into the next day's file,
    // as its first epoch.
    std::int64_t epoch = std::llround(sample.gpsSeconds);
    std::int64_t dayStart = FloorDiv(epoch, SECONDS_PER_DAY) * SECONDS_PER_DAY;
    const std::string& marker = m_options.markerName.empty() ? sample.station : m_options.markerName;
    // The file's name and the header's check change only with the day or
    // the marker: worked out again then, not for every sample.
    if (!m_named || dayStart != m_namedDay || marker != m_namedMarker) {
        m_named = true;
        m_namedDay = dayStart;
        m_namedMarker = marker;
        m_problem = CheckRinexHeaderInfo(HeaderInfo(marker));
        RinexStationId id = m_options.siteId.empty()
                                ? RinexStationId{marker, m_options.monumentReceiver, m_options.country}
                                : SplitSiteId(m_options.siteId);
        // No folder means the working folder, never the root.
        std::string folder = m_options.folder.empty() ? "." : m_options.folder;
        m_path = folder + "/" + RinexFileName(m_options.version, id, dayStart, m_options.intervalSeconds);
    }
    // Tested before the claim, so a sink whose header cannot be written takes no file. The stored
    // reason fails every sample until the day or marker changes.
    if (!m_problem.empty())
        return Fail(m_problem);
    if (std::string owner; !Claim(marker, owner))
        return Fail(m_path + " is written for the marker \"" + owner + "\" already; give this station a Site ID of "
                    "its own");

    bool opened = false;
    const std::uint64_t nowMs = m_options.nowMs();
    if (int err = m_file.Open(m_path, nowMs, &opened))
        return Fail(ErrorText("cannot open " + m_path, err));
    const off_t size = m_file.Size();
    if (size > 0 && opened && !RinexHeaderComplete(m_file.ReadHead(MAX_HEADER_BYTES)))
        return Fail(m_path + " exists without a complete RINEX header; left as it is");
    // The header is needed for a new file and to check one just opened.
    const std::string header = size == 0 || opened ? RinexHeader(HeaderInfo(marker)) : std::string();
    if (size > 0 && opened) {
        std::string error;
        if (!KeepHeaderCurrent(header, nowMs, error))
            return Fail(error);
    }
    // After KeepHeaderCurrent, so that the file now under the name is the one read.
    if (opened)
        ReadLastEpoch(dayStart);
    // Missing values print as blanks, so trimming the line's end leaves just the path and the
    // time.
    const auto shown = [&] {
        const std::string line = RinexEpochLine(m_options.version, epoch, INVALID_VALUE, INVALID_VALUE, INVALID_VALUE);
        return m_path + " epoch" + line.substr(0, line.find_last_not_of(" \n") + 1);
    };
    // An epoch that is not admitted is no failure of the file: it stays open and Write returns
    // true.
    if (!m_epochs.Admit(FILE_KEY, epoch, shown))
        return true;

    m_text.clear();
    // Header and first record go out in one append, so no separate write leaves a header alone.
    if (size == 0)
        m_text += header;
    AppendRinexEpochLine(m_text, m_options.version, m_options.hasBarometer, epoch, sample.pressure,
                         sample.temperature, sample.humidity);
    if (int err = m_file.Append(m_text))
        return Fail(ErrorText("cannot write " + m_path, err));
    // Reached only after a successful append, so an epoch whose write failed is not noted as
    // written.
    m_losses.Recovered();
    m_epochs.Written(FILE_KEY, epoch, shown);
    return true;
}

RinexHeaderInfo RinexSink::HeaderInfo(const std::string& marker) const
{
    RinexHeaderInfo info;
    info.version = m_options.version;
    info.program = m_options.program;
    info.runBy = m_options.runBy;
    info.markerName = marker;
    info.createdUtc = m_options.utcNow();
    info.hasBarometer = m_options.hasBarometer;
    info.barometerPosition = m_options.barometerPosition;
    info.pressureAccuracy = m_options.pressureAccuracy;
    info.temperatureAccuracy = m_options.temperatureAccuracy;
    info.humidityAccuracy = m_options.humidityAccuracy;
    return info;
}

// Needs a file already found to hold END OF HEADER, as Write makes sure: the search for it relies
// on finding it. If only the creation date differs, the file keeps its old header and date.
bool RinexSink::KeepHeaderCurrent(const std::string& header, std::uint64_t nowMs, std::string& error)
{
    const off_t size = m_file.Size();
    const std::string old = m_file.ReadHead(size < 0 ? 0 : static_cast<size_t>(size));
    const std::vector<std::string_view> lines = SplitLines(old);
    size_t end = 0;
    while (end < lines.size() && Label(lines[end]).rfind("END OF HEADER", 0) != 0)
        ++end;
    const std::vector<std::string_view> oldHeader(lines.begin(), lines.begin() + static_cast<long>(end + 1));
    const std::vector<std::string_view> newHeader = SplitLines(header);
    if (Comparable(oldHeader) == Comparable(newHeader))
        return true;

    // The data records follow the new types: a PR column added as blanks
    // (missing) or dropped.
    const size_t timeWidth = m_options.version == RinexVersion::V3_05 ? 20 : 18;
    // The old header, not the options, tells whether the existing records have the column. In 3.05
    // PR fills positions 20 to 26 from zero: adding it moves TD from 20 to 27, dropping it moves
    // TD back.
    const bool hadPressure = DeclaresPressure(oldHeader);
    std::string text = header;
    for (size_t i = end + 1; i < lines.size(); ++i) {
        std::string line(lines[i]);
        if (hadPressure != m_options.hasBarometer && line.size() >= timeWidth) {
            if (m_options.hasBarometer)
                line.insert(timeWidth, F71_WIDTH, ' ');
            else
                line.erase(timeWidth, F71_WIDTH);
        }
        text += line + "\n";
    }
    // An open descriptor would still refer to the replaced file after the rename, and later
    // records would be appended there.
    m_file.Close();
    if (int err = ReplaceFile(m_path, text)) {
        error = ErrorText("cannot rewrite " + m_path + " with the station's new header", err);
        return false;
    }
    // Calling an empty std::function throws, and log may be empty.
    if (m_options.log)
        m_options.log(LOG_INFO, m_path + " rewritten with the station's new header");
    if (int err = m_file.Open(m_path, nowMs)) {
        error = ErrorText("cannot open " + m_path, err);
        return false;
    }
    return true;
}

void RinexSink::Flush()
{
    // After a failed sync the next Write opens the file again and takes header and last epoch from
    // what it really holds.
    if (int err = m_file.Sync()) {
        m_file.Close();
        m_losses.Failed(ErrorText("cannot flush " + m_path, err));
    }
}

void RinexSink::Close() { m_file.Close(); }

}  // namespace qzhost
