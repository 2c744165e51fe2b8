/*
 * Turns the broker options into settings and, when these enable a network, has the opened feature
 * start a publisher with the host's clock, log, sinks and board.
 */
#include "qzhost/NetworkSetup.h"

#include "qzhost/Commands.h"
#include "qzhost/Feature.h"

namespace qzhost {

bool StartNetwork(const MqttOptions& options, GpsClock& clock, const LogFn& log, SinkSet& sinks, StatusBoard& board,
                  std::shared_ptr<qzmqtt::RunningNetwork>& network, bool& usage, std::string& error)
{
    bool enabled = false;
    qzmqtt::NetworkSettings settings;
    // Set while the settings are read, cleared before the feature is opened: the caller picks its
    // exit status by it.
    usage = true;
    if (!qzmqtt::ReadNetworkSettings(options, enabled, settings, error))
        return false;
    usage = false;
    if (!enabled)
        return true;
    const auto* feature = OpenFeature<qzmqtt::NetworkFeature>(error);
    if (!feature) {
        error = "the station network: " + error;
        return false;
    }
    return feature->startPublisher(settings, clock, log, sinks, board, network, error);
}

}  // namespace qzhost
