// The probe's and the barometer's ptys vanish and come back under the same
// links, a hundred times in a row, one round per interval: the host must
// ride through every round without losing a poll or posting a sample twice.
// A round cannot be shorter: only the poll after each return shows that the
// host is reading again. Nor much longer an outage: the reopening backs off
// (0.1, 0.3, 0.7, 1.5 s after the loss), and an instrument back after the
// third try waits past the next poll.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "HostRun.h"

namespace faults {
namespace {

constexpr int ROUNDS = 100;
// Every other round the instruments stay away this long, past the first
// reopening, which must fail without a word; the second still comes before
// the next poll.
constexpr std::chrono::milliseconds AWAY{ 150 };
// Samples in a row without a pressure while the barometer's polls fall into
// the outages.
constexpr int MISSING_RUN_MAX = 6;
// A lost interval shows as a gap of two; a busy machine may delay a tick by
// less than half of one.
constexpr double TICK_JITTER_S = 0.5 * INTERVAL_S;

struct Round {
    double lostAt;  // the old instruments were told to go
    double backAt;  // both new ones are there
};

class VanishingPty : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        StartInstruments();
        ASSERT_EQ(m_host.AddStation("F", ProbeLink(), BarometerLink()), "");
        ASSERT_TRUE(m_host.Start());
        ASSERT_TRUE(m_host.WaitForPressure()) << m_host.Log();
    }

    std::string ProbeLink() const { return m_folder.File("usb-probe"); }
    std::string BarometerLink() const { return m_folder.File("usb-barometer"); }

    void StartInstruments()
    {
        m_probe = std::make_unique<Sim>(m_folder, "hmp243", ProbeLink());
        m_barometer = std::make_unique<Sim>(m_folder, "ptb220", BarometerLink());
        ASSERT_TRUE(m_probe->WaitReady());
        ASSERT_TRUE(m_barometer->WaitReady());
    }
    // Pulled out: each simulator drops its link before its pty.
    void StopInstruments()
    {
        EXPECT_EQ(m_probe->Stop(), 0);
        EXPECT_EQ(m_barometer->Stop(), 0);
    }

    Folder m_folder;
    std::unique_ptr<Sim> m_probe, m_barometer;
    HostRun m_host{ m_folder };  // ends before the instruments
};

TEST_F(VanishingPty, HundredRoundsLoseNoIntervalAndPostNothingTwice)
{
    std::vector<Round> rounds;
    for (int i = 0; i < ROUNDS; ++i) {
        // Each round begins just after a sample, so that the whole outage
        // falls between two polls.
        const size_t before = m_host.Samples().size();
        ASSERT_GT(m_host.WaitForMore(before).size(), before) << "round " << i << "\n" << m_host.Log();
        Round round{};
        round.lostAt = UnixNow();
        StopInstruments();
        // The length of the outage, not a wait for anything.
        if (i % 2 == 1)
            std::this_thread::sleep_for(AWAY);
        StartInstruments();
        round.backAt = UnixNow();
        rounds.push_back(round);
    }
    const std::vector<Sample> settled = m_host.WaitForMore(m_host.Samples().size());
    ASSERT_TRUE(m_host.WaitForPressure());
    EXPECT_TRUE(m_host.Running()) << m_host.Log();

    const std::vector<Sample> samples = m_host.Samples();
    double worstOutage = 0.0, worstResume = 0.0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Round& r = rounds[i];
        const auto next = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.utc > r.backAt; });
        ASSERT_NE(next, samples.end()) << "round " << i;
        // The first poll after the return reached the new instrument.
        const double resume = next->utc - r.backAt;
        EXPECT_LE(resume, INTERVAL_S + TICK_JITTER_S) << "round " << i;
        worstOutage = std::max(worstOutage, r.backAt - r.lostAt);
        worstResume = std::max(worstResume, resume);
    }
    // The barometer came back each time too. A loss starts the probe's
    // polls afresh, so the barometer's polls drift through the outages and
    // some are lost there; its reading may age out for a few samples, never
    // for good.
    const auto first = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.pressure; });
    int missingRun = 0, longestMissingRun = 0;
    for (auto s = first; s != samples.end(); ++s) {
        missingRun = s->pressure ? 0 : missingRun + 1;
        longestMissingRun = std::max(longestMissingRun, missingRun);
    }
    EXPECT_LE(longestMissingRun, MISSING_RUN_MAX);
    EXPECT_TRUE(samples.back().pressure.has_value());
    double widestGap = 0.0;
    for (size_t i = 1; i < samples.size(); ++i)
        widestGap = std::max(widestGap, samples[i].gps - samples[i - 1].gps);
    EXPECT_LE(widestGap, INTERVAL_S + TICK_JITTER_S);

    EXPECT_EQ(Repeated(GpsTimes(samples)), std::vector<double>{});
    const std::vector<double> json = m_host.JsonGpsTimes();
    EXPECT_EQ(Repeated(json), std::vector<double>{});
    EXPECT_GE(json.size(), settled.size());

    // Each loss and each return told once per connection.
    EXPECT_EQ(m_host.LogLines({ "\"Stations\\F\\Probe\" lost" }), ROUNDS);
    EXPECT_EQ(m_host.LogLines({ "\"Stations\\F\\Probe\" is back" }), ROUNDS);
    EXPECT_EQ(m_host.LogLines({ "Stations\\F\\Barometer Connections\\", "\" lost" }), ROUNDS);
    EXPECT_EQ(m_host.LogLines({ "Stations\\F\\Barometer Connections\\", "\" is back" }), ROUNDS);

    EXPECT_EQ(m_host.Stop(), 0) << m_host.Log();
    const std::string log = m_host.Log();
    EXPECT_NE(log.find("stopped cleanly"), std::string::npos) << log;
    EXPECT_EQ(log.find(" error: "), std::string::npos) << log;
    std::printf("%d rounds: longest outage %.3f s, longest wait from return to sample %.3f s, widest gap %.3f s, "
                "%d samples in a row without a pressure\n",
                ROUNDS, worstOutage, worstResume, widestGap, longestMissingRun);
}

}  // namespace
}  // namespace faults
