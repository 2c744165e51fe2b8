// Links only the module: every call here must reach it through its exports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "data/Gps_Time.h"
#include "data/WeatherData.h"
#include "host_sdk/ARefCountMan.h"
#include "windowing/CWinApp.h"

namespace {

class TallyApp : public CWinApp, public ARefCountMan {
public:
    int Increment(int, const char* name) override { return ++m_counts[name]; }
    int Decrement(int, const char* name) override { return --m_counts[name]; }

    std::map<std::string, int> m_counts;
    int Made(const std::string& name) { return m_counts[name]; }
};

TEST(ModuleExports, GpsTime)
{
    Gps_Time t(1e9);
    EXPECT_EQ(1653, t.m_nWeek);
    EXPECT_EQ(265600.0, t.m_dSeconds);
    Gps_Time later = t + 604800.0;
    EXPECT_EQ(1, later > t);
    EXPECT_EQ(604800.0, later - t);
}

TEST(ModuleExports, WeatherDataAndItsBases)
{
    WeatherData* record = new WeatherData(1e9, 21.5, 45.0, -999.9);
    NotifyData* copy = record->Clone();
    EXPECT_NE(nullptr, dynamic_cast<AWeatherData*>(copy));
    EXPECT_EQ(265600.0, record->Sec());
    EXPECT_EQ(4370, record->GetStatus());
    EXPECT_EQ(1, copy->Delete());

    WeatherData assigned;
    assigned = *record;
    EXPECT_EQ(21.5, assigned.Temperatur());
    record->Release();
}

// The module finds the manager on an application object made outside it.
TEST(ModuleExports, ManagerIsFoundAcrossTheModuleBoundary)
{
    TallyApp app;
    WeatherData* record = new WeatherData();
    EXPECT_EQ(1, app.Made("WeatherData"));
    record->Delete();
    EXPECT_EQ(0, app.Made("WeatherData"));
}

}  // namespace
