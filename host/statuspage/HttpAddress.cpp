/*
 * Splits a listen address into host and port and tells whether a host is loopback.
 * ParseHttpAddress picks the form by its punctuation, then checks the port and the host; it fills
 * address only on success and error only on failure. No name is looked up: localhost is the one
 * name accepted.
 */
#include "statuspage/HttpAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace qzhost {

namespace {

constexpr int PORT_MAX = 65535;

}  // namespace

bool ParseHttpAddress(const std::string& text, HttpAddress& address, std::string& error)
{
    std::string host = DEFAULT_HTTP_HOST, port = text;
    if (!text.empty() && text[0] == '[') {
        // In "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from 1
        // and the port starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "\"" + text + "\" is not [IPv6]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The last colon was taken as the separator, so "::1:80" arrives here as ::1 and 80.
        if (host.find(':') != std::string::npos) {
            error = "write an IPv6 address in brackets: [" + host + "]:" + port;
            return false;
        }
    }
    int number = -1;
    // from_chars takes a minus sign and stops at the first character that is no digit, so the
    // range and the end are checked as well: "80a" fails on ptr.
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || number < 0 || number > PORT_MAX) {
        error = "\"" + text + "\" has no port from 0 to 65535";
        return false;
    }
    // Sized for IPv6; an IPv4 address fills the first 4 bytes.
    unsigned char raw[16];
    if (host.empty() || (host != "localhost" && inet_pton(AF_INET, host.c_str(), raw) != 1 &&
                         inet_pton(AF_INET6, host.c_str(), raw) != 1)) {
        error = "\"" + host + "\" is not an IP address";
        return false;
    }
    address.host = host;
    address.port = number;
    return true;
}

bool IsLoopback(const std::string& host)
{
    unsigned char raw[16];
    if (host == "localhost")
        return true;
    if (inet_pton(AF_INET, host.c_str(), raw) == 1)
        return raw[0] == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) ||
               (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

}  // namespace qzhost
