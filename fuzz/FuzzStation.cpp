/*
 * Runs the driver under a fixture host for the fuzz targets. Prepare builds one process-wide
 * environment, and each Station then loads the module, has the factory make a driver and attaches
 * a recording target. Input bytes pass through SplitInput and Chunks, then CopyToChunk puts each
 * piece in a block for the receiver. WatchFree must come before the hand-over and WatchedFreed
 * after it; they share one watched address, so only one block can be followed at a time.
 */
#include "FuzzStation.h"

#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "streams/DriverData.h"
#include "kernel/Registry.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "windowing/MessageLoop.h"

namespace fuzzstation {
namespace {

constexpr std::size_t kMaxCuts = 15;
constexpr std::uint64_t kClockStartMs = 1000;

std::atomic<const void*> g_watched{ nullptr };
std::atomic<bool> g_freed{ false };

// Runs on every free of the process, from any thread: no allocation here.
void OnFree(const volatile void* block)
{
    // The null test matters because g_watched is null when nothing is watched, and freeing a null
    // pointer would otherwise match.
    if (block != nullptr && block == g_watched.load(std::memory_order_relaxed))
        g_freed.store(true, std::memory_order_relaxed);
}

// The hooks come in pairs; allocations are not watched.
void OnMalloc(const volatile void*, std::size_t) {}

struct Environment {
    Environment() : clock(kClockStartMs)
    {
        char pattern[] = "/tmp/qzfuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr, "no temporary folder");
        folder = pattern;
        Registry::SetDatabasePath(folder + "/settings.db");
        qzwin::SetClock(&clock);
        mainWnd = new CWnd();
        const RECT empty = { 0, 0, 0, 0 };
        mainWnd->Create(nullptr, "main", 0, empty, nullptr, 0);
        app.m_pMainWnd = mainWnd;
        Check(__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0, "no free hook");
        std::atexit(RemoveFolder);
    }

    static void RemoveFolder();

    qzwin::ManualClock clock;
    fakehost::App app;
    fakehost::Host host;
    CWnd* mainWnd = nullptr;
    std::string folder;
};

Environment* g_environment = nullptr;

void Environment::RemoveFolder()
{
    const std::string file = g_environment->folder + "/settings.db";
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        unlink((file + suffix).c_str());
    rmdir(g_environment->folder.c_str());
}

}  // namespace

void Prepare()
{
    // Never destroyed: the fuzzer ends the process from its own threads.
    if (!g_environment)
        g_environment = new Environment();
}

fakehost::App& App()
{
    Prepare();
    return g_environment->app;
}

void RecordingTarget::QueryClock::QueryTime(double* seconds)
{
    // The driver is unset until Station's constructor fills it in; time queries before that are
    // answered but not recorded.
    if (owner && owner->driver)
        owner->pressures.push_back(CWeatherHMPProbe::Pressure(*owner->driver));
    fakehost::Clock::QueryTime(seconds);
}

RecordingTarget::RecordingTarget() { queryClock.owner = this; }

Station::Station()
{
    Prepare();
    LoadApp(&g_environment->host);
    station = theFactory.CreateDecoder(nullptr, nullptr);
    Check(station != nullptr, "the factory made no driver");
    // Set before SetTarget, so that a time query made while attaching is already recorded.
    target.driver = &driver();
    station->SetTarget(&target);
}

Station::~Station()
{
    station->Stop();
    station->Release();
    // Handles messages still queued, so that they do not run during the next input. The target
    // member is still alive at this point.
    qzwin::RunUntilIdle();
}

CutStream SplitInput(const std::uint8_t* data, std::size_t size)
{
    CutStream s;
    if (size == 0)
        return s;
    // The second bound keeps the two-byte cut fields inside the input. For bytes 2, 7, 0, 1, 0,
    // "abc", min(2, 3) gives 2 cuts and the stream starts at 5; 7 % 4 and 1 % 4 give 3 and 1,
    // sorted to 1, 3.
    const std::size_t cuts = std::min<std::size_t>(data[0] % (kMaxCuts + 1), (size - 1) / 2);
    const std::size_t head = 1 + 2 * cuts;
    s.bytes.assign(reinterpret_cast<const char*>(data + head), size - head);
    for (std::size_t i = 0; i < cuts; ++i) {
        const std::size_t raw = data[1 + 2 * i] | (static_cast<std::size_t>(data[2 + 2 * i]) << 8);
        s.cuts.push_back(raw % (s.bytes.size() + 1));
    }
    std::sort(s.cuts.begin(), s.cuts.end());
    return s;
}

std::vector<std::string> Chunks(const std::string& bytes, const std::vector<std::size_t>& cuts)
{
    std::vector<std::string> chunks;
    std::size_t at = 0;
    // Cuts must be sorted, since end - at is unsigned and would wrap. "abc" cut at 1 and 3 gives
    // "a", "bc" and an empty chunk.
    auto upTo = [&](std::size_t end) {
        // An empty chunk is what a read of nothing would hand over.
        do {
            const std::size_t n = std::min<std::size_t>(end - at, CHUNK_MAX_BYTES);
            chunks.push_back(bytes.substr(at, n));
            at += n;
        } while (at < end);
    };
    for (std::size_t cut : cuts)
        upTo(cut);
    upTo(bytes.size());
    return chunks;
}

char* CopyToChunk(const std::string& bytes)
{
    Check(bytes.size() <= static_cast<std::size_t>(CHUNK_MAX_BYTES), "a chunk larger than a connection hands over");
    char* block = NewChunkBlock();
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

void WatchFree(const void* block)
{
    // Cleared before the address is set; the other way round, a free in between would be lost.
    g_freed = false;
    g_watched = block;
}

bool WatchedFreed()
{
    const bool freed = g_freed.load();
    // Stops the watch, since the allocator may hand out the same address again.
    g_watched = nullptr;
    return freed;
}

}  // namespace fuzzstation
