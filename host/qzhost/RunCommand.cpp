// qzhost run: the module, the stations and the sinks, driven by the
// windowing library's message loop on this thread until a stop signal.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "driverloader/Driver.h"
#include "host/clock/GpsClock.h"
#include "host/clock/TickPhase.h"
#include "host/qzhost/Commands.h"
#include "host/qzhost/HostObjects.h"
#include "host/qzhost/LogHandlerScope.h"
#include "host/qzhost/LogOutput.h"
#include "host/qzhost/ModuleHandle.h"
#include "host/qzhost/SignalWatch.h"
#include "host/qzhost/StationSet.h"
#include "host/qzhost/StatusPageSetup.h"
#include "host/sinks/ConsoleSink.h"
#include "host/sinks/CsvSink.h"
#include "host/sinks/JsonLinesSink.h"
#include "host/sinks/QueuedSink.h"
#include "kernel/Registry.h"
#include "windowing/CWnd.h"
#include "windowing/MessageLoop.h"
#include "windowing/Window.h"

namespace qzhost {

namespace {

constexpr UINT_PTR RETRY_TIMER_ID = 1;
constexpr UINT_PTR CLOCK_CHECK_TIMER_ID = 2;
constexpr UINT RETRY_PERIOD_MS = 30000;  // a station that failed to start is tried again
constexpr mode_t RINEX_FOLDER_MODE = 0755;

// Handles the signals on the UI thread, retries failed stations and keeps
// the ticks on the GPS second.
class ControlWindow final : public CWnd {
public:
    ControlWindow(StationSet& stations, LogOutput& log, TickPhase& phase)
        : m_stations(stations), m_log(log), m_phase(phase)
    {
        const RECT none = { 0, 0, 0, 0 };
        Create(nullptr, "qzhost", 0, none, nullptr, 0);
        if (m_hWnd) {
            SetTimer(RETRY_TIMER_ID, RETRY_PERIOD_MS, nullptr);
            SetTimer(CLOCK_CHECK_TIMER_ID, CLOCK_CHECK_MS, nullptr);
        }
    }
    ~ControlWindow() override
    {
        if (m_hWnd) {
            KillTimer(RETRY_TIMER_ID);
            KillTimer(CLOCK_CHECK_TIMER_ID);
        }
        DestroyWindow();
    }
    void Reconcile()
    {
        m_stations.Reconcile();
        m_phase.SpreadFor(m_stations.Running());
        // Timers armed before the spread was known take it now.
        qzwin::RephaseTimers();
    }

    // True when the host is to stop.
    bool OnSignal(int signo)
    {
        if (signo == SIGHUP) {
            m_log.Write(LOG_INFO, "SIGHUP: reading the settings store again");
            Reconcile();
            return false;
        }
        m_log.Write(LOG_INFO, std::string(signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
        return true;
    }

protected:
    void OnTimer(UINT id)
    {
        if (id == CLOCK_CHECK_TIMER_ID) {
            if (m_phase.Check())
                qzwin::RephaseTimers();
            return;
        }
        if (m_stations.HasFailed())
            m_stations.RetryFailed();
    }
    DECLARE_MESSAGE_MAP()

private:
    StationSet& m_stations;
    LogOutput& m_log;
    TickPhase& m_phase;
};

BEGIN_MESSAGE_MAP(ControlWindow, CWnd)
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
    if (!options.rinexDir.empty() && mkdir(options.rinexDir.c_str(), RINEX_FOLDER_MODE) != 0 && errno != EEXIST) {
        error = "cannot make the RINEX folder \"" + options.rinexDir + "\": " + std::strerror(errno);
        return false;
    }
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
    if (!options.logFile.empty()) {
        if (const int err = log.OpenFile(options.logFile); err != 0) {
            ReportError("cannot open the log file \"" + options.logFile + "\": " + std::strerror(err));
            return EXIT_FAILURE_RUN;
        }
    }
    HostApp app;

    bool created = false;
    std::string error;
    if (!EnsureDefaultStation(created, error)) {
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

    TickPhaseOptions phaseOptions;
    phaseOptions.gpsNow = [&clock] { return clock.NowGps(); };
    phaseOptions.log = log.Fn();
    TickPhase phase(std::move(phaseOptions));
    ScopedTimerPhase phaseInstalled(phase);

    StatusBoard board;
    std::unique_ptr<StatusServer> page;
    if (const int failed = MakeStatusPage(options, clock, board, log.Fn(), sinks, page); failed != EXIT_OK)
        return failed;
    HostRoot root(log);
    int status = EXIT_OK;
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
        context.status = &board;
        StationSet stations(context, options.stations);
        ControlWindow control(stations, log, phase);
        const HWND controlWindow = control.GetSafeHwnd();
        if (!controlWindow || !signals.Start([&pending](int signo) { pending.Add(signo); }, error)) {
            log.Write(LOG_ERROR, controlWindow ? error : "cannot create the control window");
            return EXIT_FAILURE_RUN;
        }

        control.Reconcile();
        if (page)
            page->Start();
        if (stations.Running() == 0) {
            log.Write(LOG_ERROR, "no station could be started");
            status = EXIT_FAILURE_RUN;
        } else {
            status = pending.RunUntilStop(control);
        }
        // Drivers end before the factory, the factory before the module.
        stations.StopAll();
    }
    sinks.Flush();
    sinks.Close();
    if (sinks.LostSamples() > 0)
        log.Write(LOG_WARNING, std::to_string(sinks.LostSamples()) + " samples were lost by the outputs");

    ReportCounts(app, log, options.verbose);
    if (!app.Balanced())
        return EXIT_FAILURE_RUN;
    if (options.verbose && status == EXIT_OK)
        log.Write(LOG_INFO, "stopped cleanly");
    return status;
}

}  // namespace qzhost
