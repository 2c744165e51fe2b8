// The table of leap seconds and the conversions between UTC and GPS time
// that it gives.
//
// UTC is Unix time (seconds since 1970-01-01 without leap seconds), GPS time
// is seconds since 1980-01-06 00:00:00 UTC. An inserted second 23:59:60 has
// no Unix time of its own: UTC -> GPS never yields a GPS time inside it, and
// GPS -> UTC maps the whole inserted second onto the following midnight, so
// both directions are non-decreasing and exact at the edges. For example,
// 2016-12-31 23:59:59 UTC is GPS 1167264016 (offset 17 s), GPS 1167264017
// (23:59:60) and GPS 1167264018 both map to 2017-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzhost {

constexpr int TAI_MINUS_GPS = 19;
constexpr std::int64_t UNIX_TIME_OF_NTP_EPOCH = -2208988800;  // 1900-01-01

struct LeapEntry {
    std::int64_t unixSeconds;  // start of validity, UTC
    int taiMinusUtc;
};

class LeapTable {
public:
    // The table compiled in, valid up to the leap second of 2017-01-01
    // (GPS - UTC = 18 s from then on), without an expiry.
    static LeapTable BuiltIn();

    // Parses the text of a tzdata leap-seconds.list. On failure returns
    // nothing and sets error to a line-numbered reason.
    static std::optional<LeapTable> Parse(std::string_view text, std::string& error);

    // Reads and parses a file; error says why it could not.
    static std::optional<LeapTable> Load(const std::string& path, std::string& error);

    // GPS - UTC at a UTC instant; before the first entry the first offset.
    int GpsMinusUtc(double unixSeconds) const;
    int LastGpsMinusUtc() const;

    double UtcToGps(double unixSeconds) const;
    double GpsToUtc(double gpsSeconds) const;

    // When the table stops being authoritative (Unix seconds), if it says.
    std::optional<std::int64_t> Expiry() const { return m_expiry; }
    bool ExpiredAt(double unixSeconds) const { return m_expiry && unixSeconds >= static_cast<double>(*m_expiry); }

    const std::vector<LeapEntry>& Entries() const { return m_entries; }

private:
    explicit LeapTable(std::vector<LeapEntry> entries, std::optional<std::int64_t> expiry);

    std::vector<LeapEntry> m_entries;  // never empty, strictly increasing
    std::optional<std::int64_t> m_expiry;
};

}  // namespace qzhost
