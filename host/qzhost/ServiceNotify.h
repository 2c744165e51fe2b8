// What qzhost run tells systemd (readiness, reloads, the watchdog), through
// libsystemd, which is opened only when systemd gave the process a notify
// socket: a run from a shell maps none of it or of what it pulls in.
#pragma once

#include <cstdint>
#include <string>

#include "clock/HostLog.h"

namespace qzhost {

constexpr const char* NOTIFY_SOCKET_VARIABLE = "NOTIFY_SOCKET";
constexpr const char* SYSTEMD_LIBRARY = "libsystemd.so.0";

class ServiceNotify {
public:
    // A notify socket without the library is logged once.
    explicit ServiceNotify(const LogFn& log);

    // As sd_notify; nothing without a notify socket.
    void Send(const std::string& state) const;
    // The watchdog's period in microseconds; 0 without one.
    std::uint64_t WatchdogUsec() const;

private:
    int (*m_notify)(int, const char*) = nullptr;
    int (*m_watchdog)(int, std::uint64_t*) = nullptr;
};

}  // namespace qzhost
