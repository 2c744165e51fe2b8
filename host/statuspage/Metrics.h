// /metrics in the Prometheus text format (version 0.0.4): one series per
// station for each metric, the station as the label "station".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/statuspage/PageTime.h"
#include "host/status/StationStatus.h"

namespace qzhost {

struct ServerCounts {
    std::uint64_t requests = 0;  // answered by a handler
    std::uint64_t rejected = 0;  // turned away: malformed, too large, too many
};

std::string MetricsText(const std::vector<StationStatus>& stations, const PageTime& time, const ServerCounts& counts);

}  // namespace qzhost
