// A barometer that fails while the probe goes on: it falls silent, answers
// with stars, or answers later than the interval. The samples keep its last
// pressure for less than three intervals, carry the missing value from then
// on, and take the pressure again with the next good answer.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

#include "HostRun.h"

namespace faults {
namespace {

// The last good answer may have come just before or just after the probe's
// answer of the same poll, so the interval around the third is left open.
constexpr double STILL_FRESH_S = 2.5 * INTERVAL_S;
constexpr double STALE_S = 3.5 * INTERVAL_S;
constexpr double FAULT_S = 6.0 * INTERVAL_S;
// Beyond three intervals, so that the pressure goes missing before the first
// late answer.
constexpr int LATE_MS = 3500;

struct FaultCase {
    const char* name;
    Args faults;   // instrument-sim options of the failing barometer
    int delayMs;   // a good answer comes this late; 0: only a good barometer brings it back
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class BarometerFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        m_probe = std::make_unique<Sim>(m_folder, "hmp243", ProbeLink());
        ASSERT_TRUE(m_probe->WaitReady());
        PowerUp({});
        ASSERT_EQ(m_host.AddStation("B", ProbeLink(), BarometerLink()), "");
        ASSERT_TRUE(m_host.Start());
        ASSERT_TRUE(m_host.WaitForPressure()) << m_host.Log();
    }

    std::string ProbeLink() const { return m_folder.File("usb-probe"); }
    std::string BarometerLink() const { return m_folder.File("usb-barometer"); }

    // Swaps the barometer for one with these options just after a sample,
    // so that the swap falls between two polls. The last sample before it.
    Sample SwapAfterNextSample(const Args& faults)
    {
        const std::vector<Sample> samples = m_host.WaitForMore(m_host.Samples().size());
        EXPECT_FALSE(samples.empty());
        if (m_barometer) {
            EXPECT_EQ(m_barometer->Stop(), 0);
        }
        PowerUp(faults);
        return samples.empty() ? Sample{} : samples.back();
    }
    void PowerUp(const Args& faults)
    {
        m_barometer = std::make_unique<Sim>(m_folder, "ptb220", BarometerLink(), faults);
        EXPECT_TRUE(m_barometer->WaitReady());
    }
    bool WaitPast(double utc)
    {
        return qzhosttest::WaitUntil([&] {
            const std::vector<Sample> samples = m_host.Samples();
            return !samples.empty() && samples.back().utc > utc;
        });
    }

    Folder m_folder;
    std::unique_ptr<Sim> m_probe, m_barometer;
    HostRun m_host{ m_folder };  // ends before the instruments
};

TEST_P(BarometerFault, PressureMissingFromTheThirdIntervalUntilTheNextGoodAnswer)
{
    const FaultCase& c = GetParam();
    const Sample lastGood = SwapAfterNextSample(c.faults);
    const double failedAt = UnixNow();
    double backAt = 0.0;
    if (c.delayMs == 0) {
        ASSERT_TRUE(WaitPast(lastGood.utc + FAULT_S)) << m_host.Log();
        SwapAfterNextSample({});
        backAt = UnixNow();
    } else {
        // The first poll after the swap, answered that much later.
        const std::vector<Sample> after = m_host.WaitForMore(m_host.Samples().size());
        ASSERT_FALSE(after.empty());
        backAt = after.back().utc + c.delayMs / 1000.0;
    }
    ASSERT_TRUE(WaitPast(backAt + 3 * INTERVAL_S)) << m_host.Log();
    const std::vector<Sample> samples = m_host.Samples();

    int missing = 0;
    bool firstBack = true;
    // Samples before the barometer's first answer have no pressure yet.
    auto s = std::find_if(samples.begin(), samples.end(), [](const Sample& x) { return x.pressure; });
    for (; s != samples.end(); ++s) {
        const double age = s->utc - lastGood.utc;
        if (s->utc <= lastGood.utc) {
            EXPECT_TRUE(s->pressure.has_value()) << "before the fault, " << s->utc;
        } else if (age <= STILL_FRESH_S) {
            EXPECT_TRUE(s->pressure.has_value()) << "within three intervals, " << age << " s on";
        } else if (age >= STALE_S && s->utc <= backAt) {
            EXPECT_FALSE(s->pressure.has_value()) << "stale, " << age << " s on";
            missing += !s->pressure.has_value();
        } else if (s->utc > backAt + INTERVAL_S + 0.5) {
            // The good answer to the first poll after the return may come
            // after the probe's; by the next poll it is there.
            EXPECT_TRUE(s->pressure.has_value()) << "back, " << s->utc - backAt << " s after the return";
        }
        if (s->utc > backAt && s->pressure && firstBack) {
            firstBack = false;
            // A new reading, not the old one come back. The first answer
            // may be replaced by the second before a probe sample takes it.
            EXPECT_NEAR(*s->pressure, SIM_FIRST_PRESSURE, SIM_PRESSURE_STEP);
        }
    }
    EXPECT_GT(missing, 0);
    EXPECT_FALSE(firstBack) << "the pressure never came back";
    EXPECT_TRUE(m_host.Running());
    EXPECT_EQ(m_host.Stop(), 0) << m_host.Log();
    std::printf("%s: %d samples with the missing value over %.1f s of fault\n", c.name, missing,
                backAt - failedAt);
}

INSTANTIATE_TEST_SUITE_P(Faults, BarometerFault,
                         testing::Values(FaultCase{ "Silent", { "--silent-after", "0" }, 0 },
                                         FaultCase{ "Stars", { "--stars", "1.0" }, 0 },
                                         FaultCase{ "Late", { "--delay-ms", std::to_string(LATE_MS) }, LATE_MS }),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace faults
