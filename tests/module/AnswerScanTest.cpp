// The answer conversions beside sscanf with the instruments' formats, on the
// corners where scanf's way of taking characters decides the result.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "probe/AnswerScan.h"

namespace {

constexpr double kUnset = -12345.0;

struct ProbeCase {
    const char* line;
    int count;
    double humidity;
    double temperature;
};

// The expected columns are what sscanf gives; each row is checked against
// sscanf as well, so a row that is wrong about sscanf shows too.
const ProbeCase kProbeCases[] = {
    { "RH= 45.2 %RH T= 22.1 'C\r\n", 2, 45.2, 22.1 },
    { "RH=100.0 %RH T=-40.0 'C\r\n", 2, 100.0, -40.0 },
    { "RH=45.2%RH\tT=\v+3", 2, 45.2, 3.0 },
    { "RH=1e %RH T=2E+ 'C", 2, 1.0, 2.0 },           // a bare exponent is taken, converts as nothing
    { "RH=0x1p-2 %RH T=0x. ", 2, 0.25, 0.0 },
    { "RH=-0x %RH T=1", 0, kUnset, kUnset },          // "0x" without digits converts as nothing
    { "RH=.5 %RH T=-.", 1, 0.5, kUnset },
    { "RH=nan(1) %RH T=2", 1, NAN, kUnset },          // stops after "nan"
    { "RH=inFinity %RH T=infin", 1, INFINITY, kUnset },
    { "RH=1e400 %RH T=1e-400", 2, INFINITY, 0.0 },    // out of range still converts
    { "RH=4.9e-324 %RH T=2.2250738585072011e-308", 2, 4.9e-324, 2.2250738585072011e-308 },
    { "RH=45.2 %RH T=", 1, 45.2, kUnset },            // ends before the second number
    { "RH=45.2 RH T=22.1", 1, 45.2, kUnset },
    { "RH=   ", -1, kUnset, kUnset },                 // ends before the first number
    { "RH", -1, kUnset, kUnset },
    { "RX=1", 0, kUnset, kUnset },
    { "RH=-", 0, kUnset, kUnset },
    { "RH=--1", 0, kUnset, kUnset },
    { "RH=1.5.3 %RH T=7", 1, 1.5, kUnset },           // the second dot ends the number and fails "%"
};

TEST(AnswerScanTest, ProbeAnswersConvertAsSscanfConvertsThem)
{
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.line);
        double h1 = kUnset, t1 = kUnset, h2 = kUnset, t2 = kUnset;
        const int expected = std::sscanf(c.line, "RH=%lf %%RH T=%lf", &h1, &t1);
        const int got = answer_scan::ScanProbeAnswer(c.line, h2, t2);
        EXPECT_EQ(c.count, expected);
        EXPECT_EQ(expected, got);
        EXPECT_EQ(0, std::memcmp(&h1, &h2, sizeof h1));
        EXPECT_EQ(0, std::memcmp(&t1, &t2, sizeof t1));
        if (!std::isnan(c.humidity)) {
            EXPECT_EQ(c.humidity, h2);
        }
        EXPECT_EQ(c.temperature, t2);
    }
}

struct BarometerCase {
    const char* line;
    int count;
    double pressure;
};

const BarometerCase kBarometerCases[] = {
    { " 1013.25\r\n", 1, 1013.25 },
    { "1013.25 hPa", 1, 1013.25 },
    { "\t\n 987", 1, 987.0 },
    { "-NaN", 1, -NAN },
    { "0X1.8P1", 1, 3.0 },
    { "+0x", 0, kUnset },
    { "", -1, kUnset },
    { " \r\n", -1, kUnset },
    { ">", 0, kUnset },
    { "e5", 0, kUnset },
};

TEST(AnswerScanTest, BarometerAnswersConvertAsSscanfConvertsThem)
{
    for (const BarometerCase& c : kBarometerCases) {
        SCOPED_TRACE(c.line);
        double p1 = kUnset, p2 = kUnset;
        const int expected = std::sscanf(c.line, "%lf", &p1);
        const int got = answer_scan::ScanBarometerAnswer(c.line, p2);
        EXPECT_EQ(c.count, expected);
        EXPECT_EQ(expected, got);
        EXPECT_EQ(0, std::memcmp(&p1, &p2, sizeof p1));
        if (!std::isnan(c.pressure)) {
            EXPECT_EQ(c.pressure, p2);
        }
    }
}

// Numbers on both sides of the limits of the exact conversion (19
// significant digits, a whole number up to 2^53, 22 digits behind the
// point), and what ends them: the same value, bit for bit, and the same
// characters taken as sscanf's "%lf%n".
TEST(AnswerScanTest, NumbersAtTheLimitsOfTheExactConversion)
{
    const char* const kNumbers[] = {
        "45.2",
        "-40.05 'C",
        "007.50",
        "-0.0",
        "+0",
        "1.",
        "1.5.3",
        "1013.25hPa",
        "9007199254740992",
        "9007199254740993",
        "90071992547409.93",   // a whole number past 2^53: rounded twice if divided
        "900719925474099.5",
        "1234567890123456789",
        "12345678901234567890",
        "18446744073709551621",  // 2^64 + 5: 5 if the digits wrapped
        "0.1234567890123456789",
        "0.0000000000000000000001",
        "0.00000000000000000000001",  // 10^23 is no exact double
        "0.30000000000000004",
        "45.2e1",
        "45.2E-1 hPa",
        "99999999999999999999.5",
    };
    for (const char* text : kNumbers) {
        SCOPED_TRACE(text);
        double expected = kUnset, got = kUnset;
        int taken = -1;
        ASSERT_EQ(1, std::sscanf(text, "%lf%n", &expected, &taken));
        const char* at = text;
        EXPECT_EQ(1, answer_scan::ScanDouble(at, got));
        EXPECT_EQ(0, std::memcmp(&expected, &got, sizeof got));
        EXPECT_EQ(taken, at - text);
    }
}

}  // namespace
