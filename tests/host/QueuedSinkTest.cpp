// A queued sink in front of outputs that stall: Write never waits, a full
// queue loses the sample and tells it once with its end, and Close gives a
// stalled output up within its grace.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logged.h"
#include "sinks/ConsoleSink.h"
#include "sinks/QueuedSink.h"

namespace qzhost {
namespace {

using namespace std::chrono_literals;

constexpr double GPS = 1.4e9;

Sample At(double gps)
{
    Sample s;
    s.station = "S";
    s.gpsSeconds = gps;
    s.temperature = 20.0;
    s.humidity = 40.0;
    return s;
}

// A pipe whose reader the test plays: full and unread until told.
struct StalledPipe {
    int read = -1, write = -1;
    StalledPipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        read = ends[0];
        write = ends[1];
        ::fcntl(write, F_SETFL, O_NONBLOCK);
        const std::string fill(1 << 20, 'x');
        while (::write(write, fill.data(), fill.size()) > 0) {
        }
        ::fcntl(write, F_SETFL, 0);  // the sink's writes would block
    }
    ~StalledPipe()
    {
        ::close(read);
        ::close(write);
    }
    void Drain()
    {
        ::fcntl(read, F_SETFL, O_NONBLOCK);
        char buf[65536];
        while (::read(read, buf, sizeof buf) > 0) {
        }
    }
};

TEST(QueuedSink, StalledOutputLosesSamplesPastTheQueueAndTellsOnce)
{
    StalledPipe pipe;
    ASSERT_GE(pipe.write, 0);
    Logged log;
    constexpr size_t CAPACITY = 4;
    QueuedSink sink(std::make_unique<ConsoleSink>(pipe.write, GpsToUtcFn{}, log.Fn()), "console", log.Fn(),
                    CAPACITY);
    const auto start = std::chrono::steady_clock::now();
    int taken = 0;
    for (int i = 0; i < 20; ++i)
        taken += sink.Write(At(GPS + i)) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // nothing waited for the pipe, which never drains
    // The writer holds one, the queue the rest.
    EXPECT_LE(taken, static_cast<int>(CAPACITY) + 1);
    EXPECT_GE(sink.LostSamples(), 20u - CAPACITY - 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("console: the output takes nothing"), std::string::npos) << log.Lines()[0];

    // The reader comes back: the queue goes out, the end is told with the count.
    pipe.Drain();
    ASSERT_TRUE([&] {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (sink.Queued() == 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }());
    EXPECT_TRUE(sink.Write(At(GPS + 100)));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("writing again, " + std::to_string(20 - taken) + " samples lost meanwhile"),
              std::string::npos)
        << lines[1];
    sink.Close();
    EXPECT_EQ(sink.LostSamples(), static_cast<std::uint64_t>(20 - taken));
}

// One sample of every station at a boundary: the queue grows to twice the
// stations, never shrinks, and stays bounded.
TEST(QueuedSink, ABurstOfEveryStationFitsTheQueue)
{
    StalledPipe pipe;
    ASSERT_GE(pipe.write, 0);
    Logged log;
    QueuedSink sink(std::make_unique<ConsoleSink>(pipe.write, GpsToUtcFn{}, log.Fn()), "console", log.Fn(), 4);
    SinkSet set;
    set.Add(std::make_unique<QueuedSink>(std::make_unique<ConsoleSink>(pipe.write, GpsToUtcFn{}, log.Fn()),
                                         "console", log.Fn(), 4));
    sink.ExpectBurst(10);
    sink.ExpectBurst(3);  // fewer stations later: the room stays
    set.ExpectBurst(10);
    int taken = 0, takenBySet = 0;
    for (int i = 0; i < 30; ++i) {
        taken += sink.Write(At(GPS + i)) ? 1 : 0;
        takenBySet += set.Write(At(GPS + i)) ? 1 : 0;
    }
    // The writer may hold one beside the twenty queued.
    EXPECT_GE(taken, 20);
    EXPECT_LE(taken, 21);
    EXPECT_GE(takenBySet, 20);
    EXPECT_LE(takenBySet, 21);
    EXPECT_EQ(sink.LostSamples(), static_cast<std::uint64_t>(30 - taken));
    pipe.Drain();
}

// Writes only as many samples as it is allowed, keeping their times.
class GatedSink final : public Sink {
public:
    bool Write(const Sample& sample) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait(g, [this] { return m_permits > 0; });
        --m_permits;
        m_written.push_back(sample.gpsSeconds - GPS);
        m_changed.notify_all();
        return true;
    }
    void Allow(int n)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_permits += n;
        m_changed.notify_all();
    }
    // Waits (bounded) until n samples are written.
    bool WaitWritten(size_t n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, 10s, [&] { return m_written.size() >= n; });
    }
    std::vector<double> Written()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_written;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_permits = 0;
    std::vector<double> m_written;
};

bool WaitQueued(const QueuedSink& sink, size_t n)
{
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (sink.Queued() == n)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// The queue's slots are reused round and grow past a wrapped head: every
// sample taken goes out once, in the order taken.
TEST(QueuedSink, SamplesGoOutInOrderAcrossTheRingsWrapAndGrowth)
{
    auto gated = std::make_unique<GatedSink>();
    GatedSink& inner = *gated;
    QueuedSink sink(std::move(gated), "gated", [](int, const std::string&) {}, 8);
    ASSERT_TRUE(sink.Write(At(GPS + 0)));
    ASSERT_TRUE(WaitQueued(sink, 1));  // the writer holds 0
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(sink.Write(At(GPS + i)));
    inner.Allow(2);
    ASSERT_TRUE(inner.WaitWritten(2));
    ASSERT_TRUE(WaitQueued(sink, 2));  // the writer holds 2, 3 waits
    for (int i = 4; i <= 6; ++i)
        ASSERT_TRUE(sink.Write(At(GPS + i)));
    inner.Allow(100);
    ASSERT_TRUE(WaitQueued(sink, 0));
    EXPECT_EQ(inner.Written(), (std::vector<double>{ 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(sink.LostSamples(), 0u);
}

TEST(QueuedSink, CloseGivesAStalledOutputUpWithinItsGrace)
{
    StalledPipe pipe;
    ASSERT_GE(pipe.write, 0);
    Logged log;
    QueuedSink sink(std::make_unique<ConsoleSink>(pipe.write, GpsToUtcFn{}, log.Fn()), "console", log.Fn());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sink.Write(At(GPS + i)));
    const auto start = std::chrono::steady_clock::now();
    sink.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(QueuedSink::CLOSE_GRACE_MS) + 2s);
    EXPECT_EQ(sink.LostSamples(), 3u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("took nothing more before it was closed"), std::string::npos);
}

// An output slower than the grace but still taking samples is waited for:
// each sample goes out some 0.6 grace after the one before it.
TEST(QueuedSink, CloseWaitsForAnOutputThatStillTakesSamples)
{
    auto gated = std::make_unique<GatedSink>();
    GatedSink& inner = *gated;
    Logged log;
    QueuedSink sink(std::move(gated), "gated", log.Fn());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sink.Write(At(GPS + i)));
    std::thread feeder([&inner] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(QueuedSink::CLOSE_GRACE_MS * 3 / 5));
            inner.Allow(1);
        }
    });
    sink.Close();
    feeder.join();
    EXPECT_EQ(inner.Written(), (std::vector<double>{ 0, 1, 2 }));
    EXPECT_EQ(sink.LostSamples(), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace qzhost
