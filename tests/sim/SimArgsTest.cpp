/*
 * Feeds command lines to sim::ParseSimArgs and checks either the filled SimArgs or the error text.
 * Each test goes through Parse, which builds an argument list as main would get it. Good lines are
 * checked field by field, including fields that were not given; bad lines must return false and
 * name the culprit. Help and version count as success and leave their text in print.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/SimArgs.h"

namespace {

bool Parse(std::vector<const char*> words, sim::SimArgs& args, std::string& error)
{
    // The parser expects the program name in front, as in argv. The list is taken by value, so the
    // caller's words stay as they were, and an empty list still gives a count of 1.
    words.insert(words.begin(), "instrument-sim");
    return sim::ParseSimArgs(static_cast<int>(words.size()), words.data(), args, error);
}

TEST(SimArgs, TakesEveryKnob)
{
    sim::SimArgs a;
    std::string error;
    ASSERT_TRUE(Parse({"ptb220", "--pty", "/tmp/x", "--seed", "7", "--echo", "--delay-ms", "0", "--garbage", "0.1",
                       "--drop", "0.2", "--stars", "1", "--split", "--silent-after", "3", "--exit-after", "5"},
                      a, error))
        << error;
    EXPECT_EQ("ptb220", a.model);
    EXPECT_EQ("/tmp/x", a.ptyLink);
    // With only --pty given the port stays at -1, which keeps "no TCP" apart from port 0.
    EXPECT_EQ(-1, a.tcpPort);
    EXPECT_EQ(7u, a.options.seed);
    EXPECT_TRUE(a.options.echo);
    EXPECT_EQ(0, a.options.delayMs);
    EXPECT_DOUBLE_EQ(0.1, a.options.garbageRate);
    EXPECT_DOUBLE_EQ(0.2, a.options.dropRate);
    EXPECT_DOUBLE_EQ(1.0, a.options.starsRate);
    EXPECT_TRUE(a.options.split);
    EXPECT_EQ(3, a.options.silentAfter);
    EXPECT_EQ(5, a.exitAfter);
}

TEST(SimArgs, TcpPortZeroPicksOne)
{
    sim::SimArgs a;
    std::string error;
    ASSERT_TRUE(Parse({"hmp243", "--tcp", "0"}, a, error)) << error;
    // Port 0 is a real choice, not a missing one: binding to it lets the system pick a free port.
    // It must come through unchanged.
    EXPECT_EQ(0, a.tcpPort);
    EXPECT_TRUE(a.ptyLink.empty());
    EXPECT_FALSE(a.options.echo);
}

struct BadArgs {
    std::vector<const char*> words;
    // A fragment that the error must contain, so the rest of the wording may change freely.
    const char* mentions;
};

class SimArgsBad : public testing::TestWithParam<BadArgs> {};

TEST_P(SimArgsBad, SaysWhatIsWrong)
{
    sim::SimArgs a;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().words, a, error));
    EXPECT_NE(std::string::npos, error.find(GetParam().mentions)) << error;
}

// Several cases sit right at a limit: 65536 is one past the last port, and 0 is refused for
// --exit-after. In "--pty --tcp 1" the next option must not be swallowed as the link.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimArgsBad,
    testing::Values(BadArgs{{}, "INSTRUMENT is required"}, BadArgs{{"ptb330", "--tcp", "1"}, "ptb330 not in"},
                    BadArgs{{"ptb220"}, "exactly one"},
                    BadArgs{{"ptb220", "--pty", "/tmp/a", "--tcp", "4001"}, "excludes"},
                    BadArgs{{"ptb220", "--pty"}, "--pty"},
                    BadArgs{{"ptb220", "--pty", "--tcp", "1"}, "--pty: needs a link"},
                    BadArgs{{"ptb220", "--tcp", "65536"}, "--tcp: Value 65536 not in range 0 to 65535"},
                    BadArgs{{"ptb220", "--tcp", "80x"}, "--tcp"},
                    BadArgs{{"ptb220", "--tcp", "1", "--drop", "1.5"}, "--drop"},
                    BadArgs{{"ptb220", "--tcp", "1", "--garbage", "-0.1"}, "--garbage"},
                    BadArgs{{"ptb220", "--tcp", "1", "--exit-after", "0"}, "--exit-after"},
                    BadArgs{{"ptb220", "--tcp", "1", "--delay-ms"}, "--delay-ms"},
                    BadArgs{{"ptb220", "--tcp", "1", "--loud"}, "not expected: --loud"}));

TEST(SimArgs, HelpAndVersionArePrinted)
{
    for (const char* word : {"--help", "-h"}) {
        sim::SimArgs a;
        std::string error;
        ASSERT_TRUE(Parse({word}, a, error)) << error;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // No instrument is named here, yet the call succeeds.
        EXPECT_EQ(0u, a.print.rfind("usage: instrument-sim", 0)) << a.print;
        EXPECT_NE(std::string::npos, a.print.find("--silent-after N")) << a.print;
    }
    sim::SimArgs a;
    std::string error;
    ASSERT_TRUE(Parse({"--version"}, a, error)) << error;
    EXPECT_EQ(0u, a.print.rfind("instrument-sim ", 0)) << a.print;
}

}  // namespace
