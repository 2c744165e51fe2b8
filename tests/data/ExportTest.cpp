// Links the module: every call here must reach it through its exports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "records/WeatherData.h"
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
