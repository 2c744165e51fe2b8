// The status page of qzhost run: where it listens comes from --http, else
// from the settings store; without either there is none.
#pragma once

#include <memory>

#include "clock/GpsClock.h"
#include "qzhost/CommandLine.h"
#include "sinks/Sink.h"
#include "statuspage/ServerFeature.h"

namespace qzhost {

// Where the address is kept: the value "Address" of this key.
constexpr const char* STATUS_PAGE_KEY = "Status Page";
constexpr const char* STATUS_PAGE_ADDRESS = "Address";

// Opens the page's feature, binds the page and adds the sink that feeds
// its histories; the page is started once the stations are. An exit
// status: EXIT_OK, also when no page is asked for (page stays empty).
int MakeStatusPage(const RunOptions& options, GpsClock& clock, const StatusBoard& board, LogFn log, SinkSet& sinks,
                   std::unique_ptr<PageServer>& page);

}  // namespace qzhost
