// The probe's and the barometer's receive paths: line assembly throughput
// against a plain copy of the same bytes, and heap allocations per
// poll-and-sample cycle.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "FakeHost.h"
#include "barometer/WeatherPTB.h"
#include "probe/LineAssembler.h"
#include "streams/DriverData.h"
#include "records/WeatherData.h"
#include "station/WeatherHMP.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "windowing/MessageLoop.h"

namespace {

std::atomic<bool> g_counting{ false };
std::atomic<long> g_allocations{ 0 };
std::map<size_t, long>* g_sizes = nullptr;

void Count(size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_sizes) {
        g_counting = false;  // the map allocates
        ++(*g_sizes)[size];
        g_counting = true;
    }
}

}  // namespace

void* operator new(size_t size)
{
    Count(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// The receive paths with every answer asked for, as if a poll had gone out
// before each line: the chunks stay as they come, and each line converted
// becomes a record (probe) or a reading (barometer), not an answer refused.
class CWeatherHMPProbe {
public:
    [[gnu::noinline]] static void ReceiveAsked(CWeatherHMP& d, char* chunk, int length)
    {
        d.m_line.Feed({ chunk, static_cast<size_t>(length) }, [&d](const char* line, int) {
            d.m_answers.Polled();
            d.ParseLine(line);
        });
        FreeChunkBlock(chunk);
    }
};

class CWeatherPTBProbe {
public:
    [[gnu::noinline]] static void ReceiveAsked(CWeatherPTB& c, char* chunk, int length)
    {
        c.Line()->Feed({ chunk, static_cast<size_t>(length) }, [&c](const char* line, int) {
            c.m_answers.Polled();
            c.ParseLine(line);
        });
        FreeChunkBlock(chunk);
    }
    static long Unasked(CWeatherPTB& c) { return c.m_answers.Unasked(); }
};

namespace {

// A target that ends every record at once and keeps nothing.
class DiscardTarget : public fakehost::Target {
public:
    long received = 0;

protected:
    LRESULT OnRecord(WPARAM w, LPARAM)
    {
        ++received;
        reinterpret_cast<WeatherData*>(w)->Release();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DiscardTarget, fakehost::Target)
    ON_MESSAGE(WM_DRIVER_DATA, OnRecord)
END_MESSAGE_MAP()

// A server that hands out one fixed answer without allocating.
class AnswerServer : public Byte_Server {
public:
    AnswerServer() : Object("AnswerServer"), Client_Server("AnswerServer"), Byte_Server("AnswerServer") {}
    void Offer() { Forward_Send(*this, CL_DATA_AVAILABLE); }
    bool Request(long) override { return Forward_Send(*this, CL_DATA_READY); }
    long GetNBytes(unsigned char* dst, long n) override
    {
        const long k = n < kLength ? n : kLength;
        std::memcpy(dst, kAnswer, static_cast<size_t>(k));
        return k;
    }
    long MinAvail(long) override { return kLength; }

private:
    static constexpr const char* kAnswer = "RH= 45.2 %RH T= 22.1 'C\r\n";
    static constexpr long kLength = 25;
};

// A command client that reads the command into a fixed buffer.
class CommandSink : public Byte_Client {
public:
    CommandSink() : Object("CommandSink"), Client_Server("CommandSink"), Byte_Client("CommandSink") {}
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        if (msg == CL_DATA_AVAILABLE)
            return server.Request(1);
        if (msg == CL_DATA_READY)
            server.GetNBytes(m_buffer, sizeof(m_buffer));
        return true;
    }

private:
    unsigned char m_buffer[256];
};

struct Bench {
    Bench() : clock(1000)
    {
        qzwin::SetClock(&clock);
        LoadApp(&host);
        station = theFactory.CreateDecoder(nullptr, nullptr);
        station->SetTarget(&target);
        driver = static_cast<CWeatherHMP*>(station);
    }
    ~Bench()
    {
        station->Stop();
        station->Release();
        qzwin::RunUntilIdle();
        qzwin::SetClock(nullptr);
    }
    qzwin::ManualClock clock;
    fakehost::App app;
    fakehost::Host host;
    DiscardTarget target;
    QZWeatherHMP* station = nullptr;
    CWeatherHMP* driver = nullptr;
};

std::string RealisticStream(size_t bytes, const char* prefix = "RH=")
{
    std::mt19937 random(7);
    std::string stream;
    char line[64];
    while (stream.size() < bytes) {
        std::snprintf(line, sizeof(line), "SEND\r\n>%s %4.1f %%RH T= %5.1f 'C\r\n", prefix, 20.0 + random() % 600 / 10.0,
                      -10.0 + random() % 400 / 10.0);
        stream += line;
        if (random() % 4 == 0)
            stream += "\x13\x11 garbage #$%\r\n";
    }
    return stream;
}

constexpr size_t kStreamBytes = 1 << 20;

// Every answer follows the echo of the poll that asked for it.
int64_t Answers(const std::string& stream)
{
    int64_t count = 0;
    for (size_t at = stream.find("SEND"); at != std::string::npos; at = stream.find("SEND", at + 1))
        ++count;
    return count;
}

void CountBytesAndAnswers(benchmark::State& state, const std::string& stream)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * Answers(stream));
}
constexpr size_t kChunkBytes = 512;

void BM_MemcpyBaseline(benchmark::State& state)
{
    const std::string stream = RealisticStream(kStreamBytes);
    std::string ring(RING_SIZE, '\0'), line(LINE_SIZE, '\0');
    for (auto _ : state) {
        // The same bytes copied in the same chunks, once.
        for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
            const size_t n = std::min(kChunkBytes, stream.size() - at);
            std::memcpy(&ring[at % (RING_SIZE - kChunkBytes)], &stream[at], n);
            benchmark::DoNotOptimize(ring.data());
        }
    }
    CountBytesAndAnswers(state, stream);
}

// With converting 0 the lines read "RX=": assembled but not converted, so
// the ring and line buffer are measured without the records.
void BM_LineAssembly(benchmark::State& state)
{
    Bench bench;
    const std::string stream = RealisticStream(kStreamBytes, state.range(0) ? "RH=" : "RX=");
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
            const size_t n = std::min(kChunkBytes, stream.size() - at);
            char* block = NewChunkBlock();
            std::memcpy(block, &stream[at], n);
            CWeatherHMPProbe::ReceiveAsked(*bench.driver, block, static_cast<int>(n));
            // The target takes its records as they come, so none is lost
            // to a full queue.
            if (at % (kChunkBytes * 64) == 0)
                qzwin::RunUntilIdle();
        }
        qzwin::RunUntilIdle();
    }
    CountBytesAndAnswers(state, stream);
    state.counters["samples"] = static_cast<double>(bench.target.received);
}

// The barometer's answers; with converting 0 each line starts with a blank
// and a '>', so it is collected and its conversion gives up at once.
std::string BarometerStream(size_t bytes, bool converting)
{
    std::mt19937 random(7);
    std::string stream;
    char line[64];
    while (stream.size() < bytes) {
        std::snprintf(line, sizeof(line), "SEND\r\n %s%7.2f hPa\r\n", converting ? "" : ">",
                      950.0 + random() % 10000 / 100.0);
        stream += line;
    }
    return stream;
}

void BM_BarometerAssembly(benchmark::State& state)
{
    Bench bench;
    CWeatherPTB channel(bench.driver);
    const std::string stream = BarometerStream(kStreamBytes, state.range(0) != 0);
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
            const size_t n = std::min(kChunkBytes, stream.size() - at);
            char* block = NewChunkBlock();
            std::memcpy(block, &stream[at], n);
            CWeatherPTBProbe::ReceiveAsked(channel, block, static_cast<int>(n));
        }
    }
    CountBytesAndAnswers(state, stream);
    state.counters["refused"] = static_cast<double>(CWeatherPTBProbe::Unasked(channel));
}

// What a record costs on its own: made, reported twice to the host's
// manager under the module's lock, ended; then also posted to the target
// window and taken by the loop, as each converted answer is.
void BM_RecordMadeAndEnded(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        WeatherData* record = new WeatherData(1.4e9, 22.1, 45.2, INVALID_VALUE);
        benchmark::DoNotOptimize(record);
        record->Release();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RecordPostedAndTaken(benchmark::State& state)
{
    Bench bench;
    const HWND target = bench.target.GetSafeHwnd();
    for (auto _ : state) {
        WeatherData* record = new WeatherData(1.4e9, 22.1, 45.2, INVALID_VALUE);
        if (!::PostMessageA(target, WM_DRIVER_DATA, reinterpret_cast<WPARAM>(record), DATA_TYPE_WEATHER))
            record->Delete();
        qzwin::RunUntilIdle();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_MemcpyBaseline);
BENCHMARK(BM_RecordMadeAndEnded);
BENCHMARK(BM_RecordPostedAndTaken);
BENCHMARK(BM_LineAssembly)->Arg(1)->Arg(0)->ArgName("converting");
BENCHMARK(BM_BarometerAssembly)->Arg(1)->Arg(0)->ArgName("converting");

// Keeps bytes and answers per second of every run (each repetition) so the
// ratios can be printed as best and median.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Rates {
        std::vector<double> bytes, answers;
    };
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate)
                continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/repeats:"));
            Rates& r = rates[name];
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                r.bytes.push_back(it->second.value);
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                r.answers.push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Rates> rates;
};

double Best(std::vector<double> v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One poll and one answer through the whole module path, counting every
// allocation the cycle makes.
void CountAllocationsPerCycle()
{
    Bench bench;
    AnswerServer server;
    CommandSink commands;
    QZConnection descriptor(CString("bench"));
    bench.station->Start(&server, &commands, &descriptor, 0);
    std::map<size_t, long> sizes;
    constexpr int kCycles = 1000;
    // The host's time and the loop's clock move together, one interval a
    // cycle, so no cycle logs a step of the clock.
    double t = 1.4e9;
    for (int warm = 0; warm < 20; ++warm) {
        t += 10.0;
        bench.target.clock.now = t;
        bench.clock.Advance(10000);
        qzwin::RunUntilIdle();
        server.Offer();
        qzwin::RunUntilIdle();
    }
    g_sizes = &sizes;
    g_allocations = 0;
    g_counting = true;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        t += 10.0;
        bench.target.clock.now = t;
        bench.clock.Advance(10000);
        qzwin::RunUntilIdle();  // the poll
        server.Offer();         // the answer
        qzwin::RunUntilIdle();  // the chunk and the sample
    }
    g_counting = false;
    g_sizes = nullptr;
    bench.station->Stop();
    std::printf("\nallocations per poll-and-sample cycle: %.2f (%ld samples in %d cycles)\n",
                static_cast<double>(g_allocations.load()) / kCycles, bench.target.received, kCycles);
    for (const auto& entry : sizes)
        std::printf("  %6zu bytes: %.2f per cycle\n", entry.first, static_cast<double>(entry.second) / kCycles);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const RatioReporter::Rates& copy = reporter.rates["BM_MemcpyBaseline"];
    std::printf("\nratios to memcpy of the same bytes in the same chunks, best / median of %zu runs:", copy.bytes.size());
    for (const char* name : { "BM_LineAssembly/converting:1", "BM_LineAssembly/converting:0",
                              "BM_BarometerAssembly/converting:1", "BM_BarometerAssembly/converting:0" }) {
        const RatioReporter::Rates& r = reporter.rates[name];
        if (Best(copy.bytes) > 0 && Best(r.bytes) > 0)
            std::printf("\n%-34s 1 : %6.1f / %6.1f   %6.1f / %6.1f ns per answer", name, Best(copy.bytes) / Best(r.bytes),
                        Median(copy.bytes) / Median(r.bytes), 1e9 / Best(r.answers), 1e9 / Median(r.answers));
    }
    std::printf("\nmemcpy: %.1f / %.1f MB/s\n", Best(copy.bytes) / 1e6, Median(copy.bytes) / 1e6);
    for (const char* name : { "BM_RecordMadeAndEnded", "BM_RecordPostedAndTaken" }) {
        const RatioReporter::Rates& r = reporter.rates[name];
        if (Best(r.answers) > 0)
            std::printf("%-34s %6.1f / %6.1f ns per record\n", name, 1e9 / Best(r.answers), 1e9 / Median(r.answers));
    }
    CountAllocationsPerCycle();
    benchmark::Shutdown();
    return 0;
}
