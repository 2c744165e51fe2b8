// Heap allocations of the host's sample path after its warm-up: a sample
// queued for the console, CSV, JSON Lines and RINEX writers and reported to the status board must cost none, so that thousands of
// stations do not churn the heap. This program counts every operator new
// of every thread; it is a program of its own so that nothing else does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "TestFiles.h"
#include "sinks/ConsoleSink.h"
#include "sinks/CsvSink.h"
#include "sinks/JsonLinesSink.h"
#include "sinks/QueuedSink.h"
#include "sinks/RinexWriter.h"
#include "status/StationStatus.h"

namespace qzhost {
namespace {

using namespace std::chrono_literals;

constexpr double GPS = 1.4e9;  // a few hours into a GPS day
constexpr int WARM_UP_CYCLES = 50;
constexpr int COUNTED_CYCLES = 500;

// Short names fit a string's own room, the long one does not.
const char* const STATIONS[] = { "North", "A station whose name is longer than a string keeps inside itself" };

struct Outputs {
    test::TempDir dir;
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    SinkSet sinks;
    std::vector<QueuedSink*> queued;
    RinexWriter rinexWriter{ "RINEX", [](int, const std::string&) {} };
    std::vector<std::unique_ptr<Sink>> rinex;
    StatusBoard board;
    std::atomic<long> heard{ 0 };

    Outputs()
    {
        const LogFn quiet = [](int, const std::string&) {};
        auto add = [&](std::unique_ptr<Sink> sink, const char* name) {
            auto q = std::make_unique<QueuedSink>(std::move(sink), name, quiet);
            queued.push_back(q.get());
            sinks.Add(std::move(q));
        };
        add(std::make_unique<ConsoleSink>(devNull, GpsToUtcFn{}, quiet), "console");
        add(std::make_unique<CsvSink>(dir / "samples.csv", TextFileOptions{ {}, quiet }), "csv");
        add(std::make_unique<JsonLinesSink>(dir / "samples.jsonl", TextFileOptions{ {}, quiet }), "jsonl");
        for (const char* station : STATIONS) {
            RinexOptions options;
            options.folder = dir.Path();
            options.markerName = station[0] == 'N' ? "NRTH" : "LONG";
            options.intervalSeconds = 1;
            options.log = quiet;
            rinex.push_back(rinexWriter.Open(std::move(options)));
        }
        board.Listen([this](const StationStatus&) { ++heard; });
    }
    ~Outputs() { ::close(devNull); }

    // One poll-and-sample cycle of every station, as a station hands it on.
    void Cycle(int k)
    {
        for (size_t i = 0; i < std::size(STATIONS); ++i) {
            // The station's window keeps its sample and fills the values.
            thread_local Sample samples[std::size(STATIONS)];
            Sample& sample = samples[i];
            if (sample.station.empty())
                sample.station = STATIONS[i];
            sample.gpsSeconds = GPS + k;
            sample.temperature = 21.5 + 0.1 * (k % 7);
            sample.humidity = 45.25;
            sample.pressure = k % 5 == 0 ? INVALID_VALUE : 1013.25;
            const bool taken = sinks.Write(sample) && rinex[i]->Write(sample);
            board.Update(sample.station, [&](StationStatus& status) {
                status.last = sample;
                status.lastUtc = sample.gpsSeconds;
                ++status.samples;
                if (!taken)
                    ++status.lost;
                status.state = StationState::RUNNING;
            });
        }
    }

    bool Drained()
    {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            bool empty = true;
            for (QueuedSink* q : queued)
                empty = empty && q->Queued() == 0;
            empty = empty && rinexWriter.Queued() == 0;
            if (empty)
                return true;
            std::this_thread::yield();
        }
        return false;
    }
};

TEST(SampleAllocation, NonePerCycleOnceWarm)
{
    Outputs outputs;
    ASSERT_GE(outputs.devNull, 0);
    int k = 0;
    for (; k < WARM_UP_CYCLES; ++k)
        outputs.Cycle(k);
    ASSERT_TRUE(outputs.Drained());

    ::test::alloc::Start();
    for (; k < WARM_UP_CYCLES + COUNTED_CYCLES; ++k) {
        outputs.Cycle(k);
        // Each cycle drained, as at a real station, so that the writers
        // format every sample while counted.
        ASSERT_TRUE(outputs.Drained());
    }
    const long allocations = ::test::alloc::Stop();

    EXPECT_EQ(allocations, 0) << "over " << COUNTED_CYCLES << " cycles of " << std::size(STATIONS) << " stations";
    EXPECT_EQ(outputs.sinks.LostSamples(), 0u);
    EXPECT_EQ(outputs.rinexWriter.LostSamples(), 0u);
    EXPECT_EQ(outputs.heard.load(), static_cast<long>(std::size(STATIONS)) * (WARM_UP_CYCLES + COUNTED_CYCLES));
    // Every sample reached every file.
    const std::string jsonl = test::ReadFile(outputs.dir / "samples.jsonl");
    EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'),
              static_cast<long>(std::size(STATIONS)) * (WARM_UP_CYCLES + COUNTED_CYCLES));
    outputs.rinexWriter.Close();
    for (const char* marker : { "NRTH", "LONG" }) {
        bool found = false;
        for (const auto& entry : std::filesystem::directory_iterator(outputs.dir.Path())) {
            if (entry.path().filename().string().rfind(marker, 0) != 0)
                continue;
            const std::string rinex = test::ReadFile(entry.path());
            EXPECT_EQ(std::count(rinex.begin(), rinex.end(), '\n') -
                          std::count(rinex.begin(), rinex.begin() + static_cast<long>(rinex.find("END OF HEADER")), '\n'),
                      1 + WARM_UP_CYCLES + COUNTED_CYCLES)
                << entry.path();
            found = true;
        }
        EXPECT_TRUE(found) << marker;
    }
}

}  // namespace
}  // namespace qzhost
