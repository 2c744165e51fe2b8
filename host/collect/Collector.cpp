/*
 * Feeds samples from an MQTT broker into an archive. The constructor builds a Link whose hooks
 * call back into this object, and Run drives that link until its stop flag is set, so the hooks
 * run on Run's thread. Each new connection leads to OnConnected, which subscribes; a delivered
 * message goes to OnMessage, which either notes a host's state or parses a sample and writes it.
 * The archive is held by reference and must outlive the collector.
 */
#include "collect/Collector.h"

#include "mqtt/Payload.h"
#include "mqtt/Topic.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qzcollect {

namespace {

constexpr int LOOP_MS = 50;
constexpr double FLUSH_PERIOD_S = 5.0;
constexpr double MALFORMED_REPORT_PERIOD_S = 60.0;
constexpr std::chrono::milliseconds IDLE_STEP{ 50 };

// Names from the network go into the log: no control character of theirs
// may start a line that looks like the host's own.
std::string Printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first: for a text shorter than the tail the unsigned subtraction would
    // wrap and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Collector::Collector(CollectorOptions options, Archive& archive) : m_options(std::move(options)), m_archive(archive)
{
    m_options.log = qzhost::OrStderr(m_options.log);
    if (!m_options.utcNow)
        m_options.utcNow = qzhost::SystemUtcNow;
    m_prefix = m_options.login.url.prefix;
    qzmqtt::ClientOptions session;
    session.clientId = m_options.clientId;
    session.cleanSession = false;  // what arrives while we are away waits at the broker
    qzmqtt::Link::Hooks hooks;
    hooks.events.connected = [this] { OnConnected(); };
    hooks.whileAway = "; trying again";
    hooks.events.message = [this](const std::string& topic, std::string_view payload) { OnMessage(topic, payload); };
    m_link = std::make_unique<qzmqtt::Link>(m_options.login, std::move(session), std::move(hooks), m_options.log,
                                            m_options.utcNow);
}

void Collector::OnConnected()
{
    // The second filter is not tried once the first has failed; a failure is logged and the
    // connection is kept.
    std::string error;
    // Again on every connection: a broker without persistence forgets.
    if (!m_link->Client().Subscribe(qzmqtt::SampleFilter(m_prefix), error) ||
        !m_link->Client().Subscribe(qzmqtt::HostStatusFilter(m_prefix), error))
        m_options.log(qzhost::LOG_ERROR, m_link->Broker() + ": cannot subscribe: " + error);
}

void Collector::OnMessage(const std::string& topic, std::string_view payload)
{
    const std::string hosts = m_prefix + "/" + qzmqtt::HOSTS_LEVEL + "/";
    if (topic.rfind(hosts, 0) == 0) {
        // With no further slash, find gives npos and the huge count makes substr take the rest of
        // the topic.
        const std::string level = topic.substr(hosts.size(), topic.find('/', hosts.size()) - hosts.size());
        const std::string host = qzmqtt::UnescapeLevel(level).value_or(level);
        const std::string state = qzmqtt::HostStateOf(payload);
        // A host not seen before gets an empty entry here, so its first non-empty state is logged,
        // while a repeat of the known state is not.
        std::string& known = m_hostStates[host];
        if (!state.empty() && state != known)
            m_options.log(state == qzmqtt::HOST_LOST ? qzhost::LOG_WARNING : qzhost::LOG_INFO,
                          "host \"" + Printable(host) + "\": " + Printable(state));
        known = state;
        return;
    }
    if (!EndsWith(topic, std::string("/") + qzmqtt::SAMPLE_LEVEL))
        return;
    qzmqtt::ReceivedSample received;
    std::string error;
    if (!qzmqtt::ParseSamplePayload(payload, received, error)) {
        ++m_malformed;
        // Zero means nothing reported yet, so the first bad message is logged at once. With others
        // 10 s and 61 s later, the one at 10 s is just counted and the one at 61 s logs "3 such so
        // far".
        if (m_malformedReportedAt == 0.0 || Now() - m_malformedReportedAt >= MALFORMED_REPORT_PERIOD_S) {
            m_malformedReportedAt = Now();
            m_options.log(qzhost::LOG_WARNING, "a message on " + Printable(topic) + " is no sample (" + error + "); " +
                                                   std::to_string(m_malformed) + " such so far, none written");
        }
        return;
    }
    m_archive.Write(received.sample);
}

void Collector::Run(const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        // Turn returns at once while the link waits for its next try; without the sleep this loop
        // would spin.
        if (!m_link->Turn(LOOP_MS))
            std::this_thread::sleep_for(IDLE_STEP);
        if (Now() - m_lastFlush >= FLUSH_PERIOD_S) {
            m_archive.Flush();
            m_lastFlush = Now();
        }
    }
    m_link->Close();
}

}  // namespace qzcollect
