// /metrics in the Prometheus text format (version 0.0.4): one series per
// station for each metric, the station as the label "station".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statuspage/PageTime.h"
#include "status/StationStatus.h"

namespace qzhost {

struct ServerCounts {
    std::uint64_t requests = 0;  // answered by a handler
    std::uint64_t rejected = 0;  // turned away: malformed, too large, too many
};

// With MQTT also the host's outbox: its depth and its oldest sample's age.
std::string MetricsText(const std::vector<StationStatus>& stations, const PageTime& time, const ServerCounts& counts,
                        const std::optional<OutboxStatus>& outbox = std::nullopt);

}  // namespace qzhost
