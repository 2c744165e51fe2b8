// A connection to the broker that mends itself: a new client after every
// failure, tried again after 1, 2, 4, then every 5 seconds. An outage is
// logged once when it starts (again only when its reason changes) and once
// when it ends. Driven by its owner's thread, one turn at a time.
#pragma once

#include "clock/GpsClock.h"
#include "clock/HostLog.h"
#include "mqtt/MqttClient.h"

#include <functional>
#include <memory>
#include <string>

namespace qzmqtt {

class Link {
public:
    struct Hooks {
        MqttClient::Events events;            // connected: after the link's own bookkeeping
        std::function<std::string()> detail;  // added to the outage's log lines
        std::string whileAway;                // what the first line of an outage adds
    };

    Link(BrokerLogin login, ClientOptions options, Hooks hooks, qzhost::LogFn log, qzhost::UtcSource now);

    // Connects when a try is due and runs the network for up to timeoutMs;
    // false while it waits for the next try.
    bool Turn(int timeoutMs);
    bool Connected() const { return m_state == State::CONNECTED; }
    MqttClient& Client() { return *m_client; }
    // Seconds until the next try; 0 when connected or due.
    double UntilRetry() const;
    bool InOutage() const { return m_inOutage; }
    double OutageStart() const { return m_outageStart; }
    const std::string& Broker() const { return m_broker; }
    // Ends the connection cleanly (no will) and drops the client.
    void Close();

private:
    enum class State { WAITING, CONNECTING, CONNECTED };

    void Connect();
    void OnConnected();
    void Outage(const std::string& reason);
    std::string Detail() const { return m_hooks.detail ? " (" + m_hooks.detail() + ")" : std::string(); }

    BrokerLogin m_login;
    ClientOptions m_options;
    Hooks m_hooks;
    qzhost::LogFn m_log;
    qzhost::UtcSource m_now;
    std::string m_broker;
    std::unique_ptr<MqttClient> m_client;
    State m_state = State::WAITING;
    bool m_connectedPending = false;  // the broker took the login during the last step
    double m_retryAt = 0.0;
    double m_backoff = 0.0;
    double m_connectDeadline = 0.0;
    bool m_inOutage = false;
    bool m_everConnected = false;
    double m_outageStart = 0.0;
    std::string m_lastReason;
};

// "12.3 s"
std::string SecondsText(double seconds);

}  // namespace qzmqtt
