// A driver on a simulated probe with its barometer on a simulated PTB220,
// both opened through the driver loader, in one process. GPS time and the
// message clock move by hand; only the answers come from the I/O thread.
#include <chrono>

#include "ModuleFixture.h"
#include "driverloader/Driver.h"
#include "driverloader/DriverTuning.h"
#include "page/SelectPTBDlg.h"
#include "connsheet/ConnectionIds.h"
#include "kernel/Registry.h"
#include "resources/Templates.h"
#include "windowing/CPropertySheet.h"
#include "windowing/Presenter.h"

using moduletest::Station;

namespace {

// The keys share one branch on purpose: kStation holds the station's own settings, and the last
// part of kBarometer, "Sim PTB", is the name the station's settings or the connection sheet must
// give to reach the simulated barometer.
constexpr char kStation[] = "Stations\\EndToEnd";
constexpr char kProbe[] = "Stations\\EndToEnd\\Probe";
constexpr char kBarometer[] = "Stations\\EndToEnd\\Barometer Connections\\Sim PTB";

// A failed ASSERT_NE leaves only this helper and marks the test as failed; the caller runs on with
// the value unwritten.
void Write(const char* key, const char* name, const char* value)
{
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->WriteString(name, value);
    Object::Destruct(r);
}

void WriteBool(const char* key, const char* name, bool value)
{
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->WriteBool(name, value);
    Object::Destruct(r);
}

// The probe's connection, opened through the driver loader and closed
// again at the end of the scope.
class ProbeConnection {
public:
    // Construction does not start the driver. Each test calls Start itself so that it can check
    // the result, and asserts get() first, because operator-> passes a null pointer on unchecked.
    ProbeConnection()
        : m_driver(CDriver::Construct(kProbe, nullptr, new Sink_Byte_Client(nullptr), nullptr, kProbe, 0, false))
    {
    }
    ~ProbeConnection()
    {
        if (!m_driver)
            return;
        // The server is disconnected while the driver still exists, and only then is the driver
        // destroyed. A driver without a server skips the first step.
        if (Byte_Server* server = m_driver->GetServer())
            server->Disconnect();
        Object::Destruct(m_driver);
    }
    // A copy would destroy the same driver a second time.
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;
    CDriver* get() const { return m_driver; }
    CDriver* operator->() const { return m_driver; }

private:
    CDriver* m_driver;
};

class EndToEndTest : public ::testing::Test {
protected:
    // The tuning is process-wide, so the values found here are kept and TearDown puts them back
    // for the tests that follow. The settings must be in place before a station calls
    // LoadSettings.
    void SetUp() override
    {
        drv::Tuning tuning = drv::GetTuning();
        m_saved = tuning;
        tuning.simDelayMs = 0;
        drv::SetTuning(tuning);
        Write(kProbe, "Device", "sim:hmp243");
        Write(kBarometer, "Device", "sim:ptb220");
        Write(kStation, "Name of Connection", "Sim PTB");
        WriteBool(kStation, "Add Barometer", true);
    }
    void TearDown() override { drv::SetTuning(m_saved); }

    // One interval: the tick on a boundary, then the answers.
    void Interval(Station& s, size_t& expected)
    {
        // GPS time moves before the message clock, so the tick already sees the new boundary.
        // Starting at 1.4e9, a multiple of 10, the first call polls at 1.4e9 + 10, the second at
        // 1.4e9 + 20.
        m_gps += 10.0;
        s.target.clock.now = m_gps;
        moduletest::MessageClock().Advance(POLL_TICK_MS);
        qzwin::RunUntilIdle();
        ++expected;
        // The answers come from another thread in real time, so the wait is bounded by the steady
        // clock: a lost answer ends in the failed count below and not in a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s.target.samples.size() < expected && std::chrono::steady_clock::now() < deadline)
            qzwin::PumpMessage(20);
        // The barometer's answer may come after the probe's; let it land.
        qzwin::RunUntilIdle();
        // Equality also catches a surplus sample that arrived while the loop was drained.
        ASSERT_EQ(s.target.samples.size(), expected);
    }

    drv::Tuning m_saved;
    double m_gps = 1.4e9;
};

TEST_F(EndToEndTest, SamplesCarryTheBarometersPressureWhileItIsFresh)
{
    ProbeConnection probe;
    ASSERT_NE(probe.get(), nullptr);
    ASSERT_NE(probe->Start(nullptr, -1, -1), ADriver::DRV_OPEN_FAILED);
    {
        // The inner block destroys the station before the probe connection, whose server and
        // client the station was started with.
        Station s;
        QZConnection descriptor(CString(probe->GetDriverConfig()));
        s.station->LoadSettings(kStation);
        // Loading the settings alone has started the barometer; the station itself starts only on
        // the next line.
        ASSERT_TRUE(CWeatherPTBProbe::Started(*CWeatherHMPProbe::Barometer(s.driver())));
        ASSERT_TRUE(s.station->Start(probe->GetServer(), probe->GetClient(), &descriptor, 0));

        size_t expected = 0;
        for (int i = 0; i < 4; ++i)
            Interval(s, expected);
        // Sample 0 is left out, since it may be posted before the barometer's first answer has
        // been stored.
        for (size_t i = 1; i < expected; ++i) {
            EXPECT_GT(s.target.samples[i].pressure, 900.0) << i;
            EXPECT_LT(s.target.samples[i].pressure, 1100.0) << i;
            EXPECT_GT(s.target.samples[i].humidity, 0.0) << i;
            // Counts back from the latest boundary. With four samples and m_gps at 1.4e9 + 40,
            // sample 1 must carry 1.4e9 + 20 and sample 3 the current time.
            EXPECT_DOUBLE_EQ(s.target.samples[i].time, m_gps - 10.0 * static_cast<double>(expected - 1 - i));
        }

        // Silenced, the last reading ages out from the third interval on.
        CWeatherHMPProbe::Barometer(s.driver())->Stop();
        const double storedAt = CWeatherHMPProbe::PressureTime(s.driver());
        for (int i = 0; i < 4; ++i)
            Interval(s, expected);
        for (size_t i = expected - 4; i < expected; ++i) {
            // With a reading stored at 1.4e9 + 40, the samples at +50 and +60 are 10 and 20
            // seconds away and keep it; those at +70 and +80 reach 30 and 40 and must be invalid.
            // The comparison below fails in both directions.
            const bool stale = s.target.samples[i].time - storedAt >= 30.0;
            EXPECT_EQ(s.target.samples[i].pressure == INVALID_VALUE, stale) << i;
        }
        // Makes sure the loop above met at least one stale sample.
        EXPECT_EQ(s.target.samples.back().pressure, INVALID_VALUE);

        // Restarted, fresh pressures return.
        EXPECT_TRUE(s.station->RestartBarometer());
        for (int i = 0; i < 3; ++i)
            Interval(s, expected);
        EXPECT_NE(s.target.samples.back().pressure, INVALID_VALUE);
        s.station->Stop();
    }
}

// A user switches the barometer on in the page and picks the simulated
// PTB220 in the connection sheet; from the next intervals on the samples
// carry its pressure.
TEST_F(EndToEndTest, BarometerChosenOnThePageBringsItsPressure)
{
    // Undoes the station settings from SetUp but leaves the barometer's device entry, so the
    // connection sheet still has "Sim PTB" to offer.
    Write(kStation, "Name of Connection", "");
    WriteBool(kStation, "Add Barometer", false);
    ProbeConnection probe;
    ASSERT_NE(probe.get(), nullptr);
    ASSERT_NE(probe->Start(nullptr, -1, -1), ADriver::DRV_OPEN_FAILED);
    {
        Station s;
        QZConnection descriptor(CString(probe->GetDriverConfig()));
        s.station->LoadSettings(kStation);
        ASSERT_TRUE(s.station->Start(probe->GetServer(), probe->GetClient(), &descriptor, 0));
        size_t expected = 0;
        Interval(s, expected);
        // The starting point: without a barometer the probe's sample goes out with an invalid
        // pressure.
        EXPECT_EQ(s.target.samples.back().pressure, INVALID_VALUE);

        CPropertyPage* page = s.station->CreatePropertyPage();
        ASSERT_NE(page, nullptr);
        qzwin::ScriptedPresenter user;
        // The first Confirm closes the connection sheet opened by the click, the second the
        // station's sheet around it.
        user.Tick(IDC_ADD_BAROMETER)
            .Click(IDC_SELECT)
            .Select(connsheet::IDC_CONNECTIONS, "Sim PTB")
            .Confirm()
            .Confirm();
        qzwin::SetPresenter(&user);
        {
            // The sheet refers to the page, so its scope ends before the page is given back to the
            // station for deletion.
            CPropertySheet sheet("Station EndToEnd");
            sheet.AddPage(page);
            EXPECT_EQ(sheet.DoModal(), IDOK);
        }
        qzwin::SetPresenter(nullptr);
        s.station->DeletePropertyPage(page);
        // The script was used up, no step was refused and no message box appeared.
        EXPECT_TRUE(user.Done());
        EXPECT_TRUE(user.refused.empty());
        EXPECT_TRUE(user.boxes.empty());
        EXPECT_STREQ(s.station->GetConnectionName(), "Sim PTB");
        EXPECT_TRUE(s.station->GetAddBarometer());
        ASSERT_TRUE(CWeatherPTBProbe::Started(*CWeatherHMPProbe::Barometer(s.driver())));

        // The count goes on from the one sample taken before the page was opened, so it ends at
        // four.
        for (int i = 0; i < 3; ++i)
            Interval(s, expected);
        EXPECT_GT(s.target.samples.back().pressure, 900.0);
        EXPECT_LT(s.target.samples.back().pressure, 1100.0);
        s.station->Stop();
    }
}

}  // namespace
