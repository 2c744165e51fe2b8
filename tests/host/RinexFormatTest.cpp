/*
 * Pins the exact text of RINEX meteorological files: number fields, epoch lines, header records
 * and file names, character by character, because readers find values by column. Case tables or
 * loops feed fixed inputs to the formatting functions and compare whole strings, without touching
 * a disk. Info supplies one valid header description that tests copy and then spoil in one place,
 * and Rec lays out the expected records. The header that RinexHeader builds is also fed, whole and
 * cut, to the check that recognises a complete header.
 */
#include "clock/GpsCalendar.h"
#include "sinks/RinexFormat.h"
#include "sinks/Sample.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace qzhost {
namespace {

// The fields are taken as GPS time and no leap seconds are applied here, so 17:04:34 put in must
// come back as "17  4 34" in an epoch line. Leaving out the time gives the start of the day, which
// the file name cases pass as the day.
std::int64_t GpsAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return FromCivil(y, mo, d, h, mi, s) - UNIX_TIME_OF_GPS_EPOCH;
}

// The expected text is seven characters wide in every case, whether it holds a number, blanks for
// a missing value or asterisks for one that does not fit.
struct F71Case {
    double value;
    const char* text;
};

class RinexF71Format : public testing::TestWithParam<F71Case> {};

// Rounding must follow the decimal number as written, not its binary neighbour. The double nearest
// 0.15 lies slightly below it, so rounding the binary value would give 0.1 where 0.2 is expected.
// 1013.25 is an exact tie, which rounding half to even would turn into 1013.2 instead of 1013.3.
TEST_P(RinexF71Format, RoundsHalfAwayFromZeroOnTheDecimalValue)
{
    EXPECT_EQ(RinexF71(GetParam().value), GetParam().text) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Cases, RinexF71Format,
                         testing::Values(F71Case{22.05, "   22.1"}, F71Case{22.04999, "   22.0"},
                                         F71Case{1013.25, " 1013.3"}, F71Case{1013.2, " 1013.2"},
                                         F71Case{0.15, "    0.2"}, F71Case{2.25, "    2.3"},
                                         F71Case{9.95, "   10.0"}, F71Case{999.96, " 1000.0"},
                                         F71Case{-12.35, "  -12.4"}, F71Case{-0.05, "   -0.1"},
                                         F71Case{-0.04, "    0.0"}, F71Case{0.0, "    0.0"},
                                         F71Case{100.0, "  100.0"}, F71Case{99999.94, "99999.9"},
                                         F71Case{-9999.94, "-9999.9"}, F71Case{99999.95, "*******"},
                                         F71Case{-10000.0, "*******"}, F71Case{1e300, "*******"},
                                         F71Case{INVALID_VALUE, "       "},
                                         F71Case{std::numeric_limits<double>::infinity(), "       "}));

// The values stand in the order pressure, temperature, humidity, the order of the columns.
// INVALID_VALUE marks a missing one, and the expected line is kept without its line break, which
// the test adds.
struct EpochCase {
    RinexVersion version;
    std::int64_t gps;
    double pressure, temperature, humidity;
    const char* line;
};

class RinexEpoch : public testing::TestWithParam<EpochCase> {};

TEST_P(RinexEpoch, GoldenLine)
{
    const EpochCase& c = GetParam();
    EXPECT_EQ(RinexEpochLine(c.version, c.gps, c.pressure, c.temperature, c.humidity), std::string(c.line) + "\n");
}

// The versions differ only in the year: four digits in 3.05, two in 2.11. The two-digit year is
// padded with a zero, so 2005 gives "05", while month, day and time are padded with blanks. A
// missing value leaves its seven columns blank so that the values after it stay in place, even
// when all three are missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RinexEpoch,
    testing::Values(
        EpochCase{RinexVersion::V3_05, GpsAt(2026, 12, 22, 17, 4, 34), 1013.25, 22.05, 45.2,
                  " 2026 12 22 17  4 34 1013.3   22.1   45.2"},
        EpochCase{RinexVersion::V2_11, GpsAt(2026, 12, 22, 17, 4, 34), 1013.25, 22.05, 45.2,
                  " 26 12 22 17  4 34 1013.3   22.1   45.2"},
        EpochCase{RinexVersion::V3_05, GpsAt(2026, 12, 22, 17, 4, 34), INVALID_VALUE, 22.1, 45.2,
                  " 2026 12 22 17  4 34          22.1   45.2"},
        EpochCase{RinexVersion::V2_11, GpsAt(2005, 3, 9, 8, 7, 6), 992.6, -12.35, INVALID_VALUE,
                  " 05  3  9  8  7  6  992.6  -12.4       "},
        EpochCase{RinexVersion::V3_05, GpsAt(2000, 1, 1), INVALID_VALUE, INVALID_VALUE, INVALID_VALUE,
                  " 2000  1  1  0  0  0                     "}));

// Fields as written, padded to the label column.
std::string Rec(std::string fields, const std::string& label)
{
    // Besides padding, resize would cut fields longer than 60 characters, so an expected text that
    // is too long loses its end here without notice.
    fields.resize(60, ' ');
    return fields + label;
}

// createdUtc is in Unix seconds, without the GPS epoch taken off as GpsAt does. hasBarometer is
// left at its default, and the golden header relies on that default declaring pressure.
RinexHeaderInfo Info(RinexVersion version)
{
    RinexHeaderInfo info;
    info.version = version;
    info.program = "qzhost 0.1";
    info.runBy = "Geodetic Obs";
    info.markerName = "WTZR 14201M010";
    info.createdUtc = static_cast<double>(FromCivil(2026, 12, 22, 17, 4, 34));
    info.barometerPosition = {4075580.385, 931853.956, 4801568.242, 666.0};
    return info;
}

struct HeaderCase {
    RinexVersion version;
    const char* versionFields;
    const char* pgmFields;
};

class RinexHeaderLines : public testing::TestWithParam<HeaderCase> {};

TEST_P(RinexHeaderLines, GoldenHeader)
{
    const HeaderCase& c = GetParam();
    // Adjacent literals join into one string, split here to show the columns: a sensor record is
    // 20 for the model, 20 for the type, 13 up to the accuracy and 7 for the observation code, 60
    // in all. The position record is four numbers of 14 columns and 4 more for the code.
    std::vector<std::string> expected = {
        Rec(c.versionFields, "RINEX VERSION / TYPE"),
        Rec(c.pgmFields, "PGM / RUN BY / DATE"),
        Rec("WTZR 14201M010", "MARKER NAME"),
        Rec("     3    PR    TD    HR", "# / TYPES OF OBSERV"),
        Rec("Vaisala PTB220      " "Barometer           " "          0.1" "    PR ", "SENSOR MOD/TYPE/ACC"),
        Rec("Vaisala HMP243      " "Thermometer         " "          0.1" "    TD ", "SENSOR MOD/TYPE/ACC"),
        Rec("Vaisala HMP243      " "Hygrometer          " "          1.0" "    HR ", "SENSOR MOD/TYPE/ACC"),
        Rec("  4075580.3850   931853.9560  4801568.2420      666.0000 PR ", "SENSOR POS XYZ/H"),
        Rec("", "END OF HEADER"),
    };
    std::string header = RinexHeader(Info(c.version));
    EXPECT_EQ(test::Lines(header), expected);
    // The header must end with a line break, both so that the first epoch line starts on its own
    // line and because RinexHeaderComplete refuses a header whose last line is unfinished.
    EXPECT_EQ(header.back(), '\n');
    EXPECT_TRUE(RinexHeaderComplete(header));
}

// The creation date changes its form with the version: 3.05 writes seconds and the zone, 2.11 a
// month name and the time to the minute.
INSTANTIATE_TEST_SUITE_P(
    Versions, RinexHeaderLines,
    testing::Values(HeaderCase{RinexVersion::V3_05, "     3.05           M",
                               "qzhost 0.1          Geodetic Obs        20261222 170434 UTC"},
                    HeaderCase{RinexVersion::V2_11, "     2.11           M",
                               "qzhost 0.1          Geodetic Obs        22-DEC-26 17:04"}));

// The formatter cuts what is too long instead of pushing the label to the right. Program and
// run-by get 20 columns each, and a line break in a text becomes a blank, since it would otherwise
// split the record in two.
TEST(RinexHeaderLines, LabelsStandInColumns61To80EvenForOverlongFields)
{
    RinexHeaderInfo info = Info(RinexVersion::V3_05);
    info.program = "a program name longer than twenty";
    info.runBy = "someone\nwith a line break";
    info.markerName = std::string(70, 'M');
    const std::vector<std::string> labels = {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "MARKER NAME",
                                             "# / TYPES OF OBSERV",  "SENSOR MOD/TYPE/ACC", "SENSOR MOD/TYPE/ACC",
                                             "SENSOR MOD/TYPE/ACC",  "SENSOR POS XYZ/H",    "END OF HEADER"};
    std::vector<std::string> lines = test::Lines(RinexHeader(info));
    // The loop below indexes labels by line, so a different count must end the test first.
    ASSERT_EQ(lines.size(), labels.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << i;
        EXPECT_EQ(lines[i].substr(60), labels[i]) << i;
    }
    EXPECT_EQ(lines[1].substr(0, 40), "a program name longesomeone with a line ");
}

// A station without a barometer loses the PR type, its sensor record and the position record, and
// the type count falls from 3 to 2. The epoch line then drops the pressure column altogether, even
// though 1013.25 is passed in. That differs from a missing reading, which keeps seven blanks:
// columns must match the types the header declares.
TEST(RinexHeaderLines, WithoutABarometerNoPressureIsDeclared)
{
    RinexHeaderInfo info = Info(RinexVersion::V3_05);
    info.hasBarometer = false;
    const std::vector<std::string> expected = {
        Rec("     3.05           M", "RINEX VERSION / TYPE"),
        Rec("qzhost 0.1          Geodetic Obs        20261222 170434 UTC", "PGM / RUN BY / DATE"),
        Rec("WTZR 14201M010", "MARKER NAME"),
        Rec("     2    TD    HR", "# / TYPES OF OBSERV"),
        Rec("Vaisala HMP243      " "Thermometer         " "          0.1" "    TD ", "SENSOR MOD/TYPE/ACC"),
        Rec("Vaisala HMP243      " "Hygrometer          " "          1.0" "    HR ", "SENSOR MOD/TYPE/ACC"),
        Rec("", "END OF HEADER"),
    };
    EXPECT_EQ(test::Lines(RinexHeader(info)), expected);
    EXPECT_EQ(RinexEpochLine(RinexVersion::V3_05, false, GpsAt(2026, 12, 22, 17, 4, 34), 1013.25, 22.05, 45.2),
              " 2026 12 22 17  4 34   22.1   45.2\n");
    EXPECT_EQ(RinexEpochLine(RinexVersion::V2_11, false, GpsAt(2026, 12, 22, 17, 4, 34), 1013.25, 22.05, 45.2),
              " 26 12 22 17  4 34   22.1   45.2\n");
}

// CheckRinexHeaderInfo reports what RinexHeader would cut, and an empty answer means no problem.
// The limits are tried from both sides: a marker of 60 characters passes and one of 61 does not.
// For positions, -99999999.9999 is exactly 14 characters, while -1e8 with four decimals needs 15.
TEST(RinexHeaderChecks, TextsAndPositionsMustFitTheirFields)
{
    const std::vector<std::pair<std::function<void(RinexHeaderInfo&)>, const char*>> cases = {
        {[](RinexHeaderInfo&) {}, ""},
        {[](RinexHeaderInfo& i) { i.markerName = std::string(60, 'M'); }, ""},
        {[](RinexHeaderInfo& i) { i.markerName = std::string(61, 'M'); }, "marker"},
        {[](RinexHeaderInfo& i) { i.markerName = ""; }, "marker"},
        {[](RinexHeaderInfo& i) { i.markerName = "N\xc3\xb6rd"; }, "printable ASCII"},
        {[](RinexHeaderInfo& i) { i.markerName = "tab\there"; }, "printable ASCII"},
        {[](RinexHeaderInfo& i) { i.runBy = std::string(21, 'R'); }, "RUN BY"},
        {[](RinexHeaderInfo& i) { i.program = "a program name longer than twenty"; }, "program"},
        {[](RinexHeaderInfo& i) { i.barometerPosition.x = 123456789012.5; }, "F14.4"},
        {[](RinexHeaderInfo& i) { i.barometerPosition.height = 1e200; }, "F14.4"},
        {[](RinexHeaderInfo& i) { i.barometerPosition.z = -1e8; }, "F14.4"},
        {[](RinexHeaderInfo& i) { i.barometerPosition.y = std::numeric_limits<double>::quiet_NaN(); }, "F14.4"},
        {[](RinexHeaderInfo& i) { i.barometerPosition = {-99999999.9999, 99999999.9999, 0, 0}; }, ""},
    };
    for (const auto& [change, part] : cases) {
        // Each case starts from a fresh valid description, so the problem found can only come from
        // its own change.
        RinexHeaderInfo info = Info(RinexVersion::V3_05);
        change(info);
        const std::string problem = CheckRinexHeaderInfo(info);
        // The empty expectation needs its own comparison, because find with an empty string
        // succeeds on any text and would let an unexpected problem pass.
        if (*part == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(part), std::string::npos) << problem;
    }
}

// A site id is four capitals or digits, two digits, then three capital letters. The default drops
// other characters from the marker, raises the case, cuts or fills with X to four, and adds 00XXX:
// "a-b" becomes AB, then ABXX00XXX. The 2.11 name keeps only the first four characters, in lower
// case, and has no place for the interval.
TEST(RinexSiteId, NineCharactersDefaultedFromTheMarker)
{
    for (const char* good : {"NRTH00DEU", "AB1200XXX", "123456ABC"})
        EXPECT_TRUE(IsSiteId(good)) << good;
    for (const char* bad : {"", "NRTH00DE", "NRTH00DEUX", "nrth00deu", "NRTHA0DEU", "NRTH00D1U", "NR-H00DEU"})
        EXPECT_FALSE(IsSiteId(bad)) << bad;
    EXPECT_EQ(DefaultSiteId("North1"), "NORT00XXX");
    EXPECT_EQ(DefaultSiteId("a-b"), "ABXX00XXX");
    const RinexStationId id = SplitSiteId("NRTH12DEU");
    EXPECT_EQ(RinexFileName(RinexVersion::V3_05, id, GpsAt(2026, 12, 22), 30), "NRTH12DEU_R_20263560000_01D_30S_MM.rnx");
    EXPECT_EQ(RinexFileName(RinexVersion::V2_11, id, GpsAt(2026, 12, 22), 30), "nrth3560.26m");
}

// The number must also fit two digits. 90 seconds is no whole number of minutes and stays 90S, and
// 5400 is one and a half hours, hence 90M. 100 is neither whole minutes nor two digits, so it
// falls back to 00U, as does 0.
TEST(RinexFrequency, TheLargestUnitThatTakesTheIntervalWhole)
{
    const std::vector<std::pair<int, const char*>> cases = {
        {1, "01S"},   {10, "10S"},   {30, "30S"},  {45, "45S"},  {60, "01M"}, {90, "90S"},  {120, "02M"},
        {100, "00U"}, {1800, "30M"}, {3600, "01H"}, {5400, "90M"}, {7200, "02H"}, {86400, "01D"}, {0, "00U"},
        {6001, "00U"}};
    for (const auto& [seconds, field] : cases)
        EXPECT_EQ(RinexFrequency(seconds), field) << seconds;
}

struct NameCase {
    RinexVersion version;
    RinexStationId id;
    std::int64_t gpsDayStart;
    const char* name;
};

class RinexFileNames : public testing::TestWithParam<NameCase> {};

// No interval is passed, so the 3.05 names carry the unspecified frequency 00U.
TEST_P(RinexFileNames, Name)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(RinexFileName(c.version, c.id, c.gpsDayStart), c.name);
}

// The day is the day of the year, so leap years count: 29 February 2024 is 060 and 31 December
// 2016 is 366. Short parts are filled on the right, the station and country with X and the number
// with 0: "ab", "7" and "D" give ABXX70DXX.
INSTANTIATE_TEST_SUITE_P(
    Cases, RinexFileNames,
    testing::Values(
        NameCase{RinexVersion::V3_05, {"wtzr"}, GpsAt(2026, 12, 22), "WTZR00XXX_R_20263560000_01D_00U_MM.rnx"},
        NameCase{RinexVersion::V3_05, {"Wettzell 1", "01", "deu"}, GpsAt(2024, 2, 29),
                 "WETT01DEU_R_20240600000_01D_00U_MM.rnx"},
        NameCase{RinexVersion::V3_05, {"ab", "7", "D"}, GpsAt(2016, 12, 31), "ABXX70DXX_R_20163660000_01D_00U_MM.rnx"},
        // Path characters never reach the name.
        NameCase{RinexVersion::V3_05, {"../x/y"}, GpsAt(2026, 1, 1), "XYXX00XXX_R_20260010000_01D_00U_MM.rnx"},
        NameCase{RinexVersion::V2_11, {"WTZR"}, GpsAt(2026, 12, 22), "wtzr3560.26m"},
        NameCase{RinexVersion::V2_11, {"Ab"}, GpsAt(2000, 1, 1), "abxx0010.00m"},
        NameCase{RinexVersion::V2_11, {"Potsdam"}, GpsAt(2009, 12, 31), "pots3650.09m"}));

struct CompleteCase {
    const char* name;
    std::string head;
    bool complete;
};

class RinexHeaderDetection : public testing::TestWithParam<CompleteCase> {};

TEST_P(RinexHeaderDetection, Detects) { EXPECT_EQ(RinexHeaderComplete(GetParam().head), GetParam().complete); }

// Cases are cut from a header the formatter really produced, so they follow any change to its
// layout.
const std::string HEADER = RinexHeader(Info(RinexVersion::V3_05));

// Finding the end label is not enough. The text must begin with a version line of type M, and the
// end line needs its line break: with only that last character missing, the header counts as
// unfinished.
INSTANTIATE_TEST_SUITE_P(
    Cases, RinexHeaderDetection,
    testing::Values(CompleteCase{"whole", HEADER, true},
                    CompleteCase{"with data", HEADER + " 2026 12 22 17  4 34 1013.3   22.1   45.2\n", true},
                    CompleteCase{"cut inside", HEADER.substr(0, HEADER.size() / 2), false},
                    CompleteCase{"last line unfinished", HEADER.substr(0, HEADER.size() - 1), false},
                    CompleteCase{"not a met file", Rec("     3.05           O", "RINEX VERSION / TYPE") + "\n" +
                                                        Rec("", "END OF HEADER") + "\n",
                                 false},
                    CompleteCase{"no version line", Rec("", "END OF HEADER") + "\n", false},
                    CompleteCase{"empty", "", false}),
    [](const testing::TestParamInfo<CompleteCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in the name of a parameterised
        // case, so blanks are replaced. The names must stay distinct after that.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
}  // namespace qzhost
