// What qzhost run and qzhost collect need to reach the broker: the command
// line's options over the settings store's MQTT key, and the password from
// its file, else $QZHOST_MQTT_PASSWORD, else the service's credential
// mqtt-password.
#pragma once

#include "mqtt/MqttClient.h"
#include "qzhost/CommandLine.h"

#include <cstdint>
#include <string>

namespace qzmqtt {

constexpr const char* MQTT_KEY = "MQTT";
constexpr const char* VALUE_URL = "URL";
constexpr const char* VALUE_CA_FILE = "CA File";
constexpr const char* VALUE_CERTIFICATE_FILE = "Certificate File";
constexpr const char* VALUE_KEY_FILE = "Key File";
constexpr const char* VALUE_PASSWORD_FILE = "Password File";
constexpr const char* VALUE_HOST_NAME = "Host Name";
constexpr const char* VALUE_OUTBOX_LIMIT = "Outbox Limit";
constexpr const char* VALUE_CLIENT_ID = "Client Id";
constexpr const char* PASSWORD_VARIABLE = "QZHOST_MQTT_PASSWORD";
constexpr const char* CREDENTIALS_VARIABLE = "CREDENTIALS_DIRECTORY";  // set by systemd
constexpr const char* PASSWORD_CREDENTIAL = "mqtt-password";
constexpr const char* OUTBOX_FILE_NAME = "mqtt-outbox.db";
constexpr const char* DEFAULT_COLLECTOR_ID = "qzhost-collector";

// As the command line gives them; empty: the settings store's value.
using NetworkOptions = qzhost::MqttOptions;

struct NetworkSettings {
    BrokerLogin login;
    std::string hostName;  // this host's name on the network
    std::string clientId;  // the collector's
    std::string outboxPath;
    std::uint64_t outboxLimit = 0;  // 0: a week at the stations' rates
};

// False with the reason; enabled is false when no URL is given anywhere.
bool ReadNetworkSettings(const NetworkOptions& options, bool& enabled, NetworkSettings& settings,
                         std::string& error);

// The first line of a password file (a final line feed is not part of it).
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace qzmqtt
