/*
 * Settles how the host reaches the broker by laying the command line over the settings store,
 * field by field, then looking for a password in three places. ReadNetworkSettings drives it: the
 * URL comes first because without one the feature stays off, and the TLS and password checks need
 * the parsed URL. The result is built in a local and moved out at the end, so a failed read leaves
 * the caller's settings untouched.
 */
#include "mqtt/NetworkSettings.h"

#include "qzhost/SettingsKey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qzmqtt {

namespace {

constexpr size_t MAX_PASSWORD_BYTES = 65535;  // what an MQTT CONNECT can carry

std::string Pick(const std::string& given, qzhost::SettingsKey& key, const char* name)
{
    // A missing store key is no error: the option comes back as given, even when empty, and the
    // caller treats empty as unset.
    if (!given.empty() || !key)
        return given;
    return qzhost::ReadText(*key, name);
}

std::string FolderOf(const std::string& path)
{
    // The three cases: "/var/a.db" gives "/var", "/a.db" gives "/" and "a.db" gives ".".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string HostName()
{
    // The array is zeroed and gethostname is told one byte less, so a name that is cut short still
    // ends in a zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "qzhost";
    return name;
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    // A file written with CR LF line ends would otherwise add an invisible character to the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty() || line.size() > MAX_PASSWORD_BYTES) {
        error = "the password file " + path + " holds no password on its first line";
        return false;
    }
    password = std::move(line);
    return true;
}

bool ReadNetworkSettings(const NetworkOptions& options, bool& enabled, NetworkSettings& settings,
                         std::string& error)
{
    qzhost::SettingsKey key(MQTT_KEY, ARegistry::READ_ONLY);
    enabled = false;
    const std::string url = Pick(options.url, key, VALUE_URL);
    if (url.empty())
        return true;
    // Set before the checks, so a caller that gets false can tell a bad configuration from none at
    // all.
    enabled = true;
    NetworkSettings read;
    if (!ParseBrokerUrl(url, read.login.url, error))
        return false;
    read.login.caFile = Pick(options.caFile, key, VALUE_CA_FILE);
    read.login.certFile = Pick(options.certFile, key, VALUE_CERTIFICATE_FILE);
    read.login.keyFile = Pick(options.keyFile, key, VALUE_KEY_FILE);
    // True when exactly one of the two is given; both or neither pass.
    if (read.login.certFile.empty() != read.login.keyFile.empty()) {
        error = "a client certificate needs its key file, and a key file its certificate";
        return false;
    }
    if (!read.login.url.tls && (!read.login.caFile.empty() || !read.login.certFile.empty())) {
        error = "TLS files are given for " + BrokerName(read.login.url) + "; use mqtts:// for TLS";
        return false;
    }

    const std::string passwordFile = Pick(options.passwordFile, key, VALUE_PASSWORD_FILE);
    if (!passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, read.login.password, error))
            return false;
        read.login.hasPassword = true;
    } else if (const char* fromEnvironment = std::getenv(PASSWORD_VARIABLE); fromEnvironment && *fromEnvironment) {
        read.login.password = fromEnvironment;
        read.login.hasPassword = true;
    } else if (const char* credentials = std::getenv(CREDENTIALS_VARIABLE); credentials && *credentials) {
        // A service's credential (LoadCredential=mqtt-password:...).
        const std::string path = std::string(credentials) + "/" + PASSWORD_CREDENTIAL;
        // The credentials folder may exist for other secrets, so a missing file here just means no
        // password.
        if (access(path.c_str(), F_OK) == 0) {
            if (!ReadPasswordFile(path, read.login.password, error))
                return false;
            read.login.hasPassword = true;
        }
    }
    if (read.login.hasPassword && read.login.url.user.empty()) {
        error = "a password is given but the broker URL names no user (mqtts://USER@HOST:PORT/PREFIX)";
        return false;
    }
    // A password over a plain connection could be read on the way.
    if (read.login.hasPassword && !read.login.url.tls && !IsLoopback(read.login.url.host)) {
        error = "a password goes to " + BrokerName(read.login.url) + " only over TLS; use mqtts://";
        return false;
    }

    read.hostName = Pick(options.hostName, key, VALUE_HOST_NAME);
    if (read.hostName.empty())
        read.hostName = HostName();
    read.clientId = Pick(options.clientId, key, VALUE_CLIENT_ID);
    if (read.clientId.empty())
        read.clientId = DEFAULT_COLLECTOR_ID;
    read.outboxPath = FolderOf(Registry::GetDatabasePath()) + "/" + OUTBOX_FILE_NAME;
    if (key) {
        // Zero, negative and absent limits become 0, which leaves the bound to the publisher;
        // without this a negative number would turn into a huge unsigned one.
        const long limit = key->ReadInt(VALUE_OUTBOX_LIMIT, 0);
        read.outboxLimit = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
    }
    settings = std::move(read);
    return true;
}

}  // namespace qzmqtt
