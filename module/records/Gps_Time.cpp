#include "records/Gps_Time.h"

#include <cmath>
#include <cstdint>

#include "records/GpsWeek.h"

namespace {

constexpr double INT32_LOWEST = -2147483648.0;
constexpr double INT32_HIGHEST = 2147483647.0;

// A whole number of weeks, of any size, as a 16-bit week step. Taking the
// remainder in floating point first keeps the conversion defined.
unsigned short WrapWeeks(double wholeWeeks)
{
    if (!std::isfinite(wholeWeeks))
        return 0;
    const double wrapped = std::fmod(wholeWeeks, gps::WEEK_NUMBER_RANGE);
    return static_cast<unsigned short>(static_cast<std::int32_t>(wrapped));
}

unsigned short AddWeeks(unsigned short week, std::uint32_t weeks)
{
    return static_cast<unsigned short>(static_cast<std::uint32_t>(week) + weeks);
}

// After the carry the seconds can still sit a hair outside the week: a tiny
// negative count plus a week rounds to the week itself, and one too small
// for the product with WEEKS_PER_SECOND carries nothing.
void KeepInWeek(unsigned short& week, double& seconds)
{
    if (seconds < 0.0) {
        week = AddWeeks(week, static_cast<std::uint32_t>(-1));
        seconds += gps::SECONDS_PER_WEEK;
    }
    if (seconds >= gps::SECONDS_PER_WEEK) {
        week = AddWeeks(week, 1);
        seconds -= gps::SECONDS_PER_WEEK;
    }
}

}  // namespace

Gps_Time::Gps_Time() : m_dSeconds(0.0), m_nWeek(0) {}

Gps_Time::Gps_Time(unsigned short week, double seconds) : m_dSeconds(seconds), m_nWeek(week) {}

Gps_Time::Gps_Time(double secondsSinceEpoch)
    : m_dSeconds(std::fmod(secondsSinceEpoch, gps::SECONDS_PER_WEEK)), m_nWeek(0)
{
    const double weeks = (secondsSinceEpoch - m_dSeconds) * gps::WEEKS_PER_SECOND;
    // Rounded, so that a quotient a hair below a whole number still counts.
    m_nWeek = WrapWeeks(std::floor(weeks + 0.5));
}

Gps_Time::Gps_Time(const Gps_Time& other) = default;

Gps_Time& Gps_Time::operator=(const Gps_Time& other) = default;

double Gps_Time::secondsSinceGPS() const
{
    return static_cast<double>(m_nWeek) * gps::SECONDS_PER_WEEK + m_dSeconds;
}

void Gps_Time::Norm()
{
    const double carry = std::floor(m_dSeconds * gps::WEEKS_PER_SECOND);
    if (carry >= INT32_LOWEST && carry <= INT32_HIGHEST) {
        const std::int32_t weeks = static_cast<std::int32_t>(carry);
        m_nWeek = AddWeeks(m_nWeek, static_cast<std::uint32_t>(weeks));
        m_dSeconds -= static_cast<double>(weeks) * gps::SECONDS_PER_WEEK;
        KeepInWeek(m_nWeek, m_dSeconds);
        return;
    }
    if (!std::isfinite(carry))
        return;
    // Beyond any week count that fits 32 bits only the week modulo 65536 and
    // the remainder in the week are meaningful.
    m_nWeek = AddWeeks(m_nWeek, WrapWeeks(carry));
    m_dSeconds = std::fmod(m_dSeconds, gps::SECONDS_PER_WEEK);
    if (m_dSeconds < 0.0)
        m_dSeconds += gps::SECONDS_PER_WEEK;
}

Gps_Time& Gps_Time::operator+=(double seconds)
{
    m_dSeconds += seconds;
    Norm();
    return *this;
}

Gps_Time& Gps_Time::operator-=(double seconds)
{
    m_dSeconds -= seconds;
    Norm();
    return *this;
}

Gps_Time Gps_Time::operator+(double seconds)
{
    Gps_Time later(*this);
    later += seconds;
    return later;
}

Gps_Time Gps_Time::operator-(double seconds)
{
    Gps_Time earlier(*this);
    earlier -= seconds;
    return earlier;
}

double Gps_Time::operator-(const Gps_Time& other) const
{
    // Both weeks as unsigned values: the difference spans -65535..65535 and
    // never wraps.
    const std::int32_t weeks = static_cast<std::int32_t>(m_nWeek) - static_cast<std::int32_t>(other.m_nWeek);
    return (static_cast<double>(weeks) * gps::SECONDS_PER_WEEK + m_dSeconds) - other.m_dSeconds;
}

int Gps_Time::operator<(const Gps_Time& other) const
{
    return (*this - other) < 0.0 ? 1 : 0;
}

int Gps_Time::operator<=(const Gps_Time& other) const
{
    return (*this - other) <= 0.0 ? 1 : 0;
}

int Gps_Time::operator>(const Gps_Time& other) const
{
    return (*this - other) > 0.0 ? 1 : 0;
}

int Gps_Time::operator>=(const Gps_Time& other) const
{
    return (*this - other) >= 0.0 ? 1 : 0;
}

int Gps_Time::operator==(const Gps_Time& other) const
{
    return (*this - other) == 0.0 ? 1 : 0;
}

int Gps_Time::operator!=(const Gps_Time& other) const
{
    return (*this - other) != 0.0 ? 1 : 0;
}
