// How long an answer takes from the probe's pty to the record at the target
// window, beside a pipe round trip between two threads (two wake-ups, as on
// the pty path: the I/O thread's and the UI thread's).
//
// A real driver on the fixture host: its probe connection is a pty opened by
// the driver loader, and the bench writes answers to the pty master. The
// driver loader keeps no time stamp of its reads, so a client between the
// connection's server and the driver's own client stamps each chunk as the
// I/O thread hands it over, right after its read. Reported per answer:
//   read_p50/p99   last chunk handed over on the I/O thread -> record at target
//   write_p50/p99  answer written on the master -> record at target
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "FakeHost.h"
#include "streams/DriverData.h"
#include "records/WeatherData.h"
#include "station/WeatherHMP.h"
#include "driverloader/Driver.h"
#include "kernel/Registry.h"
#include "posix/PtyPair.h"
#include "entry/LoadApp.h"
#include "entry/WeatherHMPFactory.h"
#include "windowing/MessageLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProbeKey[] = "Bench\\Probe";
constexpr char kAnswer[] = "RH= 45.2 %RH T= 22.1 'C\r\n";
constexpr long kAnswerLength = sizeof(kAnswer) - 1;
constexpr long kPollLength = 6;  // "SEND", a line feed, a carriage return
constexpr double kFirstBoundary = 1000.0 * DEFAULT_INTERVAL;
constexpr int kAnswers = 20000;
constexpr long kBaud = 4800;
constexpr long kDataBits = 7;
constexpr long kStopBits = 1;
constexpr DWORD kPumpMs = 1000;
constexpr std::chrono::seconds kDeadline{ 5 };

std::string g_settings;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Nearest rank, on a sorted copy.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
    return values[rank];
}

struct Figures {
    double p50 = 0.0;
    double p99 = 0.0;
};
Figures g_pipe;
Figures g_ptyRead;
Figures g_ptyWrite;

Figures Report(benchmark::State& state, const std::vector<double>& micros, const char* name)
{
    const Figures f{ Percentile(micros, 0.50), Percentile(micros, 0.99) };
    state.counters[std::string(name) + "_p50_us"] = f.p50;
    state.counters[std::string(name) + "_p99_us"] = f.p99;
    return f;
}

// Sits between the connection's server and the driver's client; stamps every
// hand-over of read bytes, on the I/O thread, and passes it on.
class StampingClient : public Byte_Client {
public:
    StampingClient() : Object("StampingClient"), Client_Server("StampingClient"), Byte_Client("StampingClient") {}
    ~StampingClient() override = default;

    void PassTo(Byte_Client* next) { m_pNext = next; }
    bool Send(Byte_Server& server, CL_Mesg msg) override
    {
        if (msg == CL_DATA_READY)
            readAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        return m_pNext ? m_pNext->Send(server, msg) : false;
    }

    std::atomic<Clock::rep> readAt{ 0 };

private:
    Byte_Client* m_pNext = nullptr;
};

// Stamps each record as it arrives and ends it.
class StampingTarget : public fakehost::Target {
public:
    bool arrived = false;
    Clock::time_point at;

protected:
    LRESULT OnRecord(WPARAM wParam, LPARAM)
    {
        at = Clock::now();
        arrived = true;
        reinterpret_cast<WeatherData*>(wParam)->Release();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(StampingTarget, fakehost::Target)
    ON_MESSAGE(WM_DRIVER_DATA, OnRecord)
END_MESSAGE_MAP()

bool WriteAll(int fd, const char* data, long count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(count));
        if (n <= 0)
            return false;
        data += n;
        count -= n;
    }
    return true;
}

bool ReadAll(int fd, char* data, long count)
{
    while (count > 0) {
        const ssize_t n = ::read(fd, data, static_cast<size_t>(count));
        if (n <= 0)
            return false;
        data += n;
        count -= n;
    }
    return true;
}

// The baseline: the answer's bytes to a thread that writes them back.
void BM_PipeRoundTrip(benchmark::State& state)
{
    int there[2];
    int back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    std::thread echo([&] {
        char buf[kAnswerLength];
        while (ReadAll(there[0], buf, kAnswerLength) && WriteAll(back[1], buf, kAnswerLength)) {
        }
    });
    std::vector<double> micros;
    micros.reserve(kAnswers);
    char buf[kAnswerLength];
    for (auto _ : state) {
        const Clock::time_point began = Clock::now();
        if (!WriteAll(there[1], kAnswer, kAnswerLength) || !ReadAll(back[0], buf, kAnswerLength)) {
            state.SkipWithError("pipe broke");
            break;
        }
        const Clock::duration took = Clock::now() - began;
        micros.push_back(Micros(took));
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    ::close(there[1]);
    echo.join();
    for (int fd : { there[0], back[0], back[1] })
        ::close(fd);
    g_pipe = Report(state, micros, "round_trip");
}

// Keeps the driver loader's last report, to say why a station is not ready.
class LastReport : public Error_Handler {
public:
    void Error(const Object*, int, const char* text) override { last = text; }
    std::string last = "no report";
};

// The host's side of one station on a pty probe, made and ended in order.
struct PtyStation {
    PtyStation()
    {
        // The driver opens the slave by its name, the bench writes to the master.
        if (!qzposix::OpenPty(pty))
            return;
        Registry* key = Registry::Create(kProbeKey, ARegistry::READ_WRITE, nullptr);
        if (!key)
            return;
        // The probe's factory line: 4800 baud, 7 data bits, even parity.
        key->WriteString("Device", pty.name.c_str());
        key->WriteInt("Baud Rate", kBaud);
        key->WriteInt("Data Bits", kDataBits);
        key->WriteString("Parity", "even");
        key->WriteInt("Stop Bits", kStopBits);
        Object::Destruct(key);

        probe = CDriver::Construct(kProbeKey, nullptr, new Sink_Byte_Client(nullptr), &report, kProbeKey, 0, false);
        if (!probe || probe->Start(nullptr, -1, -1) != ADriver::DRV_RUNNING)
            return;
        LoadApp(&host);
        station = theFactory.CreateDecoder(nullptr, nullptr);
        station->SetTarget(&target);
        descriptor = new QZConnection(CString(probe->GetDriverConfig()));
        if (!station->Start(probe->GetServer(), probe->GetClient(), descriptor, 0))
            return;
        // The driver's own client stays with it; ours goes in front.
        stamper.PassTo(probe->GetServer()->Switch(&stamper));
        ready = true;
    }
    ~PtyStation()
    {
        if (station) {
            station->Stop();
            station->Release();
        }
        if (probe) {
            if (Byte_Server* server = probe->GetServer())
                server->Disconnect();
            Object::Destruct(probe);
        }
        delete descriptor;
        qzwin::RunUntilIdle();
    }
    PtyStation(const PtyStation&) = delete;
    PtyStation& operator=(const PtyStation&) = delete;

    // The station polls on the next boundary, as it takes only answers that
    // a poll asked for; the poll is read off the master. False when none came.
    bool Poll(qzwin::ManualClock& clock)
    {
        clock.Advance(static_cast<std::uint64_t>(DEFAULT_INTERVAL) * 1000);
        target.clock.now += DEFAULT_INTERVAL;
        qzwin::RunUntilIdle();
        char poll[kPollLength];
        return ReadAll(pty.master.Get(), poll, kPollLength);
    }

    // Writes one answer and waits for its record; false when none came.
    bool Answer(std::vector<double>& fromRead, std::vector<double>& fromWrite, benchmark::State& state)
    {
        target.arrived = false;
        const Clock::time_point written = Clock::now();
        if (!WriteAll(pty.master.Get(), kAnswer, kAnswerLength))
            return false;
        const Clock::time_point deadline = written + kDeadline;
        while (!target.arrived && Clock::now() < deadline)
            qzwin::PumpMessage(kPumpMs);
        if (!target.arrived)
            return false;
        const Clock::time_point read{ Clock::duration(stamper.readAt.load(std::memory_order_acquire)) };
        fromRead.push_back(Micros(target.at - read));
        fromWrite.push_back(Micros(target.at - written));
        state.SetIterationTime(std::chrono::duration<double>(target.at - read).count());
        return true;
    }

    LastReport report;
    fakehost::App app;
    fakehost::Host host;
    qzposix::PtyPair pty;
    StampingTarget target;
    StampingClient stamper;
    CDriver* probe = nullptr;
    QZWeatherHMP* station = nullptr;
    QZConnection* descriptor = nullptr;
    bool ready = false;
};

void BM_PtyAnswerToRecord(benchmark::State& state)
{
    qzwin::ManualClock clock(1000);  // no poll timer falls due
    qzwin::SetClock(&clock);
    {
        PtyStation s;
        if (!s.ready) {
            state.SkipWithError(("no pty station: " + s.report.last).c_str());
        } else {
            std::vector<double> fromRead;
            std::vector<double> fromWrite;
            fromRead.reserve(kAnswers);
            fromWrite.reserve(kAnswers);
            s.target.clock.now = kFirstBoundary;
            for (auto _ : state) {
                if (!s.Poll(clock)) {
                    state.SkipWithError("no poll for an answer");
                    break;
                }
                if (!s.Answer(fromRead, fromWrite, state)) {
                    state.SkipWithError("no record for an answer");
                    break;
                }
            }
            g_ptyRead = Report(state, fromRead, "read");
            g_ptyWrite = Report(state, fromWrite, "write");
        }
    }
    qzwin::SetClock(nullptr);
}

BENCHMARK(BM_PipeRoundTrip)->Iterations(kAnswers)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PtyAnswerToRecord)->Iterations(kAnswers)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/qzlatency-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_settings = std::string(folder) + "/settings.db";
    Registry::SetDatabasePath(g_settings);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_pipe.p50 > 0.0) {
        std::printf("\npipe round trip        p50 %7.1f us  p99 %7.1f us\n", g_pipe.p50, g_pipe.p99);
        std::printf("pty read -> record     p50 %7.1f us  p99 %7.1f us  (p50 %.2f x pipe)\n", g_ptyRead.p50,
                    g_ptyRead.p99, g_ptyRead.p50 / g_pipe.p50);
        std::printf("pty write -> record    p50 %7.1f us  p99 %7.1f us  (p50 %.2f x pipe)\n", g_ptyWrite.p50,
                    g_ptyWrite.p99, g_ptyWrite.p50 / g_pipe.p50);
    }
    for (const char* suffix : { "", "-wal", "-shm" })
        unlink((g_settings + suffix).c_str());
    rmdir(folder);
    return 0;
}
