/*
 * Splits a broker URL into scheme, user, host, port and topic prefix, and turns the parsed form
 * back into a name for messages. ParseBrokerUrl cuts from the outside in: scheme, then prefix,
 * then user, then host and port. BrokerName reverses that for the scheme, host and port alone.
 * IsLoopback judges a host as ParseBrokerUrl stores it, without brackets.
 */
#include "mqtt/BrokerUrl.h"

#include <cstdlib>

namespace qzmqtt {

namespace {

constexpr const char* PLAIN_SCHEME = "mqtt://";
constexpr const char* TLS_SCHEME = "mqtts://";
constexpr int MAX_PORT = 65535;

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

}  // namespace

// Works on a local copy that is assigned to url in the last step, so a failed parse leaves the
// caller's url as it was and sets error.
bool ParseBrokerUrl(const std::string& text, BrokerUrl& url, std::string& error)
{
    BrokerUrl parsed;
    std::string rest;
    if (StartsWith(text, PLAIN_SCHEME)) {
        rest = text.substr(std::string(PLAIN_SCHEME).size());
    } else if (StartsWith(text, TLS_SCHEME)) {
        parsed.tls = true;
        // Replaces the plain port the struct starts with; a port given in the URL still overrides
        // it below.
        parsed.port = MQTTS_PORT;
        rest = text.substr(std::string(TLS_SCHEME).size());
    } else {
        error = "the broker URL must start with mqtt:// or mqtts://";
        return false;
    }
    // The prefix is cut off first, so an '@' or ':' in it cannot be taken for a user or a port.
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // Trailing slashes go, so "lab/a//" becomes "lab/a" and topics can be built as prefix + "/" +
    // level.
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // '+' and '#' are MQTT wildcards, which may not stand in a topic that is published to; topics
    // starting with '$' are set apart for the broker's own use.
    if (prefix.empty() || prefix.front() == '/' || prefix.find_first_of("+#") != std::string::npos ||
        prefix.find('\0') != std::string::npos || prefix.front() == '$') {
        error = "the broker URL needs a topic prefix after the host, without +, # or a leading $ "
                "(mqtt://HOST:PORT/PREFIX)";
        return false;
    }
    parsed.prefix = prefix;

    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parsed.user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (parsed.user.find(':') != std::string::npos) {
            error = "a password is never taken from the command line or a URL; "
                    "give it in a file (--mqtt-password-file) or in QZHOST_MQTT_PASSWORD";
            return false;
        }
        if (parsed.user.empty()) {
            error = "the broker URL has an empty user name before '@'";
            return false;
        }
    }
    std::string port;
    // Brackets keep an IPv6 address's colons apart from the port's. For "[::1]:1884" close is 4,
    // so the host is "::1" and the port text starts at index 6.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "the broker URL has an unclosed [ in its host";
            return false;
        }
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "the broker URL has text after its host's ]";
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) {
        error = "the broker URL names no host";
        return false;
    }
    // No port text, as in "host" or "host:", keeps the scheme's default.
    if (!port.empty()) {
        char* end = nullptr;
        const long value = std::strtol(port.c_str(), &end, 10);
        // strtol accepts a sign, hence the check of the first character; a number too large for
        // long comes back as LONG_MAX and fails the range check.
        if (*end != '\0' || value < 1 || value > MAX_PORT || port.front() == '+' || port.front() == '-') {
            error = "the broker URL's port must be a number from 1 to 65535, not \"" + port + "\"";
            return false;
        }
        parsed.port = static_cast<int>(value);
    }
    url = parsed;
    return true;
}

std::string BrokerName(const BrokerUrl& url)
{
    const bool v6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? TLS_SCHEME : PLAIN_SCHEME) + (v6 ? "[" + url.host + "]" : url.host) + ":" +
           std::to_string(url.port);
}

bool IsLoopback(const std::string& host)
{
    // Compares the text and looks up no name.
    return host == "localhost" || host == "::1" || StartsWith(host, "127.");
}

}  // namespace qzmqtt
