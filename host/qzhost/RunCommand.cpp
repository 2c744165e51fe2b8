// qzhost run: the module, the stations and the sinks, driven by the
// windowing library's message loop on this thread until a stop signal.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "driverloader/Driver.h"
#include "clock/GpsClock.h"
#include "clock/TickPhase.h"
#include "qzhost/Commands.h"
#include "qzhost/HostObjects.h"
#include "qzhost/LogHandlerScope.h"
#include "qzhost/LogOutput.h"
#include "qzhost/ModuleHandle.h"
#include "qzhost/NetworkSetup.h"
#include "qzhost/ServiceNotify.h"
#include "qzhost/SignalWatch.h"
#include "qzhost/StationSet.h"
#include "qzhost/StoreReader.h"
#include "qzhost/StatusPageSetup.h"
#include "sinks/ConsoleSink.h"
#include "sinks/CsvSink.h"
#include "sinks/JsonLinesSink.h"
#include "status/ControlSocket.h"
#include "status/QueueOverflow.h"
#include "sinks/QueuedSink.h"
#include "sinks/RinexWriter.h"
#include "kernel/Registry.h"
#include "windowing/CWnd.h"
#include "windowing/MessageLoop.h"
#include "windowing/Window.h"

namespace qzhost {

namespace {

constexpr UINT WM_HOST_STORE_READ = WM_APP + 1;  // lParam: a StoreRead to take over
constexpr UINT_PTR RETRY_TIMER_ID = 1;
constexpr UINT RETRY_PERIOD_MS = 30000;  // a station that failed to start is tried again
constexpr UINT_PTR WATCHDOG_TIMER_ID = 2;
constexpr UINT_PTR CLOCK_CHECK_TIMER_ID = 3;
// Gives the heap's free pages back to the system. The I/O thread's chunk
// blocks of a boundary's answers, some KiB per station, are freed within
// the second and would otherwise stay resident in its arena until the next
// boundary. At 10,000 stations a trim walks the free lists in some 60 us,
// and gives a boundary's blocks back in a few ms, faulted in again at the
// next boundary. Below some hundred stations the heap is small, glibc's own
// trimming of its top suffices, and the trim's tick would be a wake-up of its
// own each second, half a second away from the stations'.
constexpr UINT_PTR TRIM_TIMER_ID = 4;
// The module's barometer channel polls on this window timer: it goes before
// the probes (TickPhase::LeadFor), so a sample carries its own poll's pressure.
constexpr UINT_PTR BAROMETER_POLL_TIMER_ID = 1;
constexpr UINT TRIM_PERIOD_MS = 1000;
constexpr size_t TRIM_FROM_STATIONS = 100;
constexpr mode_t RINEX_FOLDER_MODE = 0755;
constexpr mode_t OUTPUT_FILE_MODE = 0644;

std::string AddStationHint()
{
    return "qzhost station add NAME --probe DEVICE --settings " + Registry::GetDatabasePath() +
           ", then send SIGHUP (systemctl reload qzhost)";
}

// Handles the signals on the UI thread, applies what the store reader
// read, retries failed stations, keeps the ticks on the GPS second and pings
// systemd's watchdog from the UI thread, so that a hung loop stops the pings.
class ControlWindow final : public CWnd {
public:
    ControlWindow(StationSet& stations, LogOutput& log, TickPhase& phase, const ServiceNotify& service)
        : m_stations(stations), m_log(log), m_phase(phase), m_service(service)
    {
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "qzhost", 0, none, nullptr, 0);
        if (!m_hWnd)
            return;
        m_phase.PlaceAway(m_hWnd, RETRY_TIMER_ID);
        m_phase.PlaceAway(m_hWnd, TRIM_TIMER_ID);
        SetTimer(RETRY_TIMER_ID, RETRY_PERIOD_MS, nullptr);
        m_reader = std::make_unique<StoreReader>(m_hWnd, WM_HOST_STORE_READ);
        SetTimer(CLOCK_CHECK_TIMER_ID, CLOCK_CHECK_MS, nullptr);
        if (const uint64_t watchdogUsec = m_service.WatchdogUsec(); watchdogUsec > 0) {
            // Twice per period, as systemd advises.
            SetTimer(WATCHDOG_TIMER_ID, static_cast<UINT>(std::max<uint64_t>(watchdogUsec / 2000, 1)), nullptr);
            m_watchdog = true;
        }
    }
    ~ControlWindow() override
    {
        m_reader.reset();
        if (m_hWnd) {
            KillTimer(RETRY_TIMER_ID);
            KillTimer(CLOCK_CHECK_TIMER_ID);
            if (m_trimming)
                KillTimer(TRIM_TIMER_ID);
            if (m_watchdog)
                KillTimer(WATCHDOG_TIMER_ID);
            // A read posted but not taken is freed here.
            MSG msg;
            while (PeekMessage(&msg, m_hWnd, WM_HOST_STORE_READ, WM_HOST_STORE_READ, PM_REMOVE))
                StoreReader::Take(msg.lParam);
        }
        DestroyWindow();
    }
    void Reconcile()
    {
        m_stations.Reconcile();
        m_phase.SpreadFor(m_stations.Running());
        TrimFor(m_stations.Running());
        // Timers armed before the spread was known take it now.
        qzwin::RephaseTimers();
    }

    // Says READY=1 with the stations' count, or how to add one.
    void ReportReady()
    {
        if (m_stations.Running() == 0 && m_stations.Kept() == 0)
            m_log.Write(LOG_INFO, "no station is kept in the settings store; waiting for one: " + AddStationHint());
        m_service.Send("READY=1\nSTATUS=" + std::to_string(m_stations.Running()) + " stations running");
    }

    // True when the host is to stop.
    bool OnSignal(int signo)
    {
        if (signo == SIGHUP) {
            if (m_reader->Request()) {
                m_service.Send("RELOADING=1");
                m_log.Write(LOG_INFO, "SIGHUP: reading the settings store again");
            } else if (!m_following) {
                m_following = true;
                m_log.Write(LOG_INFO, "SIGHUP: the settings store is read once more after the reading under way");
            }
            return false;
        }
        m_service.Send("STOPPING=1");
        m_log.Write(LOG_INFO, std::string(signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
        return true;
    }

protected:
    LRESULT OnStoreRead(WPARAM, LPARAM posted)
    {
        const std::unique_ptr<StoreRead> read = StoreReader::Take(posted);
        m_following = false;
        if (read->ok) {
            m_stations.Apply(read->stations);
            m_phase.SpreadFor(m_stations.Running());
            TrimFor(m_stations.Running());
            qzwin::RephaseTimers();
            m_log.Write(LOG_INFO, "settings store read again: " + std::to_string(read->stations.size()) +
                                      " stations kept, " + std::to_string(m_stations.Running()) + " running");
        } else {
            m_stations.ReadFailed(read->error);
        }
        ReportReady();
        return 0;
    }
    void OnTimer(UINT id)
    {
        if (id == WATCHDOG_TIMER_ID) {
            m_service.Send("WATCHDOG=1");
            return;
        }
        if (id == CLOCK_CHECK_TIMER_ID) {
            if (m_phase.Check())
                qzwin::RephaseTimers();
            CheckQueue();
            return;
        }
        if (id == TRIM_TIMER_ID) {
            malloc_trim(0);
            return;
        }
        if (m_stations.HasFailed())
            m_stations.RetryFailed();
    }
    DECLARE_MESSAGE_MAP()

private:
    // Whatever was refused, the I/O thread's chunks or the drivers' records,
    // was a sample that will never be written.
    void CheckQueue()
    {
        switch (m_overflow.Check(qzwin::RefusedPosts())) {
        case QueueOverflow::Change::FULL:
            m_log.Write(LOG_ERROR, "the stations' message queue is full (" + std::to_string(QZ_MESSAGE_QUEUE_LIMIT) +
                                       " messages): instrument answers and samples are lost");
            break;
        case QueueOverflow::Change::TAKES_AGAIN:
            m_log.Write(LOG_INFO, "the stations' message queue takes messages again; " +
                                      std::to_string(m_overflow.InEpisode()) + " were lost");
            break;
        case QueueOverflow::Change::NONE:
            break;
        }
    }
    void TrimFor(size_t running)
    {
        const bool wanted = running >= TRIM_FROM_STATIONS;
        if (wanted == m_trimming)
            return;
        if (wanted)
            SetTimer(TRIM_TIMER_ID, TRIM_PERIOD_MS, nullptr);
        else
            KillTimer(TRIM_TIMER_ID);
        m_trimming = wanted;
    }

    StationSet& m_stations;
    LogOutput& m_log;
    TickPhase& m_phase;
    const ServiceNotify& m_service;
    bool m_watchdog = false;
    bool m_trimming = false;
    std::unique_ptr<StoreReader> m_reader;
    bool m_following = false;  // a SIGHUP came while a reading was under way
    QueueOverflow m_overflow;
};

BEGIN_MESSAGE_MAP(ControlWindow, CWnd)
    ON_MESSAGE(WM_HOST_STORE_READ, OnStoreRead)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// The phase of this thread's timers while it lives.
class ScopedTimerPhase {
public:
    explicit ScopedTimerPhase(TickPhase& phase) { qzwin::SetTimerPhase(&phase); }
    ~ScopedTimerPhase() { qzwin::SetTimerPhase(nullptr); }
    ScopedTimerPhase(const ScopedTimerPhase&) = delete;
    ScopedTimerPhase& operator=(const ScopedTimerPhase&) = delete;
};

// Every output file is opened for appending once at start, so that a
// missing folder or a file that cannot be written stops the run at once,
// whichever output it is.
bool CheckOutputFile(const std::string& path, const char* what, std::string& error)
{
    if (path.empty())
        return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, OUTPUT_FILE_MODE);
    if (fd < 0) {
        error = std::string("cannot write the ") + what + " \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool CheckOutputFolder(const std::string& path, const char* what, std::string& error)
{
    if (path.empty())
        return true;
    if (mkdir(path.c_str(), RINEX_FOLDER_MODE) != 0 && errno != EEXIST) {
        error = std::string("cannot make the ") + what + " \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        error = std::string("cannot write into the ") + what + " \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The signals taken and not yet handled, one bit each. They never travel
// through the message queue, which a flood of data could fill or delay.
class PendingSignals {
public:
    explicit PendingSignals(unsigned long uiThread) : m_uiThread(uiThread) {}
    // On the signal watch's thread.
    void Add(int signo)
    {
        m_bits |= Bit(signo);
        qzwin::WakeThread(m_uiThread);
    }
    // Runs the loop, handling signals between messages; the exit status.
    int RunUntilStop(ControlWindow& control)
    {
        for (;;) {
            const unsigned bits = m_bits.exchange(0);
            for (const int signo : { SIGHUP, SIGINT, SIGTERM })
                if ((bits & Bit(signo)) && control.OnSignal(signo))
                    return EXIT_OK;
            if (!qzwin::PumpMessage(INFINITE))
                return EXIT_OK;
        }
    }

private:
    static unsigned Bit(int signo) { return 1u << static_cast<unsigned>(signo); }

    unsigned long m_uiThread;
    std::atomic<unsigned> m_bits{ 0 };
};

// The sinks that every station shares; false with the reason.
bool MakeSinks(const RunOptions& options, GpsClock& clock, LogFn log, SinkSet& sinks, std::string& error)
{
    if (!CheckOutputFile(options.csv, "CSV file", error) || !CheckOutputFile(options.jsonl, "JSON Lines file", error) ||
        !CheckOutputFolder(options.rinexDir, "RINEX folder", error))
        return false;
    GpsToUtcFn toUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
    // Each output has a writer of its own: one that stalls loses its own
    // samples and holds up nothing else.
    auto queued = [&](std::unique_ptr<Sink> sink, const std::string& name) {
        sinks.Add(std::make_unique<QueuedSink>(std::move(sink), name, log));
    };
    if (!options.quiet)
        queued(std::make_unique<ConsoleSink>(STDOUT_FILENO, toUtc, log), "console");
    if (!options.csv.empty())
        queued(std::make_unique<CsvSink>(options.csv, TextFileOptions{ toUtc, log }), options.csv);
    if (!options.jsonl.empty())
        queued(std::make_unique<JsonLinesSink>(options.jsonl, TextFileOptions{ toUtc, log }), options.jsonl);
    return true;
}

void ReportCounts(const HostApp& app, LogOutput& log, bool verbose)
{
    for (const auto& [name, count] : app.Counts()) {
        const bool balanced = count.first == count.second;
        if (verbose || !balanced)
            log.Write(balanced ? LOG_INFO : LOG_ERROR, "records " + name + ": " + std::to_string(count.first) +
                                                           " made, " + std::to_string(count.second) + " ended");
    }
}

}  // namespace

int RunHost(const CommandLine& line)
{
    const RunOptions& options = line.run;
    // Outlives the watch, whose thread adds to it.
    PendingSignals pending(GetCurrentThreadId());
    // First, before any thread: signals are taken by the watch alone.
    SignalWatch signals;

    LogOutput log;
    if (!OpenLogFile(log, options.logFile))
        return EXIT_FAILURE_RUN;
    HostApp app;
    const ServiceNotify service(log.Fn());

    bool created = false;
    std::string error;
    // The simulated station is for a first look at a terminal; a service
    // on an empty store waits for a real one instead of archiving Demo.
    const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    if ((terminal || options.demo) && !EnsureDefaultStation(created, error)) {
        log.Write(LOG_ERROR, "settings store " + Registry::GetDatabasePath() + ": " + error);
        return EXIT_FAILURE_RUN;
    }
    if (created)
        log.Write(LOG_INFO, std::string("no station was kept: running the simulated station \"") + DEMO_STATION +
                                "\"; add a real one with qzhost station add NAME --probe /dev/ttyUSB0");

    GpsClockOptions clockOptions;
    clockOptions.log = log.Fn();
    GpsClock clock(std::move(clockOptions));

    SinkSet sinks;
    if (!MakeSinks(options, clock, log.Fn(), sinks, error)) {
        log.Write(LOG_ERROR, error);
        return EXIT_FAILURE_RUN;
    }
    // One writer for every station's files, however many stations there are.
    std::optional<RinexWriter> rinex;
    if (!options.rinexDir.empty())
        rinex.emplace("RINEX in " + options.rinexDir, log.Fn());

    TickPhaseOptions phaseOptions;
    phaseOptions.gpsNow = [&clock] { return clock.NowGps(); };
    phaseOptions.log = log.Fn();
    TickPhase phase(std::move(phaseOptions));
    phase.LeadFor(BAROMETER_POLL_TIMER_ID);
    ScopedTimerPhase phaseInstalled(phase);

    StatusBoard board;
    ControlSocket controlSocket(board, [&clock] { return clock.NowUtc(); });
    if (!controlSocket.Start(RuntimeFolder(), ControlSocketName(Registry::GetDatabasePath()), error))
        log.Write(LOG_WARNING, "no control socket, so qzhost status cannot ask this host: " + error);
    std::unique_ptr<PageServer> page;
    if (const int failed = MakeStatusPage(options, clock, board, log.Fn(), sinks, page); failed != EXIT_OK)
        return failed;
    std::shared_ptr<qzmqtt::RunningNetwork> network;
    bool usage = false;
    if (!StartNetwork(options.mqtt, clock, log.Fn(), sinks, board, network, usage, error)) {
        log.Write(LOG_ERROR, error);
        return usage ? EXIT_USAGE : EXIT_FAILURE_RUN;
    }
    // The sinks hold the publisher past the board; it writes to the board.
    struct StopNetwork {
        std::shared_ptr<qzmqtt::RunningNetwork>& network;
        ~StopNetwork()
        {
            if (network)
                network->Stop();
        }
    } stopNetwork{ network };
    HostRoot root(log);
    int status = EXIT_OK;
    std::uint64_t refused = 0;
    {
        const LogHandlerScope driverLog(&log);
        ModuleHandle module;
        if (!module.Load(options.module.empty() ? DefaultModulePath() : options.module, root, error)) {
            log.Write(LOG_ERROR, error);
            return EXIT_FAILURE_RUN;
        }

        StationContext context;
        context.factory = module.Factory();
        context.clock = &clock;
        context.log = log.Fn();
        context.sinks = &sinks;
        context.rinexFolder = options.rinexDir;
        context.rinexVersion = options.rinexVersion;
        context.rinex = rinex ? &*rinex : nullptr;
        context.status = &board;
        StationSet stations(context, options.stations);
        ControlWindow control(stations, log, phase, service);
        const HWND controlWindow = control.GetSafeHwnd();
        if (!controlWindow || !signals.Start([&pending](int signo) { pending.Add(signo); }, error)) {
            log.Write(LOG_ERROR, controlWindow ? error : "cannot create the control window");
            return EXIT_FAILURE_RUN;
        }

        control.Reconcile();
        if (page)
            page->Start();
        if (stations.Unreadable()) {
            // Told by the station set; a store that cannot be read at the
            // start has no station to wait for.
            status = EXIT_FAILURE_RUN;
        } else if (stations.Running() == 0 && stations.Kept() > 0) {
            log.Write(LOG_ERROR, "no station could be started");
            status = EXIT_FAILURE_RUN;
        } else {
            control.ReportReady();
            status = pending.RunUntilStop(control);
        }
        // Drivers end before the factory, the factory before the module.
        stations.StopAll();
        refused = qzwin::RefusedPosts();
    }
    sinks.Flush();
    sinks.Close();
    if (rinex)
        rinex->Close();
    if (network)
        network->Stop();
    const std::uint64_t lost =
        std::max(sinks.LostSamples() + (rinex ? rinex->LostSamples() : 0), board.LostTotal());
    if (lost > 0)
        log.Write(LOG_ERROR, std::to_string(lost) + " samples were lost by the outputs");
    if (refused > 0)
        log.Write(LOG_ERROR, std::to_string(refused) +
                                 " messages were refused by the stations' full message queue: the instrument "
                                 "answers and samples among them are lost");

    ReportCounts(app, log, options.verbose);
    if (!app.Balanced())
        return EXIT_FAILURE_RUN;
    if (status == EXIT_OK && (lost > 0 || refused > 0))
        return EXIT_SAMPLES_LOST;
    if (options.verbose && status == EXIT_OK)
        log.Write(LOG_INFO, "stopped cleanly");
    return status;
}

}  // namespace qzhost
