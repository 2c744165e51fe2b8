// The collector: one persistent session on the broker (fixed client id,
// clean start off, QoS 1) that hands every sample to the archive and logs
// the hosts' comings and goings. Runs on the thread that calls Run.
#pragma once

#include "collect/Archive.h"
#include "mqtt/Link.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace qzcollect {

struct CollectorOptions {
    qzmqtt::BrokerLogin login;
    std::string clientId;
    qzhost::UtcSource utcNow;  // empty: the system clock
    qzhost::LogFn log;
};

class Collector {
public:
    Collector(CollectorOptions options, Archive& archive);

    // Until stop is set; reconnects after every outage.
    void Run(const std::atomic<bool>& stop);

    // One message as the broker delivers it.
    void OnMessage(const std::string& topic, std::string_view payload);

    std::uint64_t Malformed() const { return m_malformed; }

private:
    void OnConnected();
    double Now() const { return m_options.utcNow(); }

    CollectorOptions m_options;
    Archive& m_archive;
    std::string m_prefix;
    std::unique_ptr<qzmqtt::Link> m_link;
    double m_lastFlush = 0.0;
    std::map<std::string, std::string> m_hostStates;
    std::uint64_t m_malformed = 0;
    double m_malformedReportedAt = 0.0;
};

}  // namespace qzcollect
