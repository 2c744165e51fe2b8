// Settings as text: the form written, exact round trips, and malformed
// texts, which must import nothing.
#include <gmock/gmock.h>

#include <climits>

#include "StoreFixture.h"
#include "kernel/RegistryText.h"

using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

class TextTest : public StoreTest {
protected:
    std::string Export(const std::string& key = "")
    {
        std::string out;
        std::string error;
        // An expectation, since GoogleTest's fatal assertions need a function returning void. On
        // failure the test is marked and goes on with whatever out holds.
        EXPECT_TRUE(ExportSettings(key, out, error)) << error;
        return out;
    }

    // Builds keys, names and values full of characters that the text form uses itself. Tests must
    // call it before exporting, on the file they want filled.
    void FillTrickyTree()
    {
        RegistryPtr station = Open("Station\\HMP 243");
        RegistryPtr baro = Open("Station\\HMP 243\\Barometer Connections\\COM1");
        // The name contains a literal %20, which has to come back as three characters and not as a
        // space. The brackets, quotes, equals sign, control characters and non-ASCII bytes test
        // the key line in the same way.
        RegistryPtr odd = Open("Odd [key] %20 \"q\" =\t\x01\x7F \xC3\xA9");
        ASSERT_TRUE(station && baro && odd);
        ASSERT_TRUE(station->WriteString("Name of Connection", "COM1"));
        ASSERT_TRUE(station->WriteBool("Add Barometer", true));
        ASSERT_TRUE(station->WriteBool("Verbose", false));
        ASSERT_TRUE(baro->WriteInt("Baud Rate", 9600));
        // The two ends of the range of long, where a sign or overflow slip in parsing would show.
        ASSERT_TRUE(baro->WriteInt("Min", LONG_MIN));
        ASSERT_TRUE(baro->WriteInt("Max", LONG_MAX));
        // An empty value name is allowed and must survive the round trip like any other.
        ASSERT_TRUE(baro->WriteString("", "empty name"));
        // The final byte FF is not valid UTF-8, so the text form has to carry bytes and not only
        // well-formed characters.
        ASSERT_TRUE(odd->WriteString("Multi\nLine \"Name\" = x", "a\\b\nc\r\n\"d\" = e:f \x1B[0m \xE2\x82\xAC\xFF"));
        ASSERT_TRUE(odd->WriteString("Empty", ""));
    }
};

TEST_F(TextTest, WritesOneLinePerKeyAndValue)
{
    {
        RegistryPtr r = Open("Station\\Baro");
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->WriteString("Device", "say \"hi\"\\\n"));
        ASSERT_TRUE(r->WriteInt("Baud Rate", -9600));
        ASSERT_TRUE(r->WriteBool("Add Barometer", true));
        ASSERT_TRUE(Open("Station\\Baro\\50%\x01"));
    }
    // Key lines use percent codes: % becomes %25 and the byte 01 becomes %01. Quoted strings use
    // backslash escapes instead. Keys appear in their stored case although the export asked for
    // station, a key without values still gets its line, and values come sorted, not in the order
    // written.
    EXPECT_EQ(Export("station"),
              "[Station]\n"
              "[Station\\Baro]\n"
              "\"Add Barometer\" = bool:true\n"
              "\"Baud Rate\" = int:-9600\n"
              "\"Device\" = string:\"say \\\"hi\\\"\\\\\\n\"\n"
              "[Station\\Baro\\50%25%01]\n");
}

TEST_F(TextTest, ExportThenImportIntoAFreshFileGivesTheSameText)
{
    FillTrickyTree();
    const std::string first = Export();
    // From here on the store works on a new file, so the second export can only hold what the
    // import put there.
    UseFile("fresh.db");
    std::string error;
    ASSERT_TRUE(ImportSettings(first, error)) << error;
    EXPECT_EQ(Export(), first);

    // The values themselves came back with their types and case.
    RegistryPtr odd = Open("odd [KEY] %20 \"Q\" =\t\x01\x7F \xC3\xA9", ARegistry::READ_ONLY);
    ASSERT_TRUE(odd);
    EXPECT_STREQ(odd->ReadString("multi\nline \"name\" = X", ""), "a\\b\nc\r\n\"d\" = e:f \x1B[0m \xE2\x82\xAC\xFF");
    RegistryPtr baro = Open("Station\\HMP 243\\Barometer Connections\\COM1", ARegistry::READ_ONLY);
    ASSERT_TRUE(baro);
    EXPECT_EQ(baro->GetValueType("Baud Rate"), Registry::TYPE_INT);
    EXPECT_EQ(baro->ReadInt("Min", 0), LONG_MIN);
    EXPECT_STREQ(baro->ReadString("", ""), "empty name");
}

TEST_F(TextTest, ExportOfASubKeyCarriesItsFullPath)
{
    // Name of Connection belongs to the parent key HMP 243, so its absence shows that the export
    // starts at the key asked for and leaves out values above it.
    FillTrickyTree();
    const std::string part = Export("Station\\HMP 243\\Barometer Connections");
    EXPECT_THAT(part, ::testing::StartsWith("[Station\\HMP 243\\Barometer Connections]\n"));
    EXPECT_THAT(part, ::testing::Not(HasSubstr("Name of Connection")));
    UseFile("part.db");
    std::string error;
    ASSERT_TRUE(ImportSettings(part, error)) << error;
    EXPECT_EQ(Export("Station\\HMP 243\\Barometer Connections"), part);
}

TEST_F(TextTest, ExportOfAMissingKeyFails)
{
    // A marker text, so the last check can tell that a failed export does not touch the caller's
    // string.
    std::string out = "untouched";
    std::string error;
    EXPECT_FALSE(ExportSettings("No\\Such", out, error));
    EXPECT_THAT(error, HasSubstr("No\\Such"));
    EXPECT_EQ(out, "untouched");
}

TEST_F(TextTest, ImportMergesIntoExistingKeysKeepingTheirCase)
{
    ASSERT_TRUE(Open("Station")->WriteInt("Keep", 1));
    ASSERT_TRUE(Open("Station")->WriteInt("Baud Rate", 1200));
    std::string error;
    // The text has CRLF and LF line ends, a comment, an empty line and names in another case. It
    // must replace 1200 with 9600 in the existing value, leave Keep alone and add New.
    ASSERT_TRUE(ImportSettings("# comment\r\n\r\n[STATION]\r\n\"BAUD RATE\" = int:9600\r\n[STATION\\New]\n", error))
        << error;
    RegistryPtr r = Open("Station", ARegistry::READ_ONLY);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->GetKey(), "Station");
    EXPECT_EQ(r->ReadInt("Keep", 0), 1);
    EXPECT_EQ(r->ReadInt("Baud Rate", 0), 9600);
    // The value keeps the spelling Baud Rate and appears once, so BAUD RATE was matched to it and
    // not stored beside it.
    EXPECT_THAT(r->EnumValues(), ::testing::ElementsAre("Baud Rate", "Keep"));
    EXPECT_THAT(r->EnumKeys(), ::testing::ElementsAre("New"));
}

// A faulty text to append after good lines, with the number of the line where the import must
// stop.
struct MalformedCase {
    const char* label;
    std::string text;  // may hold NUL bytes
    const char* line;  // the line the error must name
};

std::ostream& operator<<(std::ostream& os, const MalformedCase& c)
{
    return os << c.label;
}

class MalformedImport : public TextTest, public ::testing::WithParamInterface<MalformedCase> {};

// Each text starts with good lines, so a partial import would show.
TEST_P(MalformedImport, ImportsNothingAndNamesTheLine)
{
    ASSERT_TRUE(Open("Existing")->WriteInt("n", 1));
    const std::string before = Export();
    const std::string text = std::string("[Good\\Key]\n\"ok\" = int:1\n[Existing]\n\"n\" = int:2\n") + GetParam().text;
    std::string error;
    EXPECT_FALSE(ImportSettings(text, error));
    EXPECT_THAT(error, HasSubstr(std::string("line ") + GetParam().line + ":"));
    EXPECT_EQ(Export(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedImport,
    ::testing::Values(MalformedCase{"UnclosedKey", "[Station\n", "5"},
                      MalformedCase{"BadPercent", "[Sta%4tion]\n", "5"},
                      MalformedCase{"PercentAtEnd", "[Station%]\n", "5"},
                      MalformedCase{"EncodedSeparator", "[A%5CB]\n", "5"},
                      MalformedCase{"EncodedNul", "[A%00]\n", "5"},
                      MalformedCase{"NotALine", "Device = COM1\n", "5"},
                      MalformedCase{"UnclosedName", "\"Device = string:\"x\"\n", "5"},
                      MalformedCase{"NoEquals", "\"Device\" string:\"x\"\n", "5"},
                      MalformedCase{"NoType", "\"Device\" = \"x\"\n", "5"},
                      MalformedCase{"UnknownType", "\"Device\" = text:\"x\"\n", "5"},
                      MalformedCase{"UnclosedString", "\"Device\" = string:\"x\n", "5"},
                      MalformedCase{"UnquotedString", "\"Device\" = string:x\n", "5"},
                      MalformedCase{"UnknownEscape", "\"Device\" = string:\"\\q\"\n", "5"},
                      MalformedCase{"ShortHexEscape", "\"Device\" = string:\"\\x4\"\n", "5"},
                      MalformedCase{"NulEscape", "\"Device\" = string:\"a\\x00b\"\n", "5"},
                      // A raw NUL is refused like its escapes: the store's names and strings end at one.
                      MalformedCase{"RawNulInKey", "[A\0B]\n"s, "5"},
                      MalformedCase{"RawNulInName", "\"De\0vice\" = int:1\n"s, "5"},
                      MalformedCase{"RawNulInString", "\"Device\" = string:\"a\0b\"\n"s, "5"},
                      MalformedCase{"BackslashAtEnd", "\"Device\" = string:\"a\\", "5"},
                      MalformedCase{"TextAfterString", "\"Device\" = string:\"x\" y\n", "5"},
                      MalformedCase{"IntTooLarge", "\"Baud\" = int:9223372036854775808\n", "5"},
                      MalformedCase{"IntWithJunk", "\"Baud\" = int:96O0\n", "5"},
                      MalformedCase{"IntEmpty", "\"Baud\" = int:\n", "5"},
                      MalformedCase{"IntPlus", "\"Baud\" = int:+5\n", "5"},
                      MalformedCase{"BoolWord", "\"Flag\" = bool:yes\n", "5"},
                      MalformedCase{"BadLineLater", "\n# fine\n\"ok2\" = bool:true\n[]\n\"x\" = int:1 2\n", "9"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

TEST_F(TextTest, AValueBeforeAnyKeyIsRefused)
{
    std::string error;
    EXPECT_FALSE(ImportSettings("\"n\" = int:1\n[A]\n", error));
    EXPECT_THAT(error, HasSubstr("line 1:"));
    EXPECT_FALSE(Open("A", ARegistry::READ_ONLY));
}

TEST_F(TextTest, OddButValidTextsImport)
{
    std::string error;
    // No final newline, blanks around '=', the root, a doubled separator.
    ASSERT_TRUE(ImportSettings("[]\n\"r\"\t=  int:-0 \n[A\\\\B\\]\n\"s\" = string:\"\\x41\\t\"", error)) << error;
    // The default 7 differs from the expected 0, so this shows that the value was stored and that
    // -0 reads as plain 0.
    EXPECT_EQ(Open("", ARegistry::READ_ONLY)->ReadInt("r", 7), 0);
    // The import drops empty path elements just as Open does, so the key line with doubled and
    // trailing separators means A\B.
    RegistryPtr ab = Open("A\\B", ARegistry::READ_ONLY);
    ASSERT_TRUE(ab);
    // The hex escape 41 is the letter A, followed by a tab. This last line had no newline and
    // still counts.
    EXPECT_STREQ(ab->ReadString("s", ""), "A\t");
    // A text without lines is a valid import that changes nothing, not an error.
    EXPECT_TRUE(ImportSettings("", error)) << error;
}

}  // namespace
