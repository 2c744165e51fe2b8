/*
 * Pins down the arithmetic of Gps_Time, a 16-bit week with seconds as a double. Tables of cases
 * cover the split of a plain count of seconds, the carry of whole weeks and the comparisons;
 * single tests cover construction, assignment and shifts. The results are compared exactly,
 * without a tolerance, so a change in the order of the floating-point steps can fail a test.
 */
#include <gtest/gtest.h>

#include "records/Gps_Time.h"

namespace {

constexpr double WEEK = 604800.0;
// The largest week an unsigned short holds; one more wraps to 0.
constexpr unsigned LAST_WEEK = 65535;

struct Split {
    double count;
    unsigned short week;
    double seconds;
};

class FromSeconds : public testing::TestWithParam<Split> {};

TEST_P(FromSeconds, SplitsIntoWeekAndSecondsOfWeek)
{
    const Split& c = GetParam();
    const Gps_Time t(c.count);
    EXPECT_EQ(c.week, t.m_nWeek);
    EXPECT_EQ(c.seconds, t.m_dSeconds);
}

// 907200 is one and a half weeks: week 1 and 302400 s. The split cuts towards zero, so -604805 is
// week -1, stored as 65535, with -5 s left. 65537 weeks wrap to week 1.
INSTANTIATE_TEST_SUITE_P(Counts, FromSeconds,
                         testing::Values(Split{0.0, 0, 0.0}, Split{1e9, 1653, 265600.0},
                                         Split{907200.0, 1, 302400.0}, Split{604800.0, 1, 0.0},
                                         Split{604799.999, 0, 604799.999},
                                         // Negative counts keep negative seconds.
                                         Split{-5.0, 0, -5.0}, Split{-604805.0, 65535, -5.0},
                                         Split{-604800.0, 65535, 0.0},
                                         // Weeks beyond 16 bits wrap.
                                         Split{39636172807.0, 0, 7.0},
                                         Split{65537.0 * WEEK + 0.5, 1, 0.5}));

TEST(GpsTimeRoundTrip, EveryWeekSurvivesSecondsAndBack)
{
    // These fractions are exact in binary, and the largest count, below 2^36, leaves a double 17
    // bits for the fraction, so the way there and back loses nothing.
    const double secondsOfWeek[] = {0.0, 0.25, 1.0, 302400.5, 604799.75};
    // The counter is wider than the week: an unsigned short would wrap from 65535 to 0 and the
    // loop would not end.
    for (unsigned week = 0; week <= LAST_WEEK; ++week) {
        for (double seconds : secondsOfWeek) {
            const Gps_Time original(static_cast<unsigned short>(week), seconds);
            const double count = original.secondsSinceGPS();
            // ASSERT and not EXPECT, so that a fault stops at the first of the 327680
            // combinations.
            ASSERT_EQ(week * WEEK + seconds, count) << "week " << week;
            const Gps_Time back(count);
            ASSERT_EQ(week, back.m_nWeek) << "seconds " << seconds;
            ASSERT_EQ(seconds, back.m_dSeconds) << "week " << week;
        }
    }
}

TEST(GpsTimeConstruction, DefaultIsTheEpoch)
{
    const Gps_Time t;
    EXPECT_EQ(0, t.m_nWeek);
    EXPECT_EQ(0.0, t.m_dSeconds);
}

TEST(GpsTimeConstruction, WeekAndSecondsAreKeptUntilNormalised)
{
    Gps_Time t(1234, 700000.0);
    EXPECT_EQ(1234, t.m_nWeek);
    EXPECT_EQ(700000.0, t.m_dSeconds);
    EXPECT_EQ(747023200.0, t.secondsSinceGPS());
    t.Norm();
    // 700000 - 604800 = 95200 with the week one higher, so the total in seconds is the same before
    // and after.
    EXPECT_EQ(1235, t.m_nWeek);
    EXPECT_EQ(95200.0, t.m_dSeconds);
    EXPECT_EQ(747023200.0, t.secondsSinceGPS());
}

TEST(GpsTimeConstruction, CopyAndAssignmentTakeBothFields)
{
    // Seconds below zero would show a copy that normalised on the way.
    const Gps_Time source(321, -7.5);
    const Gps_Time copy(source);
    EXPECT_EQ(321, copy.m_nWeek);
    EXPECT_EQ(-7.5, copy.m_dSeconds);

    Gps_Time target(1, 1.0);
    Gps_Time& result = (target = source);
    EXPECT_EQ(&target, &result);
    EXPECT_EQ(321, target.m_nWeek);
    EXPECT_EQ(-7.5, target.m_dSeconds);
}

// The week and seconds as constructed, then as Norm must leave them.
struct NormCase {
    unsigned short week;
    double seconds;
    unsigned short normWeek;
    double normSeconds;
};

class Normalising : public testing::TestWithParam<NormCase> {};

TEST_P(Normalising, CarriesWholeWeeks)
{
    const NormCase& c = GetParam();
    Gps_Time t(c.week, c.seconds);
    t.Norm();
    EXPECT_EQ(c.normWeek, t.m_nWeek);
    EXPECT_EQ(c.normSeconds, t.m_dSeconds);
}

// 1512000 s are two weeks and 302400 s, so week 3 becomes 5; -1 s borrows a week, so week 10
// becomes 9 with 604799 s. In the case of week 1, three times 65536 weeks vanish in the wrap and
// the -1 s borrows the one week left. For -1e-20 the sum with 604800 rounds to 604800 itself,
// which must be carried back: week 123 and 0 s.
INSTANTIATE_TEST_SUITE_P(Cases, Normalising,
                         testing::Values(NormCase{10, -1.0, 9, 604799.0}, NormCase{65535, 604803.0, 0, 3.0},
                                         NormCase{3, 1512000.0, 5, 302400.0}, NormCase{1234, 700000.0, 1235, 95200.0},
                                         NormCase{7, 0.0, 7, 0.0}, NormCase{7, 604799.5, 7, 604799.5},
                                         NormCase{5, 604800.0, 6, 0.0}, NormCase{0, -604800.0, 65535, 0.0},
                                         NormCase{0, -0.5, 65535, 604799.5},
                                         // Many weeks at once, wrapping the 16-bit week.
                                         NormCase{0, 65536.0 * WEEK + 2.0, 0, 2.0},
                                         NormCase{1, -3.0 * 65536.0 * WEEK - 1.0, 0, 604799.0},
                                         // Too little below zero to leave a second of week under
                                         // the week itself once a week is added.
                                         NormCase{123, -1e-20, 123, 0.0}, NormCase{0, -4.9e-324, 0, 0.0}));

TEST(GpsTimeShift, AddingZeroOnlyNormalises)
{
    Gps_Time t(1234, 700000.0);
    t += 0.0;
    EXPECT_EQ(1235, t.m_nWeek);
    EXPECT_EQ(95200.0, t.m_dSeconds);

    Gps_Time normal(42, 1000.0);
    normal += 0.0;
    EXPECT_EQ(42, normal.m_nWeek);
    EXPECT_EQ(1000.0, normal.m_dSeconds);
}

TEST(GpsTimeShift, CompoundOperatorsNormaliseAndReturnTheObject)
{
    Gps_Time t(65535, 604790.0);
    // 604790 + 20 = 604810 s carries a week, and 65535 wraps to 0 with 10 s left.
    Gps_Time& later = (t += 20.0);
    EXPECT_EQ(&t, &later);
    EXPECT_EQ(0, t.m_nWeek);
    EXPECT_EQ(10.0, t.m_dSeconds);

    // 10 - 20 = -10 s borrows back across the same wrap.
    Gps_Time& earlier = (t -= 20.0);
    EXPECT_EQ(&t, &earlier);
    EXPECT_EQ(65535, t.m_nWeek);
    EXPECT_EQ(604790.0, t.m_dSeconds);

    // Taking away a negative span moves forward: 65535 + 2 = 65537 wraps to week 1.
    t -= -2.0 * WEEK;
    EXPECT_EQ(1, t.m_nWeek);
    EXPECT_EQ(604790.0, t.m_dSeconds);
}

TEST(GpsTimeShift, PlusAndMinusLeaveTheOperand)
{
    Gps_Time t(100, 604000.0);
    // 605000 s is one week and 200 s. The next line gives -1000 s, which borrows a week and leaves
    // 603800 s.
    const Gps_Time later = t + 1000.0;
    const Gps_Time earlier = t - 605000.0;
    EXPECT_EQ(100, t.m_nWeek);
    EXPECT_EQ(604000.0, t.m_dSeconds);
    EXPECT_EQ(101, later.m_nWeek);
    EXPECT_EQ(200.0, later.m_dSeconds);
    EXPECT_EQ(99, earlier.m_nWeek);
    EXPECT_EQ(603800.0, earlier.m_dSeconds);

    Gps_Time unnormalised(3, 1512000.0);
    // The sum is normalised but its operand is not, as the last check of the seconds shows.
    const Gps_Time same = unnormalised + 0.0;
    EXPECT_EQ(5, same.m_nWeek);
    EXPECT_EQ(302400.0, same.m_dSeconds);
    EXPECT_EQ(1512000.0, unnormalised.m_dSeconds);
}

// difference is a minus b in seconds, negative when a is the earlier.
struct Ordering {
    Gps_Time a;
    Gps_Time b;
    double difference;
};

class Comparing : public testing::TestWithParam<Ordering> {};

TEST_P(Comparing, EveryOperatorFollowsTheDifference)
{
    const Ordering& c = GetParam();
    const double d = c.a - c.b;
    EXPECT_EQ(c.difference, d);
    // The operators are held to exactly 1 or 0, not merely to true or false. The expected value
    // comes from the difference, so operators and subtraction cannot drift apart.
    EXPECT_EQ(d < 0.0 ? 1 : 0, c.a < c.b);
    EXPECT_EQ(d <= 0.0 ? 1 : 0, c.a <= c.b);
    EXPECT_EQ(d > 0.0 ? 1 : 0, c.a > c.b);
    EXPECT_EQ(d >= 0.0 ? 1 : 0, c.a >= c.b);
    EXPECT_EQ(d == 0.0 ? 1 : 0, c.a == c.b);
    EXPECT_EQ(d != 0.0 ? 1 : 0, c.a != c.b);
    // And the other way round.
    EXPECT_EQ(-c.difference, c.b - c.a);
    // Swapping the sides must mirror the result, which catches an operator that treats its two
    // operands differently.
    EXPECT_EQ(c.a < c.b, c.b > c.a);
    EXPECT_EQ(c.a <= c.b, c.b >= c.a);
}

// 65535 * 604800 = 39635568000, and another 604799 s make 39636172799; a week difference taken in
// 16 bits would give neither.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Comparing,
    testing::Values(
        // One instant, one side not normalised.
        Ordering{Gps_Time(1, 0.0), Gps_Time(0, 604800.0), 0.0},
        Ordering{Gps_Time(10, -1.0), Gps_Time(9, 604799.0), 0.0},
        Ordering{Gps_Time(0, 0.0), Gps_Time(0, 0.0), 0.0},
        // The week difference never wraps.
        Ordering{Gps_Time(0, 0.0), Gps_Time(65535, 0.0), -39635568000.0},
        Ordering{Gps_Time(65535, 604799.0), Gps_Time(0, 0.0), 39636172799.0},
        Ordering{Gps_Time(0, 5.0), Gps_Time(0, 6.0), -1.0},
        Ordering{Gps_Time(2, 0.0), Gps_Time(1, 604799.5), 0.5},
        Ordering{Gps_Time(1653, 265600.0), Gps_Time(1653, 265599.75), 0.25},
        // The weeks' seconds and this side's seconds are summed first, then
        // the other side's taken away: any other order rounds to 604799.6.
        Ordering{Gps_Time(1, 0.3), Gps_Time(0, 0.7), 604799.6000000001}));

TEST(GpsTimeCompare, NoToleranceForTinyDifferences)
{
    const Gps_Time a(7, 100.0);
    // Doubles near 100 lie about 1.4e-14 apart, so a step of 1e-9 survives the addition and the
    // two times really differ.
    const Gps_Time b(7, 100.0 + 1e-9);
    EXPECT_EQ(0, a == b);
    EXPECT_EQ(1, a != b);
    EXPECT_EQ(1, a < b);
}

}  // namespace
