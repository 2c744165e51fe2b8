/*
 * Pins down the arithmetic between civil dates, GPS weeks and GPS seconds, and the leap second
 * table that converts between UTC and GPS. Times are doubles in seconds, counted from 1970 for UTC
 * and from 1980-01-06 for GPS. The conversion tests take the built-in table or a small parsed one
 * and look hardest at the seconds around a leap. The Parse and Load tests check which texts are
 * accepted and that a refusal leaves a reason in the error string.
 */
#include "clock/GpsCalendar.h"
#include "clock/LeapTable.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qzhost {
namespace {

constexpr double GPS_EPOCH = 315964800.0;
// 2017-01-01 00:00:00 UTC, just after the last leap second so far.
constexpr double UNIX_2017 = 1483228800.0;
// The first GPS second with the new offset: 1483228800 - 315964800 + 18 = 1167264018.
constexpr double GPS_2017 = UNIX_2017 - GPS_EPOCH + 18;

// Takes the civil date as already being on the GPS scale, so no leap offset is added. 1999-08-22
// gives 7168 * 86400 = 619315200, which is exactly 1024 weeks of 604800 seconds.
double GpsAtCivil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return static_cast<double>(FromCivil(y, mo, d, h, mi, s) - UNIX_TIME_OF_GPS_EPOCH);
}

// Week starts worked out by hand from the epoch, a Sunday: week 1024 is
// 7168 days on, 1999-08-22; week 1400 is 9800 days on, 2006-11-05.
struct WeekVector {
    int year, month, day, hour;
    int week;
    double secondsOfWeek;
};

class GpsWeek : public testing::TestWithParam<WeekVector> {};

TEST_P(GpsWeek, CivilGpsDateGivesWeekAndSecondsOfWeek)
{
    const WeekVector& v = GetParam();
    GpsWeekTime wt = ToWeekTime(GpsAtCivil(v.year, v.month, v.day, v.hour));
    EXPECT_EQ(wt.week, v.week);
    EXPECT_DOUBLE_EQ(wt.secondsOfWeek, v.secondsOfWeek);
    EXPECT_DOUBLE_EQ(FromWeekTime(wt.week, wt.secondsOfWeek), GpsAtCivil(v.year, v.month, v.day, v.hour));
}

INSTANTIATE_TEST_SUITE_P(Vectors, GpsWeek,
                         testing::Values(WeekVector{1980, 1, 6, 0, 0, 0.0},          // the epoch
                                         WeekVector{1999, 8, 21, 23, 1023, 604800.0 - 3600},
                                         WeekVector{1999, 8, 22, 0, 1024, 0.0},      // first rollover
                                         WeekVector{2006, 11, 5, 0, 1400, 0.0},
                                         WeekVector{2006, 11, 6, 0, 1400, 86400.0},  // a Monday
                                         WeekVector{2019, 4, 7, 0, 2048, 0.0}));     // second rollover

TEST(GpsWeekTime, NegativeTimeFallsInWeekBeforeEpoch)
{
    // The week has to be rounded down, not towards zero: -1 becomes week -1 plus 604799 seconds,
    // so the seconds of week stay non-negative.
    GpsWeekTime wt = ToWeekTime(-1.0);
    EXPECT_EQ(wt.week, -1);
    EXPECT_DOUBLE_EQ(wt.secondsOfWeek, 604799.0);
}

struct OffsetVector {
    int year, month, day, hour, minute, second;
    int gpsMinusUtc;
};

class UtcOffset : public testing::TestWithParam<OffsetVector> {};

TEST_P(UtcOffset, BuiltInTableGivesOffsetAndConversion)
{
    const OffsetVector& v = GetParam();
    LeapTable table = LeapTable::BuiltIn();
    double unixTime = static_cast<double>(FromCivil(v.year, v.month, v.day, v.hour, v.minute, v.second));
    EXPECT_EQ(table.GpsMinusUtc(unixTime), v.gpsMinusUtc);
    EXPECT_DOUBLE_EQ(table.UtcToGps(unixTime), unixTime - GPS_EPOCH + v.gpsMinusUtc);
    // The way back has to pick the offset from a GPS time, where the leap falls at a different
    // number than in UTC.
    EXPECT_DOUBLE_EQ(table.GpsToUtc(unixTime - GPS_EPOCH + v.gpsMinusUtc), unixTime);
}

// Apart from the first and last rows, these are pairs one second apart across a leap, so a table
// entry applied a second early or late fails.
INSTANTIATE_TEST_SUITE_P(Edges, UtcOffset,
                         testing::Values(OffsetVector{1980, 1, 6, 0, 0, 0, 0},
                                         OffsetVector{1981, 6, 30, 23, 59, 59, 0},
                                         OffsetVector{1981, 7, 1, 0, 0, 0, 1},
                                         OffsetVector{2015, 6, 30, 23, 59, 59, 16},
                                         OffsetVector{2015, 7, 1, 0, 0, 0, 17},
                                         OffsetVector{2016, 12, 31, 23, 59, 59, 17},
                                         OffsetVector{2017, 1, 1, 0, 0, 0, 18},
                                         OffsetVector{2026, 12, 22, 17, 4, 34, 18}));

TEST(UtcToGps, SecondRolloverIsSixSecondsOfUtcEarlier)
{
    LeapTable table = LeapTable::BuiltIn();
    // 2019-04-07 00:00:00 GPS is 2019-04-06 23:59:42 UTC.
    EXPECT_DOUBLE_EQ(table.GpsToUtc(2048 * 604800.0), static_cast<double>(FromCivil(2019, 4, 6, 23, 59, 42)));
}

TEST(LeapSecond, InsertedSecondMapsOntoFollowingMidnight)
{
    LeapTable table = LeapTable::BuiltIn();
    // The old offset of 17 still holds here: 18 - 2.5 - 17 = -1.5 relative to midnight.
    EXPECT_DOUBLE_EQ(table.GpsToUtc(GPS_2017 - 2.5), UNIX_2017 - 1.5);  // 23:59:58.5
    EXPECT_DOUBLE_EQ(table.GpsToUtc(GPS_2017 - 1.0), UNIX_2017);        // 23:59:60
    // The old offset alone would give midnight plus 0.75 and UTC would then step back at GPS_2017,
    // so the result is held at midnight for the whole inserted second.
    EXPECT_DOUBLE_EQ(table.GpsToUtc(GPS_2017 - 0.25), UNIX_2017);       // 23:59:60.75
    EXPECT_DOUBLE_EQ(table.GpsToUtc(GPS_2017), UNIX_2017);
    EXPECT_DOUBLE_EQ(table.GpsToUtc(GPS_2017 + 0.5), UNIX_2017 + 0.5);
    // Just before midnight UTC the GPS time still has the old offset.
    EXPECT_DOUBLE_EQ(table.UtcToGps(UNIX_2017 - 0.25), GPS_2017 - 1.25);
}

TEST(LeapSecond, BothDirectionsAreMonotonicAcrossTheLeap)
{
    LeapTable table = LeapTable::BuiltIn();
    double lastUtc = -1e300, lastGps = -1e300;
    // Runs from 3 seconds before the leap to 3 seconds after it in quarters, which a double holds
    // exactly.
    for (double step = -12; step <= 12; ++step) {
        double gps = GPS_2017 + step * 0.25;
        double utc = UNIX_2017 + step * 0.25;
        // UTC may repeat, since it stands still during the inserted second. GPS must strictly
        // grow, since it skips ahead by that second at midnight.
        EXPECT_GE(table.GpsToUtc(gps), lastUtc) << step;
        EXPECT_GT(table.UtcToGps(utc), lastGps) << step;
        lastUtc = table.GpsToUtc(gps);
        lastGps = table.UtcToGps(utc);
    }
}

TEST(LeapSecond, UtcRoundTripsThroughGpsExactly)
{
    LeapTable table = LeapTable::BuiltIn();
    // Holds at inserted leaps because two different UTC times never share a GPS time. The opposite
    // trip, from GPS to UTC and back, would lose the inserted second.
    for (double utc : {315964800.0, 362793599.5, 362793600.0, 1435708799.75, 1435708800.0, UNIX_2017 - 0.001,
                       UNIX_2017, 1798045474.125}) {
        EXPECT_DOUBLE_EQ(table.GpsToUtc(table.UtcToGps(utc)), utc) << std::fixed << utc;
    }
}

TEST(LeapSecond, RemovedSecondHoldsGpsStill)
{
    std::string error;
    // A made-up negative leap at Unix 1000000000: TAI-UTC 40 -> 39.
    auto table = LeapTable::Parse("3208988800 40\n3208988800 40\n", error);
    // Two entries at the same instant are refused, so entry times must strictly increase.
    ASSERT_FALSE(table);
    // File times count from 1900, which is 2208988800 seconds before 1970, so these entries fall
    // at Unix 0 and 1000000000. GPS-UTC goes from 40 - 19 = 21 to 39 - 19 = 20.
    table = LeapTable::Parse("2208988800 40\n3208988800 39\n", error);
    ASSERT_TRUE(table) << error;
    double gpsAtLeap = 1e9 - GPS_EPOCH + 20;
    EXPECT_DOUBLE_EQ(table->UtcToGps(1e9 - 1.5), gpsAtLeap - 0.5);
    // The old offset of 21 would give gpsAtLeap + 0.5, and GPS would fall back at the leap; the
    // result is capped at gpsAtLeap instead.
    EXPECT_DOUBLE_EQ(table->UtcToGps(1e9 - 0.5), gpsAtLeap);  // the removed 23:59:59
    EXPECT_DOUBLE_EQ(table->UtcToGps(1e9), gpsAtLeap);
    // Going this way UTC jumps: half a GPS second before the leap is still 1.5 UTC seconds before
    // it, as the removed second has no GPS time of its own.
    EXPECT_DOUBLE_EQ(table->GpsToUtc(gpsAtLeap - 0.5), 1e9 - 1.5);
    EXPECT_DOUBLE_EQ(table->GpsToUtc(gpsAtLeap), 1e9);
}

constexpr const char* SAMPLE_LIST =
    "#\tA shortened table in the layout tzdata ships\n"
    "#$\t3676924800\n"
    "#@\t3707596800\n"
    "2272060800\t10\t# 1 Jan 1972\n"
    "\n"
    "3550089600\t35\t# 1 Jul 2012\n"
    "3644697600\t36\t# 1 Jul 2015\n"
    "3692217600\t37\t# 1 Jan 2017\n"
    "#h\t16edd0f0 3666784f 37db6bdd e74ced87 59af48f1\n";

TEST(LeapTableParse, ReadsEntriesAndExpiry)
{
    std::string error;
    auto table = LeapTable::Parse(SAMPLE_LIST, error);
    ASSERT_TRUE(table) << error;
    // The blank line and the comment lines add no entries, and text after a # on an entry line is
    // ignored.
    ASSERT_EQ(table->Entries().size(), 4u);
    EXPECT_EQ(table->Entries()[0].unixSeconds, FromCivil(1972, 1, 1));
    EXPECT_EQ(table->Entries()[3].unixSeconds, FromCivil(2017, 1, 1));
    EXPECT_EQ(table->LastGpsMinusUtc(), 18);
    ASSERT_TRUE(table->Expiry());
    // 3707596800 - 2208988800 = 1498608000, the Unix time of that midnight. The table is valid up
    // to the second before and expired from the instant itself.
    EXPECT_EQ(*table->Expiry(), FromCivil(2017, 6, 28));
    EXPECT_FALSE(table->ExpiredAt(static_cast<double>(FromCivil(2017, 6, 27, 23, 59, 59))));
    EXPECT_TRUE(table->ExpiredAt(static_cast<double>(FromCivil(2017, 6, 28))));
}

class LeapTableRejects : public testing::TestWithParam<const char*> {};

TEST_P(LeapTableRejects, MalformedText)
{
    std::string error;
    EXPECT_FALSE(LeapTable::Parse(GetParam(), error));
    EXPECT_FALSE(error.empty());
}

// A table needs at least one entry, so a file holding only comments and an expiry is refused as
// well. A bad expiry spoils a table whose entries are good.
INSTANTIATE_TEST_SUITE_P(Cases, LeapTableRejects,
                         testing::Values("",                                   // no entries
                                         "# only comments\n#@\t3707596800\n",  // no entries
                                         "2272060800\n",                       // no offset
                                         "2272060800 ten\n",                   // not a number
                                         "2272060800 10 11\n",                 // extra field
                                         "3550089600 35\n2272060800 10\n",     // out of order
                                         "#@ soon\n2272060800 10\n"));         // bad expiry

TEST(LeapTableLoad, MissingFileSaysWhy)
{
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(LeapTable::Load(dir / "absent.list", error));
    EXPECT_NE(error.find("absent.list"), std::string::npos);
}

// Read in pieces: a table longer than one piece is read whole, and one
// past the limit is refused however it falls on the pieces.
TEST(LeapTableLoad, ReadsWholeTablesUpToTheLimit)
{
    test::TempDir dir;
    const std::string entries = "2272060800 10\n3550089600 35\n";
    // Puts 40003 bytes ahead of the entries, so a reader that stopped after a short first piece
    // would find no entries and fail.
    const std::string padding = "# " + std::string(40000, '-') + "\n";
    test::WriteFile(dir / "long.list", padding + entries);
    std::string error;
    const auto table = LeapTable::Load(dir / "long.list", error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->Entries().size(), 2u);
    EXPECT_EQ(table->Entries().back().taiMinusUtc, 35);

    // The limit is 1048576 bytes, and a file of exactly that size is still accepted.
    const size_t limit = 1 << 20;
    for (const size_t size : { limit, limit + 1 }) {
        std::string text = entries;
        // The 2 stands for the # and the line feed. With 28 bytes of entries, 28 + 1 + (size - 30)
        // + 1 comes to size.
        text += "#" + std::string(size - text.size() - 2, ' ') + "\n";
        ASSERT_EQ(text.size(), size);
        test::WriteFile(dir / "big.list", text);
        const bool tooLarge = size > limit;
        EXPECT_EQ(LeapTable::Load(dir / "big.list", error).has_value(), !tooLarge) << size << ": " << error;
        EXPECT_EQ(error.find("too large") != std::string::npos, tooLarge) << error;
        // Keeps a message left by one size from being judged with the next.
        error.clear();
    }
}

TEST(LeapTableLoad, BuiltInAgreesWithInstalledTzdata)
{
    std::string error;
    auto installed = LeapTable::Load("/usr/share/zoneinfo/leap-seconds.list", error);
    // The system file is optional, so a machine where it is absent or cannot be loaded skips the
    // comparison.
    if (!installed)
        GTEST_SKIP() << error;
    LeapTable table = LeapTable::BuiltIn();
    const auto& builtIn = table.Entries();
    // The installed table may have gained later entries, so only its leading part is compared. The
    // assertion also keeps the indexing below within bounds.
    ASSERT_GE(installed->Entries().size(), builtIn.size());
    for (size_t i = 0; i < builtIn.size(); ++i) {
        EXPECT_EQ(installed->Entries()[i].unixSeconds, builtIn[i].unixSeconds) << i;
        EXPECT_EQ(installed->Entries()[i].taiMinusUtc, builtIn[i].taiMinusUtc) << i;
    }
}

}  // namespace
}  // namespace qzhost
