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

// A sample's values without its station's name, for a record that holds
// the name already.
struct Reading {
    Reading() = default;
    Reading(const Sample& sample)  // NOLINT: taken implicitly, as the sample's values
        : gpsSeconds(sample.gpsSeconds), temperature(sample.temperature), humidity(sample.humidity),
          pressure(sample.pressure), hasBarometer(sample.hasBarometer)
    {
    }
    Sample Of(const std::string& station) const
    {
        return Sample{ station, gpsSeconds, temperature, humidity, pressure, hasBarometer };
    }

    double gpsSeconds = 0.0;
    double temperature = INVALID_VALUE;
    double humidity = INVALID_VALUE;
    double pressure = INVALID_VALUE;
    bool hasBarometer = true;
};

// GPS times beyond some thousands of years are no times a station gives.
constexpr double MAX_GPS_SECONDS = 1e11;

inline bool HasValidTime(double gpsSeconds)
{
    return std::isfinite(gpsSeconds) && std::fabs(gpsSeconds) < MAX_GPS_SECONDS;
}
inline bool HasValidTime(const Sample& sample) { return HasValidTime(sample.gpsSeconds); }
inline bool HasValidTime(const Reading& reading) { return HasValidTime(reading.gpsSeconds); }

// A value that no sink may print as a number; a non-finite one cannot be.
inline bool IsMissing(double value) { return value == INVALID_VALUE || !std::isfinite(value); }

}  // namespace qzhost
