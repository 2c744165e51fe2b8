// qzhost run's hook-up of a station network: when a broker is configured,
// the network feature is opened and a publisher started on the host's
// outbox, its sink among the others.
#pragma once

#include "clock/GpsClock.h"
#include "mqtt/NetworkFeature.h"
#include "qzhost/CommandLine.h"
#include "sinks/Sink.h"
#include "status/StationStatus.h"

#include <memory>

namespace qzhost {

// network stays empty when no broker is configured. False with the reason
// when the settings are wrong, the feature cannot be opened or the outbox
// cannot; usage tells that the reason is a setting or an option. The
// network stops before the board goes.
bool StartNetwork(const MqttOptions& options, GpsClock& clock, const LogFn& log, SinkSet& sinks, StatusBoard& board,
                  std::shared_ptr<qzmqtt::RunningNetwork>& network, bool& usage, std::string& error);

}  // namespace qzhost
