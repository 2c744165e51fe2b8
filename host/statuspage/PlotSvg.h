// One quantity of one station over the last day as an SVG drawn on the
// server: axes with units, the mean per minute as lines, the least and
// greatest value of each minute as a band; a minute without the value, or
// a stretch longer than gapMinutes without buckets, breaks the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "statuspage/History.h"
#include "statuspage/PageTime.h"

namespace qzhost {

struct QuantityInfo {
    const char* key;    // "temperature", as in the API and the page's classes
    const char* title;  // "Temperature"
    const char* unit;   // "°C"
    int decimals;
    double minSpan;  // the y axis spans at least this much
};

const QuantityInfo& InfoOf(Quantity q);

// The minutes between two buckets beyond which a line breaks.
int GapMinutes(int intervalSeconds);

std::string PlotSvg(Quantity q, const std::vector<Bucket>& buckets, const PageTime& time, int gapMinutes,
                    const std::string& stationName);

// value with the quantity's decimals; "–" when missing.
std::string ShowValue(Quantity q, double value);

}  // namespace qzhost
