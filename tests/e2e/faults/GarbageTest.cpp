// Garbage on the probe's line: storms of noise between valid answers, and
// the simulator's stray bytes inside answers. Every valid answer must still
// give its sample, with its values, and nothing else may.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "PtyInstrument.h"
#include "sim/Formats.h"
#include "sim/InstrumentModel.h"

namespace faults {
namespace {

constexpr int STORM_POLLS = 12;
constexpr int SILENT_EVERY = 4;  // every fourth poll gets the storm alone
constexpr size_t LONG_LINE = 10000;
constexpr size_t FLOOD = 256 * 1024;  // more than the connection's buffer holds
constexpr const char* LINE_END = "\r\n";

std::string RandomBytes(std::mt19937& random, size_t count, int low, int high)
{
    std::uniform_int_distribution<int> byte(low, high);
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(byte(random)));
    return bytes;
}

// The noise that comes before the poll's answer, a different kind each time:
// text with many an 'R', any byte at all, one very long line, NUL bytes,
// lines that look like answers but do not convert, and a flood.
std::string Storm(int poll, std::mt19937& random)
{
    switch (poll % 6) {
    case 0:
        return RandomBytes(random, 50 + random() % 2000, ' ', '~');
    case 1:
        return RandomBytes(random, 200 + random() % 3000, 0, 255);
    case 2:
        return RandomBytes(random, LONG_LINE, ' ', '~');
    case 3:
        return std::string(1000, '\0');
    case 4:
        return "RH=45.2 %RH\r\nR H= 45.2 %RH T= 22.1 'C\r\nRH T= 22.1\r\n";
    default:
        return RandomBytes(random, FLOOD, 0, 255);
    }
}

std::string ValidAnswer(int poll)
{
    return sim::FormatHmp243(10.0 + poll, -10.0 + 0.5 * poll) + LINE_END;
}

std::string Formatted(const Sample& s)
{
    return sim::FormatHmp243(s.humidity.value_or(-1.0), s.temperature.value_or(-1.0)) + LINE_END;
}

class Garbage : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
    void StartHost()
    {
        ASSERT_EQ(m_host.AddStation("G", Link(), ""), "");
        ASSERT_TRUE(m_host.Start());
    }
    void StopHost()
    {
        EXPECT_TRUE(m_host.Running()) << m_host.Log();
        EXPECT_EQ(m_host.Stop(), 0) << m_host.Log();
        EXPECT_EQ(m_host.Log().find(" error: "), std::string::npos) << m_host.Log();
    }
    std::string Link() const { return m_folder.File("usb-probe"); }

    Folder m_folder;
    HostRun m_host{ m_folder };
};

TEST_F(Garbage, StormsBetweenAnswersCostNoAnswerAndMakeNoSample)
{
    std::mutex lock;
    std::vector<std::string> answered;
    std::mt19937 random(20261222);
    auto answer = [&](int poll) {
        if (poll > STORM_POLLS)
            return std::string();
        std::string bytes = Storm(poll, random) + LINE_END;
        if (poll % SILENT_EVERY != 0) {
            bytes += ValidAnswer(poll);
            std::lock_guard<std::mutex> g(lock);
            answered.push_back(ValidAnswer(poll));
        }
        return bytes;
    };
    {
        PtyInstrument probe(Link(), answer);
        ASSERT_TRUE(probe.Ok());
        StartHost();
        // One more poll after the last storm: its bytes have all been read.
        ASSERT_TRUE(qzhosttest::WaitUntil([&] { return probe.Polls() > STORM_POLLS + 1; })) << m_host.Log();
        StopHost();
    }
    const std::vector<Sample> samples = m_host.Samples();
    std::vector<std::string> sampled;
    for (const Sample& s : samples)
        sampled.push_back(Formatted(s));
    EXPECT_EQ(sampled, answered);
    EXPECT_EQ(Repeated(GpsTimes(samples)), std::vector<double>{});
}

constexpr double SIM_GARBAGE_RATE = 0.5;
constexpr int SIM_POLLS = 15;
constexpr size_t INTACT_ANSWER = 25;  // "RH= 45.2 %RH T= 22.1 'C" CR LF

// The answers that instrument-sim gives, made by the same model in here.
std::vector<std::string> SimAnswers(std::uint64_t seed, int count)
{
    sim::ModelOptions options;
    options.seed = seed;
    options.garbageRate = SIM_GARBAGE_RATE;
    const std::unique_ptr<sim::InstrumentModel> model = sim::MakeModel("hmp243", options);
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (const sim::Output& o : model->Feed("SEND\n\r", 6))
            text += o.bytes;
        answers.push_back(text);
    }
    return answers;
}

TEST_F(Garbage, SimulatorStrayBytesSpoilOnlyTheAnswersTheyTouch)
{
    // The first seed whose first answer is intact, so that the first sample
    // marks the first poll.
    std::uint64_t seed = 1;
    while (SimAnswers(seed, 1)[0].size() != INTACT_ANSWER)
        ++seed;
    const std::vector<std::string> answers = SimAnswers(seed, SIM_POLLS + 1);

    Sim probe(m_folder, "hmp243", Link(), { "--garbage", std::to_string(SIM_GARBAGE_RATE), "--seed", std::to_string(seed) });
    ASSERT_TRUE(probe.WaitReady());
    StartHost();
    const std::vector<Sample> first = m_host.WaitForMore(0);
    ASSERT_FALSE(first.empty()) << m_host.Log();
    const double start = first[0].utc;
    ASSERT_TRUE(qzhosttest::WaitUntil([&] { return UnixNow() > start + SIM_POLLS * INTERVAL_S - 0.5; }));
    const std::vector<Sample> samples = m_host.Samples();
    StopHost();

    // Poll k went out at the k-th tick after the first.
    std::vector<const Sample*> byPoll(SIM_POLLS, nullptr);
    for (const Sample& s : samples) {
        const long k = std::lround((s.gps - samples[0].gps) / INTERVAL_S);
        ASSERT_GE(k, 0);
        if (k < SIM_POLLS) {
            EXPECT_EQ(byPoll[static_cast<size_t>(k)], nullptr) << "poll " << k << " sampled twice";
            byPoll[static_cast<size_t>(k)] = &s;
        }
    }
    int intact = 0, spoiltButSampled = 0;
    for (int k = 0; k < SIM_POLLS; ++k) {
        const std::string& sent = answers[static_cast<size_t>(k)];
        const Sample* s = byPoll[static_cast<size_t>(k)];
        if (sent.size() == INTACT_ANSWER) {
            ++intact;
            ASSERT_NE(s, nullptr) << "intact answer " << k << " gave no sample: " << sent;
            EXPECT_EQ(Formatted(*s), sent) << "poll " << k;
        } else if (s != nullptr) {
            ++spoiltButSampled;  // the stray bytes fell where the conversion ignores them
        }
    }
    EXPECT_GT(intact, 0);
    EXPECT_LT(intact, SIM_POLLS);
    std::printf("seed %llu: %d intact answers of %d, %d spoilt ones still converted\n",
                static_cast<unsigned long long>(seed), intact, SIM_POLLS, spoiltButSampled);
}

}  // namespace
}  // namespace faults
