// qzhost collect: the archive host's end of a station network, in
// qzhost-mqtt.so.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>

#include "clock/GpsClock.h"
#include "collect/Collector.h"
#include "mqtt/NetworkSettings.h"
#include "qzhost/Commands.h"
#include "qzhost/LogOutput.h"
#include "qzhost/SignalWatch.h"

namespace qzhost {

namespace {

// A RINEX file stays open per station: a large network needs more than the
// usual soft limit of 1024 descriptors.
void RaiseFileLimit()
{
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the old limit stays and collecting goes on.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// Runs in a fixed order: log, settings, clock, archive, signals, collector. Wrong settings end
// with the usage code, failures of the log file, the archive or the signal watch with the run
// failure code.
int CollectSamples(const CommandLine& line)
{
    const RunOptions& options = line.run;
    SignalWatch signals;
    LogOutput log;
    if (!OpenLogFile(log, options.logFile))
        return EXIT_FAILURE_RUN;
    bool enabled = false;
    qzmqtt::NetworkSettings network;
    std::string error;
    if (!qzmqtt::ReadNetworkSettings(options.mqtt, enabled, network, error)) {
        ReportError("collect: " + error);
        return EXIT_USAGE;
    }
    // Settings can be read without error and still name no broker; collecting has no use without
    // one.
    if (!enabled) {
        ReportError("collect: no broker: give --mqtt URL or the MQTT key's URL in the settings store");
        return EXIT_USAGE;
    }
    RaiseFileLimit();

    GpsClockOptions clockOptions;
    clockOptions.log = log.Fn();
    // Declared before the archive, whose callbacks hold a reference to it: locals are destroyed in
    // reverse order, so the clock outlives them.
    GpsClock clock(std::move(clockOptions));
    qzcollect::ArchiveOptions archiveOptions;
    archiveOptions.csv = options.csv;
    archiveOptions.jsonl = options.jsonl;
    archiveOptions.rinexFolder = options.rinexDir;
    // Any version other than 2 gives 3.05.
    archiveOptions.rinexVersion = options.rinexVersion == 2 ? RinexVersion::V2_11 : RinexVersion::V3_05;
    archiveOptions.gpsToUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
    archiveOptions.utcNow = [&clock] { return clock.NowUtc(); };
    archiveOptions.log = log.Fn();
    qzcollect::Archive archive(std::move(archiveOptions));
    // Opened before the collector exists, so the guards know the stored epochs when the first
    // sample comes in.
    if (!archive.Open(error)) {
        log.Write(LOG_ERROR, error);
        return EXIT_FAILURE_RUN;
    }

    std::atomic<bool> stop{ false };
    if (!signals.Start(
            [&stop, &log](int signo) {
                // SIGHUP is taken without stopping the run.
                if (signo == SIGHUP)
                    return;
                log.Write(LOG_INFO, std::string(signo == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping");
                stop.store(true);
            },
            error)) {
        log.Write(LOG_ERROR, error);
        return EXIT_FAILURE_RUN;
    }
    qzcollect::CollectorOptions collectorOptions;
    collectorOptions.login = network.login;
    collectorOptions.clientId = network.clientId;
    collectorOptions.log = log.Fn();
    // The collector gets the archive itself, not a copy (Archive cannot be copied), so the totals
    // below are those of this run.
    qzcollect::Collector collector(std::move(collectorOptions), archive);
    collector.Run(stop);
    // Written out and closed before the summary, so the closing line appears after the files are
    // done.
    archive.Flush();
    archive.Close();
    log.Write(LOG_INFO, "collected " + std::to_string(archive.Written()) + " samples; " +
                            std::to_string(archive.Repeated()) + " repeated ones dropped, " +
                            std::to_string(collector.Malformed()) + " messages that were no samples");
    return EXIT_OK;
}

}  // namespace qzhost
