/*
 * Answers time queries by reading a UTC source and converting the reading with a leap-second
 * table. The constructor settles on one table, which then stays unchanged. GPS time, week, offset
 * and synchronisation all read UTC through CheckedUtc(), which also reports an expired table,
 * while NowUtc() bypasses that check. After construction only the atomic report flag changes.
 */
#include "clock/GpsClock.h"

#include "clock/GpsCalendar.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace qzhost {

double SystemUtcNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // At present-day Unix times a double resolves about 0.24 microseconds, so the last digits of
    // the nanoseconds are rounded away.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

std::string DateText(std::int64_t unixSeconds)
{
    CivilTime t = ToCivil(unixSeconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

}  // namespace

// The options are moved from, so the body uses m_path and m_log. The built-in table is in place
// before the file is tried, and a failed load just leaves it there.
GpsClock::GpsClock(GpsClockOptions options)
    : m_utcNow(options.utcNow ? std::move(options.utcNow) : UtcSource(SystemUtcNow)),
      m_log(OrStderr(std::move(options.log))),
      m_resolution(options.resolution),
      m_table(LeapTable::BuiltIn()),
      m_path(std::move(options.leapSecondsPath))
{
    std::string error;
    if (std::optional<LeapTable> table = LeapTable::Load(m_path, error)) {
        m_table = std::move(*table);
        m_fromFile = true;
    } else {
        m_log(LOG_WARNING, "leap-second table unreadable (" + error + "); using the built-in table, GPS-UTC " +
                               std::to_string(m_table.LastGpsMinusUtc()) + " s");
    }
}

double GpsClock::NowUtc() const { return m_utcNow(); }

double GpsClock::CheckedUtc()
{
    double utc = m_utcNow();
    // The expiry test comes first, so the flag is spent only on an expired table. exchange()
    // returns the old value, so one thread alone logs when several arrive together. Expiry() is
    // dereferenced only after ExpiredAt() was true.
    if (m_table.ExpiredAt(utc) && !m_expiryReported.exchange(true)) {
        m_log(LOG_WARNING, "leap-second table " + m_path + " expired on " + DateText(*m_table.Expiry()) +
                               "; keeping its last GPS-UTC of " + std::to_string(m_table.LastGpsMinusUtc()) +
                               " s, update tzdata");
    }
    return utc;
}

double GpsClock::NowGps() { return m_table.UtcToGps(CheckedUtc()); }

QZUnknown* GpsClock::GetInterface(int) { return nullptr; }

int GpsClock::Release() { return 0; }

int GpsClock::GetTimeScale() { return TIME_SCALE_GPS; }

double GpsClock::GetResolution() { return m_resolution; }

// With the built-in table this is false without reading the clock, so it reports no expiry either.
bool GpsClock::IsSynchronized() { return m_fromFile && !m_table.ExpiredAt(CheckedUtc()); }

// Takes its own clock reading, separate from the one GetSecondsOfWeek() takes.
int GpsClock::GetWeek() { return ToWeekTime(NowGps()).week; }

double GpsClock::GetSecondsOfWeek() { return ToWeekTime(NowGps()).secondsOfWeek; }

double GpsClock::GetUtcOffset() { return m_table.GpsMinusUtc(CheckedUtc()); }

void GpsClock::QueryTime(double* pSeconds)
{
    // A null pointer skips the clock reading too.
    if (pSeconds)
        *pSeconds = NowGps();
}

double GpsClock::GetTime() { return NowGps(); }

}  // namespace qzhost
