// A station driver polled for a million intervals in one process: the probe
// answered by an HMP243 model the test drives, the barometer channel by the
// driver loader's sim:ptb220. GPS time and the message clock move by hand;
// only the barometer's answers cross the I/O thread. Every answer must give
// one record, every record must be ended, and the heap must stay flat.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ModuleFixture.h"
#include "probe/PollRule.h"
#include "records/WeatherData.h"
#include "driverloader/DriverTuning.h"
#include "kernel/Registry.h"
#include "sim/Hmp243Model.h"
#include "sim/Ptb220Model.h"

// Under a sanitizer its own allocator holds the heap, not malloc's arenas.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_SANITIZER_HEAP 1
#endif
#endif

#ifdef QZ_SANITIZER_HEAP
// From the sanitizer runtime; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#ifndef QZ_SOAK_CYCLES
#define QZ_SOAK_CYCLES 1000000
#endif

using moduletest::Station;

namespace {

constexpr char kStation[] = "Stations\\Soak";
constexpr char kBarometer[] = "Stations\\Soak\\Barometer Connections\\Soak PTB";
constexpr int kInterval = 10;
constexpr long kWarmUpCycles = 2000;
constexpr long kHeapTolerance = 4096;
constexpr double kStartGps = 1.4e9;
// Half the last digit the instruments print.
constexpr double kHumidityDigit = 0.05;
constexpr double kPressureDigit = 0.005;
constexpr double kRounding = 1e-9;
constexpr std::chrono::seconds kAnswerDeadline{ 10 };

long Cycles()
{
    if (const char* text = std::getenv("QZ_SOAK_CYCLES")) {
        const long n = std::strtol(text, nullptr, 10);
        if (n > kWarmUpCycles)
            return n;
    }
    return QZ_SOAK_CYCLES;
}

// Bytes the process holds on the heap, every thread included.
long HeapInUse()
{
#ifdef QZ_SANITIZER_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
#endif
}

bool Near(double value, double expected, double digit)
{
    return std::fabs(value - expected) <= digit + kRounding;
}

// What the next record must carry, set as the answers are made.
struct Expected {
    double time = 0.0;
    double humidity = 0.0;
    double temperature = 0.0;
    double pressure = 0.0;
};

// The probe's command client ends here: each command goes to the model,
// whose answer waits until the test hands it to the driver.
class ProbeModel : public Byte_Sink {
public:
    explicit ProbeModel(Expected& expected) : m_model(sim::ModelOptions{}), m_expected(expected) {}

    void Write(const unsigned char* data, long count) override
    {
        m_expected.humidity = m_model.Humidity();
        m_expected.temperature = m_model.Temperature();
        for (const sim::Output& o : m_model.Feed(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count)))
            m_answer += o.bytes;
    }

    void Answer(fakehost::ProbeConnection& probe)
    {
        probe.Feed(m_answer);
        m_answer.clear();
    }

    long Answers() const { return m_model.Answers(); }

private:
    sim::Hmp243Model m_model;
    Expected& m_expected;
    std::string m_answer;
};

// A target that checks each record against the answers and keeps nothing.
class CheckingTarget : public fakehost::Target {
public:
    explicit CheckingTarget(const Expected& expected) : m_expected(expected) {}

    long records = 0;
    long wrong = 0;

protected:
    LRESULT OnRecord(WPARAM wParam, LPARAM lParam)
    {
        auto* record = reinterpret_cast<WeatherData*>(wParam);
        ++records;
        const bool right = lParam == DATA_TYPE_WEATHER && record->Rtime() == m_expected.time &&
                           Near(record->Humidity(), m_expected.humidity, kHumidityDigit) &&
                           Near(record->Temperatur(), m_expected.temperature, kHumidityDigit) &&
                           Near(record->Pressure(), m_expected.pressure, kPressureDigit);
        if (!right)
            ++wrong;
        record->Release();
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    const Expected& m_expected;
};

BEGIN_MESSAGE_MAP(CheckingTarget, fakehost::Target)
    ON_MESSAGE(WM_DRIVER_DATA, OnRecord)
END_MESSAGE_MAP()

void Write(const char* key, const char* name, const char* value)
{
    Registry* r = Registry::Create(key, ARegistry::READ_WRITE, nullptr);
    ASSERT_NE(r, nullptr);
    r->WriteString(name, value);
    Object::Destruct(r);
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = drv::GetTuning();
        drv::Tuning tuning = m_saved;
        tuning.simDelayMs = 0;
        drv::SetTuning(tuning);
        Write(kBarometer, "Device", "sim:ptb220");
        Write(kStation, "Name of Connection", "Soak PTB");
        Registry* r = Registry::Create(kStation, ARegistry::READ_WRITE, nullptr);
        ASSERT_NE(r, nullptr);
        r->WriteBool("Add Barometer", true);
        Object::Destruct(r);
    }
    void TearDown() override { drv::SetTuning(m_saved); }

    // One interval: both polls on the boundary, the barometer's reading
    // through the I/O thread, then the probe's answer.
    bool Cycle(Station& s, CheckingTarget& target)
    {
        m_gps += kInterval;
        target.clock.now = m_gps;
        m_expected.time = m_gps;
        // Both clocks move by the interval, so no step of the clock shows.
        moduletest::MessageClock().Advance(kInterval * POLL_TICK_MS);
        qzwin::RunUntilIdle();

        // The sim device's model runs from the same seed as this one.
        char* command = NewPollCommand();
        m_expected.pressure = m_barometer.Pressure();
        m_barometer.Feed(command, std::strlen(command));
        delete[] command;

        double& readAt = CWeatherHMPProbe::PressureTime(s.driver());
        const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
        while (readAt != m_gps && std::chrono::steady_clock::now() < deadline)
            qzwin::PumpMessage(static_cast<DWORD>(kAnswerDeadline.count() * 1000));
        if (readAt != m_gps)
            return false;

        m_probe.Answer(m_connection);
        qzwin::RunUntilIdle();
        return true;
    }

    drv::Tuning m_saved;
    double m_gps = kStartGps;
    Expected m_expected;
    ProbeModel m_probe{ m_expected };
    sim::Ptb220Model m_barometer{ sim::ModelOptions{} };
    fakehost::ProbeConnection m_connection;  // outlives the driver bound to it
};

TEST_F(SoakTest, EveryAnswerGivesOneRecordAndTheHeapStaysFlat)
{
    fakehost::App& app = moduletest::App();
    const int incrementsBefore = app.Increments("WeatherData");
    const int decrementsBefore = app.Decrements("WeatherData");
    const long cycles = Cycles();
    CheckingTarget target(m_expected);
    long heapAfterWarmUp = 0;
    long heapAtEnd = 0;
    const auto began = std::chrono::steady_clock::now();
    {
        Station s;
        s.station->SetTarget(&target);
        s.station->LoadSettings(kStation);
        ASSERT_TRUE(CWeatherPTBProbe::Started(*CWeatherHMPProbe::Barometer(s.driver())));
        m_connection.commandClient->SetSink(&m_probe);
        ASSERT_TRUE(s.station->Start(m_connection.server, m_connection.commandClient, &m_connection.descriptor, 0));

        for (long i = 0; i < cycles; ++i) {
            ASSERT_TRUE(Cycle(s, target)) << "no barometer reading in cycle " << i;
            if (i + 1 == kWarmUpCycles)
                heapAfterWarmUp = HeapInUse();
        }
        heapAtEnd = HeapInUse();
        s.station->Stop();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    EXPECT_EQ(m_probe.Answers(), cycles);
    EXPECT_EQ(m_barometer.Answers(), cycles);
    EXPECT_EQ(target.records, cycles);
    EXPECT_EQ(target.wrong, 0);
    const int increments = app.Increments("WeatherData") - incrementsBefore;
    const int decrements = app.Decrements("WeatherData") - decrementsBefore;
    EXPECT_EQ(increments, cycles);
    EXPECT_EQ(decrements, increments);
    EXPECT_TRUE(app.Balanced());
    EXPECT_LE(std::labs(heapAtEnd - heapAfterWarmUp), kHeapTolerance);

    RecordProperty("cycles", std::to_string(cycles));
    RecordProperty("heap_after_warm_up", std::to_string(heapAfterWarmUp));
    RecordProperty("heap_at_end", std::to_string(heapAtEnd));
    std::printf("soak: %ld cycles, %ld records, %d increments, %d decrements, heap %ld -> %ld bytes, %.1f s\n", cycles,
                target.records, increments, decrements, heapAfterWarmUp, heapAtEnd, seconds);
}

}  // namespace
