// The probe protocol: the poll rule, line assembly and conversion, the
// pressure's age and who frees what.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ByteWiseModel.h"
#include "ModuleFixture.h"
#include "probe/PollRule.h"

using moduletest::Station;

namespace {

// Tests the driver from its poll decision to the sample it delivers. The poll rule is first called
// directly with tables of clock values; after that a station is ticked on a fake connection, or
// marked as asked and fed bytes. Fed bytes pass through the ring into lines, a valid line becomes
// a sample posted to the target, and the message queue must run before the target's list shows it.
// Random streams compare the chunked reader with a byte-wise model, and the last tests check the
// pressure's age and the balance of the record counts.
struct PollCase {
    const char* name;
    double lastPoll;
    double now;
    int interval;
    bool polledSinceStart;
    bool polls;
    double lastPollAfter;
};

class PollRuleTest : public ::testing::TestWithParam<PollCase> {};

// PollDue changes the last poll time it is given, so the test passes a copy. The stamp is checked
// for refused polls too, because a step back moves it without polling.
TEST_P(PollRuleTest, DecidesAndMovesLastPoll)
{
    const PollCase& c = GetParam();
    double lastPoll = c.lastPoll;
    PollMemory memory;
    memory.polled = c.polledSinceStart;
    EXPECT_EQ(PollDue(c.now, 0, lastPoll, c.interval, memory).poll, c.polls);
    EXPECT_DOUBLE_EQ(lastPoll, c.lastPollAfter);
    if (c.polls) {
        EXPECT_TRUE(memory.polled);
    }
}

// Times round to the nearest second, and a poll is due once a multiple of the interval is reached
// after the last poll. With 10 s, 99.5 rounds to 100 and polls, while 99.49 rounds to 99 and
// waits. After 95.0, a tick at 107.2 has missed 100, so it polls and is stamped 100.2, the missed
// boundary plus the tick's 0.2. A tick at 93.0 after 100.0 means the clock went back: nothing is
// polled, but the stamp drops to 92.0, so that the boundary at 100 can be polled again.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollRuleTest,
    ::testing::Values(PollCase{ "RoundsOntoBoundary", 0.0, 99.6, 10, false, true, 99.6 },
                      PollCase{ "MissedBoundaryCatchesUp", 95.0, 107.2, 10, true, true, 100.2 },
                      PollCase{ "BetweenBoundaries", 99.6, 103.0, 10, true, false, 99.6 },
                      // The first poll after a start waits for a boundary rather
                      // than stamping the one before the tick.
                      PollCase{ "FirstTickAfterStartWaits", 0.0, 53.4, 10, false, false, 0.0 },
                      PollCase{ "FirstBoundaryAfterStart", 0.0, 60.002, 10, false, true, 60.002 },
                      PollCase{ "RestartAfterAWholeIntervalWaits", 30.0, 53.4, 10, false, false, 30.0 },
                      PollCase{ "EqualTime", 100.0, 100.0, 10, true, false, 100.0 },
                      PollCase{ "EarlierWithinASecond", 100.0, 99.2, 10, true, false, 100.0 },
                      // A clock a second or more behind the last poll went back:
                      // its next boundary is polled, here the tick's own.
                      PollCase{ "EarlierTimeIsAStepBack", 100.0, 90.0, 10, true, true, 90.0 },
                      PollCase{ "StepBackWaitsForTheBoundary", 100.0, 93.0, 10, true, false, 92.0 },
                      PollCase{ "NoTimeSource", 0.0, 0.0, 10, false, false, 0.0 },
                      PollCase{ "HalfSecondBeforeBoundaryRoundsUp", 95.0, 99.5, 10, true, true, 99.5 },
                      PollCase{ "JustUnderHalfRoundsDown", 95.0, 99.49, 10, true, false, 95.0 },
                      // Ticks straddling the half second round onto one boundary.
                      PollCase{ "SameBoundaryTwice", 99.6, 100.4, 10, true, false, 99.6 },
                      PollCase{ "LateTickThenOnTimeTick", 99.503, 100.496, 10, true, false, 99.503 },
                      PollCase{ "NextBoundaryAfterALateOne", 99.503, 109.6, 10, true, true, 109.6 },
                      PollCase{ "OneSecondInterval", 10.0, 11.0, 1, true, true, 11.0 },
                      PollCase{ "LongInterval", 3000.0, 3599.0, 3600, true, false, 3000.0 },
                      PollCase{ "LongIntervalBoundary", 3000.0, 3600.2, 3600, true, true, 3600.2 },
                      PollCase{ "GpsScaleTime", 1.4e9 - 5.0, 1.4e9, 10, true, true, 1.4e9 }),
    [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.name; });

// Ticks a second apart on the monotonic clock, 2 ms after the second; the
// system clock steps between the 10th and the 11th.
TEST(PollRuleSteps, AStepIsToldAndABackwardOneIsPolledAtTheNextBoundary)
{
    struct Case {
        const char* name;
        double step;
        int interval;
        size_t polls;          // in 40 ticks
        double stampAtTick10;
    };
    // 1.4e9 is a multiple of 10, so with a 10 s interval ticks 0, 10, 20 and 30 are boundaries,
    // four polls in 40 ticks. A step of 3600 s is a multiple too and keeps those ticks on
    // boundaries.
    const double base = 1.4e9 + 0.002;
    // With an interval of 1 each tick is a boundary, so 40 polls mean the step cost none. Back 3 s
    // puts tick 10 at base + 10 - 3 = base + 7, behind the previous stamp of base + 9, and it must
    // still be polled.
    for (const Case& c : { Case{ "back 3 s", -3.0, 1, 40, base + 7 },
                           Case{ "back 1.5 s", -1.5, 1, 40, base + 8.5 },
                           Case{ "back 1 hour", -3600.0, 10, 4, base + 10 - 3600 },
                           Case{ "forward 1 hour", 3600.0, 10, 4, base + 10 + 3600 },
                           Case{ "back half a second is no step", -0.5, 1, 40, base + 9.5 } }) {
        SCOPED_TRACE(c.name);
        double lastPoll = 0.0;
        PollMemory memory;
        size_t polls = 0;
        std::vector<double> steps;
        for (int i = 0; i < 40; ++i) {
            // The step moves only the system time. The monotonic time below goes on by 1000 ms per
            // tick, and the difference between the two is what reveals a step.
            const double now = base + i + (i >= 10 ? c.step : 0.0);
            const PollDecision d =
                PollDue(now, 5000 + 1000 * static_cast<std::uint64_t>(i), lastPoll, c.interval, memory);
            if (d.clockStep != 0.0)
                steps.push_back(d.clockStep);
            if (!d.poll)
                continue;
            ++polls;
            EXPECT_LE(lastPoll, now) << i;  // never stamped after the tick
            if (i == 10) {
                EXPECT_NEAR(lastPoll, c.stampAtTick10, 1e-6);
            }
        }
        EXPECT_EQ(polls, c.polls);
        if (std::fabs(c.step) >= CLOCK_STEP_LIMIT) {
            // A single entry means the step is told on one tick and not repeated. The tolerance
            // covers rounding, as doubles near 1.4e9 lie about 2.4e-7 apart.
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_NEAR(steps[0], c.step, 1e-6);
        } else {
            EXPECT_TRUE(steps.empty());
        }
    }
}

TEST(ProbeTest, TicksPollOnBoundariesWithTheSixByteCommand)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    // The first poll waits for a boundary, then one goes out per boundary.
    for (double t = 53.4; t < 80.0; t += 1.0) {
        s.target.clock.now = t;
        s.RunTick();
    }
    // The last tick, 79.4, rounds to 79 and stays short of the boundary at 80.
    ASSERT_EQ(probe.recorder.commands.size(), 2u);  // 60.4, 70.4
    // The explicit length compares all six bytes: four letters, then the line feed before the
    // carriage return, and no terminating zero.
    EXPECT_EQ(probe.recorder.commands[0], std::string("SEND\n\r", 6));
}

TEST(ProbeTest, NoTargetOrNoClockSendsNothing)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    s.target.hasClock = false;
    for (int i = 0; i < 12; ++i)
        s.RunTick();
    s.target.hasClock = true;
    // The clock is back for the second half, so only the missing target can hold the poll back.
    s.station->SetTarget(nullptr);
    for (int i = 0; i < 12; ++i)
        s.RunTick();
    EXPECT_TRUE(probe.recorder.commands.empty());
}

TEST(ProbeTest, NoCommandClientAdvancesLastPollButSendsNothing)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, nullptr, &probe.descriptor, 0));
    s.target.clock.now = 100.2;
    CWeatherHMPProbe::Tick(s.driver());
    // 100.2 rounds to the boundary 100, so the poll is stamped as done although there is no client
    // to send it.
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::LastPoll(s.driver()), 100.2);
    EXPECT_TRUE(probe.recorder.commands.empty());
}

TEST(ProbeTest, RestartedDriverPollsAtTheNextBoundary)
{
    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    s.target.clock.now = 100.0;
    CWeatherHMPProbe::Tick(s.driver());
    s.station->Stop();
    ASSERT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
    // 105 is no boundary and must stay silent; a driver that polled at once after a restart would
    // send three commands instead of two.
    s.target.clock.now = 105.0;
    CWeatherHMPProbe::Tick(s.driver());
    s.target.clock.now = 110.0;
    CWeatherHMPProbe::Tick(s.driver());
    EXPECT_EQ(probe.recorder.commands.size(), 2u);
}

struct LineCase {
    const char* name;
    std::string bytes;
    int samples;
    double humidity;
    double temperature;
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, ConvertsWhatBeginsWithRHAndTwoNumbers)
{
    const LineCase& c = GetParam();
    Station s;
    CWeatherHMPProbe::LastPoll(s.driver()) = 500.0;
    // Marks a poll as outstanding. An answer that arrives without one is only counted as unasked
    // and gives no sample.
    CWeatherHMPProbe::Ask(s.driver());
    s.Feed(c.bytes);
    qzwin::RunUntilIdle();
    ASSERT_EQ(static_cast<int>(s.target.samples.size()), c.samples);
    if (c.samples > 0) {
        EXPECT_DOUBLE_EQ(s.target.samples[0].humidity, c.humidity);
        EXPECT_DOUBLE_EQ(s.target.samples[0].temperature, c.temperature);
        EXPECT_DOUBLE_EQ(s.target.samples[0].time, 500.0);
        EXPECT_EQ(s.target.samples[0].status, 4370);
        EXPECT_EQ(s.target.samples[0].stationId, 0);
    }
}

// A line starts at the first 'R', so the echo, the prompt and xy are skipped, and the dewpoint
// text starts no line at all. RH 45.2 starts one but lacks RH=, and RH=45.2 %RH lacks the
// temperature, so neither converts. Without a line feed the answer stays an open line, even after
// its carriage return.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineTest,
    ::testing::Values(LineCase{ "FactoryAnswer", "RH= 45.2 %RH T= 22.1 'C\r\n", 1, 45.2, 22.1 },
                      LineCase{ "NoBlanks", "RH=45.2 %RH T=22.1 'C\r\n", 1, 45.2, 22.1 },
                      LineCase{ "WideFields", "RH=  5.0 %RH T= -3.4 'C\r\n", 1, 5.0, -3.4 },
                      LineCase{ "EchoAndPromptFirst", "SEND\r\n>RH= 45.2 %RH T= 22.1 'C\r\n", 1, 45.2, 22.1 },
                      LineCase{ "BytesBeforeR", "xyRH=50 %RH T=20\n", 1, 50.0, 20.0 },
                      LineCase{ "NotRHEquals", "RH 45.2 %RH T= 22.1 'C\r\n", 0, 0, 0 },
                      LineCase{ "OneValueOnly", "RH=45.2 %RH\n", 0, 0, 0 },
                      LineCase{ "DewpointOnly", "Td= 12.0 'C\r\n", 0, 0, 0 },
                      // One sample per poll: the second answer is not taken.
                      LineCase{ "TwoAnswers", "RH= 45.2 %RH T= 22.1 'C\r\nRH= 46.0 %RH T= 22.0 'C\r\n", 1, 45.2, 22.1 },
                      LineCase{ "NoLineFeedYet", "RH= 45.2 %RH T= 22.1 'C\r", 0, 0, 0 }),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(ProbeTest, SixtyCharactersWithoutLineFeedCloseAfterTheFiftyFirst)
{
    Station s;
    // 51 characters make a line that is not a valid answer; the rest is
    // searched for a new 'R' and gives the sample.
    std::string junk = "R" + std::string(50, 'x');
    CWeatherHMPProbe::Ask(s.driver());
    s.Feed(junk + "RH=50 %RH T=20\n");
    qzwin::RunUntilIdle();
    ASSERT_EQ(s.target.samples.size(), 1u);
    EXPECT_DOUBLE_EQ(s.target.samples[0].humidity, 50.0);

    Station t;
    CWeatherHMPProbe::Ask(t.driver());
    // 17 characters and 43 blanks make 60 without a line feed. The line closes at 51 and still
    // converts, since both numbers lie within it; the 9 blanks left over are searched and hold no
    // 'R'.
    t.Feed("RH=12.5 %RH T=7.5" + std::string(43, ' '));
    qzwin::RunUntilIdle();
    ASSERT_EQ(t.target.samples.size(), 1u);
    // Closing a line leaves its length in place, so 51 can still be read while the state is back
    // to searching.
    EXPECT_EQ(CWeatherHMPProbe::LineLen(t.driver()), 51);
    EXPECT_EQ(CWeatherHMPProbe::State(t.driver()), SEARCHING);
}

TEST(ProbeTest, AnySplitIntoChunksGivesTheSameSamples)
{
    // Three lines convert, those with 45.2, 5.0 and 100.0. R RH= has no numbers, and RRRH=1 does
    // not begin with RH=. Of the 70 R's, 51 fill one line and the other 19 open the next, which
    // swallows RH=9 and so fails as well. That leaves one sample and two unasked answers.
    const std::string stream =
        "noise\x01\x02RH= 45.2 %RH T= 22.1 'C\r\n>R RH=\nRH=  5.0 %RH T= -3.4 'C\r\n"
        "Td= 3 'C\r\nRH=100.0 %RH T= 45.0 'C\r\nRRRH=1 %RH T=2\n" + std::string(70, 'R') + "RH=9 %RH T=8\n";
    // One poll: the first answer is the sample, the others are counted.
    Station whole;
    CWeatherHMPProbe::Ask(whole.driver());
    whole.Feed(stream);
    qzwin::RunUntilIdle();
    ASSERT_EQ(whole.target.samples.size(), 1u);
    ASSERT_EQ(CWeatherHMPProbe::Unasked(whole.driver()), 2);

    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        Station split;
        CWeatherHMPProbe::Ask(split.driver());
        size_t at = 0;
        while (at < stream.size()) {
            // Pieces of 1 to 17 bytes, cut to what is left, split answers inside their numbers
            // too. The size is never 0, so the loop moves on.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % 17);
            split.Feed(stream.substr(at, n));
            at += n;
        }
        qzwin::RunUntilIdle();
        ASSERT_EQ(split.target.samples.size(), whole.target.samples.size()) << "round " << round;
        ASSERT_EQ(CWeatherHMPProbe::Unasked(split.driver()), 2) << "round " << round;
        for (size_t i = 0; i < whole.target.samples.size(); ++i) {
            EXPECT_EQ(split.target.samples[i].humidity, whole.target.samples[i].humidity);
            EXPECT_EQ(split.target.samples[i].temperature, whole.target.samples[i].temperature);
        }
    }
}

// The byte-wise loop's lines, converted as the probe's answer is read.
std::vector<std::pair<double, double>> ModelSamples(const ByteWise<ProbeLineRule>& model)
{
    std::vector<std::pair<double, double>> samples;
    for (const std::string& line : model.lines) {
        double h = 0, t = 0;
        // %lf skips leading blanks, so RH= 45.2 and RH=45.2 read alike. Both numbers are required:
        // RH=45.2 %RH yields 1 and is dropped.
        if (line.compare(0, 3, "RH=") == 0 && std::sscanf(line.c_str(), "RH=%lf %%RH T=%lf", &h, &t) == 2)
            samples.emplace_back(h, t);
    }
    return samples;
}

// Answers, broken answers, runs of 'R', line feeds and long noise, some of
// it longer than the ring, so that the write index laps the read index.
std::string RandomStream(std::mt19937& random)
{
    static const char* const pieces[] = { "RH= 45.2 %RH T= 22.1 'C\r\n", "SEND\n\r", ">", "RH=1 %RH T=2\n",
                                          "RH=45.2 %RH\n", "R", "RRR", "\n", "RH=", " 7.5 %RH T= -1.0\r\n", "xyz" };
    std::string stream;
    while (stream.size() < 30000) {
        // 0 to 10 pick one of the 11 pieces, 11 and 12 give up to 59 characters of noise, and 13
        // up to 5999. The noise holds no 'R' and starts no line, but pieces can join: RH= followed
        // by the one with 7.5 makes a valid answer.
        const unsigned pick = random() % 14;
        if (pick < 11)
            stream += pieces[pick];
        else
            stream += std::string(random() % (pick == 13 ? 6000 : 60), static_cast<char>('a' + random() % 3));
    }
    return stream;
}

TEST(ProbeTest, ChunksLeaveTheSameStateAsTheByteWiseLoop)
{
    std::mt19937 random(2026);
    for (int round = 0; round < 40; ++round) {
        const std::string stream = RandomStream(random);
        Station s;
        ByteWise<ProbeLineRule> model;
        CWeatherHMPProbe::LastPoll(s.driver()) = 500.0;
        CWeatherHMPProbe::Ask(s.driver());
        for (size_t at = 0; at < stream.size();) {
            // Odd rounds use chunks of up to 5000 bytes, even ones up to 40, so large blocks and
            // finely cut answers are both met.
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % (round % 2 ? 5000 : 40));
            s.Feed(stream.substr(at, n));
            model.Receive(stream.substr(at, n));
            at += n;
            // Compared after each chunk, because a difference in the indices or the line state
            // could even out by the end of the stream.
            ASSERT_EQ(CWeatherHMPProbe::Read(s.driver()), model.read) << "round " << round << " at " << at;
            ASSERT_EQ(CWeatherHMPProbe::Write(s.driver()), model.write);
            ASSERT_EQ(CWeatherHMPProbe::State(s.driver()), model.state);
            ASSERT_EQ(CWeatherHMPProbe::LineLen(s.driver()), model.lineLen);
        }
        // The whole ring is compared, bytes already read included, so chunked copying must put
        // each byte where the byte-wise loop does, also across the wrap.
        ASSERT_EQ(CWeatherHMPProbe::Ring(s.driver()), model.ring) << "round " << round;
        qzwin::RunUntilIdle();
        // Every answer the model converts is the sample or counted as unasked.
        const auto samples = ModelSamples(model);
        // Guards the first element and the size minus one used below.
        ASSERT_FALSE(samples.empty());
        ASSERT_EQ(s.target.samples.size(), 1u) << "round " << round;
        EXPECT_EQ(CWeatherHMPProbe::Unasked(s.driver()), static_cast<long>(samples.size()) - 1);
        EXPECT_EQ(s.target.samples[0].humidity, samples[0].first);
        EXPECT_EQ(s.target.samples[0].temperature, samples[0].second);
    }
}

TEST(ProbeTest, RingIndicesStayInsideWhenLotsOfNoiseArrives)
{
    Station s;
    std::string noise(12000, 'x');
    // These 10000 bytes hold no 'R', so the driver keeps searching while its indices go round the
    // ring. The answer fed afterwards shows that reading still works from there.
    s.Feed(noise.substr(0, 5000));
    s.Feed(noise.substr(0, 5000));
    CWeatherHMPProbe::Ask(s.driver());
    s.Feed("\nRH=1 %RH T=2\n");
    qzwin::RunUntilIdle();
    EXPECT_LT(CWeatherHMPProbe::Read(s.driver()), RING_SIZE);
    EXPECT_LT(CWeatherHMPProbe::Write(s.driver()), RING_SIZE);
    EXPECT_EQ(s.target.samples.size(), 1u);
}

TEST(ProbeTest, WithoutTargetChunksAreFreedUnread)
{
    Station s;
    s.station->SetTarget(nullptr);
    s.Feed("RH= 45.2 %RH T= 22.1 'C\r\n");
    EXPECT_EQ(CWeatherHMPProbe::Write(s.driver()), 0);
    // The app is shared by the tests, so its running totals are compared with each other and not
    // with a fixed number.
    EXPECT_EQ(moduletest::App().Increments("WeatherData"), moduletest::App().Decrements("WeatherData"));
}

struct AgeCase {
    const char* name;
    double storedAt;
    double sampleAt;
    int interval;
    bool fresh;
};

class PressureAgeTest : public ::testing::TestWithParam<AgeCase> {};

// The age is the poll time minus the reading's time, and it must stay below three intervals. With
// 10 s, 129.9 - 100.0 = 29.9 is fresh and 130.0 - 100.0 = 30 is stale; with 3600 s, 10799 is just
// under 10800.
TEST_P(PressureAgeTest, StaleFromThreeIntervals)
{
    const AgeCase& c = GetParam();
    Station s;
    s.station->SetInterval(c.interval);
    // Set before the reading is stored, because the reading takes its time from the target's
    // clock. The clock then stays put, so the age can only come from the poll time set below.
    s.target.clock.now = c.storedAt;
    s.driver().SetBarometerReading(1013.25);
    CWeatherHMPProbe::LastPoll(s.driver()) = c.sampleAt;
    CWeatherHMPProbe::PostSample(s.driver(), 40.0, 20.0);
    qzwin::RunUntilIdle();
    ASSERT_EQ(s.target.samples.size(), 1u);
    EXPECT_EQ(s.target.samples[0].pressure, c.fresh ? 1013.25 : INVALID_VALUE);
}

// The rule's own table is the protocol test's; these show the sample takes
// the reading's time, the poll time and the interval the driver holds.
INSTANTIATE_TEST_SUITE_P(Cases, PressureAgeTest,
                         ::testing::Values(AgeCase{ "JustFresh", 100.0, 129.9, 10, true },
                                           AgeCase{ "ExactlyThreeIntervals", 100.0, 130.0, 10, false },
                                           AgeCase{ "LongInterval", 0.0, 10799.0, 3600, true }),
                         [](const ::testing::TestParamInfo<AgeCase>& info) { return info.param.name; });

// Judged by age alone, the default time 0.0 would pass as fresh at 1.0, so the driver has to know
// that no reading has come yet.
TEST(ProbeTest, BeforeAnyReadingThePressureIsInvalid)
{
    Station s;
    CWeatherHMPProbe::LastPoll(s.driver()) = 1.0;  // within 3 intervals of the time 0.0
    CWeatherHMPProbe::Ask(s.driver());
    s.Feed("RH=1 %RH T=2\n");
    qzwin::RunUntilIdle();
    ASSERT_EQ(s.target.samples.size(), 1u);
    EXPECT_EQ(s.target.samples[0].pressure, INVALID_VALUE);
}

TEST(ProbeTest, EveryRecordIsEndedOnEveryPath)
{
    fakehost::App& app = moduletest::App();
    const int before = app.Increments("WeatherData");
    {
        Station s;
        CWeatherHMPProbe::Ask(s.driver());
        s.Feed("RH=1 %RH T=2\n");  // delivered and ended by the target
        qzwin::RunUntilIdle();
        s.station->SetTarget(nullptr);
        CWeatherHMPProbe::PostSample(s.driver(), 1.0, 2.0);  // no target
        fakehost::Target gone;
        s.station->SetTarget(&gone);
        // The window goes while the target is still set, so the sample cannot be delivered and the
        // driver has to end the record itself.
        gone.DestroyWindow();
        CWeatherHMPProbe::PostSample(s.driver(), 1.0, 2.0);  // target window gone
    }
    // One record for each of the three paths. Without this check the balance below would also hold
    // for a driver that made no records.
    EXPECT_EQ(app.Increments("WeatherData"), before + 3);
    EXPECT_TRUE(app.Balanced());
}

}  // namespace
