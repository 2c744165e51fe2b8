/*
 * Replays the tail of a sample file into the HistoryStore. MarkRefillSource records the file's
 * size, and Refill later reads back from that mark in chunks, joining lines cut at a chunk border
 * through carry. Chunks run from newest to oldest but the lines inside one run forward, so samples
 * reach the store out of time order, which its minute buckets allow. The mark must be taken before
 * new samples are appended, or they would count twice.
 */
#include "statuspage/HistoryRefill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "clock/GpsCalendar.h"
#include "posix/UniqueFd.h"

namespace qzhost {

namespace {

constexpr std::size_t CHUNK_BYTES = 1 << 20;
// Stations write into one file in turn, so a line a little older than the
// window may stand after newer ones: reading stops only well past it.
constexpr double ORDER_SLACK_S = 3600.0;

}  // namespace

RefillSource MarkRefillSource(std::string path, SampleFileFormat format)
{
    // path is moved from here, so the code below reads source.path.
    RefillSource source{ std::move(path), format, -1 };
    struct stat st {};
    // A pipe or device has no fixed end to read back from and keeps -1, as a missing file does.
    if (!source.path.empty() && ::stat(source.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        source.end = st.st_size;
    return source;
}

RefillResult Refill(const RefillSource& source, const std::set<std::string>& stations, double fromGps,
                    HistoryStore& store, const std::atomic<bool>& stop)
{
    RefillResult result;
    // A missing or empty file is no error.
    if (source.path.empty() || source.end <= 0)
        return result;
    qzposix::UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        result.error = std::strerror(errno);
        return result;
    }
    auto parse = source.format == SampleFileFormat::CSV ? &ParseCsvSample : &ParseJsonSample;
    std::int64_t pos = source.end;
    std::uint64_t read = 0;
    std::string carry;  // the start of a line whose beginning is further back
    std::vector<char> buffer(CHUNK_BYTES);
    bool older = false;
    while (pos > 0 && !older && !stop.load(std::memory_order_relaxed)) {
        if (read >= REFILL_BYTES_MAX) {
            result.truncated = true;
            break;
        }
        // An end at 2.5 MiB is read in ranges that start at 1.5, 0.5 and 0 MiB; the last one is
        // the short one.
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(pos, CHUNK_BYTES));
        pos -= static_cast<std::int64_t>(want);
        const ssize_t got = ::pread(fd.Get(), buffer.data(), want, pos);
        // Samples added before a failed read stay in the store.
        if (got != static_cast<ssize_t>(want)) {
            result.error = got < 0 ? std::strerror(errno) : "the file became shorter";
            break;
        }
        read += want;
        std::string text(buffer.data(), want);
        text += carry;
        std::size_t begin = 0;
        // What stands before the first line feed may be the rest of a line, so it waits for the
        // chunk before it; at the start of the file the text begins with a whole line.
        if (pos > 0) {
            const std::size_t first = text.find('\n');
            if (first == std::string::npos) {
                carry = std::move(text);
                continue;
            }
            carry = text.substr(0, first);
            begin = first + 1;
        }
        for (std::size_t end; begin < text.size(); begin = end + 1) {
            end = text.find('\n', begin);
            if (end == std::string::npos)
                end = text.size();  // the last line may lack its line feed
            Sample sample;
            if (!parse(text.substr(begin, end - begin), sample))
                continue;
            // Does not leave the inner loop: later lines of this chunk may be newer and still
            // wanted. A line of a station not named counts here too.
            if (sample.gpsSeconds < fromGps - ORDER_SLACK_S)
                older = true;
            if (sample.gpsSeconds >= fromGps && stations.count(sample.station)) {
                store.Add(sample);
                ++result.samples;
            }
        }
    }
    return result;
}

}  // namespace qzhost
