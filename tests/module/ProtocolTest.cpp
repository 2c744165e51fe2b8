// The protocol layer on its own: line assembly for both instruments against
// the byte-wise loops that the receive rules describe, the two answers'
// conversions and the stale rule. No station, window or clock.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteWiseModel.h"
#include "barometer/BarometerAnswer.h"
#include "probe/LineAssembler.h"
#include "probe/ProbeAnswer.h"
#include "probe/StaleRule.h"

namespace {

// Made with {}: value-initialised, its ring starts zeroed like the model's.
template <class Rule> struct Assembled {
    LineAssembler<Rule> assembler;
    std::vector<std::string> lines;
    void Receive(const std::string& chunk)
    {
        // The callback captures this, so each line is copied into lines while Feed is still
        // running, and the pointer is not used afterwards. The strlen check holds two rules at
        // once: the line ends with a zero byte exactly at length, and no zero byte sits inside it.
        assembler.Feed({ chunk.data(), chunk.size() }, [this](const char* line, int length) {
            EXPECT_EQ(std::strlen(line), static_cast<size_t>(length));
            lines.emplace_back(line, static_cast<size_t>(length));
        });
    }
};

// Compares the indexes, the search state, the open line's length and the lines handed out so far.
// lines grows over the whole stream, so a line lost in an early chunk still shows after a late
// one. A failed ASSERT leaves only this function: the caller goes on with its next chunk, and
// where tells which step differed first.
template <class Rule> void ExpectSame(const ByteWise<Rule>& model, const Assembled<Rule>& a, const std::string& where)
{
    ASSERT_EQ(a.assembler.Read(), model.read) << where;
    ASSERT_EQ(a.assembler.Write(), model.write) << where;
    ASSERT_EQ(a.assembler.State(), model.state) << where;
    ASSERT_EQ(a.assembler.LineLength(), model.lineLen) << where;
    ASSERT_EQ(a.lines, model.lines) << where;
}

// Feeds the stream in two chunks cut at every position, and checks the
// state after each chunk and the ring at the end.
template <class Rule> void CutEverywhere(const std::string& stream)
{
    // Both ends are included, so the first and the last cut each give one empty chunk, and a feed
    // of no bytes has to leave the state as it was. The three bytes of LineFeedsOnly give four
    // cuts: 0+3, 1+2, 2+1 and 3+0.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // Model and assembler are made anew for each cut. Bytes left from the cut before would
        // otherwise shift the indexes, and a failure could not be tied to one position.
        ByteWise<Rule> model;
        Assembled<Rule> a{};
        const std::string where = "cut at " + std::to_string(cut);
        for (const std::string& chunk : { stream.substr(0, cut), stream.substr(cut) }) {
            model.Receive(chunk);
            a.Receive(chunk);
            ExpectSame(model, a, where);
        }
        // The length is given because the ring may hold zero bytes, at which a string made from
        // the pointer alone would end. The whole ring is compared, including places outside the
        // open line, so a byte stored at a wrong index shows even if no line was spoiled by it.
        ASSERT_EQ(std::string(a.assembler.Ring(), RING_SIZE), model.ring) << where;
    }
}

struct StreamCase {
    const char* name;
    std::string bytes;
};

// The two long cases take their lengths from RING_SIZE, so they keep their meaning if it changes.
// In StartThatFillsTheRing 10 + (RING_SIZE - 11) bytes come before the 'R', which makes it byte
// number RING_SIZE. In StartAtARingsEndBehindALine the piece after the cut has 1 + (RING_SIZE - 2)
// + 1 bytes up to and including its 'R', again RING_SIZE.
const std::vector<StreamCase> kProbeStreams = {
    { "FactoryAnswer", "RH= 45.2 %RH T= 22.1 'C\r\n" },
    { "EchoAndPrompt", "SEND\r\n>RH= 45.2 %RH T= 22.1 'C\r\n" },
    { "RunsOfR", "RRRH=1 %RH T=2\nR R RH=\n" },
    { "FiftyOneWithoutLineFeed", "R" + std::string(59, 'x') + "RH=50 %RH T=20\n" },
    { "LineFeedsOnly", "\n\n\n" },
    { "TwoAnswers", "RH= 45.2 %RH T= 22.1 'C\r\nRH= 46.0 %RH T= 22.0 'C\r\n" },
    // Cut behind the tenth byte, the 'R' fills the ring with the bytes that
    // wait: the run it makes finds none of them.
    { "StartThatFillsTheRing", std::string(10, 'x') + std::string(RING_SIZE - 11, 'y') + "RH=1 %RH T=2\n" },
    // Cut behind the first 'R', the next piece ends a line and then holds a
    // ring's length of bytes, the last of them an 'R'.
    { "StartAtARingsEndBehindALine", "R\n" + std::string(RING_SIZE - 2, 'y') + "RH=1 %RH T=2\n" },
};

// The lengths lie around the shortest line that closes. Each half of ShortAnswersJoin has 6 + 1 +
// 2 + 2 = 11 bytes, which leaves the assembler collecting at the line feed, so the second half
// arrives while the line is open. ExactlyTwelve has one byte more.
const std::vector<StreamCase> kBarometerStreams = {
    { "FactoryAnswer", "1013.25 hPa \r\n" },
    { "PromptAndEcho", ">SEND\r\n 992.60 hPa \r\n" },
    { "ShortAnswersJoin", "1001.5 hP\r\n1002.5 hP\r\n" },
    { "ExactlyTwelve", "1013.2 hPa\r\n" },
    { "LongLine", "1005.5" + std::string(300, ' ') + "\r\n1013.25 hPa \r\n" },
    { "Stars", "****.** hPa \r\n1020.30 hPa **.* hPa *\r\n" },
};

// The two fixtures are empty and exist to keep the two lists apart. The rule named in each TEST_P
// below has to belong to the list that its fixture is instantiated with.
class ProbeStreamTest : public ::testing::TestWithParam<StreamCase> {};
class BarometerStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ProbeStreamTest, CutAtEveryPositionAsTheByteWiseLoop) { CutEverywhere<ProbeLineRule>(GetParam().bytes); }
TEST_P(BarometerStreamTest, CutAtEveryPositionAsTheByteWiseLoop) { CutEverywhere<BarometerLineRule>(GetParam().bytes); }

// The case's name becomes the last part of the test's name. GoogleTest accepts only letters,
// digits and underscores there, and no name twice within one suite, so a new case needs a name of
// that form.
auto StreamName = [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Streams, ProbeStreamTest, ::testing::ValuesIn(kProbeStreams), StreamName);
INSTANTIATE_TEST_SUITE_P(Streams, BarometerStreamTest, ::testing::ValuesIn(kBarometerStreams), StreamName);

// Answers, broken answers, start bytes, line feeds and long noise, some of
// it longer than the ring, so that the write index laps the read index.
std::string RandomStream(std::mt19937& random, const std::vector<std::string>& pieces, const std::string& noise)
{
    std::string stream;
    // The last piece may carry the stream past 30000 bytes, by up to 5998 if it is long noise.
    while (stream.size() < 30000) {
        // Each piece has one chance in pieces.size() + 3, and noise has the other three. With the
        // probe's 11 pieces pick runs from 0 to 13: 11 and 12 add at most 59 bytes of noise and 13
        // adds at most 5999. One run of noise repeats a single character, and a run of length 0
        // adds nothing.
        const unsigned pick = random() % (pieces.size() + 3);
        if (pick < pieces.size())
            stream += pieces[pick];
        else
            stream += std::string(random() % (pick == pieces.size() + 2 ? 6000 : 60), noise[random() % noise.size()]);
    }
    return stream;
}

template <class Rule> void RandomChunks(const std::vector<std::string>& pieces, const std::string& noise)
{
    // The seed is fixed, so a failing round comes again when the same build is run again. The one
    // generator serves all rounds, which gives each of them another stream and other chunk sizes.
    std::mt19937 random(2026);
    for (int round = 0; round < 40; ++round) {
        const std::string stream = RandomStream(random, pieces, noise);
        ByteWise<Rule> model;
        Assembled<Rule> a{};
        for (size_t at = 0; at < stream.size();) {
            // Even rounds take chunks of 1 to 40 bytes, which cut answers in many places; odd
            // rounds take up to 5000, which bring many lines in one call. The 1 + keeps n above
            // zero, without which the loop might stand still. The minimum trims the last chunk to
            // what is left of the stream.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % (round % 2 ? 5000 : 40));
            model.Receive(stream.substr(at, n));
            a.Receive(stream.substr(at, n));
            at += n;
            ExpectSame(model, a, "round " + std::to_string(round) + " at " + std::to_string(at));
        }
        // The ring is compared once per round, after the whole stream. The indexes and lines were
        // compared after each chunk, so a difference found only here lies in stored bytes that no
        // line has shown.
        ASSERT_EQ(std::string(a.assembler.Ring(), RING_SIZE), model.ring) << "round " << round;
    }
}

TEST(LineAssemblerTest, ProbeChunksLeaveTheSameStateAsTheByteWiseLoop)
{
    // The noise "abc" has no 'R', so by the probe's rule it opens no line and is passed over while
    // searching; inside an open line it counts as content. The single "R", "RRR" and "RH=" give
    // starts that lead to no complete answer.
    RandomChunks<ProbeLineRule>({ "RH= 45.2 %RH T= 22.1 'C\r\n", "SEND\n\r", ">", "RH=1 %RH T=2\n", "RH=45.2 %RH\n", "R",
                                  "RRR", "\n", "RH=", " 7.5 %RH T= -1.0\r\n", "xyz" },
                                "abc");
}

TEST(LineAssemblerTest, BarometerChunksLeaveTheSameStateAsTheByteWiseLoop)
{
    // Here the noise works the other way: two of its three characters, '7' and the blank, open a
    // line by the barometer's rule, so long noise often runs into the collecting state.
    RandomChunks<BarometerLineRule>({ "1013.25 hPa \r\n", " 992.60 hPa \r\n", "SEND\n\r", ">", "1001.5 hP\r\n", "\n",
                                      "**.* hPa\r\n", "PTB220 / 1.2\r\n", " ", "7" },
                                    "a7 ");
}

TEST(LineAssemblerTest, ResetEmptiesTheRingAndDropForgetsTheLine)
{
    Assembled<BarometerLineRule> a{};
    a.Receive("1001.5 hP\r\n");  // too short to close at its line feed
    EXPECT_EQ(a.assembler.State(), COLLECTING);
    a.assembler.Drop();
    EXPECT_EQ(a.assembler.State(), SEARCHING);
    EXPECT_EQ(a.assembler.LineLength(), 0);
    // Drop is held only to equal indexes, which means an empty ring wherever they stand. Reset,
    // further down, has to bring both back to 0.
    EXPECT_EQ(a.assembler.Read(), a.assembler.Write());
    // Had Drop kept the eleven bytes from before, they would stand in front of this answer. One
    // line with exactly these bytes shows that they are gone and were never handed out.
    a.Receive(" 903.00 hPa \r\n");
    ASSERT_EQ(a.lines.size(), 1u);
    EXPECT_EQ(a.lines[0], " 903.00 hPa \r\n");

    // A digit opens a barometer line, so Reset is called here in the middle of one, with the
    // indexes moved on by the earlier input.
    a.Receive("12");
    a.assembler.Reset();
    EXPECT_EQ(a.assembler.Read(), 0);
    EXPECT_EQ(a.assembler.Write(), 0);
    EXPECT_EQ(a.assembler.State(), SEARCHING);
}

// Which bytes open a line: 'R' for the probe; a blank or a digit for the
// barometer, tested as an unsigned character.
TEST(LineAssemblerTest, StartBytes)
{
    // The counter is an int because an unsigned char would never reach 256 and the loop would not
    // end. From 128 on ch is negative where char is signed, and none of those values may pass for
    // a blank or a digit. The range holds one byte, so a find can only be its first address.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool probe = ProbeLineRule::FindStart(&ch, &ch + 1) == &ch;
        const bool barometer = BarometerLineRule::FindStart(&ch, &ch + 1) == &ch;
        EXPECT_EQ(probe, c == 'R') << c;
        EXPECT_EQ(barometer, c == ' ' || (c >= '0' && c <= '9')) << c;
    }
}

// humidity and temperature count only where reads is true; the refused cases carry 0 there, and it
// is not compared.
struct ProbeAnswerCase {
    const char* name;
    const char* line;
    bool reads;
    double humidity;
    double temperature;
};

class ProbeAnswerTest : public ::testing::TestWithParam<ProbeAnswerCase> {};

TEST_P(ProbeAnswerTest, ReadsHumidityThenTemperature)
{
    const ProbeAnswerCase& c = GetParam();
    const std::optional<ProbeReading> r = ReadProbeAnswer(c.line);
    // The ASSERT ends the test if the answer was taken or refused against expectation. The if
    // below then skips the values of a case that is rightly refused, where r holds nothing to
    // read.
    ASSERT_EQ(r.has_value(), c.reads);
    if (r) {
        EXPECT_DOUBLE_EQ(r->humidity, c.humidity);
        EXPECT_DOUBLE_EQ(r->temperature, c.temperature);
    }
}

// An answer is taken whole or not at all: OneValueOnly has a good humidity and still gives no
// reading. Text behind the second value is ignored, as MoreQuantitiesAfter shows. The unit is not
// looked at either: Fahrenheit comes out as 71.8, unconverted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProbeAnswerTest,
    ::testing::Values(ProbeAnswerCase{ "FactoryAnswer", "RH= 45.2 %RH T= 22.1 'C\r\n", true, 45.2, 22.1 },
                      ProbeAnswerCase{ "NoBlanks", "RH=45.2 %RH T=22.1 'C\r\n", true, 45.2, 22.1 },
                      ProbeAnswerCase{ "WideFields", "RH=  5.0 %RH T= -3.4 'C\r\n", true, 5.0, -3.4 },
                      ProbeAnswerCase{ "MoreQuantitiesAfter", "RH= 45.2 %RH T= 22.1 'C Td= 9.8 'C\r\n", true, 45.2, 22.1 },
                      ProbeAnswerCase{ "Fahrenheit", "RH= 45.2 %RH T= 71.8 'F\r\n", true, 45.2, 71.8 },
                      ProbeAnswerCase{ "NotRHEquals", "RH 45.2 %RH T= 22.1 'C\r\n", false, 0, 0 },
                      ProbeAnswerCase{ "LowerCase", "rh= 45.2 %RH T= 22.1 'C\r\n", false, 0, 0 },
                      ProbeAnswerCase{ "OneValueOnly", "RH=45.2 %RH\n", false, 0, 0 },
                      ProbeAnswerCase{ "NoPercentSign", "RH= 45.2 RH T= 22.1\n", false, 0, 0 },
                      ProbeAnswerCase{ "DewpointOnly", "Td= 12.0 'C\r\n", false, 0, 0 }),
    [](const ::testing::TestParamInfo<ProbeAnswerCase>& info) { return info.param.name; });

struct BarometerAnswerCase {
    const char* name;
    const char* line;
    bool reads;
    double pressure;
};

class BarometerConversionTest : public ::testing::TestWithParam<BarometerAnswerCase> {};

TEST_P(BarometerConversionTest, ReadsTheFirstFiniteNumber)
{
    const BarometerAnswerCase& c = GetParam();
    const std::optional<double> p = ReadBarometerAnswer(c.line);
    ASSERT_EQ(p.has_value(), c.reads);
    if (p) {
        EXPECT_DOUBLE_EQ(*p, c.pressure);
    }
}

// A text that converts to something not finite is refused like one without a number. 1e999 lies
// beyond the largest double, about 1.8e308, and so does 2 to the power of 99999. The hexadecimal
// form as such is accepted: 0x1p3 is 1 times 2 to the power of 3, so 8.0.
INSTANTIATE_TEST_SUITE_P(
    Lines, BarometerConversionTest,
    ::testing::Values(BarometerAnswerCase{ "FactoryAnswer", "1013.25 hPa \r\n", true, 1013.25 },
                      BarometerAnswerCase{ "BelowThousand", " 992.60 hPa \r\n", true, 992.60 },
                      BarometerAnswerCase{ "Negative", " -1.5 hPa    \r\n", true, -1.5 },
                      BarometerAnswerCase{ "Stars", "****.** hPa \r\n", false, 0 },
                      BarometerAnswerCase{ "Letters", " hPa hPa hPa\r\n", false, 0 },
                      BarometerAnswerCase{ "NotANumber", " nan hPa    \r\n", false, 0 },
                      BarometerAnswerCase{ "NotANumberWithPayload", " nan(1) hPa \r\n", false, 0 },
                      BarometerAnswerCase{ "Infinity", " inf hPa    \r\n", false, 0 },
                      BarometerAnswerCase{ "NegativeInfinity", " -infinity  \r\n", false, 0 },
                      BarometerAnswerCase{ "DecimalOverflow", "1e999 hPa   \r\n", false, 0 },
                      BarometerAnswerCase{ "HexFloatOverflow", " 0x1p99999 hPa\r\n", false, 0 },
                      BarometerAnswerCase{ "FiniteHexFloat", " 0x1p3 hPa  \r\n", true, 8.0 },
                      BarometerAnswerCase{ "Exponent", " 1.01325e3 hPa\r\n", true, 1013.25 }),
    [](const ::testing::TestParamInfo<BarometerAnswerCase>& info) { return info.param.name; });

// Both times and the interval are in seconds. The case names the stored time first, while
// PressureIsStale takes the sample's time first.
struct StaleCase {
    const char* name;
    double storedAt;
    double sampleAt;
    int interval;
    bool stale;
};

class StaleRuleTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRuleTest, StaleFromThreeIntervalsEitherWay)
{
    const StaleCase& c = GetParam();
    EXPECT_EQ(PressureIsStale(c.sampleAt, c.storedAt, c.interval), c.stale);
}

// The limit is three intervals and belongs to the stale side. With 10 s it is 30 s: a distance of
// 29.9 is fresh and 30.0 is stale, whichever of the two times is later. A stored time of 0 is not
// stale by itself: LongInterval has one and is fresh, as 10799 is below 3 x 3600 = 10800.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleRuleTest,
    ::testing::Values(StaleCase{ "JustFresh", 100.0, 129.9, 10, false },
                      StaleCase{ "ExactlyThreeIntervals", 100.0, 130.0, 10, true },
                      StaleCase{ "SampleBeforeReading", 100.0, 70.1, 10, false },
                      StaleCase{ "FarBefore", 100.0, 70.0, 10, true },
                      StaleCase{ "NeverRead", 0.0, 1.4e9, 10, true },
                      StaleCase{ "OneSecondInterval", 100.0, 102.9, 1, false },
                      StaleCase{ "LongInterval", 0.0, 10799.0, 3600, false },
                      StaleCase{ "LongIntervalEdge", 0.0, 10800.0, 3600, true },
                      // 3 x 1e9 does not fit an int: the product is formed wider.
                      StaleCase{ "HugeInterval", 0.0, 2.9e9, 1000000000, false }),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

}  // namespace
