/*
 * Splits second counts into weeks or civil dates and joins them again, without any leap-second
 * correction. Both splits round down rather than toward zero, so times before the epoch still get
 * a non-negative remainder. The functions keep no state and can be called in any order.
 */
#include "clock/GpsCalendar.h"

#include <chrono>
#include <cmath>

namespace qzhost {

namespace {

// C++ division truncates toward zero, so a remainder with operands of opposite sign needs one
// less: -1 / 86400 is 0, but the floor is -1. b must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

GpsWeekTime ToWeekTime(double gpsSeconds)
{
    double week = std::floor(gpsSeconds / SECONDS_PER_WEEK);
    double sow = gpsSeconds - week * SECONDS_PER_WEEK;
    // Rounding of the division can leave sow a hair outside [0, week).
    if (sow >= SECONDS_PER_WEEK) {
        week += 1;
        sow -= SECONDS_PER_WEEK;
    } else if (sow < 0) {
        week -= 1;
        sow += SECONDS_PER_WEEK;
    }
    // The week must fit an int, so the input has to be finite and of moderate size. For -1 s the
    // result is week -1 and 604799 s.
    return {static_cast<int>(week), sow};
}

double FromWeekTime(int week, double secondsOfWeek)
{
    return static_cast<double>(week) * SECONDS_PER_WEEK + secondsOfWeek;
}

CivilTime ToCivil(std::int64_t seconds)
{
    using namespace std::chrono;
    // A count of -1 gives day -1 and 86399 s in the day, which is 1969-12-31 23:59:59.
    std::int64_t days = FloorDiv(seconds, SECONDS_PER_DAY);
    std::int64_t inDay = seconds - days * SECONDS_PER_DAY;
    sys_days date{std::chrono::days{days}};
    year_month_day ymd{date};
    sys_days newYear{ymd.year() / January / 1};
    CivilTime t{};
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int>(inDay / 3600);
    t.minute = static_cast<int>(inDay / 60 % 60);
    t.second = static_cast<int>(inDay % 60);
    t.dayOfYear = static_cast<int>((date - newYear).count()) + 1;
    return t;
}

std::int64_t FromCivil(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // A day past the end of its month, up to 31, runs into the next month. The time fields are
    // simply added, so hour 24 is the following midnight.
    sys_days date{std::chrono::year{year} / month / day};
    return static_cast<std::int64_t>(date.time_since_epoch().count()) * SECONDS_PER_DAY + hour * 3600 +
           minute * 60 + second;
}

}  // namespace qzhost
