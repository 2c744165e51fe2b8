/*
 * Checks a GPS clock driven by a settable UTC time, both with a leap second table read from a file
 * and with its fallback. The fixture gives the clock a path in a temporary directory, a function
 * that returns the test's own utc value and a log recorder. A test writes the table, if it wants
 * one, before it builds the clock, then moves utc and compares the answers and the recorded
 * warnings.
 */
#include "clock/GpsCalendar.h"
#include "clock/GpsClock.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace qzhost {
namespace {

// A table that expires at 2017-06-28 00:00:00 UTC.
constexpr const char* EXPIRING_LIST =
    "#@\t3707596800\n"
    "2272060800\t10\n"
    "3644697600\t36\n"
    "3692217600\t37\n";

class GpsClockTest : public testing::Test {
protected:
    GpsClockOptions Options(const std::string& path)
    {
        GpsClockOptions options;
        options.leapSecondsPath = path;
        // Reads the fixture's utc at call time, so a test can move time after the clock is built.
        options.utcNow = [this] { return utc; };
        options.log = log.Fn();
        return options;
    }

    test::TempDir dir;
    test::LogRecorder log;
    double utc = static_cast<double>(FromCivil(2017, 3, 1));
};

TEST_F(GpsClockTest, AnswersTheInjectedUtcOnTheGpsScale)
{
    test::WriteFile(dir / "leap.list", EXPIRING_LIST);
    GpsClock clock(Options(dir / "leap.list"));
    utc = static_cast<double>(FromCivil(2017, 3, 1, 12, 0, 0)) + 0.5;
    // 315964800 is the Unix time of 1980-01-06, and 18 is the table's last TAI-UTC of 37 less the
    // constant 19 between TAI and GPS.
    double expected = utc - 315964800.0 + 18;

    double queried = 0;
    QZClock& asClock = clock;
    asClock.QueryTime(&queried);
    EXPECT_DOUBLE_EQ(queried, expected);
    EXPECT_DOUBLE_EQ(static_cast<ATimeServer&>(clock).GetTime(), expected);
    EXPECT_EQ(clock.GetWeek(), ToWeekTime(expected).week);
    EXPECT_DOUBLE_EQ(clock.GetSecondsOfWeek(), ToWeekTime(expected).secondsOfWeek);
    EXPECT_DOUBLE_EQ(clock.GetUtcOffset(), 18.0);
    EXPECT_EQ(clock.GetTimeScale(), TIME_SCALE_GPS);
    EXPECT_TRUE(clock.IsSynchronized());
    EXPECT_EQ(clock.GetInterface(INTERMAN_ID), nullptr);
    EXPECT_EQ(clock.Release(), 0);
    asClock.QueryTime(nullptr);  // must not write anywhere
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(GpsClockTest, ExpiredTableWarnsOnceAndKeepsItsLastOffset)
{
    test::WriteFile(dir / "leap.list", EXPIRING_LIST);
    GpsClock clock(Options(dir / "leap.list"));
    EXPECT_DOUBLE_EQ(clock.NowGps(), utc - 315964800.0 + 18);
    EXPECT_TRUE(log.entries.empty());

    // The expiry instant itself already counts as expired, yet the offset stays at 18.
    utc = static_cast<double>(FromCivil(2017, 6, 28));
    EXPECT_DOUBLE_EQ(clock.NowGps(), utc - 315964800.0 + 18);
    EXPECT_FALSE(clock.IsSynchronized());
    // Further reads, a day later and through other methods, must not add a second warning.
    utc += 86400;
    clock.GetWeek();
    clock.GetUtcOffset();

    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, LOG_WARNING);
    EXPECT_NE(log.entries[0].second.find("expired on 2017-06-28"), std::string::npos) << log.entries[0].second;
}

// GpsClockTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class GpsClockFallback : public GpsClockTest, public testing::WithParamInterface<const char*> {};

TEST_P(GpsClockFallback, UnreadableTableWarnsOnceAndUsesBuiltIn)
{
    std::string path = dir / "leap.list";
    if (*GetParam())
        test::WriteFile(path, GetParam());
    GpsClock clock(Options(path));
    EXPECT_FALSE(clock.TableFromFile());
    utc = static_cast<double>(FromCivil(2030, 1, 1));
    EXPECT_DOUBLE_EQ(clock.NowGps(), utc - 315964800.0 + 18);
    EXPECT_FALSE(clock.IsSynchronized());
    clock.NowGps();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].first, LOG_WARNING);
    EXPECT_NE(log.entries[0].second.find("built-in"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, GpsClockFallback,
                         testing::Values("",                         // no file at all
                                         "not a leap second table\n",
                                         "#@\t3707596800\n"));       // no entries

}  // namespace
}  // namespace qzhost
