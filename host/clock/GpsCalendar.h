// Calendar arithmetic on the GPS time scale: weeks, days and civil dates of
// seconds counted without leap seconds.
#pragma once

#include <cstdint>

namespace qzhost {

constexpr std::int64_t UNIX_TIME_OF_GPS_EPOCH = 315964800;  // 1980-01-06 00:00:00
constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t SECONDS_PER_WEEK = 7 * SECONDS_PER_DAY;

struct GpsWeekTime {
    int week;
    double secondsOfWeek;  // in [0, 604800)
};

GpsWeekTime ToWeekTime(double gpsSeconds);
double FromWeekTime(int week, double secondsOfWeek);

struct CivilTime {
    int year, month, day;  // month and day from 1
    int hour, minute, second;
    int dayOfYear;         // from 1
};

// The civil date and time of a count of seconds since 1970-01-01 that has
// no leap seconds (Unix time, or GPS seconds shifted by the epoch).
CivilTime ToCivil(std::int64_t seconds);
std::int64_t FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The civil time of whole GPS seconds read on the GPS scale itself.
inline CivilTime GpsCivil(std::int64_t gpsSeconds) { return ToCivil(gpsSeconds + UNIX_TIME_OF_GPS_EPOCH); }

}  // namespace qzhost
