/*
 * Writes each sample to the configured outputs unless an output already holds that station's epoch
 * or a later one. Open must come first: it reads the last epochs back from the CSV and JSON Lines
 * files and sets up their sinks. RINEX works lazily instead: a station's sink is made at its first
 * sample, and a day's file is read when the first sample of that day arrives. Write then compares,
 * writes and moves the remembered epoch on only if the sink took the sample.
 */
#include "collect/Archive.h"

#include "clock/GpsCalendar.h"
#include "sinks/CsvSink.h"
#include "sinks/JsonLinesSink.h"
#include "sinks/RinexSink.h"
#include "sinks/SampleLines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qzcollect {

namespace {

constexpr mode_t RINEX_FOLDER_MODE = 0755;
constexpr std::uint64_t RINEX_WHOLE_BYTES = 64 * 1024;  // read whole: the header is in it
constexpr std::uint64_t RINEX_TAIL_BYTES = 4096;        // else the last records only
constexpr const char* END_OF_HEADER = "END OF HEADER";

constexpr size_t RINEX_MARKER_COLUMNS = 60;

// RINEX texts are printable ASCII: a name from the network with other
// letters is written with '_' for each of their bytes.
std::string RinexMarkerOf(const std::string& station)
{
    std::string marker = station.substr(0, RINEX_MARKER_COLUMNS);
    for (char& c : marker)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '_';
    return marker;
}

// Rounded rather than cut, so that a time read back from text compares equal to the one written
// even if the double lies a hair below the millisecond.
std::int64_t Millis(double gpsSeconds) { return std::llround(gpsSeconds * 1000); }

// Division in C++ cuts toward zero, which would put times before the GPS epoch into the wrong day:
// FloorDiv(-1, 86400) is -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The whole lines of the file's last bytes (all of it when it is small).
template <typename Fn>
void ForEachTailLine(const std::string& path, std::uint64_t tail, Fn fn)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return;
    const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
    const std::uint64_t start = size > tail ? size - tail : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::string line;
    // Dropped even when the tail happens to begin at a line's start; that costs one old row at
    // most.
    if (start > 0)
        std::getline(in, line);  // the part of a line before the tail
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // no line feed: a line being written
        fn(line);
    }
}

// Keeps the highest epoch, so rows out of order in the file cannot lower the guard.
void Keep(LastEpochs& last, const std::string& station, std::int64_t epoch)
{
    const auto [it, added] = last.emplace(station, epoch);
    if (!added && epoch > it->second)
        it->second = epoch;
}

}  // namespace

LastEpochs LastEpochsOfCsv(const std::string& path)
{
    LastEpochs last;
    ForEachTailLine(path, TAIL_BYTES, [&](const std::string& line) {
        Sample sample;
        // Lines that do not parse as a sample, such as a heading, are passed over.
        if (qzhost::ParseCsvSample(line, sample))
            Keep(last, sample.station, Millis(sample.gpsSeconds));
    });
    return last;
}

LastEpochs LastEpochsOfJsonLines(const std::string& path)
{
    LastEpochs last;
    ForEachTailLine(path, TAIL_BYTES, [&](const std::string& line) {
        Sample sample;
        if (qzhost::ParseJsonSample(line, sample))
            Keep(last, sample.station, Millis(sample.gpsSeconds));
    });
    return last;
}

// A missing file also gives -1, which lets through any epoch from 0 on.
std::int64_t LastEpochOfRinex(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    const bool whole = static_cast<std::uint64_t>(info.st_size) <= RINEX_WHOLE_BYTES;
    // A file read whole starts in its header, whose numbers must not be taken for a record. The
    // tail of a larger file is taken as data from its first whole line.
    bool inData = !whole;
    std::int64_t last = -1;
    ForEachTailLine(path, whole ? RINEX_WHOLE_BYTES : RINEX_TAIL_BYTES, [&](const std::string& line) {
        if (!inData) {
            inData = line.find(END_OF_HEADER) != std::string::npos;
            return;
        }
        int year, month, day, hour, minute, second;
        if (std::sscanf(line.c_str(), "%d %d %d %d %d %d", &year, &month, &day, &hour, &minute, &second) != 6)
            return;
        // Two-digit years: 80 to 99 become 1980 to 1999, 0 to 79 become 2000 to 2079.
        if (year < 100)
            year += year < 80 ? 2000 : 1900;  // RINEX 2: the GPS era starts in 1980
        // The record's time is already GPS time, so no leap seconds are applied.
        const std::int64_t epoch =
            qzhost::FromCivil(year, month, day, hour, minute, second) - qzhost::UNIX_TIME_OF_GPS_EPOCH;
        last = std::max(last, epoch);
    });
    return last;
}

// One CSV or JSON Lines file shared by all stations; its epochs are in milliseconds.
struct Archive::Guarded {
    std::unique_ptr<qzhost::Sink> sink;
    LastEpochs last;
};

// One station's RINEX output. Its last epoch is in whole seconds, unlike Guarded's, and daysRead
// holds the day starts whose file has been looked at.
struct Archive::RinexStation {
    std::unique_ptr<qzhost::RinexSink> sink;
    std::int64_t last = -1;
    std::set<std::int64_t> daysRead;
};

Archive::Archive(ArchiveOptions options) : m_options(std::move(options))
{
    m_options.log = qzhost::OrStderr(m_options.log);
}

Archive::~Archive() { Close(); }

bool Archive::Open(std::string& error)
{
    const qzhost::TextFileOptions text{ m_options.gpsToUtc, m_options.log };
    if (!m_options.csv.empty()) {
        auto guarded = std::make_unique<Guarded>();
        // Read before the sink gets the path, so the guard starts from what earlier runs left.
        guarded->last = LastEpochsOfCsv(m_options.csv);
        guarded->sink = std::make_unique<qzhost::CsvSink>(m_options.csv, text);
        m_files.push_back(std::move(guarded));
    }
    if (!m_options.jsonl.empty()) {
        auto guarded = std::make_unique<Guarded>();
        guarded->last = LastEpochsOfJsonLines(m_options.jsonl);
        guarded->sink = std::make_unique<qzhost::JsonLinesSink>(m_options.jsonl, text);
        m_files.push_back(std::move(guarded));
    }
    // A folder that exists already is fine. mkdir makes the last part of the path only, so a
    // missing parent is an error.
    if (!m_options.rinexFolder.empty() && mkdir(m_options.rinexFolder.c_str(), RINEX_FOLDER_MODE) != 0 &&
        errno != EEXIST) {
        error = "cannot make the RINEX folder \"" + m_options.rinexFolder + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The station's RINEX entry, made on first use, or null when its file names belong to another
// station. A refusal is remembered, so the error is logged once and not for every sample.
Archive::RinexStation* Archive::RinexFor(const std::string& station)
{
    if (const auto it = m_rinex.find(station); it != m_rinex.end())
        return it->second.get();
    if (m_rinexRefused.count(station))
        return nullptr;
    // Files are named by the first letters and digits of the marker: two
    // stations alike there would write into one file.
    const std::string code = qzhost::RinexFileName(m_options.rinexVersion, { RinexMarkerOf(station) }, 0);
    const auto [owner, added] = m_rinexOwners.emplace(code, station);
    if (!added) {
        m_rinexRefused.insert(station);
        m_options.log(qzhost::LOG_ERROR, "RINEX: station \"" + station + "\" would write into the files of \"" +
                                             owner->second + "\" (the same marker); its samples go to the other "
                                             "outputs only");
        return nullptr;
    }
    qzhost::RinexOptions options;
    options.folder = m_options.rinexFolder;
    options.version = m_options.rinexVersion;
    options.markerName = RinexMarkerOf(station);
    options.utcNow = m_options.utcNow;
    options.log = m_options.log;
    auto entry = std::make_unique<RinexStation>();
    entry->sink = std::make_unique<qzhost::RinexSink>(std::move(options));
    return m_rinex.emplace(station, std::move(entry)).first->second.get();
}

// Each output decides for itself, so one sample can be new to one file and repeated in another.
// Without a valid time it touches no file and no counter.
Archive::Result Archive::Write(const Sample& sample)
{
    Result result;
    if (!qzhost::HasValidTime(sample))
        return result;
    const std::int64_t ms = Millis(sample.gpsSeconds);
    for (auto& file : m_files) {
        const auto it = file->last.find(sample.station);
        if (it != file->last.end() && ms <= it->second) {
            ++result.repeated;
        } else if (file->sink->Write(sample)) {
            file->last[sample.station] = ms;
            ++result.written;
        }
    }
    if (!m_options.rinexFolder.empty()) {
        if (RinexStation* rinex = RinexFor(sample.station)) {
            // Compared in whole seconds: samples at 99.6 and 100.4 both become 100, and the second
            // counts as repeated.
            const std::int64_t epoch = std::llround(sample.gpsSeconds);
            // The start of the GPS day: 1167264018 gives 13510 * 86400 = 1167264000.
            const std::int64_t day = FloorDiv(epoch, qzhost::SECONDS_PER_DAY) * qzhost::SECONDS_PER_DAY;
            if (rinex->daysRead.insert(day).second) {
                const std::string path = m_options.rinexFolder + "/" +
                                         qzhost::RinexFileName(m_options.rinexVersion, { RinexMarkerOf(sample.station) }, day);
                // The maximum matters when a late sample opens an older day: that day's file must
                // not lower the guard.
                rinex->last = std::max(rinex->last, LastEpochOfRinex(path));
            }
            if (epoch <= rinex->last) {
                ++result.repeated;
            } else if (rinex->sink->Write(sample)) {
                rinex->last = epoch;
                ++result.written;
            }
        }
    }
    // Counts samples, not files: written if at least one output took it, repeated if none did and
    // at least one held it. A sample that only failed counts as neither.
    if (result.written > 0)
        ++m_written;
    else if (result.repeated > 0)
        ++m_repeated;
    return result;
}

void Archive::Flush()
{
    for (auto& file : m_files)
        file->sink->Flush();
    for (auto& [name, rinex] : m_rinex)
        rinex->sink->Flush();
}

// The destructor calls this too, so after an explicit Close each sink's Close runs a second time.
void Archive::Close()
{
    for (auto& file : m_files)
        file->sink->Close();
    for (auto& [name, rinex] : m_rinex)
        rinex->sink->Close();
}

}  // namespace qzcollect
