// The GPS week and the figures derived from it, shared by the records and
// Gps_Time so that both split a time the same way.
#pragma once

namespace gps {

constexpr double SECONDS_PER_WEEK = 604800.0;
// The double nearest 1/604800: quotients by the week are formed as products
// with it, which gives the same whole part as the division.
constexpr double WEEKS_PER_SECOND = 1.6534391534391535e-06;
// Week numbers are 16-bit and wrap at this count.
constexpr double WEEK_NUMBER_RANGE = 65536.0;

}  // namespace gps
