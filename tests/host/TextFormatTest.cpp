/*
 * Compares the console, CSV and JSON renderings of a sample with exact expected text, and checks
 * the time and string helpers on their own. Each line case is a sample with its three expected
 * lines, all built with the same GPS to UTC conversion. The table covers missing values, rounding
 * across a week and a station name that needs escaping, and a second table feeds JsonString valid
 * and broken UTF-8.
 */
#include "sinks/TextFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace qzhost {
namespace {

// 2019-04-07 00:00:00 GPS, 2019-04-06 23:59:42 UTC.
constexpr double WEEK_2048 = 2048 * 604800.0;

Sample Make(std::string station, double gps, double t, double h, double p)
{
    return Sample{std::move(station), gps, t, h, p};
}

struct LineCase {
    const char* name;
    Sample sample;
    const char* console;
    const char* csv;
    const char* json;
};

class SampleLines : public testing::TestWithParam<LineCase> {};

// The awkward station name shows how the formats differ: the console puts a question mark for each
// control character, CSV keeps them raw inside quotes and doubles the inner quotes, and JSON
// escapes them.
TEST_P(SampleLines, GoldenLines)
{
    const LineCase& c = GetParam();
    GpsToUtcFn toUtc = BuiltInGpsToUtc();
    EXPECT_EQ(ConsoleLine(c.sample, toUtc), c.console);
    EXPECT_EQ(CsvLine(c.sample, toUtc), c.csv);
    EXPECT_EQ(JsonLine(c.sample, toUtc), c.json);
}

// NaN and INVALID_VALUE both count as missing: a dash on the console, an empty CSV field, null in
// JSON.
const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleLines,
    testing::Values(
        LineCase{"complete", Make("WTZR", WEEK_2048 + 90061.25, 22.1, 45.2, 1013.25),
                 "2019-04-08T01:00:43.250Z GPS 2048 90061.250 WTZR T  22.1 C RH  45.2 % P 1013.25 hPa\n",
                 "2019-04-08T01:00:43.250Z,2048,90061.250,WTZR,22.1,45.2,1013.25\n",
                 "{\"utc\":\"2019-04-08T01:00:43.250Z\",\"gps_week\":2048,\"gps_seconds\":90061.250,"
                 "\"station\":\"WTZR\",\"temperature_c\":22.1,\"humidity_percent\":45.2,\"pressure_hpa\":1013.25}\n"},
        LineCase{"missing", Make("A", WEEK_2048, INVALID_VALUE, NaN, INVALID_VALUE),
                 "2019-04-06T23:59:42.000Z GPS 2048 0.000 A T     - C RH     - % P       - hPa\n",
                 "2019-04-06T23:59:42.000Z,2048,0.000,A,,,\n",
                 "{\"utc\":\"2019-04-06T23:59:42.000Z\",\"gps_week\":2048,\"gps_seconds\":0.000,"
                 "\"station\":\"A\",\"temperature_c\":null,\"humidity_percent\":null,\"pressure_hpa\":null}\n"},
        // The last millisecond of a week rounds up into the next one.
        LineCase{"rounding", Make("B", WEEK_2048 - 0.0004, -0.5, 0.0, 992.6),
                 "2019-04-06T23:59:42.000Z GPS 2048 0.000 B T  -0.5 C RH   0.0 % P  992.60 hPa\n",
                 "2019-04-06T23:59:42.000Z,2048,0.000,B,-0.5,0,992.6\n",
                 "{\"utc\":\"2019-04-06T23:59:42.000Z\",\"gps_week\":2048,\"gps_seconds\":0.000,"
                 "\"station\":\"B\",\"temperature_c\":-0.5,\"humidity_percent\":0,\"pressure_hpa\":992.6}\n"},
        LineCase{"awkward station", Make("a,\"b\"\n\x1b", WEEK_2048, 1, 2, 3),
                 "2019-04-06T23:59:42.000Z GPS 2048 0.000 a,\"b\"?? T   1.0 C RH   2.0 % P    3.00 hPa\n",
                 "2019-04-06T23:59:42.000Z,2048,0.000,\"a,\"\"b\"\"\n\x1b\",1,2,3\n",
                 "{\"utc\":\"2019-04-06T23:59:42.000Z\",\"gps_week\":2048,\"gps_seconds\":0.000,"
                 "\"station\":\"a,\\\"b\\\"\\n\\u001b\",\"temperature_c\":1,\"humidity_percent\":2,\"pressure_hpa\":3}\n"}),
    [](const testing::TestParamInfo<LineCase>& info) {
        // gtest takes only letters, digits and underscores in a parameter name, so "awkward
        // station" becomes "awkward_station".
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST(ConsoleColumns, ValuesStandInFixedColumnsAndNoBarometerShowsNoPressure)
{
    Sample a = Make("A", WEEK_2048, 22.26, 45.0, 1013.2);
    Sample b = Make("A", WEEK_2048, -5.0, 100.0, INVALID_VALUE);
    // Temperature and humidity take five characters and pressure seven, so 22.26 shows as " 22.3"
    // and a missing pressure as six spaces and a dash.
    EXPECT_EQ(AlignedValues(a, true), "T  22.3 C RH  45.0 % P 1013.20 hPa");
    EXPECT_EQ(AlignedValues(b, true), "T  -5.0 C RH 100.0 % P       - hPa");
    EXPECT_EQ(AlignedValues(a, true).size(), AlignedValues(b, true).size());
    // A barometer without a reading keeps its column with a dash, as above; with no barometer the
    // column goes altogether.
    b.hasBarometer = false;
    EXPECT_EQ(ConsoleLine(b, BuiltInGpsToUtc()), "2019-04-06T23:59:42.000Z GPS 2048 0.000 A T  -5.0 C RH 100.0 %\n");
}

TEST(IsoUtc, LeapSecondSampleShowsTheFollowingMidnight)
{
    // GPS 23:59:60 of 2016-12-31 has no Unix time; it reads as the midnight after.
    EXPECT_EQ(IsoUtc(BuiltInGpsToUtc()(1483228800.0 - 315964800.0 + 17)), "2017-01-01T00:00:00.000Z");
    // Times before 1970 must split downwards: -0.5 is second -1 plus 500 ms. Cutting towards zero
    // would land on the wrong day.
    EXPECT_EQ(IsoUtc(-0.5), "1969-12-31T23:59:59.500Z");
}

struct JsonCase {
    const char* text;
    const char* json;
};

class JsonEscaping : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonEscaping, Escapes) { EXPECT_EQ(JsonString(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(Cases, JsonEscaping,
                         testing::Values(JsonCase{"plain", "\"plain\""},
                                         JsonCase{"q\"b\\s/", "\"q\\\"b\\\\s/\""},
                                         JsonCase{"\t\r\n\x01\x1f\x7f", "\"\\t\\r\\n\\u0001\\u001f\x7f\""},
                                         JsonCase{"M\xc3\xbcnchen \xe2\x82\xac \xf0\x9f\x8c\xa7",
                                                  "\"M\xc3\xbcnchen \xe2\x82\xac \xf0\x9f\x8c\xa7\""},
                                         // Latin-1, a cut sequence, an overlong slash, a surrogate.
                                         JsonCase{"M\xfcn", "\"M\\ufffdn\""},
                                         JsonCase{"x\xe2\x82", "\"x\\ufffd\\ufffd\""},
                                         JsonCase{"\xc0\xaf", "\"\\ufffd\\ufffd\""},
                                         JsonCase{"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}));

}  // namespace
}  // namespace qzhost
