/*
 * Checks where TickPhase puts timer ticks within the GPS second, using a monotonic clock that
 * moves only when a test advances it. The fixture derives GPS time from that clock plus an offset,
 * so changing the offset acts as drift or a clock step. Tests that run timers install the phase
 * first, then create windows and set timers, and each window records the GPS time of its ticks.
 * The others ask LagMs or Place directly and need no message loop.
 */
#include "clock/TickPhase.h"

#include "TestFiles.h"

#include "windowing/CWnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace qzhost {
namespace {

// Keeps the GPS time of each tick.
class Ticks : public CWnd {
public:
    // Keeps a reference to the caller's variable, which must outlive this window; OnTimer reads
    // whatever time it holds at that moment.
    explicit Ticks(const double& gps) : m_gps(gps)
    {
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "ticks", 0, none, nullptr, 0);
    }
    ~Ticks() override { DestroyWindow(); }
    std::vector<double> at;

protected:
    void OnTimer(UINT) { at.push_back(m_gps); }
    DECLARE_MESSAGE_MAP()

private:
    const double& m_gps;
};

BEGIN_MESSAGE_MAP(Ticks, CWnd)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// Milliseconds after the whole second.
double AfterSecondMs(double gps) { return (gps - std::floor(gps)) * 1000.0; }

// Hand-driven monotonic and system clocks: GPS time moves with the
// monotonic clock unless the test steps it.
class TickPhaseTest : public testing::Test {
protected:
    void SetUp() override { qzwin::SetClock(&mono); }
    // The phase is a local of the test body and is already destroyed here, so the pointer to it
    // has to be cleared before anything uses timers again.
    void TearDown() override
    {
        qzwin::SetTimerPhase(nullptr);
        qzwin::SetClock(nullptr);
    }
    double Gps() { return gpsAtZero + static_cast<double>(mono.NowMs()) / 1000.0; }
    TickPhaseOptions Options()
    {
        TickPhaseOptions options;
        options.gpsNow = [this] { return Gps(); };
        options.monoNowMs = [this] { return static_cast<double>(mono.NowMs()); };
        options.log = log.Fn();
        return options;
    }
    // Runs the loop every millisecond for ms milliseconds.
    void Run(std::uint64_t ms)
    {
        // The GPS time is refreshed after each advance and before the timers run, so a tick
        // records the millisecond it fired in. Larger steps would make ticks look late and break
        // the 1 ms tolerance.
        for (std::uint64_t i = 0; i < ms; ++i) {
            mono.Advance(1);
            gps = Gps();
            qzwin::RunUntilIdle();
        }
    }

    qzwin::ManualClock mono{ 50000 };
    // A timer merely aligned to whole monotonic seconds would tick 437 ms into the GPS second, so
    // the tests cannot pass by accident.
    double gpsAtZero = 1419000000.4371;  // the two clocks 0.4371 s apart in their seconds
    double gps = 0.0;
    test::LogRecorder log;
};

TEST_F(TickPhaseTest, TicksLieJustAfterTheGpsSecondThroughDriftAndSteps)
{
    TickPhase phase(Options());
    qzwin::SetTimerPhase(&phase);
    Ticks ticks(gps);
    ticks.SetTimer(1, 1000, nullptr);
    Run(3000);
    ASSERT_EQ(ticks.at.size(), 3u);
    for (double t : ticks.at)
        EXPECT_NEAR(AfterSecondMs(t), TICK_LAG_MS, 1.0) << t;

    struct Case {
        const char* what;
        double changeS;
        bool rephased;
        const char* logged;  // empty: nothing
    };
    // The cases build on each other. The first 0.6 ms is tolerated and not taken as a new
    // baseline, so the second brings the drift to 1.2 ms and passes the limit. Drift is corrected
    // without a log entry; only steps are logged.
    const Case cases[] = {
        { "drift below the limit", 0.0006, false, "" },
        { "drift past the limit", 0.0006, true, "" },
        { "back 3 s", -3.25, true, "system clock stepped back by 3.250 s" },
        { "back 1 hour", -3600.5, true, "system clock stepped back by 3600.500 s" },
        { "forward 1 hour", 3600.125, true, "system clock stepped forward by 3600.125 s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.entries.clear();
        gpsAtZero += c.changeS;
        EXPECT_EQ(phase.Check(), c.rephased);
        // Check only reports that the phase has moved; the timers already set keep their old due
        // times until this call.
        if (c.rephased)
            qzwin::RephaseTimers();
        if (*c.logged) {
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].first, LOG_WARNING);
            // rfind from position 0 finds a match only at the start, so the log text may go on
            // after the expected words.
            EXPECT_EQ(log.entries[0].second.rfind(c.logged, 0), 0u) << log.entries[0].second;
        } else {
            EXPECT_TRUE(log.entries.empty());
        }
        EXPECT_FALSE(phase.Check());  // logged once
        ticks.at.clear();
        Run(3000);
        ASSERT_GE(ticks.at.size(), 2u);
        for (double t : ticks.at)
            EXPECT_NEAR(AfterSecondMs(t), TICK_LAG_MS, 1.0) << t;
    }
    ticks.KillTimer(1);
}

TEST_F(TickPhaseTest, TimersPlacedAwayTickHalfASecondAfterTheStations)
{
    TickPhase phase(Options());
    qzwin::SetTimerPhase(&phase);
    Ticks station(gps);
    Ticks host(gps);
    // Both windows use timer id 2, so the placement has to go by window and id together; going by
    // id alone would move the station's timer as well.
    phase.PlaceAway(host.m_hWnd, 2);
    station.SetTimer(2, 1000, nullptr);
    host.SetTimer(2, 1000, nullptr);
    // From 50000 ms the GPS seconds fall at 50562.9, 51562.9 and 52562.9. The next, at 53562.9,
    // lies past the end at 53500, hence three station ticks.
    Run(3500);
    ASSERT_EQ(station.at.size(), 3u);
    ASSERT_EQ(host.at.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(AfterSecondMs(station.at[i]), TICK_LAG_MS, 1.0);
        EXPECT_NEAR(AfterSecondMs(host.at[i]), AWAY_LAG_MS, 1.0);
    }
    station.KillTimer(2);
    host.KillTimer(2);
}

TEST_F(TickPhaseTest, SpreadGrowsWithTheStationsUpToItsLimit)
{
    TickPhase phase(Options());
    struct Case {
        std::size_t stations;
        int lowest, highest;
    };
    // The limits fit one millisecond of spread per 500 stations, up to 18: 1000 stations use lags
    // 2 and 3, while 10000 would need 20 and stop at 2 to 19.
    for (const Case c : { Case{ 1, 2, 2 }, Case{ 500, 2, 2 }, Case{ 1000, 2, 3 }, Case{ 10000, 2, 19 },
                          Case{ 100000, 2, 19 } }) {
        phase.SpreadFor(c.stations);
        std::set<int> lags;
        // The handles are plain numbers with no window behind them. There are enough of them to
        // hit each lag, so the size check below also proves that the range has no gaps.
        for (std::uintptr_t h = 0x10000; h < 0x10000 + 2000; ++h)
            for (UINT_PTR id : { 1, 1234 })
                lags.insert(phase.LagMs(reinterpret_cast<HWND>(h), id));
        EXPECT_EQ(*lags.begin(), c.lowest) << c.stations;
        EXPECT_EQ(*lags.rbegin(), c.highest) << c.stations;
        EXPECT_EQ(lags.size(), static_cast<size_t>(c.highest - c.lowest + 1)) << c.stations;
    }
}

TEST_F(TickPhaseTest, LeadingTimersTickBeforeEveryOtherOnceTheTicksSpread)
{
    TickPhase phase(Options());
    constexpr UINT_PTR LEAD = 1;
    phase.LeadFor(LEAD);
    struct Case {
        std::size_t stations;
        int leadLowest, leadHighest, otherLowest, otherHighest;
    };
    // One ms for all: a station's timers keep the order they were armed in.
    for (const Case c : { Case{ 1, 2, 2, 2, 2 }, Case{ 500, 2, 2, 2, 2 }, Case{ 1000, 2, 2, 3, 3 },
                          Case{ 1500, 2, 2, 3, 4 }, Case{ 10000, 2, 7, 8, 19 } }) {
        phase.SpreadFor(c.stations);
        std::set<int> lead, other;
        for (std::uintptr_t h = 0x10000; h < 0x10000 + 2000; ++h) {
            lead.insert(phase.LagMs(reinterpret_cast<HWND>(h), LEAD));
            for (UINT_PTR id : { 2, 1234 })
                other.insert(phase.LagMs(reinterpret_cast<HWND>(h), id));
        }
        EXPECT_EQ(*lead.begin(), c.leadLowest) << c.stations;
        EXPECT_EQ(*lead.rbegin(), c.leadHighest) << c.stations;
        EXPECT_EQ(*other.begin(), c.otherLowest) << c.stations;
        EXPECT_EQ(*other.rbegin(), c.otherHighest) << c.stations;
        EXPECT_EQ(lead.size(), static_cast<size_t>(c.leadHighest - c.leadLowest + 1)) << c.stations;
        EXPECT_EQ(other.size(), static_cast<size_t>(c.otherHighest - c.otherLowest + 1)) << c.stations;
    }
}

TEST_F(TickPhaseTest, OtherPeriodsKeepTheirDueTime)
{
    TickPhase phase(Options());
    // Neither 20 ms nor 1500 ms is a whole number of seconds, so such a timer could not stay on
    // one point of the second, and its due time comes back unchanged.
    EXPECT_EQ(phase.Place(50020, 50000, 20, nullptr, 1), 50020u);
    EXPECT_EQ(phase.Place(51500, 50000, 1500, nullptr, 1), 51500u);
    // A whole-second period goes to its phase point, never at or before now.
    const std::uint64_t placed = phase.Place(50001, 50000, 30000, nullptr, 1);
    // The GPS seconds around 50001 fall at 49562.9 and 50562.9. The nearer one has already passed,
    // so the timer must go to the later one.
    EXPECT_GT(placed, 50000u);
    EXPECT_NEAR(AfterSecondMs(gpsAtZero + static_cast<double>(placed) / 1000.0), TICK_LAG_MS, 1.0);
}

}  // namespace
}  // namespace qzhost
