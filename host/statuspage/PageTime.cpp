/*
 * Converts GPS seconds to Unix time and to readable text, and finds the oldest minute of the
 * window that ends at the page's time.
 */
#include "statuspage/PageTime.h"

#include <cmath>

#include "clock/GpsCalendar.h"
#include "statuspage/History.h"

namespace qzhost {

double PageTime::UnixOf(double gpsSeconds) const
{
    return gpsToUtc ? gpsToUtc(gpsSeconds) : gpsSeconds + static_cast<double>(UNIX_TIME_OF_GPS_EPOCH);
}

// The current minute is itself one of the HISTORY_BUCKETS, hence the + 1.
std::int64_t PageTime::FirstMinute() const { return MinuteOf(gps) - HISTORY_BUCKETS + 1; }

std::string GpsText(double gpsSeconds)
{
    const GpsWeekTime t = ToWeekTime(std::floor(gpsSeconds));
    return "GPS week " + std::to_string(t.week) + ", " + std::to_string(static_cast<long long>(t.secondsOfWeek)) + " s";
}

}  // namespace qzhost
