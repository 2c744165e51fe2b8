// A log text keeps to one line and drives no terminal, whatever a name or
// a device path read from the store holds.
#include <gtest/gtest.h>

#include "clock/HostLog.h"

namespace {

struct Case {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* label;
    // A std::string rather than a C string, so that the text can contain a NUL byte.
    std::string text;
    std::string logged;
};

class LogTextTest : public testing::TestWithParam<Case> {};

TEST_P(LogTextTest, EscapesWhatIsNotPrintable)
{
    EXPECT_EQ(qzhost::EscapeLogText(GetParam().text), GetParam().logged);
}

// Valid UTF-8 passes unchanged, except for control characters such as U+009B, which are escaped
// byte by byte like malformed sequences. Backslashes are not doubled, so the logged form cannot be
// turned back into the original with certainty. The literals are split after \x9b and \xff because
// a hex escape would otherwise swallow the following digits or letter.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogTextTest,
    testing::Values(Case{ "Plain", "station \"North\" started", "station \"North\" started" },
                    Case{ "KeyPath", "Stations\\North\\Probe", "Stations\\North\\Probe" },
                    Case{ "LineFeed", "a\n2026 qzhost error: forged", "a\\x0a2026 qzhost error: forged" },
                    Case{ "Return", "a\rb", "a\\x0db" },
                    Case{ "Escape", "\x1b[31mred", "\\x1b[31mred" },
                    Case{ "Delete", "a\x7f", "a\\x7f" },
                    Case{ "Nul", std::string("a\0b", 3), "a\\x00b" },
                    Case{ "Utf8Kept", "S\xc3\xb8r \xe2\x82\xac \xf0\x9f\x8c\xa7", "S\xc3\xb8r \xe2\x82\xac \xf0\x9f\x8c\xa7" },
                    Case{ "C1Control", "a\xc2\x9b" "31m", "a\\xc2\\x9b31m" },
                    Case{ "LoneByte", "a\xff" "b", "a\\xffb" },
                    Case{ "CutSequence", "a\xe2\x82", "a\\xe2\\x82" },
                    Case{ "Overlong", "\xc0\x8a", "\\xc0\\x8a" },
                    Case{ "Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80" }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
