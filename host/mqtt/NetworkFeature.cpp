// The entry of qzhost-mqtt.so: the publisher of qzhost run and the
// collector of qzhost collect.
#include "mqtt/MqttSink.h"
#include "mqtt/NetworkFeature.h"
#include "mqtt/Publisher.h"
#include "qzhost/Feature.h"

namespace qzhost {
int CollectSamples(const CommandLine& line);  // collect/CollectCommand.cpp
}

namespace qzmqtt {

namespace {

// Lets the caller stop the publisher through the RunningNetwork interface without knowing its
// type.
class PublisherRun final : public RunningNetwork {
public:
    explicit PublisherRun(std::shared_ptr<Publisher> publisher) : m_publisher(std::move(publisher)) {}
    void Stop() override { m_publisher->Stop(); }

private:
    // Shared with the sink and the board's listener, so dropping this object alone does not end
    // the publisher; Stop does.
    std::shared_ptr<Publisher> m_publisher;
};

// Starts the publisher first and hooks it up afterwards, so on failure sinks, board and network
// stay as they were.
bool StartPublisher(const NetworkSettings& settings, qzhost::GpsClock& clock, const LogFn& log,
                    qzhost::SinkSet& sinks, qzhost::StatusBoard& board, std::shared_ptr<RunningNetwork>& network,
                    std::string& error)
{
    PublisherOptions publisherOptions;
    publisherOptions.login = settings.login;
    publisherOptions.hostName = settings.hostName;
    publisherOptions.outboxPath = settings.outboxPath;
    publisherOptions.outboxLimit = settings.outboxLimit;
    // The callbacks refer to the caller's clock and board, which must therefore stay alive until
    // the publisher has stopped.
    publisherOptions.gpsToUtc = [&clock](double gps) { return clock.GpsToUtc(gps); };
    publisherOptions.utcNow = [&clock] { return clock.NowUtc(); };
    publisherOptions.log = log;
    publisherOptions.outboxChanged = [&board](const qzhost::OutboxStatus& outbox) { board.SetOutbox(outbox); };
    auto started = std::make_shared<Publisher>(std::move(publisherOptions));
    if (!started->Start(error))
        return false;
    sinks.Add(std::make_unique<MqttSink>(started, BrokerName(settings.login.url), log));
    board.Listen([started](const StationStatus& status) { started->PostStatus(status); });
    // Moved last, since the sink and the listener above each took their own copy of the pointer.
    network = std::make_shared<PublisherRun>(std::move(started));
    return true;
}

constexpr NetworkFeature FEATURE = { NetworkFeature::ABI, &StartPublisher, &qzhost::CollectSamples };

}  // namespace

}  // namespace qzmqtt

// C linkage keeps the name unmangled, so it can be looked up by name in the shared library. The
// table is a constant with static storage and is valid while the library stays loaded.
extern "C" const void* QzHostFeature() { return &qzmqtt::FEATURE; }
