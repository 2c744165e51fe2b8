/*
 * Settles where the status page listens, builds and binds its server, then adds a history sink to
 * the run's sinks. Server and sink share one HistoryStore, which is how recorded samples reach the
 * page. The sink comes last, so a setup that fails earlier leaves sinks unchanged.
 */
#include "qzhost/StatusPageSetup.h"

#include "qzhost/Commands.h"
#include "qzhost/Feature.h"
#include "qzhost/SettingsKey.h"

namespace qzhost {

int MakeStatusPage(const RunOptions& options, GpsClock& clock, const StatusBoard& board, LogFn log, SinkSet& sinks,
                   std::unique_ptr<PageServer>& page)
{
    std::string text = options.http;
    const bool fromStore = text.empty();
    if (fromStore) {
        SettingsKey key(STATUS_PAGE_KEY, ARegistry::READ_ONLY);
        if (key)
            text = ReadText(*key, STATUS_PAGE_ADDRESS);
    }
    // A non-empty --http wins over the store, so HTTP_OFF given there turns off a page whose
    // address is stored.
    if (text.empty() || text == HTTP_OFF)
        return EXIT_OK;

    StatusServerOptions serverOptions;
    std::string error;
    if (!ParseHttpAddress(text, serverOptions.address, error)) {
        if (fromStore) {
            log(LOG_ERROR, std::string("settings ") + STATUS_PAGE_KEY + " " + STATUS_PAGE_ADDRESS + ": " + error);
            return EXIT_FAILURE_RUN;
        }
        ReportError("run: --http: " + error);  // the command line checks it first
        return EXIT_USAGE;
    }
    serverOptions.log = log;
    // The clock is captured by reference and must outlive the page server. UTC is read once and
    // GPS time derived from it, so both name the same instant.
    serverOptions.now = [&clock] {
        PageTime t;
        t.utc = clock.NowUtc();
        t.gps = clock.UtcToGps(t.utc);
        t.gpsToUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
        return t;
    };
    // When both files are given, the CSV file is the refill source.
    if (!options.csv.empty())
        serverOptions.refill = MarkRefillSource(options.csv, SampleFileFormat::CSV);
    else if (!options.jsonl.empty())
        serverOptions.refill = MarkRefillSource(options.jsonl, SampleFileFormat::JSON_LINES);

    const auto* feature = OpenFeature<StatusPageFeature>(error);
    if (!feature) {
        log(LOG_ERROR, "the status page: " + error);
        return EXIT_FAILURE_RUN;
    }
    auto history = std::make_shared<HistoryStore>();
    page = feature->makeServer(board, history, std::move(serverOptions));
    if (!page->Bind(error)) {
        log(LOG_ERROR, error);
        page.reset();
        return EXIT_FAILURE_RUN;
    }
    sinks.Add(std::make_unique<HistorySink>(history));
    return EXIT_OK;
}

}  // namespace qzhost
