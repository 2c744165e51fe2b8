// qzhost run: the module, the stations and the sinks, driven by the
// windowing library's message loop on this thread until a stop signal.
#include <signal.h>
#include <sys/stat.h>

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
#include "kernel/Registry.h"
#include "windowing/CWnd.h"
#include "windowing/MessageLoop.h"

namespace qzhost {

namespace {

constexpr UINT WM_HOST_SIGNAL = WM_APP + 1;  // wParam: the signal number
constexpr UINT_PTR RETRY_TIMER_ID = 1;
constexpr UINT_PTR CLOCK_CHECK_TIMER_ID = 2;
constexpr UINT RETRY_PERIOD_MS = 30000;  // a station that failed to start is tried again
constexpr mode_t RINEX_FOLDER_MODE = 0755;

// Receives the signals on the UI thread, retries failed stations and keeps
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

protected:
    LRESULT OnSignal(WPARAM signo, LPARAM)
    {
        if (signo == SIGHUP) {
            m_log.Write(LOG_INFO, "SIGHUP: reading the settings store again");
            Reconcile();
            return 0;
        }
        m_log.Write(LOG_INFO, std::string(signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
        qzwin::PostQuitMessage(EXIT_OK);
        return 0;
    }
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
    ON_MESSAGE(WM_HOST_SIGNAL, OnSignal)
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

// The sinks that every station shares; false with the reason.
bool MakeSinks(const RunOptions& options, GpsClock& clock, LogFn log, SinkSet& sinks, std::string& error)
{
    GpsToUtcFn toUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
    if (!options.quiet)
        sinks.Add(std::make_unique<ConsoleSink>(STDOUT_FILENO, toUtc, log));
    if (!options.csv.empty())
        sinks.Add(std::make_unique<CsvSink>(options.csv, TextFileOptions{ toUtc, log }));
    if (!options.jsonl.empty())
        sinks.Add(std::make_unique<JsonLinesSink>(options.jsonl, TextFileOptions{ toUtc, log }));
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
        if (!controlWindow || !signals.Start(
                                  [controlWindow](int signo) {
                                      PostMessageA(controlWindow, WM_HOST_SIGNAL, static_cast<WPARAM>(signo), 0);
                                  },
                                  error)) {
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
            status = qzwin::RunMessageLoop();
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
