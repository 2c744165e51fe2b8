// The station network as a feature of qzhost (qzhost-mqtt.so, which alone
// links libmosquitto and TLS): opened by qzhost run once a broker is
// configured, and by qzhost collect.
#pragma once

#include "clock/GpsClock.h"
#include "mqtt/NetworkSettings.h"
#include "qzhost/CommandLine.h"
#include "sinks/Sink.h"
#include "status/StationStatus.h"

#include <memory>
#include <string>

namespace qzmqtt {

// The publisher qzhost run started, as the run holds it.
class RunningNetwork {
public:
    virtual ~RunningNetwork() = default;
    // Ends the publisher's thread; again is harmless.
    virtual void Stop() = 0;
};

struct NetworkFeature {
    static constexpr const char* FILE = "qzhost-mqtt.so";
    static constexpr int ABI = 1;

    int abi;
    // A publisher on the host's outbox, its sink among the others and the
    // status board's changes handed to it; false with the reason. Its
    // thread keeps the board's outbox figures, so it stops before the board
    // goes.
    bool (*startPublisher)(const NetworkSettings& settings, qzhost::GpsClock& clock, const qzhost::LogFn& log,
                           qzhost::SinkSet& sinks, qzhost::StatusBoard& board,
                           std::shared_ptr<RunningNetwork>& network, std::string& error);
    // qzhost collect; the exit status.
    int (*runCollector)(const qzhost::CommandLine& line);
};

}  // namespace qzmqtt
