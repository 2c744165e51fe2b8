// Keeps a file's epochs increasing per station: a file appended to across
// restarts, or by a clock that went back, never gets an epoch that is not
// later than the last one of that station in that file. The last epochs are
// read from the file's tail when it is opened.
#pragma once

#include "clock/HostLog.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzhost {

// How much of a file's end is read at open: the last line of every station
// of a busy shared file lies well within it.
constexpr size_t EPOCH_TAIL_BYTES = 4 * 1024 * 1024;

// The whole lines of a file's tail: a first line cut by the tail's start
// is dropped unless the tail is the whole file.
std::string_view WholeLines(std::string_view tail, bool fromStart);

class EpochOrder {
public:
    EpochOrder(std::string fileName, LogFn log);

    // A file opened afresh: nothing is known of it.
    void Clear()
    {
        m_known.clear();
        m_byName.clear();
    }
    // A station's epoch read from the file, in the order of the file.
    void Seen(const std::string& station, std::int64_t epoch) { Get(station) = Last{ epoch, 0 }; }

    // True when the epoch is later than the station's last. A refusal is
    // logged once with what() (the station and epoch as people read them),
    // and its end with the number refused. The station is the key, as the
    // file writes it.
    template <class What> bool Admit(const std::string& station, std::int64_t epoch, What&& what)
    {
        Last* last = Find(station);
        if (!last || epoch > last->epoch)
            return true;
        ++m_refused;
        if (last->refusedSince++ == 0)
            LogRefused(what());
        return false;
    }
    // The sample went into the file.
    template <class What> void Written(const std::string& station, std::int64_t epoch, What&& what)
    {
        Last& last = Get(station);
        if (last.refusedSince > 0)
            LogWritten(what(), last.refusedSince);
        last = Last{ epoch, 0 };
    }

    std::optional<std::int64_t> LastOf(const std::string& station) const;
    std::uint64_t Refused() const { return m_refused; }

private:
    void LogRefused(const std::string& what);
    void LogWritten(const std::string& what, std::uint64_t refused);

    struct Last {
        std::int64_t epoch;
        std::uint64_t refusedSince;  // refusals since the last write
    };
    struct Known {
        std::string station;
        Last last;
    };
    // The position in m_byName where the station is or would go.
    std::vector<std::uint32_t>::const_iterator Place(std::string_view station) const;
    Last* Find(std::string_view station);
    const Last* Find(std::string_view station) const;
    // Made for a station not known yet.
    Last& Get(const std::string& station);

    std::string m_file;
    LogFn m_log;
    // A record per station in blocks that never move, found through their
    // numbers sorted by name: a few bytes a station beside its record,
    // where a tree node would add its links and its own heap block.
    std::deque<Known> m_known;
    std::vector<std::uint32_t> m_byName;
    std::uint64_t m_refused = 0;
};

}  // namespace qzhost
