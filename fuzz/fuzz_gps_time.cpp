// Gps_Time from any finite double and back, and the GPS clock's conversion
// between UTC and GPS time near each leap second of its table.
//
// Input: the first 8 bytes are a count of seconds for Gps_Time, the next 8
// a shift of it; from the end, 1 byte picks the leap second, 2 bytes give
// signed whole seconds from it, 4 bytes a fraction of a second and 2 bytes a
// step forward in milliseconds.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "records/Gps_Time.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "clock/GpsCalendar.h"
#include "clock/GpsClock.h"

namespace {

using fuzz::Check;

constexpr double kWeek = 604800.0;
constexpr double kWrap = 65536.0 * kWeek;
// Whole GPS times up to this size are exact in a double, week and seconds.
constexpr double kExact = 9007199254740992.0;  // 2^53
constexpr double kLeapTolerance = 1e-6;

double Take(FuzzedDataProvider& in)
{
    double value = 0.0;
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof value);
    if (!bytes.empty())
        std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

// A difference of GPS times that should be a whole number of week wraps,
// with what is left over.
double OffWrap(double difference)
{
    return difference - std::nearbyint(difference / kWrap) * kWrap;
}

// A few units in the last place of the larger magnitude, at least of a wrap.
double Tolerance(double a, double b)
{
    const double m = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), kWrap);
    return 4.0 * (std::nextafter(m, INFINITY) - m);
}

void CheckNormalised(const Gps_Time& t, const char* what)
{
    Check(t.m_dSeconds >= 0.0 && t.m_dSeconds < kWeek, what);
}

void CheckGpsTime(double count, double shift)
{
    const Gps_Time t(count);
    Check(t.m_dSeconds == std::fmod(count, kWeek), "the seconds are not the remainder in the week");
    if (count >= 0.0 && count < kWrap)
        Check(t.secondsSinceGPS() == count, "a count inside the week range does not come back");
    else if (std::fabs(count) < kExact)
        Check(std::fabs(OffWrap(t.secondsSinceGPS() - count)) <= Tolerance(count, 0.0),
              "a count comes back off a whole number of wraps");

    Gps_Time n = t;
    n.Norm();
    CheckNormalised(n, "Norm leaves the seconds outside the week");
    Check(std::fabs(OffWrap(n - t)) <= Tolerance(count, 0.0), "Norm moved the time");

    const Gps_Time back(n.secondsSinceGPS());
    Check(std::fabs(OffWrap(back - n)) <= Tolerance(n.secondsSinceGPS(), 0.0), "a normalised time does not come back");

    if (std::isfinite(shift) && std::fabs(shift) < kExact) {
        const Gps_Time later = n + shift;
        CheckNormalised(later, "a shifted time leaves the seconds outside the week");
        Check(std::fabs(OffWrap((later - n) - shift)) <= Tolerance(shift, 0.0), "a shift moved by another amount");
    }
}

struct ClockRig {
    ClockRig()
        : clock(qzhost::GpsClockOptions{ "/nonexistent/leap-seconds.list", [this] { return utc; },
                                         [](int, const std::string&) {}, 1e-9 })
    {
    }
    double utc = 0.0;
    qzhost::GpsClock clock;
};

void CheckLeap(const qzhost::LeapTable& table, std::size_t index, double offset, double step)
{
    static ClockRig rig;
    const qzhost::LeapEntry& leap = table.Entries()[index];
    const double utc = static_cast<double>(leap.unixSeconds) + offset;
    const double gps = table.UtcToGps(utc);

    // What the module reads through the clock interface.
    rig.utc = utc;
    double queried = 0.0;
    rig.clock.QueryTime(&queried);
    Check(queried == gps, "the clock's time is not the table's conversion");
    Check(rig.clock.GetUtcOffset() == table.GpsMinusUtc(utc), "the clock's offset is not the table's");
    const double sow = rig.clock.GetSecondsOfWeek();
    Check(sow >= 0.0 && sow < kWeek, "seconds of week outside the week");
    Check(std::fabs(qzhost::FromWeekTime(rig.clock.GetWeek(), sow) - gps) <= kLeapTolerance,
          "week and seconds do not give the time");

    const double unixFromGps = static_cast<double>(qzhost::UNIX_TIME_OF_GPS_EPOCH);
    Check(std::fabs(gps - (utc - unixFromGps) - table.GpsMinusUtc(utc)) <= kLeapTolerance,
          "GPS time is not UTC plus the offset of that instant");
    Check(std::fabs(table.GpsToUtc(gps) - utc) <= kLeapTolerance, "UTC to GPS and back moved the time");

    const double later = utc + step;
    Check(table.UtcToGps(later) >= gps, "UTC to GPS runs backwards");
    Check(table.GpsToUtc(gps + step) >= table.GpsToUtc(gps), "GPS to UTC runs backwards");

    // A GPS time inside an inserted second maps onto the following midnight.
    const double gpsNear = gps + offset * 1e-3;
    const double again = table.UtcToGps(table.GpsToUtc(gpsNear));
    const bool inserted = index > 0 && again > gpsNear + kLeapTolerance;
    if (inserted) {
        const int added = table.Entries()[index].taiMinusUtc - table.Entries()[index - 1].taiMinusUtc;
        const double start = static_cast<double>(leap.unixSeconds - qzhost::UNIX_TIME_OF_GPS_EPOCH) +
                             (leap.taiMinusUtc - qzhost::TAI_MINUS_GPS);
        Check(gpsNear >= start - added && gpsNear < start && again == start,
              "only a GPS time in an inserted second maps to another");
    } else {
        Check(std::fabs(again - gpsNear) <= kLeapTolerance, "GPS to UTC and back moved the time");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const double count = Take(in);
    const double shift = Take(in);
    if (std::isfinite(count))
        CheckGpsTime(count, shift);

    static const qzhost::LeapTable table = qzhost::LeapTable::BuiltIn();
    const std::size_t index = in.ConsumeIntegral<std::uint8_t>() % table.Entries().size();
    const double whole = in.ConsumeIntegral<std::int16_t>();
    const double fraction = in.ConsumeIntegral<std::uint32_t>() / 4294967296.0;
    const double step = in.ConsumeIntegral<std::uint16_t>() * 1e-3;
    CheckLeap(table, index, whole + fraction, step);
    return 0;
}
