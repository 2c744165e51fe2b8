// Where a broker is and which topics a host or collector uses there:
// mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS.
#pragma once

#include <string>

namespace qzmqtt {

constexpr int MQTT_PORT = 1883;
constexpr int MQTTS_PORT = 8883;

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = MQTT_PORT;
    std::string user;    // empty: no login
    std::string prefix;  // topic levels, without a leading or trailing '/'
};

// A password in the URL is refused: it would show in the process list and
// the shell's history.
bool ParseBrokerUrl(const std::string& text, BrokerUrl& url, std::string& error);

// "mqtt[s]://HOST:PORT", for messages: never the user or a password.
std::string BrokerName(const BrokerUrl& url);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

}  // namespace qzmqtt
