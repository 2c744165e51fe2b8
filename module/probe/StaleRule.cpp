/*
 * Tells whether a pressure reading lies too far in time from its sample.
 */
#include "probe/StaleRule.h"

#include <cmath>

bool PressureIsStale(double sampleTime, double readingTime, int interval)
{
    // Widened before multiplying, so that a large interval cannot overflow int.
    const long long staleAfter = static_cast<long long>(STALE_INTERVALS) * interval;
    return std::fabs(sampleTime - readingTime) >= static_cast<double>(staleAfter);
}
