// One connection to a broker over libmosquitto, driven by the thread that
// owns it (no thread of the library's own): connect, run the network for a
// while, publish, subscribe. A broken connection is not mended here: the
// owner makes a new client, so nothing the library kept of the old
// connection is sent twice.
#pragma once

#include "mqtt/BrokerUrl.h"

#include <functional>
#include <string>
#include <string_view>

struct mosquitto;
struct mosquitto_message;

namespace qzmqtt {

constexpr int QOS_AT_LEAST_ONCE = 1;
constexpr int KEEP_ALIVE_SECONDS = 30;

// How to reach and log in to a broker. The password is held only here and
// handed to the library; it is never written to a log.
struct BrokerLogin {
    BrokerUrl url;
    std::string caFile;    // empty with mqtts: the system's certificates
    std::string certFile;  // client certificate, with keyFile
    std::string keyFile;
    std::string password;
    bool hasPassword = false;
};

struct ClientOptions {
    std::string clientId;
    bool cleanSession = true;
    std::string willTopic;  // empty: no will
    std::string willPayload;
    int maxInflight = 0;    // 0: the library's default
};

class MqttClient {
public:
    struct Events {
        std::function<void()> connected;  // the broker took the login
        std::function<void(int mid)> published;
        std::function<void(const std::string& topic, std::string_view payload)> message;
    };

    MqttClient(const BrokerLogin& login, ClientOptions options, Events events);
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;
    ~MqttClient();

    // Starts connecting; false with the reason.
    bool Connect(std::string& error);
    // Runs the network for up to timeoutMs; false with the reason when the
    // connection is refused or lost.
    bool Step(int timeoutMs, std::string& error);
    bool IsConnected() const { return m_connected; }

    bool Publish(const std::string& topic, std::string_view payload, bool retain, int& mid, std::string& error);
    bool Subscribe(const std::string& filter, std::string& error);
    // Ends the connection cleanly: the broker sends no will.
    void Disconnect();

    // The reason behind a library error code, with what the library logged.
    std::string Reason(int rc) const;

private:
    bool ConnectFailed(std::string& error) const;
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    BrokerLogin m_login;
    ClientOptions m_options;
    Events m_events;
    mosquitto* m_mosq = nullptr;
    bool m_connected = false;
    int m_errno = 0;
    int m_connectErrno = 0;
    int m_refusal = 0;  // the CONNACK code of a refused login
    std::string m_libraryError;
};

// The broker's CONNACK code in words.
std::string RefusalText(int code);

}  // namespace qzmqtt
