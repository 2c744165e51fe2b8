// Filling the histories at start from the samples a CSV or JSON Lines sink
// wrote in earlier runs: the file's tail up to where it ended when the host
// started, so that no sample is counted twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "clock/HostLog.h"
#include "sinks/Sample.h"
#include "sinks/SampleLines.h"
#include "statuspage/History.h"

namespace qzhost {

enum class SampleFileFormat { CSV, JSON_LINES };

// No more than this much of a file's end is read.
constexpr std::uint64_t REFILL_BYTES_MAX = 256ull << 20;

struct RefillSource {
    std::string path;  // empty: nothing to refill from
    SampleFileFormat format = SampleFileFormat::CSV;
    std::int64_t end = -1;  // the file's size at start; -1 when it was missing
};

// The source's end as it is now.
RefillSource MarkRefillSource(std::string path, SampleFileFormat format);

struct RefillResult {
    std::uint64_t samples = 0;  // added to the store
    bool truncated = false;     // the file was longer than REFILL_BYTES_MAX
    std::string error;          // empty when the file could be read
};

// Reads the source backwards from its end until a sample older than a day
// before fromGps, adding the samples of the named stations. stop ends it
// early.
RefillResult Refill(const RefillSource& source, const std::set<std::string>& stations, double fromGps,
                    HistoryStore& store, const std::atomic<bool>& stop);

}  // namespace qzhost
