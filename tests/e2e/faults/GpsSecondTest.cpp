// Polls leave on the GPS second and samples carry the second they were
// measured on, whatever the phase at which qzhost started: a pty probe that
// the test plays times every poll it hears, instrument-sim is the barometer.
#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "PtyInstrument.h"
#include "sim/Formats.h"

namespace faults {
namespace {

// A poll or a stamp lies at most this long after a whole second.
constexpr double WINDOW_S = 0.020;
// A machine under load may hold one thread past its time now and then: one
// poll in a run may come this late. A poll at the host's start phase would
// still be far outside it.
constexpr double LOAD_SLACK_S = 0.150;
constexpr int POLLS_PER_RUN = 5;
constexpr const char* LINE_END = "\r\n";

// GPS - UTC since 2017; a table the host reads that says otherwise only
// shifts where the 10 s test starts within its interval.
constexpr double GPS_MINUS_UTC_S = 18.0;

double AfterSecond(double t) { return t - std::floor(t); }

// Waits until GPS time lies at this point of a period of that many seconds.
void WaitForPhase(double at, double period = 1.0)
{
    const double gps = UnixNow() + GPS_MINUS_UTC_S;
    double wait = at - std::fmod(gps, period);
    if (wait < 0.0)
        wait += period;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

std::string Answer(int n) { return sim::FormatHmp243(40.0 + 0.1 * n, 20.0) + LINE_END; }

class GpsSecond : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_probe.Ok());
        ASSERT_TRUE(m_barometer.WaitReady());
    }

    Folder m_folder;
    std::string m_probeLink = m_folder.File("usb-probe");
    std::string m_barometerLink = m_folder.File("usb-barometer");
    PtyInstrument m_probe{ m_probeLink, Answer };
    Sim m_barometer{ m_folder, "ptb220", m_barometerLink };
    HostRun m_host{ m_folder };
};

// Started at three phases of the second, each within one interval of the
// last run's stop: after each run's first poll every poll reaches the probe
// on the second, every sample is stamped on one, and no file holds an epoch
// twice across the restarts.
TEST_F(GpsSecond, PollsAndStampsLieJustAfterTheSecondWhateverTheStartPhase)
{
    ASSERT_EQ(m_host.AddStation("G", m_probeLink, m_barometerLink), "");
    HostOptions rinex;
    rinex.extra = { "--rinex", m_folder.File("rinex") };
    size_t pollsBefore = 0;
    for (double phase : { 0.45, 0.80, 0.10 }) {
        SCOPED_TRACE(phase);
        WaitForPhase(phase);
        ASSERT_TRUE(m_host.Start(rinex));
        ASSERT_TRUE(qzhosttest::WaitUntil(
            [&] { return m_probe.Polls() >= static_cast<int>(pollsBefore) + POLLS_PER_RUN; }))
            << m_host.Log();
        ASSERT_EQ(m_host.Stop(), 0) << m_host.Log();
        const std::vector<double> times = m_probe.PollTimes();
        int late = 0;
        for (size_t i = pollsBefore + 1; i < times.size(); ++i) {
            const double after = AfterSecond(times[i]);
            EXPECT_LT(after, LOAD_SLACK_S) << "poll " << i;
            late += after >= WINDOW_S;
        }
        EXPECT_LE(late, 1) << "polls late of " << times.size() - pollsBefore - 1;
        pollsBefore = times.size();
    }

    const std::vector<Sample> samples = m_host.Samples();
    ASSERT_GE(samples.size(), 3u * (POLLS_PER_RUN - 1));
    int late = 0;
    for (const Sample& s : samples) {
        EXPECT_LT(AfterSecond(s.gps), LOAD_SLACK_S) << std::fixed << s.gps;
        late += AfterSecond(s.gps) >= WINDOW_S;
    }
    EXPECT_LE(late, 3);
    EXPECT_TRUE(Repeated(GpsTimes(samples)).empty());
    EXPECT_TRUE(Repeated(m_host.JsonGpsTimes()).empty());
    std::vector<std::string> epochs = m_host.RinexEpochs(m_folder.File("rinex"));
    EXPECT_GE(epochs.size(), samples.size());
    std::sort(epochs.begin(), epochs.end());
    EXPECT_EQ(std::adjacent_find(epochs.begin(), epochs.end()), epochs.end());
}

// At a 10 s interval, started in the middle of one: the first sample waits
// for the next boundary instead of carrying the one before the start.
TEST_F(GpsSecond, FirstSampleIsNotStampedBeforeItsPoll)
{
    ASSERT_EQ(m_host.AddStation("G", m_probeLink, m_barometerLink, 10), "");
    WaitForPhase(5.5, 10.0);
    const double started = UnixNow();
    ASSERT_TRUE(m_host.Start());
    const std::vector<Sample> samples = m_host.WaitForMore(0);
    ASSERT_FALSE(samples.empty()) << m_host.Log();
    ASSERT_EQ(m_host.Stop(), 0) << m_host.Log();
    const std::vector<double> polls = m_probe.PollTimes();
    ASSERT_FALSE(polls.empty());
    const Sample& first = samples.front();
    EXPECT_GT(first.utc, started);
    // The stamp is the tick's time, taken just before the poll went out.
    EXPECT_LE(first.utc, polls.front() + 0.001) << std::fixed << first.utc << " " << polls.front();
    EXPECT_GT(first.utc, polls.front() - LOAD_SLACK_S) << std::fixed << first.utc << " " << polls.front();
    EXPECT_LT(AfterSecond(first.utc), LOAD_SLACK_S);
}

}  // namespace
}  // namespace faults
