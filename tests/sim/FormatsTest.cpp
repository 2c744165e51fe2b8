#include <gtest/gtest.h>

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
    EXPECT_EQ(sim::FormatPtb220(1013.25).size(), sim::FormatPtb220Stars().size());
    EXPECT_EQ("   **.* hPa ", sim::FormatPtb220Stars());
}

}  // namespace
