// What the status page tests share: a fixed instant and samples made at it.
#pragma once

#include <string>

#include "clock/GpsCalendar.h"
#include "sinks/Sample.h"
#include "statuspage/PageTime.h"

namespace qzhost::pagetest {

constexpr double LEAP_S = 18.0;
// 2026-12-24 12:00:00 GPS, on a minute.
constexpr double NOW_GPS = 2450.0 * SECONDS_PER_WEEK + 4 * SECONDS_PER_DAY + 12 * 3600.0;

inline PageTime FixedTime(double gps = NOW_GPS)
{
    PageTime t;
    t.gps = gps;
    t.gpsToUtc = [](double g) { return g + UNIX_TIME_OF_GPS_EPOCH - LEAP_S; };
    t.utc = t.gpsToUtc(gps);
    return t;
}

inline Sample At(const std::string& station, double gps, double t, double h, double p = INVALID_VALUE)
{
    Sample s;
    s.station = station;
    s.gpsSeconds = gps;
    s.temperature = t;
    s.humidity = h;
    s.pressure = p;
    return s;
}

}  // namespace qzhost::pagetest
