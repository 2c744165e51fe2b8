// The network's archive on the collector: the run command's CSV, JSON Lines
// and RINEX sinks, each behind a guard that keeps per station the last
// epoch the file holds and drops a sample at or before it, so a message the
// broker delivers again never gives a second row. The guards start from the
// files themselves (their tails: see TAIL_BYTES).
#pragma once

#include "clock/GpsClock.h"
#include "sinks/RinexFormat.h"
#include "sinks/Sink.h"
#include "sinks/TextFormat.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qzcollect {

using qzhost::Sample;

// How much of the end of a CSV or JSON Lines file is read at start for the
// stations' last epochs: a station silent for that many rows is taken as
// new.
constexpr std::uint64_t TAIL_BYTES = 256ull * 1024 * 1024;

struct ArchiveOptions {
    std::string csv, jsonl, rinexFolder;  // empty: no such file
    qzhost::RinexVersion rinexVersion = qzhost::RinexVersion::V3_05;
    qzhost::GpsToUtcFn gpsToUtc;
    qzhost::UtcSource utcNow;
    qzhost::LogFn log;
};

// Per station: the last epoch a file holds, in the file's own resolution.
using LastEpochs = std::map<std::string, std::int64_t>;

// Read back from a file: milliseconds for CSV and JSON Lines.
LastEpochs LastEpochsOfCsv(const std::string& path);
LastEpochs LastEpochsOfJsonLines(const std::string& path);
// Whole GPS seconds of the last record of a RINEX file; none: -1.
std::int64_t LastEpochOfRinex(const std::string& path);

class Archive {
public:
    explicit Archive(ArchiveOptions options);
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive();

    // Reads the files' last epochs. False with the reason (a RINEX folder
    // that cannot be made).
    bool Open(std::string& error);

    struct Result {
        size_t written = 0;    // files that took the sample
        size_t repeated = 0;   // files that held its epoch already
    };
    Result Write(const Sample& sample);
    void Flush();
    void Close();

    std::uint64_t Written() const { return m_written; }
    std::uint64_t Repeated() const { return m_repeated; }

private:
    struct Guarded;
    struct RinexStation;
    RinexStation* RinexFor(const std::string& station);

    ArchiveOptions m_options;
    std::vector<std::unique_ptr<Guarded>> m_files;
    std::map<std::string, std::unique_ptr<RinexStation>> m_rinex;
    std::map<std::string, std::string> m_rinexOwners;  // file name to the station that writes it
    std::set<std::string> m_rinexRefused;
    std::uint64_t m_written = 0;
    std::uint64_t m_repeated = 0;
};

}  // namespace qzcollect
