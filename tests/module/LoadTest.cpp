// The real module, loaded as a host loads it, through a driver's whole life
// and unloaded again with nothing left behind.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeHost.h"
#include "TempFolder.h"
#include "eventlog/EvLogger.h"
#include "resources/Templates.h"
#include "windowing/DialogTemplate.h"
#include "windowing/MessageLoop.h"
#include "windowing/ModuleLoader.h"

namespace {

// What the test sets up is taken down again also when it stops at a failed
// assertion: the module, the main window, the clock, the settings folder.
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        // The last argument replaces a value inherited from the environment, so the test keeps to
        // its own folder.
        setenv("QZHOST_SETTINGS", m_folder.File("settings.db").c_str(), 1);
        qzwin::SetClock(&clock);
        const RECT empty = { 0, 0, 0, 0 };
        mainWindow.Create(nullptr, "main", 0, empty, nullptr, 0);
        app.m_pMainWnd = &mainWindow;
    }
    void TearDown() override
    {
        // Reached with a module only when the test stopped early, since a full run has already
        // cleared the pointer. The module goes first, while the main window and the clock it may
        // use still exist.
        if (module)
            FreeLibrary(module);
        mainWindow.DestroyWindow();
        qzwin::SetClock(nullptr);
        unsetenv("QZHOST_SETTINGS");
    }

    qztest::TempFolder m_folder{ "qzload" };
    qzwin::ManualClock clock{ 5000 };
    fakehost::App app;
    CWnd mainWindow;
    HMODULE module = nullptr;
};

TEST_F(LoadTest, WholeLifeLeavesNothingBehind)
{
    {
        // Taken before the load, these are the levels that must be reached again after the unload.
        const int windows = GetWindowCount();
        const int loggers = CEvLogger::Count();

        // Finding no template now proves that the ones found after the load were brought by the
        // module.
        ASSERT_EQ(AfxFindDialogTemplate(IDD_WEATHER_HMP), nullptr);
        module = LoadLibraryA(QZ_MODULE_PATH);
        ASSERT_NE(module, nullptr) << GetLoadError();
        EXPECT_NE(AfxFindDialogTemplate(IDD_WEATHER_HMP), nullptr);
        EXPECT_NE(AfxFindDialogTemplate(IDD_SELECT_PTB), nullptr);

        auto loadApp = reinterpret_cast<LoadAppFn>(GetProcAddress(module, "LoadApp"));
        ASSERT_NE(loadApp, nullptr);
        fakehost::Host host;
        ASSERT_EQ(loadApp(&host), 0);
        // No driver exists yet, so both releases happened within LoadApp.
        EXPECT_EQ(host.interMan.releases, 2);
        auto* factory = static_cast<QZDecoderFactory*>(host.interMan.Find(WEATHER_HMP_FACTORY_ID));
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(factory->GetName(), "Weather Station Vaisala HMP243");

        {
            fakehost::Target target;
            fakehost::ProbeConnection probe;
            // The first driver runs the probe's path and the second the failing barometer start;
            // the third is only configured and released.
            QZWeatherHMP* drivers[3];
            for (QZWeatherHMP*& d : drivers) {
                d = factory->CreateDecoder(nullptr, nullptr);
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->GetDecoderType(), WEATHER_HMP_DECODER_TYPE);
                EXPECT_EQ(d->SetTarget(&target), 0);
                d->SetInterval(10);
                EXPECT_TRUE(d->Enable(1));
            }
            // Three drivers add one logger between them.
            EXPECT_EQ(CEvLogger::Count(), loggers + 1);

            // The probe's whole path through the loaded module.
            ASSERT_TRUE(drivers[0]->Start(probe.server, probe.commandClient, &probe.descriptor, 0));
            // 0.2 seconds past a ten-second boundary the poll is still due, and the sample must
            // keep this time unrounded. It is set before the clock advances, because the tick
            // reads it.
            target.clock.now = 1.4e9 + 0.2;
            clock.Advance(1000);
            qzwin::RunUntilIdle();
            ASSERT_EQ(probe.recorder.commands.size(), 1u);
            // Fed only after the command was seen, since an answer is taken once a poll has asked
            // for it.
            probe.Feed("RH= 45.2 %RH T= 22.1 'C\r\n");
            qzwin::RunUntilIdle();
            ASSERT_EQ(target.samples.size(), 1u);
            EXPECT_DOUBLE_EQ(target.samples[0].humidity, 45.2);
            EXPECT_DOUBLE_EQ(target.samples[0].temperature, 22.1);
            EXPECT_DOUBLE_EQ(target.samples[0].time, 1.4e9 + 0.2);
            EXPECT_EQ(target.samples[0].pressure, INVALID_VALUE);

            // A failed barometer start reaches the host's log through the logger.
            drivers[1]->LoadSettings("Stations\\LoadTest");
            EXPECT_FALSE(drivers[1]->RestartBarometer());
            bool logged = false;
            // Other entries may be in the log too, so one match anywhere is enough.
            for (const auto& entry : host.logOutput.Entries())
                logged |= entry.operation == 5 &&
                          entry.text == "Initialization of barometer driver for Vaisala PTB220 failed.";
            EXPECT_TRUE(logged);

            drivers[0]->Stop();
            // A result of 0 means that no reference to the driver is left.
            for (QZWeatherHMP* d : drivers)
                EXPECT_EQ(d->Release(), 0);
            // Messages still queued are handled while the target and the probe exist.
            qzwin::RunUntilIdle();
        }
        EXPECT_EQ(host.logOutput.releases, 1);
        EXPECT_EQ(CEvLogger::Count(), loggers);
        // Like the logger, the count is one for all three drivers, and it must be balanced once
        // they are gone.
        EXPECT_EQ(app.Increments("WeatherData"), 1);
        EXPECT_TRUE(app.Balanced());

        // The last release also takes the factory out of the host's registry, which has to happen
        // before its code is unloaded.
        EXPECT_EQ(factory->Release(), 0);
        EXPECT_EQ(host.interMan.Find(WEATHER_HMP_FACTORY_ID), nullptr);
        EXPECT_TRUE(FreeLibrary(module));
        // Keeps TearDown from freeing the module twice.
        module = nullptr;
        EXPECT_EQ(AfxFindDialogTemplate(IDD_WEATHER_HMP), nullptr);
        EXPECT_EQ(GetWindowCount(), windows);
        EXPECT_EQ(GetTimerCount(), 0);
    }
}

}  // namespace
