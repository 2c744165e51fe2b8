// Places the host's whole-second window timers a few milliseconds after a
// whole GPS second, so that a station's poll leaves on the second its
// sample is stamped with.
//
// Timers run on the monotonic clock; their phase is taken from GPS time and
// taken again when the two move apart: by drift (more than REPHASE_MS) or by
// a step of the system clock, which is logged with its size.
#pragma once

#include "clock/HostLog.h"

#include "windowing/MessageLoop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qzhost {

// A tick lies this long after the second: the offset is read to a fraction
// of a millisecond, and a tick due on the second itself could fire a hair
// before it.
constexpr int TICK_LAG_MS = 2;
// With many stations the ticks are spread over one more millisecond per
// this many stations, up to TICK_SPREAD_MAX_MS in all: at most
// TICK_LAG_MS + TICK_SPREAD_MAX_MS - 1 (19 ms) after the second.
constexpr std::size_t STATIONS_PER_SPREAD_MS = 500;
constexpr int TICK_SPREAD_MAX_MS = 18;
// The part of a spread of two or more ms that leading timers take, at
// least one ms: a barometer for every second station then ticks as densely
// as the probes.
constexpr int LEAD_SHARE_DIVISOR = 3;
// Drift that places the ticks again; a change of at least CLOCK_STEP_S is a
// step of the clock and is logged.
constexpr double REPHASE_MS = 1.0;
constexpr double CLOCK_STEP_S = 1.0;
// The host's own work (giving memory back, retrying a failed station)
// ticks this long after the second, away from the stations' polls and
// their answers.
constexpr int AWAY_LAG_MS = 500;
// How often the host compares the two clocks.
constexpr unsigned int CLOCK_CHECK_MS = 1000;

struct TickPhaseOptions {
    std::function<double()> gpsNow;     // GPS seconds
    std::function<double()> monoNowMs;  // the timers' clock in ms; empty: the steady clock
    LogFn log;                          // empty: standard error
};

// Lives on the thread whose timers it places (Place, Check and SpreadFor
// are called there alone).
class TickPhase final : public qzwin::TimerPhase {
public:
    explicit TickPhase(TickPhaseOptions options);

    // Whole-second periods only; other timers keep their own phase.
    std::uint64_t Place(std::uint64_t dueMs, std::uint64_t nowMs, UINT periodMs, HWND hWnd, UINT_PTR id) override;

    // Reads both clocks again. True when the ticks must be placed again
    // (qzwin::RephaseTimers); a step is logged.
    bool Check();

    // This timer's ticks lie AWAY_LAG_MS after the second; call before it is set.
    void PlaceAway(HWND hWnd, UINT_PTR id);

    // Timers of this id tick in the first third of the spread and every
    // other whole-second timer after them: a station's barometer is then
    // polled before its probe, and its answer is in before the sample is made.
    void LeadFor(UINT_PTR id) { m_leadIds.push_back(id); }

    // Spreads the ticks for this many stations.
    void SpreadFor(std::size_t stations);

    // The lag after the second of this timer's ticks, in ms.
    int LagMs(HWND hWnd, UINT_PTR id) const;
    // GPS minus monotonic time, in ms, as last read.
    double OffsetMs() const { return m_offsetMs; }

private:
    double ReadOffsetMs() const;

    std::function<double()> m_gpsNow;
    std::function<double()> m_monoNowMs;
    LogFn m_log;
    double m_offsetMs;
    int m_spreadMs = 1;
    std::vector<std::pair<HWND, UINT_PTR>> m_away;  // a few host timers
    std::vector<UINT_PTR> m_leadIds;
};

// The steady clock in milliseconds, with its fraction: the clock that the
// windowing library's timers run on by default.
double SteadyNowMs();

}  // namespace qzhost
