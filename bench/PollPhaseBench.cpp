// Where polls leave against the GPS second: N station drivers in one UI
// thread with the real windowing loop and the host's GPS clock, at a 1 s
// interval. Each poll's offset after the whole GPS second is taken when the
// driver hands the command to its connection. The baseline in the same run
// is the same loop without the host's tick phase: ticks where the stations
// happened to start.
//
//   build/default/bin/poll_phase_bench [--seconds S] [--counts 1,1000,10000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "clock/GpsClock.h"
#include "clock/TickPhase.h"
#include "windowing/CWnd.h"
#include "windowing/MessageLoop.h"

namespace {

constexpr double WARM_UP_S = 2.0;

qzhost::GpsClock* g_clock = nullptr;
bool g_measuring = false;
std::vector<double> g_offsetsMs;

double NowGps() { return g_clock->NowGps(); }

// A target whose clock is the host's GPS clock.
class GpsTarget : public fakehost::Target {
public:
    QZClock* GetClock() override { return g_clock; }
};

// The probe's side of the connection: says nothing.
class SilentServer : public Byte_Server {
public:
    SilentServer() : Object("SilentServer"), Client_Server("SilentServer"), Byte_Server("SilentServer") {}
    bool Request(long) override { return false; }
    long GetNBytes(unsigned char*, long) override { return 0; }
    long MinAvail(long) override { return 0; }
};

// Takes the command and notes when it left the driver.
class LeaveClient : public Byte_Client {
public:
    LeaveClient() : Object("LeaveClient"), Client_Server("LeaveClient"), Byte_Client("LeaveClient") {}
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        if (msg == CL_DATA_AVAILABLE) {
            const double gps = NowGps();
            if (g_measuring)
                g_offsetsMs.push_back((gps - std::floor(gps)) * 1000.0);
            return server.Request(1);
        }
        if (msg == CL_DATA_READY)
            server.GetNBytes(m_buffer, sizeof m_buffer);
        return true;
    }

private:
    unsigned char m_buffer[64];
};

// Starts the measuring after the warm-up and ends the loop, as qzhost's
// loop runs: without a time limit on each wait.
class RunControl : public CWnd {
public:
    RunControl(double warmUpS, double seconds)
    {
        const auto now = std::chrono::steady_clock::now();
        m_measureFrom = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(warmUpS));
        m_end = m_measureFrom + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds));
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "bench", 0, none, nullptr, 0);
        SetTimer(1, CHECK_MS, nullptr);
    }
    ~RunControl() override
    {
        KillTimer(1);
        DestroyWindow();
    }

protected:
    void OnTimer(UINT)
    {
        const auto now = std::chrono::steady_clock::now();
        g_measuring = now >= m_measureFrom && now < m_end;
        if (now >= m_end)
            qzwin::PostQuitMessage(0);
    }
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT CHECK_MS = 50;  // no whole second: it keeps its own phase
    std::chrono::steady_clock::time_point m_measureFrom, m_end;
};

BEGIN_MESSAGE_MAP(RunControl, CWnd)
    ON_WM_TIMER()
END_MESSAGE_MAP()

struct StationUnderTest {
    SilentServer server;
    LeaveClient client;
    QZConnection descriptor{ CString("bench") };
    QZWeatherHMP* station = nullptr;
};

struct Figures {
    double p50, p99, max;
    size_t polls;
};

Figures Run(size_t count, bool phased, double seconds, GpsTarget& target)
{
    qzhost::TickPhaseOptions options;
    options.gpsNow = NowGps;
    qzhost::TickPhase phase(std::move(options));
    phase.SpreadFor(count);
    qzwin::SetTimerPhase(phased ? &phase : nullptr);

    std::vector<std::unique_ptr<StationUnderTest>> stations;
    stations.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto s = std::make_unique<StationUnderTest>();
        s->station = theFactory.CreateDecoder(nullptr, nullptr);
        s->station->SetTarget(&target);
        s->station->SetInterval(1);
        s->station->Start(&s->server, &s->client, &s->descriptor, 0);
        stations.push_back(std::move(s));
    }
    // Touched before the run, so no page is first faulted in under a tick.
    g_offsetsMs.assign(static_cast<size_t>(static_cast<double>(count) * (seconds + 1)), 0.0);
    g_offsetsMs.clear();
    {
        RunControl control(WARM_UP_S, seconds);
        qzwin::RunMessageLoop();
    }
    g_measuring = false;
    for (auto& s : stations) {
        s->station->Stop();
        s->station->Release();
    }
    qzwin::RunUntilIdle();
    qzwin::SetTimerPhase(nullptr);

    std::vector<double>& v = g_offsetsMs;
    std::sort(v.begin(), v.end());
    if (v.empty())
        return { 0, 0, 0, 0 };
    auto at = [&v](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    return { at(0.50), at(0.99), v.back(), v.size() };
}

std::vector<size_t> Counts(const char* text)
{
    std::vector<size_t> counts;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        counts.push_back(std::strtoul(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    const char* counts = "1,1000,10000";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--counts")
            counts = argv[i + 1];
    }
    fakehost::App app;
    fakehost::Host host;
    host.offerLogOutput = false;
    LoadApp(&host);
    qzhost::GpsClockOptions clockOptions;
    clockOptions.log = [](int, const std::string&) {};
    qzhost::GpsClock clock(std::move(clockOptions));
    g_clock = &clock;
    GpsTarget target;

    std::printf("poll-leave offset after the whole GPS second, ms (%.0f s measured per run, 1 s interval)\n", seconds);
    std::printf("%8s  %-10s %8s %8s %8s %8s\n", "stations", "ticks", "polls", "p50", "p99", "max");
    for (size_t count : Counts(counts)) {
        for (bool phased : { false, true }) {
            const Figures f = Run(count, phased, seconds, target);
            std::printf("%8zu  %-10s %8zu %8.2f %8.2f %8.2f\n", count, phased ? "GPS phase" : "baseline", f.polls,
                        f.p50, f.p99, f.max);
            std::fflush(stdout);
        }
    }
    g_clock = nullptr;
    return 0;
}
