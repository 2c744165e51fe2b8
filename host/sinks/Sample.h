// One weather sample as the host hands it to its sinks.
#pragma once

#include "host_sdk/Ids.h"

#include <cmath>
#include <string>

namespace qzhost {

// Any value may be INVALID_VALUE (-999.9): missing or stale.
struct Sample {
    std::string station;
    double gpsSeconds = 0.0;
    double temperature = INVALID_VALUE;  // degrees Celsius
    double humidity = INVALID_VALUE;     // percent relative humidity
    double pressure = INVALID_VALUE;     // hPa
    bool hasBarometer = true;            // false: the station has none, so no pressure is shown
};

// GPS times beyond some thousands of years are no times a station gives.
constexpr double MAX_GPS_SECONDS = 1e11;

inline bool HasValidTime(const Sample& sample)
{
    return std::isfinite(sample.gpsSeconds) && std::fabs(sample.gpsSeconds) < MAX_GPS_SECONDS;
}

// A value that no sink may print as a number; a non-finite one cannot be.
inline bool IsMissing(double value) { return value == INVALID_VALUE || !std::isfinite(value); }

}  // namespace qzhost
