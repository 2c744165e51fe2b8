// The host's GPS clock: the current time on the GPS scale, from a UTC source
// and the leap-second table, offered to the module as QZClock and
// ATimeServer.
#pragma once

#include "clock/HostLog.h"
#include "clock/LeapTable.h"

#include "host_sdk/ATimeServer.h"
#include "host_sdk/QZInstrument.h"

#include <atomic>
#include <functional>
#include <string>

namespace qzhost {

// Returns the current UTC as Unix seconds.
using UtcSource = std::function<double()>;

// The system's real-time clock (CLOCK_REALTIME).
double SystemUtcNow();

constexpr const char* DEFAULT_LEAP_SECONDS_PATH = "/usr/share/zoneinfo/leap-seconds.list";

// What GetTimeScale() answers: this clock counts GPS time.
constexpr int TIME_SCALE_GPS = 1;

struct GpsClockOptions {
    std::string leapSecondsPath = DEFAULT_LEAP_SECONDS_PATH;
    UtcSource utcNow;      // empty: SystemUtcNow
    LogFn log;             // empty: standard error
    double resolution = 1e-9;
};

// Reads the leap-second table once, when constructed. An unreadable table
// is reported at once and the built-in one used; an expired table is
// reported the first time the clock reads a UTC past its expiry, and its
// last offset goes on being used. Safe to call from several threads.
//
// The host owns the clock: Release() does nothing, GetInterface() offers no
// further interfaces.
class GpsClock final : public QZClock, public ATimeServer {
public:
    explicit GpsClock(GpsClockOptions options = {});
    GpsClock(const GpsClock&) = delete;
    GpsClock& operator=(const GpsClock&) = delete;
    ~GpsClock() = default;

    double NowUtc() const;
    double NowGps();

    double UtcToGps(double unixSeconds) const { return m_table.UtcToGps(unixSeconds); }
    double GpsToUtc(double gpsSeconds) const { return m_table.GpsToUtc(gpsSeconds); }
    const LeapTable& Table() const { return m_table; }
    // False when the file could not be read and the built-in table serves.
    bool TableFromFile() const { return m_fromFile; }

    // QZUnknown
    QZUnknown* GetInterface(int id) override;
    int Release() override;

    // QZTimeQuery
    int GetTimeScale() override;
    double GetResolution() override;
    bool IsSynchronized() override;  // the table was read and has not expired
    int GetWeek() override;
    double GetSecondsOfWeek() override;
    double GetUtcOffset() override;  // GPS - UTC now, seconds
    void QueryTime(double* pSeconds) override;

    // ATimeServer
    double GetTime() override;

private:
    // Reads UTC and reports an expired table the first time it shows.
    double CheckedUtc();

    UtcSource m_utcNow;
    LogFn m_log;
    double m_resolution;
    LeapTable m_table;
    bool m_fromFile = false;
    std::string m_path;
    std::atomic<bool> m_expiryReported{false};
};

}  // namespace qzhost
