// qzhost run's hook-up of a station network: when a broker is configured,
// a publisher on the host's outbox, its sink among the others and the
// status board's changes handed to it.
#pragma once

#include "clock/GpsClock.h"
#include "mqtt/Publisher.h"
#include "qzhost/CommandLine.h"
#include "sinks/Sink.h"
#include "status/StationStatus.h"

#include <memory>

namespace qzmqtt {

// publisher stays empty when no broker is configured. False with the reason
// when the settings are wrong or the outbox cannot be opened; usage tells
// that the reason is a setting or an option. The publisher's thread keeps
// the board's outbox figures, so the publisher stops before the board goes.
bool StartNetwork(const qzhost::MqttOptions& options, qzhost::GpsClock& clock, const LogFn& log,
                  qzhost::SinkSet& sinks, qzhost::StatusBoard& board, std::shared_ptr<Publisher>& publisher,
                  bool& usage, std::string& error);

}  // namespace qzmqtt
