/*
 * Keeps a broker connection going as a small state machine that Turn advances: WAITING until a
 * retry is due, CONNECTING until the login is taken, then CONNECTED. A failure in any step goes
 * through Outage, which drops the client and sets the next retry time. Client() may be used just
 * while a client exists, which is not the case in WAITING.
 */
#include "mqtt/Link.h"

#include <algorithm>
#include <cstdio>

namespace qzmqtt {

namespace {

constexpr double FIRST_BACKOFF_S = 1.0;
constexpr double MAX_BACKOFF_S = 5.0;
constexpr double CONNECT_TIMEOUT_S = 10.0;

}  // namespace

std::string SecondsText(double seconds)
{
    // The clamp keeps a clock that was set back from showing a negative duration.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
    return text;
}

// m_broker is built from m_login, which is declared earlier and so already filled; the login
// parameter has been moved from by then.
Link::Link(BrokerLogin login, ClientOptions options, Hooks hooks, qzhost::LogFn log, qzhost::UtcSource now)
    : m_login(std::move(login)),
      m_options(std::move(options)),
      m_hooks(std::move(hooks)),
      m_log(qzhost::OrStderr(std::move(log))),
      m_now(now ? std::move(now) : qzhost::UtcSource(qzhost::SystemUtcNow)),
      m_broker("MQTT broker " + BrokerName(m_login.url))
{
}

double Link::UntilRetry() const { return m_state == State::WAITING ? std::max(0.0, m_retryAt - m_now()) : 0.0; }

void Link::Outage(const std::string& reason)
{
    m_client.reset();
    m_state = State::WAITING;
    // Zero means no failure since the last login. Repeated failures wait 1, 2, 4 and then 5 s, as
    // 8 is capped.
    m_backoff = m_backoff == 0.0 ? FIRST_BACKOFF_S : std::min(m_backoff * 2, MAX_BACKOFF_S);
    m_retryAt = m_now() + m_backoff;
    if (!m_inOutage) {
        m_inOutage = true;
        m_outageStart = m_now();
        m_lastReason = reason;
        m_log(qzhost::LOG_ERROR, m_broker + ": " + reason + m_hooks.whileAway + Detail());
    } else if (reason != m_lastReason) {
        m_lastReason = reason;
        m_log(qzhost::LOG_ERROR, m_broker + ": " + reason);
    }
}

void Link::Connect()
{
    MqttClient::Events events = m_hooks.events;
    // The library holds its own locks in a callback: the owner's work
    // waits until the step is over.
    events.connected = [this] { m_connectedPending = true; };
    // Cleared so that a login noted for an earlier client is not credited to this one.
    m_connectedPending = false;
    m_client = std::make_unique<MqttClient>(m_login, m_options, std::move(events));
    std::string error;
    if (!m_client->Connect(error)) {
        Outage(error);
        return;
    }
    m_state = State::CONNECTING;
    m_connectDeadline = m_now() + CONNECT_TIMEOUT_S;
}

// Called from Turn after the step has returned, so the owner's hook can call into the client. The
// state is set before the hook, which may then rely on Connected().
void Link::OnConnected()
{
    m_connectedPending = false;
    m_state = State::CONNECTED;
    m_backoff = 0.0;
    if (!m_everConnected)
        m_log(qzhost::LOG_INFO, m_broker + ": connected as \"" + m_options.clientId + "\"" + Detail());
    else if (m_inOutage)
        m_log(qzhost::LOG_INFO, m_broker + ": connected again after " + SecondsText(m_now() - m_outageStart) + Detail());
    // The owner still sees the outage that just ended.
    if (m_hooks.events.connected)
        m_hooks.events.connected();
    m_inOutage = false;
    m_everConnected = true;
}

bool Link::Turn(int timeoutMs)
{
    switch (m_state) {
    case State::WAITING:
        if (m_now() < m_retryAt)
            return false;
        Connect();
        return true;
    case State::CONNECTING:
    case State::CONNECTED: {
        std::string error;
        // A failed step wins over a login noted during the same step, since Outage has to drop
        // that client.
        if (!m_client->Step(timeoutMs, error))
            Outage(error);
        else if (m_connectedPending)
            OnConnected();
        else if (m_state == State::CONNECTING && m_now() > m_connectDeadline)
            Outage("no answer within " + SecondsText(CONNECT_TIMEOUT_S));
        return true;
    }
    }
    return false;
}

// Logs no outage and leaves the retry time alone, so a later Turn would connect again once that
// time has passed.
void Link::Close()
{
    if (m_client)
        m_client->Disconnect();
    m_client.reset();
    m_state = State::WAITING;
}

}  // namespace qzmqtt
