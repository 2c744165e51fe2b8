// Every station's RINEX files behind one writer: a stalled output costs the
// stations' threads nothing, and a station that stops has every queued
// sample written or counted.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logged.h"
#include "TestFiles.h"
#include "sinks/RinexWriter.h"

namespace qzhost {
namespace {

using namespace std::chrono_literals;

constexpr double GPS = 1.4e9;

Sample At(const std::string& station, double gps)
{
    Sample s;
    s.station = station;
    s.gpsSeconds = gps;
    s.temperature = 20.0;
    s.humidity = 40.0;
    return s;
}

// A hand-held lock in front of every file: while shut, the writer stops in
// the middle of a sample, as on a hung disk. Records what the files were
// asked, in order.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = true;
    int entered = 0;  // writes begun
    std::vector<std::string> done;
    Logged log;

    void Set(bool to)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            open = to;
        }
        changed.notify_all();
    }
    template <class Pred> bool WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return pred(); });
    }
    void Done(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        done.push_back(what);
    }
    std::vector<std::string> Done()
    {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }
};

class GatedFiles final : public Sink {
public:
    GatedFiles(Gate& gate, std::string marker) : m_gate(gate), m_marker(std::move(marker)) {}
    ~GatedFiles() override { m_gate.Done(m_marker + " gone"); }
    bool Write(const Sample& sample) override
    {
        std::unique_lock<std::mutex> guard(m_gate.lock);
        ++m_gate.entered;
        m_gate.changed.notify_all();
        m_gate.changed.wait(guard, [this] { return m_gate.open; });
        m_gate.done.push_back(m_marker + " " + std::to_string(static_cast<long long>(sample.gpsSeconds - GPS)));
        return true;
    }
    void Flush() override { m_gate.Done(m_marker + " flush"); }
    void Close() override { m_gate.Done(m_marker + " close"); }

private:
    Gate& m_gate;
    std::string m_marker;
};

struct GatedWriter {
    Gate gate;
    RinexWriter writer{ "RINEX in test", gate.log.Fn(), [this](RinexOptions options) -> std::unique_ptr<Sink> {
                           return std::make_unique<GatedFiles>(gate, options.markerName);
                       } };
    // A test that failed with the gate shut lets the writer end.
    ~GatedWriter() { gate.Set(true); }

    std::unique_ptr<Sink> Open(const std::string& marker)
    {
        RinexOptions options;
        options.markerName = marker;
        return writer.Open(std::move(options));
    }
    bool Drained()
    {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (writer.Queued() == 0)
                return true;
            std::this_thread::yield();
        }
        return false;
    }
};

TEST(RinexWriter, StalledFilesCostTheStationsNoTimeAndAnotherOutputNoSample)
{
    GatedWriter w;
    std::unique_ptr<Sink> stations[] = { w.Open("AAAA"), w.Open("BBBB") };
    std::vector<std::string> other;  // another output, written on the station thread
    w.gate.Set(false);
    ASSERT_TRUE(stations[0]->Write(At("A", GPS)));
    ASSERT_TRUE(w.gate.WaitFor([&] { return w.gate.entered == 1; }));  // the writer hangs in the file

    // Far more than the queue holds: the loop ends although the writer never
    // moves, so no Write waited for it.
    constexpr int ROUNDS = 3000;
    size_t taken = 0;
    for (int k = 1; k <= ROUNDS; ++k) {
        for (auto& station : stations) {
            const Sample sample = At(&station == &stations[0] ? "A" : "B", GPS + k);
            other.push_back(sample.station);
            taken += station->Write(sample) ? 1 : 0;
        }
    }
    EXPECT_EQ(other.size(), 2u * ROUNDS);
    EXPECT_EQ(taken, QueuedSink::DEFAULT_CAPACITY);
    const std::uint64_t lost = 2 * ROUNDS - QueuedSink::DEFAULT_CAPACITY;
    EXPECT_EQ(w.writer.LostSamples(), lost);
    EXPECT_EQ(stations[0]->LostSamples() + stations[1]->LostSamples(), lost);
    std::vector<std::string> logged = w.gate.log.Lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("RINEX in test: the output takes nothing"), std::string::npos) << logged[0];

    // The disk comes back: what was queued goes out in order, and the end of
    // the loss is told with its count once the queue has caught up.
    w.gate.Set(true);
    ASSERT_TRUE(w.Drained());
    const std::vector<std::string> done = w.gate.Done();
    ASSERT_EQ(done.size(), 1u + QueuedSink::DEFAULT_CAPACITY);
    EXPECT_EQ(done[0], "AAAA 0");
    EXPECT_EQ(done[1], "AAAA 1");
    EXPECT_EQ(done[2], "BBBB 1");
    EXPECT_EQ(done.back(), "BBBB " + std::to_string(QueuedSink::DEFAULT_CAPACITY / 2));
    EXPECT_TRUE(stations[1]->Write(At("B", GPS + ROUNDS + 1)));
    logged = w.gate.log.Lines();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("writing again, " + std::to_string(lost) + " samples lost meanwhile"),
              std::string::npos)
        << logged[1];
}

// A station stopped or removed while its samples wait: they are written
// before its files are flushed and let go, and the end reaches the writer
// even when the queue is full, where the station taking its place loses
// its sample like any other.
TEST(RinexWriter, StoppedStationsQueuedSamplesGoOutBeforeItsFilesClose)
{
    GatedWriter w;
    auto station = w.Open("AAAA");
    w.gate.Set(false);
    ASSERT_TRUE(station->Write(At("A", GPS)));
    ASSERT_TRUE(w.gate.WaitFor([&] { return w.gate.entered == 1; }));
    const size_t posted = QueuedSink::DEFAULT_CAPACITY + 5;
    for (size_t k = 1; k <= posted; ++k)
        station->Write(At("A", GPS + static_cast<double>(k)));
    EXPECT_EQ(station->LostSamples(), 5u);
    // As a station stops.
    station->Flush();
    station->Close();
    station.reset();
    auto successor = w.Open("AAAA");
    EXPECT_FALSE(successor->Write(At("A", GPS + 1e6 - 1)));
    EXPECT_EQ(successor->LostSamples(), 1u);

    w.gate.Set(true);
    ASSERT_TRUE(w.Drained());
    ASSERT_TRUE(successor->Write(At("A", GPS + 1e6)));
    ASSERT_TRUE(w.Drained());
    const std::vector<std::string> done = w.gate.Done();
    ASSERT_EQ(done.size(), 1u + QueuedSink::DEFAULT_CAPACITY + 5u + 1u);
    EXPECT_EQ(done[QueuedSink::DEFAULT_CAPACITY], "AAAA " + std::to_string(QueuedSink::DEFAULT_CAPACITY));
    const std::vector<std::string> end(done.end() - 6, done.end());
    EXPECT_EQ(end, (std::vector<std::string>{ "AAAA flush", "AAAA close", "AAAA flush", "AAAA close", "AAAA gone",
                                              "AAAA 1000000" }));
    EXPECT_EQ(w.writer.LostSamples(), 6u);
}

// The stations' real files through the writer: each station's own file,
// header and records, whatever order they come in.
TEST(RinexWriter, WritesEachStationsFile)
{
    test::TempDir dir;
    Gate gate;
    RinexWriter writer("RINEX in " + dir.Path(), gate.log.Fn());
    std::vector<std::unique_ptr<Sink>> stations;
    for (const char* marker : { "NRTH", "SOUT" }) {
        RinexOptions options;
        options.folder = dir.Path();
        options.markerName = marker;
        options.utcNow = [] { return 1798045474.0; };
        options.log = gate.log.Fn();
        stations.push_back(writer.Open(std::move(options)));
    }
    for (int k = 0; k < 3; ++k)
        for (auto& station : stations)
            ASSERT_TRUE(station->Write(At("x", GPS + k)));
    stations.clear();
    writer.Close();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string text = test::ReadFile(entry.path());
        EXPECT_EQ(test::Lines(text).size() - test::Lines(text.substr(0, text.find("END OF HEADER"))).size(), 3u)
            << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(gate.log.Lines().empty());
    EXPECT_EQ(writer.LostSamples(), 0u);
}

}  // namespace
}  // namespace qzhost
