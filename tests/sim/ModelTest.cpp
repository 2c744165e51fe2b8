/*
 * Drives the instrument models directly, without a process or port: bytes go into Feed, and the
 * answers come back as pieces with a delay in milliseconds. A model keeps its unfinished line, its
 * drifting reading and its answer count between calls, so the order of feeds matters and exact
 * texts are expected just from a known reading. The later tests turn on one disturbance at a time,
 * then check how models are made by name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/Formats.h"
#include "sim/Hmp243Model.h"
#include "sim/ModelSlot.h"
#include "sim/Ptb220Model.h"

namespace {

using sim::ModelOptions;
using sim::Output;

// Joins the pieces of one call and leaves out their delays. Tests that care about delays or the
// split call the model's own Feed.
std::string Feed(sim::InstrumentModel& model, const std::string& bytes)
{
    std::string all;
    for (const Output& o : model.Feed(bytes.data(), bytes.size()))
        all += o.bytes;
    return all;
}

class Terminators : public testing::TestWithParam<const char*> {};

TEST_P(Terminators, AnyEndOfLineGivesExactlyOneAnswer)
{
    sim::Ptb220Model model(ModelOptions{});
    const std::string command = std::string("SEND") + GetParam();
    // A lone CR already brings the answer, so in CR LF the LF that follows must not count as a
    // second, empty command.
    EXPECT_EQ("1013.25 hPa \r\n", Feed(model, command));
    EXPECT_EQ(1, model.Answers());
}

INSTANTIATE_TEST_SUITE_P(Endings, Terminators, testing::Values("\r", "\n", "\r\n", "\n\r"));

TEST(Model, AnswersAfterTheConfiguredDelay)
{
    ModelOptions options;
    options.delayMs = 7;
    sim::Hmp243Model model(options);
    const auto out = model.Feed("SEND\n\r", 6);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(7, out[0].delayMs);
    EXPECT_EQ("RH= 45.2 %RH T= 22.1 'C\r\n", out[0].bytes);
}

TEST(Model, CommandMaySpanSeveralFeeds)
{
    sim::Ptb220Model model(ModelOptions{});
    EXPECT_EQ("", Feed(model, "SE"));
    EXPECT_EQ("", Feed(model, "ND"));
    EXPECT_EQ("1013.25 hPa \r\n", Feed(model, "\r"));
}

TEST(Model, OtherCommandsAreIgnoredWithoutEcho)
{
    sim::Hmp243Model model(ModelOptions{});
    // SENDX shows that the whole line must match, not just its beginning.
    EXPECT_EQ("", Feed(model, "ERRS\r\nR\r\nSENDX\r\n"));
    EXPECT_EQ(0, model.Answers());
}

TEST(Model, EchoRepeatsTheCommandAndPrompts)
{
    ModelOptions options;
    options.echo = true;
    sim::Ptb220Model model(options);
    EXPECT_EQ("SEND\r\n1013.25 hPa \r\n>", Feed(model, "SEND\r"));
    // With echo on, even an unknown command is repeated and followed by the prompt; only the
    // reading is missing.
    EXPECT_EQ("ERRS\r\n>", Feed(model, "ERRS\r"));
}

TEST(Model, ReadingsDriftSlowlyAndDependOnlyOnTheSeed)
{
    ModelOptions options;
    options.seed = 42;
    // Equal seeds must give equal texts over all 200 answers, and another seed must differ
    // somewhere. One answer may move the pressure by at most 0.1.
    sim::Ptb220Model a(options), b(options);
    options.seed = 43;
    sim::Ptb220Model c(options);
    std::string fromA, fromB, fromC;
    double previous = a.Pressure();
    for (int i = 0; i < 200; ++i) {
        fromA += Feed(a, "SEND\r\n");
        fromB += Feed(b, "SEND\r\n");
        fromC += Feed(c, "SEND\r\n");
        EXPECT_LE(std::abs(a.Pressure() - previous), 0.1);
        previous = a.Pressure();
    }
    EXPECT_EQ(fromA, fromB);
    EXPECT_NE(fromA, fromC);
    EXPECT_NE(1013.25, a.Pressure());
}

TEST(Model, DriftStaysInsidePlausibleRange)
{
    sim::Hmp243Model model(ModelOptions{});
    // Starts just below the upper limits, 0.1 under 95 and 0.05 under 40, so that an unlimited
    // drift would soon cross them in 2000 steps.
    model.SetReading(94.9, 39.95);
    for (int i = 0; i < 2000; ++i) {
        Feed(model, "SEND\r");
        ASSERT_GE(model.Humidity(), 5.0);
        ASSERT_LE(model.Humidity(), 95.0);
        ASSERT_GE(model.Temperature(), -20.0);
        ASSERT_LE(model.Temperature(), 40.0);
    }
}

TEST(Knobs, SilentAfterStopsAnswering)
{
    ModelOptions options;
    options.silentAfter = 2;
    options.echo = true;
    sim::Ptb220Model model(options);
    EXPECT_NE("", Feed(model, "SEND\r"));
    EXPECT_NE("", Feed(model, "SEND\r"));
    // After two answers the third command gets nothing at all, neither echo nor prompt, and it is
    // not counted.
    EXPECT_EQ("", Feed(model, "SEND\r"));
    EXPECT_EQ(2, model.Answers());
}

TEST(Knobs, DropRateOneSendsNothingButCounts)
{
    ModelOptions options;
    options.dropRate = 1.0;
    sim::Hmp243Model model(options);
    EXPECT_EQ("", Feed(model, "SEND\r\n"));
    // A dropped answer still counts as given, so Answers() is not the number of lines sent.
    EXPECT_EQ(1, model.Answers());
}

TEST(Knobs, StarsRateOneGivesStars)
{
    ModelOptions options;
    options.starsRate = 1.0;
    sim::Ptb220Model model(options);
    EXPECT_EQ("   **.* hPa \r\n", Feed(model, "SEND\r"));
}

TEST(Knobs, GarbageKeepsTheLineEndAndAddsBytes)
{
    ModelOptions options;
    options.garbageRate = 1.0;
    sim::Ptb220Model model(options);
    for (int i = 0; i < 50; ++i) {
        // The expected line must be built before Feed, because the reading moves on with each
        // answer. The garbage then adds one to four bytes, and none of them may be a newline, or a
        // reader would see two lines.
        const std::string clean = sim::FormatPtb220(model.Pressure()) + "\r\n";
        const std::string got = Feed(model, "SEND\r");
        ASSERT_GT(got.size(), clean.size());
        ASSERT_LE(got.size(), clean.size() + 4);
        EXPECT_EQ(1, std::count(got.begin(), got.end(), '\n')) << got;
    }
}

TEST(Knobs, SplitSendsTwoPiecesThatJoinToTheAnswer)
{
    ModelOptions options;
    options.split = true;
    options.delayMs = 20;
    sim::Hmp243Model model(options);
    for (int i = 0; i < 20; ++i) {
        const std::string whole = sim::FormatHmp243(model.Humidity(), model.Temperature()) + "\r\n";
        const auto out = model.Feed("SEND\r", 5);
        ASSERT_EQ(2u, out.size());
        EXPECT_FALSE(out[0].bytes.empty());
        EXPECT_FALSE(out[1].bytes.empty());
        EXPECT_EQ(20, out[0].delayMs);
        // The second piece carries a longer delay than the configured 20 ms of the first, and the
        // two joined must give the undisturbed line.
        EXPECT_GT(out[1].delayMs, out[0].delayMs);
        EXPECT_EQ(whole, out[0].bytes + out[1].bytes);
    }
}

TEST(Model, OverlongLineIsCutNotKept)
{
    sim::Ptb220Model model(ModelOptions{});
    const std::string junk(100000, 'x');
    // The excess is thrown away, and the CR ends the junk line without an answer. The SEND after
    // it must be recognised as if nothing had come before.
    EXPECT_EQ("", Feed(model, junk + "\r"));
    EXPECT_EQ("1013.25 hPa \r\n", Feed(model, "SEND\r"));
}

TEST(Model, MakeModelKnowsBothInstruments)
{
    EXPECT_NE(nullptr, sim::MakeModel("hmp243", {}));
    EXPECT_NE(nullptr, sim::MakeModel("ptb220", {}));
    EXPECT_EQ(nullptr, sim::MakeModel("ptb330", {}));
}

TEST(Model, SlotHoldsTheModelNamedOrNone)
{
    sim::ModelSlot slot;
    EXPECT_EQ(nullptr, slot.Get());
    sim::InstrumentModel* hmp = slot.Make("hmp243", {});
    EXPECT_NE(nullptr, dynamic_cast<sim::Hmp243Model*>(hmp));
    EXPECT_EQ(hmp, slot.Get());
    EXPECT_NE(nullptr, dynamic_cast<sim::Ptb220Model*>(slot.Make("ptb220", {})));
    // An unknown name gives null and also empties the slot; the ptb220 made just before does not
    // stay. Pointers from an earlier Make should therefore not be used after the next one.
    EXPECT_EQ(nullptr, slot.Make("ptb330", {}));
    EXPECT_EQ(nullptr, slot.Get());
    // Fills the slot again, since after the failed Make there would be nothing for Reset to
    // remove.
    slot.Make("hmp243", {});
    slot.Reset();
    EXPECT_EQ(nullptr, slot.Get());
}

}  // namespace
