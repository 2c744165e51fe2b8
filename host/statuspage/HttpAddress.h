// Where the status page listens: "PORT", "ADDRESS:PORT" or "[IPv6]:PORT";
// 127.0.0.1 when only a port is given.
#pragma once

#include <string>

namespace qzhost {

constexpr const char* DEFAULT_HTTP_HOST = "127.0.0.1";
// In place of an address: no page, whatever the settings store says.
constexpr const char* HTTP_OFF = "off";

struct HttpAddress {
    std::string host;
    int port = 0;  // 0: any free port
};

// False with the reason when text is none of the forms.
bool ParseHttpAddress(const std::string& text, HttpAddress& address, std::string& error);

// True for 127.0.0.0/8, ::1 and localhost: only this machine reaches it.
bool IsLoopback(const std::string& host);

}  // namespace qzhost
