// A slow random walk kept inside a range.
#pragma once

namespace sim {

inline double Walk(double value, double uniform, double step, double low, double high)
{
    double next = value + (uniform - 0.5) * 2.0 * step;
    if (next < low)
        next = low + (low - next);
    if (next > high)
        next = high - (next - high);
    return next;
}

}  // namespace sim
