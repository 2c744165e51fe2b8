// A program of a user of the records: it includes the two record headers
// and links the module's shared library and nothing else of the project.
#include <gtest/gtest.h>

#include "records/Gps_Time.h"
#include "records/WeatherData.h"

namespace {

struct TimeCase {
    double seconds;
    unsigned short week;
    double secondsOfWeek;
};

class ConsumerGpsTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ConsumerGpsTime, SplitsSecondsIntoWeekAndSeconds)
{
    const TimeCase& c = GetParam();
    const Gps_Time t(c.seconds);
    EXPECT_EQ(t.m_nWeek, c.week);
    EXPECT_EQ(t.m_dSeconds, c.secondsOfWeek);
}

// 1e9 is 1653 weeks of 604800 s and 265600 s more. The week is kept modulo 65536: -604805 is week
// -1, hence 65535, with -5 s left, and 39636172807 is 65536 weeks and 7 s, hence week 0.
INSTANTIATE_TEST_SUITE_P(Examples, ConsumerGpsTime,
                         ::testing::Values(TimeCase{ 1e9, 1653, 265600.0 }, TimeCase{ 907200.0, 1, 302400.0 },
                                           TimeCase{ -5.0, 0, -5.0 }, TimeCase{ -604805.0, 65535, -5.0 },
                                           TimeCase{ 39636172807.0, 0, 7.0 }));

TEST(Consumer, GpsTimeArithmeticAndComparisons)
{
    // 1234 * 604800 + 700000 = 747023200; Norm then moves one whole week over and leaves 95200 s.
    Gps_Time u(1234, 700000.0);
    EXPECT_EQ(u.secondsSinceGPS(), 747023200.0);
    u.Norm();
    EXPECT_EQ(u.m_nWeek, 1235);
    EXPECT_EQ(u.m_dSeconds, 95200.0);

    const Gps_Time sameA(1, 0), sameB(0, 604800);
    EXPECT_EQ(sameA == sameB, 1);
    EXPECT_EQ(sameA - sameB, 0.0);
    // The weeks are subtracted without wrapping at 16 bits: -65535 * 604800.
    EXPECT_EQ(Gps_Time(0, 0) - Gps_Time(65535, 0), -39635568000.0);
    const Gps_Time later = Gps_Time(2, 5.0) + 604800.0;
    EXPECT_EQ(later.m_nWeek, 3);
    // 5 - 10 = -5 s borrows a week: 604800 - 5.
    EXPECT_EQ((Gps_Time(2, 5.0) - 10.0).m_dSeconds, 604795.0);
}

TEST(Consumer, WeatherDataCarriesItsReadingsAndClones)
{
    WeatherData* record = new WeatherData(1e9, 21.5, 45.0, -999.9);
    EXPECT_EQ(record->Sec(), 265600.0);
    EXPECT_EQ(record->Temperatur(), 21.5);
    EXPECT_EQ(record->Humidity(), 45.0);
    EXPECT_EQ(record->Pressure(), -999.9);
    EXPECT_EQ(record->GetStatus(), 4370);
    record->SetStationID(12);

    NotifyData* copy = record->Clone();
    auto* clone = dynamic_cast<WeatherData*>(copy);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetStationID(), 12);
    EXPECT_EQ(clone->Temperatur(), 21.5);
    // The clone is ended through the base pointer, the original by Release below, so each goes
    // once.
    EXPECT_EQ(copy->Delete(), 1);

    WeatherData assigned;
    // Assigned before the Release below, while record may still be read.
    assigned = *record;
    EXPECT_EQ(assigned.Humidity(), 45.0);
    record->Release();
}

}  // namespace
