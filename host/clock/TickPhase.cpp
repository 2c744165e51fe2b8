/*
 * Computes when a whole-second timer fires, so that its ticks fall a fixed lag after a GPS second.
 * The constructor measures the offset between GPS and monotonic time; Place combines it with the
 * timer's lag, and Check measures again and replaces it once it has moved far enough. Check moves
 * no timer itself: its caller has them placed again when it returns true. The spread and the lead
 * and away lists feed the lag, so a change to them shows only in later placements.
 */
#include "clock/TickPhase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qzhost {

namespace {

constexpr double MS_PER_SECOND = 1000.0;

// Ticks of many timers scatter evenly over the spread, whatever their handles.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string StepText(double seconds)
{
    char text[96];
    std::snprintf(text, sizeof text, "system clock stepped %s by %.3f s", seconds < 0 ? "back" : "forward",
                  std::fabs(seconds));
    return text;
}

}  // namespace

double SteadyNowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TickPhase::TickPhase(TickPhaseOptions options)
    : m_gpsNow(std::move(options.gpsNow)),
      m_monoNowMs(options.monoNowMs ? std::move(options.monoNowMs) : std::function<double()>(SteadyNowMs)),
      m_log(OrStderr(std::move(options.log))),
      m_offsetMs(ReadOffsetMs())
{
}

double TickPhase::ReadOffsetMs() const
{
    // The GPS time is read between two readings of the monotonic clock.
    const double before = m_monoNowMs();
    const double gps = m_gpsNow();
    const double after = m_monoNowMs();
    // The midpoint halves the possible error: with readings of 100.0 and 100.4 it is at most 0.2
    // ms from the moment of the GPS reading.
    return gps * MS_PER_SECOND - (before + after) / 2.0;
}

void TickPhase::PlaceAway(HWND hWnd, UINT_PTR id) { m_away.emplace_back(hWnd, id); }

int TickPhase::LagMs(HWND hWnd, UINT_PTR id) const
{
    for (const auto& [away, awayId] : m_away)
        if (away == hWnd && awayId == id)
            return AWAY_LAG_MS;
    const std::uint64_t key = Mix(reinterpret_cast<std::uintptr_t>(hWnd) * 31 + id);
    const auto within = [key](int ms) { return static_cast<int>(key % static_cast<std::uint64_t>(ms)); };
    if (m_spreadMs < 2 || m_leadIds.empty())
        return TICK_LAG_MS + within(m_spreadMs);
    // With a spread of 18 the lead is 6: leading timers get lags of 2 to 7 ms, the others 8 to 19.
    const int lead = std::max(1, m_spreadMs / LEAD_SHARE_DIVISOR);
    if (std::find(m_leadIds.begin(), m_leadIds.end(), id) != m_leadIds.end())
        return TICK_LAG_MS + within(lead);
    return TICK_LAG_MS + lead + within(m_spreadMs - lead);
}

void TickPhase::SpreadFor(std::size_t stations)
{
    const std::size_t ms = (stations + STATIONS_PER_SPREAD_MS - 1) / STATIONS_PER_SPREAD_MS;
    m_spreadMs = static_cast<int>(std::clamp<std::size_t>(ms, 1, TICK_SPREAD_MAX_MS));
}

std::uint64_t TickPhase::Place(std::uint64_t dueMs, std::uint64_t nowMs, UINT periodMs, HWND hWnd, UINT_PTR id)
{
    if (periodMs == 0 || periodMs % 1000 != 0)
        return dueMs;
    const double lag = LagMs(hWnd, id);
    // The phase point nearest to the due time, on the monotonic clock; the
    // tick fires at the first whole ms not before it.
    const double second = std::round((static_cast<double>(dueMs) + m_offsetMs - lag) / MS_PER_SECOND);
    // With offset 300.25, lag 2 and due time 10000, second is 10 and the tick goes to
    // ceil(9701.75) = 9702; if now is 9800, the loop below moves it to 10702.
    const double at = std::ceil(second * MS_PER_SECOND + lag - m_offsetMs);
    if (!(at > 0.0))
        return dueMs;
    std::uint64_t placed = static_cast<std::uint64_t>(at);
    while (placed <= nowMs)
        placed += 1000;
    return placed;
}

bool TickPhase::Check()
{
    const double offset = ReadOffsetMs();
    const double change = offset - m_offsetMs;
    // A smaller change is not stored, so slow drift adds up against the old offset until it
    // counts. A NaN reading also ends here.
    if (!(std::fabs(change) >= REPHASE_MS))
        return false;
    m_offsetMs = offset;
    if (std::fabs(change) >= CLOCK_STEP_S * MS_PER_SECOND)
        m_log(LOG_WARNING, StepText(change / MS_PER_SECOND) + "; ticks placed on the GPS second again");
    return true;
}

}  // namespace qzhost
