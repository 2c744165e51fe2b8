/*
 * Builds a publisher from the network settings and ties it to the host. Samples reach it through a
 * sink, status changes through a listener on the board, and its outbox figures flow back to the
 * board through a callback.
 */
#include "mqtt/HostNetwork.h"

#include "mqtt/MqttSink.h"
#include "mqtt/NetworkSettings.h"

namespace qzmqtt {

bool StartNetwork(const qzhost::MqttOptions& options, qzhost::GpsClock& clock, const LogFn& log,
                  qzhost::SinkSet& sinks, qzhost::StatusBoard& board, std::shared_ptr<Publisher>& publisher,
                  bool& usage, std::string& error)
{
    bool enabled = false;
    NetworkSettings settings;
    // Set before the settings are read, so that a failure there counts as a usage error, and
    // cleared before anything else can fail.
    usage = true;
    if (!ReadNetworkSettings(options, enabled, settings, error))
        return false;
    usage = false;
    if (!enabled)
        return true;
    PublisherOptions publisherOptions;
    publisherOptions.login = settings.login;
    publisherOptions.hostName = settings.hostName;
    publisherOptions.outboxPath = settings.outboxPath;
    publisherOptions.outboxLimit = settings.outboxLimit;
    // These callbacks hold clock and board by reference, so both must outlive the publisher's use
    // of them.
    publisherOptions.gpsToUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
    publisherOptions.utcNow = [&clock] { return clock.NowUtc(); };
    publisherOptions.log = log;
    publisherOptions.outboxChanged = [&board](const qzhost::OutboxStatus& outbox) { board.SetOutbox(outbox); };
    auto started = std::make_shared<Publisher>(std::move(publisherOptions));
    // Started before it is hooked up: a failed start leaves sinks, board and publisher untouched.
    if (!started->Start(error))
        return false;
    sinks.Add(std::make_unique<MqttSink>(started, BrokerName(settings.login.url), log));
    board.Listen([started](const StationStatus& status) { started->PostStatus(status); });
    publisher = std::move(started);
    return true;
}

}  // namespace qzmqtt
