// Gps_Time fed with any double: the results stay defined and sensible far
// beyond the range of any real GPS time.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "records/Gps_Time.h"

namespace {

constexpr double WEEK = 604800.0;
constexpr double TWO_POW_31 = 2147483648.0;

class HugeCount : public testing::TestWithParam<double> {};

TEST_P(HugeCount, KeepsTheExactRemainderAsSeconds)
{
    const double count = GetParam();
    const Gps_Time t(count);
    EXPECT_EQ(std::fmod(count, WEEK), t.m_dSeconds);
}

TEST_P(HugeCount, NormalisesIntoOneWeek)
{
    Gps_Time t(123, GetParam());
    t.Norm();
    EXPECT_GE(t.m_dSeconds, 0.0);
    EXPECT_LT(t.m_dSeconds, WEEK);
}

INSTANTIATE_TEST_SUITE_P(Counts, HugeCount,
                         testing::Values(1e300, -1e300, DBL_MAX, -DBL_MAX, 1e18, -1e18, 1e16, -1e16,
                                         TWO_POW_31 * WEEK + 5.0, -TWO_POW_31 * WEEK - 5.0));

TEST(GpsTimeExtremes, WeekQuotientWrapsBeyond32Bits)
{
    // 2^40 + 7 weeks, exact as a double, is week 7 modulo 65536.
    const Gps_Time t((1099511627776.0 + 7.0) * WEEK);
    EXPECT_EQ(7, t.m_nWeek);
    EXPECT_EQ(0.0, t.m_dSeconds);
}

struct Carry {
    double weeks;
    unsigned short week;
};

class LargeCarry : public testing::TestWithParam<Carry> {};

// Carries at and just past the ends of the 32-bit range give the week
// modulo 65536 on either path.
TEST_P(LargeCarry, WrapsTheWeek)
{
    const Carry& c = GetParam();
    Gps_Time t(0, c.weeks * WEEK + 5.0);
    t.Norm();
    EXPECT_EQ(c.week, t.m_nWeek);
    EXPECT_EQ(5.0, t.m_dSeconds);
}

INSTANTIATE_TEST_SUITE_P(Edges, LargeCarry,
                         testing::Values(Carry{2147483647.0, 65535}, Carry{TWO_POW_31, 0},
                                         Carry{TWO_POW_31 + 1.0, 1}, Carry{-TWO_POW_31, 0},
                                         Carry{-TWO_POW_31 - 1.0, 65535}));

TEST(GpsTimeExtremes, NonFiniteCountsGiveWeekZero)
{
    for (double count : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        const Gps_Time t(count);
        EXPECT_EQ(0, t.m_nWeek) << count;
        EXPECT_TRUE(std::isnan(t.m_dSeconds)) << count;
    }
}

TEST(GpsTimeExtremes, NonFiniteSecondsCarryNothing)
{
    Gps_Time t(9, std::numeric_limits<double>::infinity());
    t.Norm();
    EXPECT_EQ(9, t.m_nWeek);
    t += std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(9, t.m_nWeek);
    EXPECT_TRUE(std::isnan(t.m_dSeconds));
    // An unordered difference is unequal and neither smaller nor larger.
    const Gps_Time other(9, 0.0);
    EXPECT_EQ(0, t == other);
    EXPECT_EQ(1, t != other);
    EXPECT_EQ(0, t < other);
    EXPECT_EQ(0, t >= other);
}

}  // namespace
