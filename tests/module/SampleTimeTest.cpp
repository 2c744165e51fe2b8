// When a sample is measured and what time it carries: one sample per poll,
// and polling through steps of the clock.
#include <cmath>
#include <string>
#include <vector>

#include "ModuleFixture.h"

using moduletest::Station;

namespace {

constexpr const char* ANSWER = "RH= 45.2 %RH T= 22.1 'C\r\n";
constexpr int LOG_WARNING_OP = 4;
constexpr int LOG_MESSAGE_OP = 3;

// The log entries from index `from` on whose text holds `part`.
std::vector<fakehost::LogEntry> Logged(const Station& s, size_t from, const std::string& part)
{
    std::vector<fakehost::LogEntry> found;
    const auto entries = s.host.logOutput.Entries();
    for (size_t i = from; i < entries.size(); ++i)
        if (entries[i].text.find(part) != std::string::npos)
            found.push_back(entries[i]);
    return found;
}

// A started station at a one-second interval whose clock the test moves one
// tick at a time, 2 ms after the second as the host places the ticks.
struct Running {
    Running()
    {
        s.station->SetInterval(1);
        EXPECT_TRUE(s.station->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
        logged = s.host.logOutput.Entries().size();
    }
    void Tick(double gps)
    {
        s.target.clock.now = gps;
        s.RunTick();
    }
    void Answer(const std::string& bytes = ANSWER)
    {
        s.Feed(bytes);
        qzwin::RunUntilIdle();
    }

    fakehost::ProbeConnection probe;  // outlives the driver bound to it
    Station s;
    size_t logged = 0;
};

const double BASE = 1.4e9 + 0.002;

TEST(SampleTimeTest, AnswersNoPollAskedForMakeNoSampleAndAreCountedOncePerConnection)
{
    struct Case {
        const char* name;
        int answersBeforePoll;
        int answersAfterPoll;
        long unasked;
    };
    for (const Case& c : { Case{ "before any poll", 1, 0, 1 }, Case{ "a second answer after a poll", 0, 2, 1 },
                           Case{ "one answer per poll", 0, 1, 0 } }) {
        SCOPED_TRACE(c.name);
        Running r;
        for (int i = 0; i < c.answersBeforePoll; ++i)
            r.Answer();
        r.Tick(BASE);
        ASSERT_EQ(r.probe.recorder.commands.size(), 1u);
        for (int i = 0; i < c.answersAfterPoll; ++i)
            r.Answer();
        ASSERT_EQ(r.s.target.samples.size(), c.answersAfterPoll > 0 ? 1u : 0u);
        if (!r.s.target.samples.empty()) {
            EXPECT_DOUBLE_EQ(r.s.target.samples[0].time, BASE);
        }
        EXPECT_EQ(CWeatherHMPProbe::Unasked(r.s.driver()), c.unasked);
        EXPECT_EQ(Logged(r.s, r.logged, "no poll asked for").size(), c.unasked > 0 ? 1u : 0u);
        r.s.station->Stop();
        const auto counted = Logged(r.s, r.logged, "answers that no poll asked for were not taken");
        ASSERT_EQ(counted.size(), c.unasked > 0 ? 1u : 0u);
        if (c.unasked > 0) {
            EXPECT_EQ(counted[0].text, "probe test connection: 1 answers that no poll asked for were not taken");
            EXPECT_EQ(counted[0].operation, LOG_MESSAGE_OP);
        }
    }
}

// A probe left in its free-running mode sends a line every 50 ms: each poll
// takes the first line after it, the rest is counted, logged once.
TEST(SampleTimeTest, FreeRunningProbeGivesOneSamplePerPoll)
{
    Running r;
    for (int second = 0; second < 5; ++second) {
        r.s.target.clock.now = BASE + second;
        for (int slice = 0; slice < 20; ++slice) {
            moduletest::MessageClock().Advance(50);
            qzwin::RunUntilIdle();
            r.Answer();
        }
    }
    ASSERT_EQ(r.probe.recorder.commands.size(), 5u);
    ASSERT_EQ(r.s.target.samples.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(r.s.target.samples[static_cast<size_t>(i)].time, BASE + i);
    EXPECT_EQ(CWeatherHMPProbe::Unasked(r.s.driver()), 95);
    const auto warned = Logged(r.s, r.logged, "no poll asked for");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].operation, LOG_WARNING_OP);
    EXPECT_NE(warned[0].text.find("free-running"), std::string::npos);
    r.s.station->Stop();
    EXPECT_EQ(Logged(r.s, r.logged, "95 answers that no poll asked for were not taken").size(), 1u);

    // The next connection counts afresh.
    ASSERT_TRUE(r.s.station->Start(r.probe.server, r.probe.commandClient, &r.probe.descriptor, 0));
    EXPECT_EQ(CWeatherHMPProbe::Unasked(r.s.driver()), 0);
}

TEST(SampleTimeTest, BarometerTakesOnlyTheReadingAPollAskedFor)
{
    Station s;
    s.station->SetInterval(1);
    CWeatherPTB& channel = *CWeatherHMPProbe::Barometer(s.driver());
    const size_t logged = s.host.logOutput.Entries().size();
    s.target.clock.now = BASE;
    channel.OnReceive(moduletest::Chunk("1001.50 hPa \r\n"), 14, 0);
    EXPECT_EQ(CWeatherHMPProbe::Pressure(s.driver()), INVALID_VALUE);
    CWeatherPTBProbe::Tick(channel);  // a poll, though without a sender nothing is written
    channel.OnReceive(moduletest::Chunk("1002.50 hPa \r\n1003.50 hPa \r\n"), 28, 0);
    EXPECT_DOUBLE_EQ(CWeatherHMPProbe::Pressure(s.driver()), 1002.5);
    EXPECT_EQ(CWeatherPTBProbe::Unasked(channel), 2);
    EXPECT_EQ(Logged(s, logged, "no poll asked for").size(), 1u);
    channel.Stop();
    EXPECT_EQ(Logged(s, logged, "barometer: 2 answers that no poll asked for were not taken").size(), 1u);
}

// The clock steps between two ticks a second apart: polling goes on at the
// next boundary of the new time, the step is logged once with its size, and
// no sample carries a time after the tick that asked for it.
TEST(SampleTimeTest, ClockStepsAreLoggedAndPollingGoesOn)
{
    struct Case {
        const char* name;
        double step;
        const char* logged;
    };
    for (const Case& c : { Case{ "back 3 s", -3.0, "probe test connection: clock stepped back by 3.000 s" },
                           Case{ "back 1 hour", -3600.0, "probe test connection: clock stepped back by 3600.000 s" },
                           Case{ "forward 1 hour", 3600.0, "probe test connection: clock stepped forward by 3600.000 s" } }) {
        SCOPED_TRACE(c.name);
        Running r;
        for (int i = 0; i < 10; ++i) {
            const double now = BASE + i + (i >= 5 ? c.step : 0.0);
            r.Tick(now);
            ASSERT_EQ(r.probe.recorder.commands.size(), static_cast<size_t>(i + 1)) << "tick " << i;
            r.Answer();
            ASSERT_EQ(r.s.target.samples.size(), static_cast<size_t>(i + 1));
            EXPECT_DOUBLE_EQ(r.s.target.samples.back().time, now);
        }
        const auto steps = Logged(r.s, r.logged, "clock stepped");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].text.rfind(c.logged, 0), 0u) << steps[0].text;
        EXPECT_EQ(steps[0].operation, LOG_WARNING_OP);
    }
}

// Many stations see one step, each at its next tick: it is told once, by
// the first of them, while every station still polls on the new time; a
// later step is told again, and so is a step of another size.
TEST(SampleTimeTest, OneStepSeenByManyStationsIsLoggedOnce)
{
    constexpr int kStations = 3;
    Running stations[kStations];
    // The stations share the host's log and their windows' loop.
    const size_t from = stations[kStations - 1].logged;
    auto tickAll = [&](double now) {
        for (int k = 0; k < kStations; ++k)
            stations[k].s.target.clock.now = now + 0.001 * k;  // the ticks' spread
        stations[0].s.RunTick();
    };
    auto told = [&] {
        std::vector<std::string> texts;
        for (const fakehost::LogEntry& e : Logged(stations[0].s, from, "clock stepped"))
            texts.push_back(e.text.substr(e.text.find("clock stepped")));
        return texts;
    };
    const double stepped = BASE + 7200.0;
    tickAll(BASE);
    tickAll(stepped + 1);  // forward two hours
    EXPECT_EQ(told(), std::vector<std::string>{ "clock stepped forward by 7200.000 s" });
    for (Running& r : stations)
        EXPECT_EQ(r.probe.recorder.commands.size(), 2u);

    for (int i = 2; i <= 5; ++i)
        tickAll(stepped + i);
    tickAll(stepped + 6 + 7200);  // the same step again, seconds later: a step of its own
    tickAll(stepped + 7 + 7200 - 30);  // back 30 s
    EXPECT_EQ(told(), (std::vector<std::string>{
                          "clock stepped forward by 7200.000 s", "clock stepped forward by 7200.000 s",
                          "clock stepped back by 30.000 s; polling goes on at the next boundary" }));
}

// A poll whose answer is still due when the clock goes back: the answer
// would carry a time the clock has left, so it is not taken.
TEST(SampleTimeTest, AnAnswerDueAcrossAStepBackIsNotTaken)
{
    Running r;
    r.s.station->SetInterval(10);
    r.Tick(BASE);  // polls at the boundary
    r.Tick(BASE + 1 - 5);
    r.Answer();
    EXPECT_TRUE(r.s.target.samples.empty());
    EXPECT_EQ(CWeatherHMPProbe::Unasked(r.s.driver()), 1);
}

}  // namespace
