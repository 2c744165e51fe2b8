/*
 * Turns a list of leap seconds into GPS - UTC offsets and converts instants in both directions.
 * The list comes from the built-in array or from a file, which Load reads and hands to Parse; both
 * ways end in the private constructor with entries that are present and strictly increasing. The
 * lookups rely on that: they binary-search for the first entry that starts later and take the one
 * before it. No method changes a table once it is built.
 */
#include "clock/LeapTable.h"

#include "clock/GpsCalendar.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace qzhost {

namespace {

// An offset that holds from the first day of the month: {2017, 1, 37} gives GPS - UTC = 37 - 19 =
// 18 s from 2017-01-01.
struct BuiltInLeap {
    int year, month, taiMinusUtc;
};

// Every leap second up to the last one known when this was written.
constexpr BuiltInLeap BUILT_IN_LEAPS[] = {
    {1972, 1, 10}, {1972, 7, 11}, {1973, 1, 12}, {1974, 1, 13}, {1975, 1, 14}, {1976, 1, 15},
    {1977, 1, 16}, {1978, 1, 17}, {1979, 1, 18}, {1980, 1, 19}, {1981, 7, 20}, {1982, 7, 21},
    {1983, 7, 22}, {1985, 7, 23}, {1988, 1, 24}, {1990, 1, 25}, {1991, 1, 26}, {1992, 7, 27},
    {1993, 7, 28}, {1994, 7, 29}, {1996, 1, 30}, {1997, 7, 31}, {1999, 1, 32}, {2006, 1, 33},
    {2009, 1, 34}, {2012, 7, 35}, {2015, 7, 36}, {2017, 1, 37},
};

// A file far larger than any leap-second table is not one.
constexpr std::streamsize MAX_TABLE_BYTES = 1 << 20;
constexpr std::size_t READ_PIECE_BYTES = 16384;

// Negative in the early entries: 10 gives 10 - 19 = -9.
int GpsOffset(const LeapEntry& e) { return e.taiMinusUtc - TAI_MINUS_GPS; }

// The GPS time at which an entry takes effect, counted with its own new offset: for 2017-01-01 it
// is 1483228800 - 315964800 + 18 = 1167264018.
double GpsStart(const LeapEntry& e)
{
    return static_cast<double>(e.unixSeconds - UNIX_TIME_OF_GPS_EPOCH + GpsOffset(e));
}

std::string_view Trim(std::string_view s)
{
    const char* blanks = " \t\r";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Reads one integer at the front of s and drops it with the blanks after it.
bool TakeInteger(std::string_view& s, std::int64_t& value)
{
    s = Trim(s);
    // from_chars does not skip blanks itself, hence the Trim before it. The number must end at a
    // blank, a '#' or the end of the text, so "37x" fails, as does a value too large for 64 bits.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || (end != s.data() + s.size() && *end != ' ' && *end != '\t' && *end != '#'))
        return false;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    s = Trim(s);
    return true;
}

}  // namespace

LeapTable::LeapTable(std::vector<LeapEntry> entries, std::optional<std::int64_t> expiry)
    : m_entries(std::move(entries)), m_expiry(expiry)
{
}

LeapTable LeapTable::BuiltIn()
{
    std::vector<LeapEntry> entries;
    for (const BuiltInLeap& leap : BUILT_IN_LEAPS)
        entries.push_back({FromCivil(leap.year, leap.month, 1), leap.taiMinusUtc});
    return LeapTable(std::move(entries), std::nullopt);
}

std::optional<LeapTable> LeapTable::Parse(std::string_view text, std::string& error)
{
    std::vector<LeapEntry> entries;
    std::optional<std::int64_t> expiry;
    int lineNo = 0;
    auto fail = [&](const char* why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if (line.size() > 1 && line[1] == '@') {
                std::string_view rest = line.substr(2);
                std::int64_t ntp = 0;
                if (!TakeInteger(rest, ntp) || !rest.empty())
                    return fail("bad expiry");
                // A later expiry line replaces an earlier one.
                expiry = ntp + UNIX_TIME_OF_NTP_EPOCH;
            }
            continue;  // comments, the update time (#$) and the hash (#h)
        }
        std::int64_t ntp = 0, tai = 0;
        if (!TakeInteger(line, ntp) || !TakeInteger(line, tai) || (!line.empty() && line[0] != '#'))
            return fail("expected NTP seconds and TAI-UTC");
        // The range also keeps the cast to int below exact.
        if (tai < 0 || tai > 1000)
            return fail("TAI-UTC out of range");
        // NTP seconds count from 1900: 2272060800 becomes 63072000, which is 1972-01-01.
        std::int64_t unixTime = ntp + UNIX_TIME_OF_NTP_EPOCH;
        // Equal times are refused too, since the binary searches need strict order.
        if (!entries.empty() && unixTime <= entries.back().unixSeconds)
            return fail("entries out of order");
        entries.push_back({unixTime, static_cast<int>(tai)});
    }
    // The lookups dereference an entry without asking, so a table without one must not come into
    // being.
    if (entries.empty()) {
        error = "no entries";
        return std::nullopt;
    }
    return LeapTable(std::move(entries), expiry);
}

std::optional<LeapTable> LeapTable::Load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // In pieces: the table is some kilobytes, and a buffer of the whole
    // limit would be written through, pages that stay with the process.
    std::string text;
    char piece[READ_PIECE_BYTES];
    // A short last piece makes read() fail, but gcount() still tells how many bytes came, and they
    // must be appended.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        text.append(piece, static_cast<size_t>(in.gcount()));
        // Checked after each piece, so an endless source is given up soon after the limit.
        if (text.size() > static_cast<size_t>(MAX_TABLE_BYTES)) {
            error = path + ": too large for a leap-second table";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        error = path + ": read failed";
        return std::nullopt;
    }
    std::optional<LeapTable> table = Parse(text, error);
    if (!table)
        error = path + ": " + error;
    return table;
}

int LeapTable::GpsMinusUtc(double unixSeconds) const
{
    // An instant equal to a start already belongs to that entry: with the built-in table
    // 1483228799 gives 17 and 1483228800 gives 18.
    auto after = std::upper_bound(m_entries.begin(), m_entries.end(), unixSeconds,
                                  [](double u, const LeapEntry& e) { return u < static_cast<double>(e.unixSeconds); });
    return GpsOffset(after == m_entries.begin() ? *after : *(after - 1));
}

int LeapTable::LastGpsMinusUtc() const { return GpsOffset(m_entries.back()); }

double LeapTable::UtcToGps(double unixSeconds) const
{
    auto after = std::upper_bound(m_entries.begin(), m_entries.end(), unixSeconds,
                                  [](double u, const LeapEntry& e) { return u < static_cast<double>(e.unixSeconds); });
    const LeapEntry& current = after == m_entries.begin() ? *after : *(after - 1);
    // A removed second (negative leap) has Unix times but no GPS time of its
    // own: hold at the start of the next entry to stay monotonic.
    if (after != m_entries.end() && after != m_entries.begin()) {
        int removed = GpsOffset(current) - GpsOffset(*after);
        // If the offset fell from 18 to 17 at midnight T, the plain formula would give T - 1 the
        // GPS time of T, run on past it and fall back at T.
        if (removed > 0 && unixSeconds >= static_cast<double>(after->unixSeconds - removed))
            return GpsStart(*after);
    }
    return unixSeconds - static_cast<double>(UNIX_TIME_OF_GPS_EPOCH) + GpsOffset(current);
}

double LeapTable::GpsToUtc(double gpsSeconds) const
{
    // Searches by GPS start, so the old entry stays current through the inserted second.
    auto after = std::upper_bound(m_entries.begin(), m_entries.end(), gpsSeconds,
                                  [](double g, const LeapEntry& e) { return g < GpsStart(e); });
    const LeapEntry& current = after == m_entries.begin() ? *after : *(after - 1);
    if (after != m_entries.end() && after != m_entries.begin()) {
        int inserted = GpsOffset(*after) - GpsOffset(current);
        // Without the hold, GPS 1167264017.5 would give 1483228800.5, and 1167264018 would then
        // fall back to 1483228800.
        if (inserted > 0 && gpsSeconds >= GpsStart(*after) - inserted)
            return static_cast<double>(after->unixSeconds);
    }
    return gpsSeconds + static_cast<double>(UNIX_TIME_OF_GPS_EPOCH) - GpsOffset(current);
}

}  // namespace qzhost
