// Typed values: round trips through the file, names without regard to case,
// reads of the wrong type, and the lifetime of returned strings.
#include <gmock/gmock.h>

#include <climits>
#include <cstring>

#include "StoreFixture.h"

using ::testing::ElementsAre;

namespace {

constexpr const char* kKey = "Station\\Values";

// Gives the bytes 1 to 255 three times over, 765 in all. Zero is left out because WriteString
// takes a C string, which would end there.
std::string AllBytes()
{
    std::string s;
    for (int round = 0; round < 3; ++round) {
        for (int c = 1; c < 256; ++c) {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// For a string only text counts. For the other types only number does, with a bool held as 0 or 1.
// The label names the case in test names and failure output.
struct TypedCase {
    const char* label;
    Registry::ValueType type;
    std::string text;
    long number;
};

// GoogleTest prints a parameter through this operator. Giving just the label keeps the text of
// 300,003 characters out of the output.
std::ostream& operator<<(std::ostream& os, const TypedCase& c)
{
    return os << c.label;
}

// StoreTest is already a GoogleTest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class TypedRoundTrip : public StoreTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedRoundTrip, ReadsBackFromAFreshObject)
{
    const TypedCase& c = GetParam();
    {
        // The writer lives only in this block. The read below uses another object, so it cannot be
        // answered from anything the writer kept in itself.
        RegistryPtr w = Open(kKey);
        ASSERT_TRUE(w);
        switch (c.type) {
        case Registry::TYPE_STRING:
            ASSERT_TRUE(w->WriteString("v", c.text.c_str()));
            break;
        case Registry::TYPE_INT:
            ASSERT_TRUE(w->WriteInt("v", c.number));
            break;
        default:
            ASSERT_TRUE(w->WriteBool("v", c.number != 0));
            break;
        }
    }
    RegistryPtr r = Open(kKey, ARegistry::READ_ONLY);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetValueType("v"), c.type);
    switch (c.type) {
    case Registry::TYPE_STRING:
        EXPECT_EQ(std::string(r->ReadString("v", "default")), c.text);
        break;
    case Registry::TYPE_INT:
        // The default is a number none of the integer cases uses, so a value that was lost cannot
        // look like a correct read.
        EXPECT_EQ(r->ReadInt("v", 12345), c.number);
        break;
    default:
        // Both defaults, so a missing value cannot pass.
        EXPECT_EQ(r->ReadBool("v", true), c.number != 0);
        EXPECT_EQ(r->ReadBool("v", false), c.number != 0);
        break;
    }
    EXPECT_TRUE(handler.reports.empty());
}

// Each label becomes part of a test name, so labels must be unique and made of letters, digits or
// underscores. The UTF-8 case holds characters of two, three and four bytes, and the long string
// ends in "end" so that a lost tail shows.
INSTANTIATE_TEST_SUITE_P(
    Values, TypedRoundTrip,
    ::testing::Values(TypedCase{"EmptyString", Registry::TYPE_STRING, "", 0},
                      TypedCase{"PlainString", Registry::TYPE_STRING, "COM1", 0},
                      TypedCase{"Utf8String", Registry::TYPE_STRING, "Luftdruck \xC3\xA4\xE2\x82\xAC \xF0\x9F\x8C\xA1", 0},
                      TypedCase{"QuotesAndEscapes", Registry::TYPE_STRING, "a \"b\" 'c' \\d\\ = [e]\n\r\t;", 0},
                      TypedCase{"EveryByte", Registry::TYPE_STRING, AllBytes(), 0},
                      TypedCase{"LongString", Registry::TYPE_STRING, std::string(300000, 'x') + "end", 0},
                      TypedCase{"Zero", Registry::TYPE_INT, "", 0},
                      TypedCase{"Negative", Registry::TYPE_INT, "", -42},
                      TypedCase{"LongMax", Registry::TYPE_INT, "", LONG_MAX},
                      TypedCase{"LongMin", Registry::TYPE_INT, "", LONG_MIN},
                      TypedCase{"True", Registry::TYPE_BOOL, "", 1},
                      TypedCase{"False", Registry::TYPE_BOOL, "", 0}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.label); });

using ValuesTest = StoreTest;

TEST_F(ValuesTest, MissingValuesGiveTheDefaultQuietly)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    const char* def = "fallback";
    // Both sides are const char*, so this compares addresses: the caller's own pointer must come
    // back, not a copy of its text. A null default is allowed and comes back as null.
    EXPECT_EQ(r->ReadString("nothing", def), def);
    EXPECT_EQ(r->ReadString("nothing", nullptr), nullptr);
    EXPECT_EQ(r->ReadInt("nothing", -7), -7);
    EXPECT_TRUE(r->ReadBool("nothing", true));
    EXPECT_EQ(r->GetValueType("nothing"), Registry::TYPE_NONE);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(ValuesTest, NamesMatchWithoutCaseAndKeepTheFirstCase)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->WriteString("Name of Connection", "first"));
    // This write finds the value despite the different case and changes its text, but not its
    // name. EnumValues therefore still lists one entry, spelled as in the first write.
    ASSERT_TRUE(r->WriteString("NAME OF CONNECTION", "second"));
    EXPECT_STREQ(r->ReadString("name of connection", ""), "second");
    EXPECT_THAT(r->EnumValues(), ElementsAre("Name of Connection"));

    // A rewrite with another type replaces the value under the same name.
    ASSERT_TRUE(r->WriteInt("name OF connection", 3));
    EXPECT_EQ(r->GetValueType("Name of Connection"), Registry::TYPE_INT);
    EXPECT_THAT(r->EnumValues(), ElementsAre("Name of Connection"));
}

TEST_F(ValuesTest, CaseFoldingIsAsciiOnly)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->WriteInt("\xC3\x84rger", 1));  // capital A umlaut
    ASSERT_TRUE(r->WriteInt("\xC3\xA4rger", 2));  // small a umlaut
    // The lookup spells RGER in capitals and still finds the first value, so ASCII letters fold.
    // The bytes 84 and A4 of the two umlauts do not, which keeps the names apart as two values.
    EXPECT_EQ(r->ReadInt("\xC3\x84RGER", 0), 1);
    EXPECT_EQ(r->ReadInt("\xC3\xA4rger", 0), 2);
    EXPECT_EQ(r->EnumValues().size(), 2u);
}

// The value is written with the type in stored and then asked for with the type in read. The two
// differ in every case listed below.
struct WrongTypeCase {
    const char* label;
    Registry::ValueType stored;
    Registry::ValueType read;
};

std::ostream& operator<<(std::ostream& os, const WrongTypeCase& c)
{
    return os << c.label;
}

class WrongTypeRead : public StoreTest, public ::testing::WithParamInterface<WrongTypeCase> {};

// No conversions: an integer is not its decimal text, "1" is not true.
TEST_P(WrongTypeRead, GivesTheDefaultAndReports)
{
    const WrongTypeCase& c = GetParam();
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    // The stored values are text "1", number 1 and true, those a conversion would find easiest.
    // Converted, they would give "1", 1 or true, while the defaults used below are "def", -5 and
    // false, so a silent conversion shows.
    switch (c.stored) {
    case Registry::TYPE_STRING:
        ASSERT_TRUE(r->WriteString("v", "1"));
        break;
    case Registry::TYPE_INT:
        ASSERT_TRUE(r->WriteInt("v", 1));
        break;
    default:
        ASSERT_TRUE(r->WriteBool("v", true));
        break;
    }
    const char* def = "def";
    switch (c.read) {
    case Registry::TYPE_STRING:
        EXPECT_EQ(r->ReadString("v", def), def);
        break;
    case Registry::TYPE_INT:
        EXPECT_EQ(r->ReadInt("v", -5), -5);
        break;
    default:
        EXPECT_FALSE(r->ReadBool("v", false));
        break;
    }
    // Exactly one report is expected, so the write before and the read itself may not add others.
    // Its text must name the value in quotes.
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].code, Registry::ERROR_TYPE);
    EXPECT_NE(handler.reports[0].text.find("\"v\""), std::string::npos) << handler.reports[0].text;
    // The value itself is untouched.
    EXPECT_EQ(r->GetValueType("v"), c.stored);
}

// With three types there are six ordered pairs of different ones, and all six are here.
INSTANTIATE_TEST_SUITE_P(
    Types, WrongTypeRead,
    ::testing::Values(WrongTypeCase{"IntAsString", Registry::TYPE_INT, Registry::TYPE_STRING},
                      WrongTypeCase{"BoolAsString", Registry::TYPE_BOOL, Registry::TYPE_STRING},
                      WrongTypeCase{"StringAsInt", Registry::TYPE_STRING, Registry::TYPE_INT},
                      WrongTypeCase{"BoolAsInt", Registry::TYPE_BOOL, Registry::TYPE_INT},
                      WrongTypeCase{"StringAsBool", Registry::TYPE_STRING, Registry::TYPE_BOOL},
                      WrongTypeCase{"IntAsBool", Registry::TYPE_INT, Registry::TYPE_BOOL}),
    [](const ::testing::TestParamInfo<WrongTypeCase>& info) { return std::string(info.param.label); });

TEST_F(ValuesTest, ReturnedStringsStayValidUntilTheObjectEnds)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->WriteString("a", "old text"));
    // The pointer belongs to the object r and has to outlast both the overwriting and the deletion
    // of its value. It must not be used once r is gone.
    const char* first = r->ReadString("a", "");
    ASSERT_TRUE(r->WriteString("a", "new text"));
    ASSERT_TRUE(r->DeleteValue("a"));
    const char* second = r->ReadString("a", "gone");
    EXPECT_STREQ(first, "old text");
    EXPECT_STREQ(second, "gone");
    // Rereading the same text shares one copy.
    ASSERT_TRUE(r->WriteString("b", "old text"));
    // An address comparison again: b is another value, yet its equal text gives the very pointer
    // handed out for a. Returned texts are thus shared by content and not by name.
    EXPECT_EQ(r->ReadString("b", ""), first);
}

TEST_F(ValuesTest, NullArgumentsAreRefusedAndReported)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->WriteString(nullptr, "x"));
    EXPECT_FALSE(r->WriteString("x", nullptr));
    EXPECT_FALSE(r->WriteInt(nullptr, 1));
    EXPECT_FALSE(r->WriteBool(nullptr, true));
    EXPECT_STREQ(r->ReadString(nullptr, "d"), "d");
    EXPECT_EQ(r->ReadInt(nullptr, 4), 4);
    EXPECT_EQ(r->GetValueType(nullptr), Registry::TYPE_NONE);
    EXPECT_FALSE(r->DeleteValue(nullptr));
    // One report for each of the eight calls above. Reads give their default as well, and the
    // writes and the delete return false.
    EXPECT_EQ(handler.reports.size(), 8u);
    for (const Report& rep : handler.reports) {
        EXPECT_EQ(rep.code, Registry::ERROR_ARGUMENT) << rep.text;
    }
    // The refused writes left nothing behind, not even an empty value x from the call with a null
    // text.
    EXPECT_TRUE(r->EnumValues().empty());
}

TEST_F(ValuesTest, DeleteValueRemovesOnlyThatValue)
{
    RegistryPtr r = Open(kKey);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->WriteInt("Keep", 1));
    ASSERT_TRUE(r->WriteInt("Drop", 2));
    EXPECT_TRUE(r->DeleteValue("DROP"));
    EXPECT_THAT(r->EnumValues(), ElementsAre("Keep"));
    EXPECT_EQ(r->ReadInt("Drop", -1), -1);

    // Deleting what is not there fails and is reported, whereas reading a missing value quietly
    // gives the default.
    EXPECT_FALSE(r->DeleteValue("Drop"));
    EXPECT_TRUE(handler.Heard(Registry::ERROR_NOT_FOUND));
}

TEST_F(ValuesTest, ValuesBelongToTheirKey)
{
    // Parent and child are open at the same time and use the same value name. The parent is read
    // after the child's write, so a mix-up of the two keys would show as 2.
    RegistryPtr a = Open("A");
    RegistryPtr b = Open("A\\B");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->WriteInt("n", 1));
    ASSERT_TRUE(b->WriteInt("n", 2));
    EXPECT_EQ(a->ReadInt("n", 0), 1);
    EXPECT_EQ(b->ReadInt("n", 0), 2);
}

}  // namespace
