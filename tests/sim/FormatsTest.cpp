/*
 * Holds the formatters of the two simulated instruments to their exact text, padding and trailing
 * blank included. Tables of worked readings come first, then a comparison with snprintf over
 * special values and 20,000 generated ones. The formatters add no line end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "sim/Formats.h"

namespace {

struct HmpCase {
    double humidity;
    double temperature;
    const char* line;
};

class Hmp243Format : public testing::TestWithParam<HmpCase> {};

TEST_P(Hmp243Format, RightAlignsValuesInFixedFields)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.line, sim::FormatHmp243(c.humidity, c.temperature));
}

INSTANTIATE_TEST_SUITE_P(Readings, Hmp243Format,
                         testing::Values(HmpCase{45.2, 22.1, "RH= 45.2 %RH T= 22.1 'C"},
                                         HmpCase{5.0, -3.4, "RH=  5.0 %RH T= -3.4 'C"},
                                         HmpCase{100.0, 45.0, "RH=100.0 %RH T= 45.0 'C"},
                                         HmpCase{0.04, -0.04, "RH=  0.0 %RH T= -0.0 'C"}));

struct PtbCase {
    double pressure;
    const char* line;
};

class Ptb220Format : public testing::TestWithParam<PtbCase> {};

TEST_P(Ptb220Format, TwoDecimalsAndPaddedUnit)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.line, sim::FormatPtb220(c.pressure));
}

INSTANTIATE_TEST_SUITE_P(Readings, Ptb220Format,
                         testing::Values(PtbCase{1013.25, "1013.25 hPa "}, PtbCase{992.6, " 992.60 hPa "},
                                         PtbCase{1000.0, "1000.00 hPa "}, PtbCase{999.994, " 999.99 hPa "}));

TEST(Ptb220Format, StarsTakeTheNumbersPlace)
{
    // Both lines have twelve characters, so the unit stays in its column when stars replace the
    // number.
    EXPECT_EQ(sim::FormatPtb220(1013.25).size(), sim::FormatPtb220Stars().size());
    EXPECT_EQ("   **.* hPa ", sim::FormatPtb220Stars());
}

}  // namespace

namespace {

// What printf writes into a buffer of SIZE.
template <std::size_t Size>
std::string Printed(const char* format, double a, double b = 0.0)
{
    // Size counts the closing zero, so 64 leaves 63 characters, and snprintf cuts longer output
    // such as that of 1e300. A format with one conversion ignores b.
    char line[Size];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

// The lines are those printf makes, for every value the models reach and
// for ties, signs, huge and odd values they never do, cut where a line of
// 63 or 47 characters ends.
TEST(Formats, LinesAreWhatPrintfWrites)
{
    std::vector<double> values = { 0.0, -0.0, 0.05, 0.15, 0.25, -0.05, -0.25, 2.675, 1013.255, 999.995, 1e300,
                                   -1e300, 5e-324, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
    // The fixed start gives the same values on every run, and unsigned overflow simply wraps. The
    // shift leaves 53 bits; divided by 2 to the 53rd they lie in [0, 1), which is scaled to -100
    // up to 1100.
    std::uint64_t state = 1;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(static_cast<double>(state >> 11) / 9007199254740992.0 * 1200.0 - 100.0);
    }
    for (double v : values) {
        ASSERT_EQ(Printed<64>("RH=%5.1f %%RH T=%5.1f 'C", v, -v), sim::FormatHmp243(v, -v)) << v;
        ASSERT_EQ(Printed<48>("%7.2f hPa ", v), sim::FormatPtb220(v)) << v;
    }
}

}  // namespace
