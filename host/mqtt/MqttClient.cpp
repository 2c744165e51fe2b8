/*
 * Wraps one libmosquitto connection for a single use: Connect configures and starts it, then
 * repeated Step calls run the network. The library's callbacks arrive inside those calls and find
 * the object through the pointer given to mosquitto_new. They record the login, a refusal or the
 * library's last error in members, which Step and Reason then turn into a result and a text. Once
 * a step has failed, the owner replaces the whole object.
 */
#include "mqtt/MqttClient.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace qzmqtt {

namespace {

constexpr const char* TLS_VERSION = "tlsv1.2";
constexpr int SSL_VERIFY_PEER_MODE = 1;  // SSL_VERIFY_PEER
constexpr int CONNACK_BAD_LOGIN = 4;
constexpr int CONNACK_NOT_AUTHORISED = 5;

// Clients may be made on several threads, while the library's global set-up must run once and be
// finished before the first is used.
void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// Codes 4 and 5 are those of MQTT 3.1.1, the protocol version Connect asks for; other codes get
// the library's own wording.
std::string RefusalText(int code)
{
    switch (code) {
    case CONNACK_BAD_LOGIN:
        return "login refused: wrong user name or password";
    case CONNACK_NOT_AUTHORISED:
        return "login refused: not authorised (check the user name, password and certificate)";
    default:
        return std::string("connection refused: ") + mosquitto_connack_string(code);
    }
}

MqttClient::MqttClient(const BrokerLogin& login, ClientOptions options, Events events)
    : m_login(login), m_options(std::move(options)), m_events(std::move(events))
{
    InitLibrary();
}

MqttClient::~MqttClient()
{
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    // The copy of the password goes with the client.
    m_login.password.assign(m_login.password.size(), '\0');
}

// A refused login comes first, because the return code of the loop call says less about it. For a
// system error the text comes from m_errno, so callers must save errno before other calls change
// it.
std::string MqttClient::Reason(int rc) const
{
    if (m_refusal != 0)
        return RefusalText(m_refusal);
    std::string text;
    if (rc == MOSQ_ERR_TLS)
        text = "TLS failed (certificate not accepted or handshake refused)";
    else if (rc == MOSQ_ERR_ERRNO)
        text = std::strerror(m_errno);
    else
        text = mosquitto_strerror(rc);
    if (!m_libraryError.empty())
        text += " (" + m_libraryError + ")";
    return text;
}

// Call it once per object and before any other call that uses m_mosq. True means that the attempt
// has begun; the login is known later, when OnConnect runs inside Step.
bool MqttClient::Connect(std::string& error)
{
    // A null id makes the library generate one, which it allows just with a clean session. The
    // object's own address goes along for the callbacks, so the object must stay in place.
    m_mosq = mosquitto_new(m_options.clientId.empty() ? nullptr : m_options.clientId.c_str(),
                           m_options.cleanSession, this);
    if (!m_mosq) {
        error = "cannot make an MQTT client";
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::OnConnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::OnPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::OnMessage);
    mosquitto_log_callback_set(m_mosq, &MqttClient::OnLog);
    if (m_options.maxInflight > 0)
        mosquitto_max_inflight_messages_set(m_mosq, static_cast<unsigned>(m_options.maxInflight));
    int rc = MOSQ_ERR_SUCCESS;
    if (!m_login.url.user.empty() || m_login.hasPassword)
        rc = mosquitto_username_pw_set(m_mosq, m_login.url.user.empty() ? nullptr : m_login.url.user.c_str(),
                                       m_login.hasPassword ? m_login.password.c_str() : nullptr);
    // The will travels in the CONNECT packet, so it has to be set before connecting. It is
    // retained, so later subscribers see it too.
    if (rc == MOSQ_ERR_SUCCESS && !m_options.willTopic.empty())
        rc = mosquitto_will_set(m_mosq, m_options.willTopic.c_str(), static_cast<int>(m_options.willPayload.size()),
                                m_options.willPayload.data(), QOS_AT_LEAST_ONCE, true);
    if (rc == MOSQ_ERR_SUCCESS && m_login.url.tls) {
        // The library wants a CA file or a CA directory. Without a configured file the system's
        // certificates are asked for and the usual directory is passed.
        const char* ca = m_login.caFile.empty() ? nullptr : m_login.caFile.c_str();
        if (!ca)
            mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        rc = mosquitto_tls_set(m_mosq, ca, ca ? nullptr : "/etc/ssl/certs",
                               m_login.certFile.empty() ? nullptr : m_login.certFile.c_str(),
                               m_login.keyFile.empty() ? nullptr : m_login.keyFile.c_str(), nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, SSL_VERIFY_PEER_MODE, TLS_VERSION, nullptr);
        // The broker's name is checked against its certificate.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_mosq, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the TLS files cannot be used (CA " + (ca ? m_login.caFile : std::string("system")) +
                    (m_login.certFile.empty() ? std::string() : ", certificate " + m_login.certFile) +
                    "): " + Reason(rc);
            return false;
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        // Cleared first, so that the value saved below comes from this call and not from an
        // earlier one.
        errno = 0;
        rc = mosquitto_connect_async(m_mosq, m_login.url.host.c_str(), m_login.url.port, KEEP_ALIVE_SECONDS);
        m_connectErrno = errno;  // a refusal the TLS handshake met, which the library keeps to itself
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        m_errno = errno;
        error = Reason(rc);
        return false;
    }
    return true;
}

// Looks at the socket without waiting (timeout 0). False means no failure is visible: no socket
// yet, nothing to report, or a connection without an error or hang-up.
bool MqttClient::ConnectFailed(std::string& error) const
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return false;
    pollfd watch = { fd, POLLOUT, 0 };
    if (poll(&watch, 1, 0) != 1 || (watch.revents & (POLLERR | POLLHUP)) == 0)
        return false;
    int err = 0;
    socklen_t length = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
    // Reading SO_ERROR also clears it, so the error may already be gone; then the errno saved by
    // Connect stands in. EINPROGRESS and EAGAIN just mean the connection was still under way.
    if (err == 0 && m_connectErrno != EINPROGRESS && m_connectErrno != EAGAIN)
        err = m_connectErrno;
    error = err != 0 ? std::strerror(err) : std::string("the connection failed");
    return true;
}

bool MqttClient::Step(int timeoutMs, std::string& error)
{
    // A TCP connection that failed under a TLS handshake still waiting is
    // not told by the library, which would try the handshake for ever.
    if (!m_connected && m_login.url.tls && ConnectFailed(error)) {
        if (!m_libraryError.empty())
            error += " (" + m_libraryError + ")";
        return false;
    }
    // Callbacks run inside this call. OnConnect may set m_refusal while the call itself returns
    // success, hence the second condition below.
    const int rc = mosquitto_loop(m_mosq, timeoutMs, 1);
    m_errno = errno;
    if (rc == MOSQ_ERR_SUCCESS && m_refusal == 0)
        return true;
    m_connected = false;
    error = Reason(rc);
    return false;
}

// True means the library took the message, not that the broker has it. That is told later by the
// published event, which carries the same mid, so the caller has to remember it.
bool MqttClient::Publish(const std::string& topic, std::string_view payload, bool retain, int& mid,
                         std::string& error)
{
    const int rc = mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     QOS_AT_LEAST_ONCE, retain);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    error = Reason(rc);
    return false;
}

bool MqttClient::Subscribe(const std::string& filter, std::string& error)
{
    // Success means the request was accepted by the library; the broker's answer is not looked at
    // here.
    const int rc = mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), QOS_AT_LEAST_ONCE);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    error = Reason(rc);
    return false;
}

// Does nothing on the wire without a login. The client itself stays until the destructor frees it.
void MqttClient::Disconnect()
{
    if (m_mosq && m_connected) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 0, 1);  // sends the DISCONNECT
    }
    m_connected = false;
}

void MqttClient::OnConnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // Just noted here, as a callback cannot return a failure; Step sees it as soon as the loop
        // call returns.
        client->m_refusal = rc;
        return;
    }
    client->m_connected = true;
    // Errors logged on the way to a login that worked must not be added to the reason of a later
    // failure.
    client->m_libraryError.clear();
    if (client->m_events.connected)
        client->m_events.connected();
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid)
{
    auto* client = static_cast<MqttClient*>(self);
    if (client->m_events.published)
        client->m_events.published(mid);
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // The payload is passed as a view of the library's memory, which is freed after the callback,
    // so a receiver that keeps it must copy. Its length is given because the bytes need not end in
    // a zero.
    auto* client = static_cast<MqttClient*>(self);
    if (client->m_events.message && message && message->topic)
        client->m_events.message(message->topic,
                                 std::string_view(static_cast<const char*>(message->payload),
                                                  static_cast<size_t>(message->payloadlen)));
}

// The library's own errors (a certificate that failed, say) explain a
// failed step better than its error code; they carry no password.
void MqttClient::OnLog(mosquitto*, void* self, int level, const char* text)
{
    // Each error replaces the one before, so Reason adds the latest.
    if (level == MOSQ_LOG_ERR && text)
        static_cast<MqttClient*>(self)->m_libraryError = text;
}

}  // namespace qzmqtt
