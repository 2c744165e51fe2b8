// The instant a page or an answer is made for, on both time scales, and
// the conversions that show a GPS time as people read it.
#pragma once

#include <cstdint>
#include <string>

#include "sinks/TextFormat.h"

namespace qzhost {

struct PageTime {
    double utc = 0.0;  // Unix seconds
    double gps = 0.0;  // GPS seconds
    GpsToUtcFn gpsToUtc;

    // Unix seconds of a GPS time; without a conversion, as if no leap
    // second had been.
    double UnixOf(double gpsSeconds) const;
    std::string Utc(double gpsSeconds) const { return IsoUtc(UnixOf(gpsSeconds)); }
    // The first bucket of the day that ends now.
    std::int64_t FirstMinute() const;
};

// "GPS week 2450, 345600 s".
std::string GpsText(double gpsSeconds);

}  // namespace qzhost
