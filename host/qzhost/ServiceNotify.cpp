/*
 * Looks up two libsystemd functions at run time and keeps their pointers; while these are null,
 * sending does nothing and the watchdog period reads as 0.
 */
#include "qzhost/ServiceNotify.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <type_traits>

namespace qzhost {

// The library's own declarations are what the pointers must match.
static_assert(std::is_same_v<decltype(&sd_notify), int (*)(int, const char*)>);
static_assert(std::is_same_v<decltype(&sd_watchdog_enabled), int (*)(int, std::uint64_t*)>);

ServiceNotify::ServiceNotify(const LogFn& log)
{
    const char* socket = std::getenv(NOTIFY_SOCKET_VARIABLE);
    if (!socket || !*socket)
        return;
    // Found as any system library is; never closed, as the process ends with it.
    void* library = dlopen(SYSTEMD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library) {
        m_notify = reinterpret_cast<decltype(m_notify)>(dlsym(library, "sd_notify"));
        m_watchdog = reinterpret_cast<decltype(m_watchdog)>(dlsym(library, "sd_watchdog_enabled"));
    }
    // Both functions or neither: if one is missing the other is dropped too, so no watchdog period
    // is reported that Send could not serve.
    if (!m_notify || !m_watchdog) {
        const char* why = dlerror();
        m_notify = nullptr;
        m_watchdog = nullptr;
        OrStderr(log)(LOG_ERROR, std::string("systemd gave a notify socket, but ") + SYSTEMD_LIBRARY +
                                     " cannot be loaded, so systemd is not told how the host is: " +
                                     (why ? why : "unknown reason"));
    }
}

void ServiceNotify::Send(const std::string& state) const
{
    // The 0 leaves NOTIFY_SOCKET in the environment, which later calls still need.
    if (m_notify)
        m_notify(0, state.c_str());
}

std::uint64_t ServiceNotify::WatchdogUsec() const
{
    // An error (negative) and a disabled watchdog (0) both give 0, and the control window then
    // sets no ping timer; 30000000 gives it one of 15000 ms.
    std::uint64_t usec = 0;
    if (m_watchdog && m_watchdog(0, &usec) > 0)
        return usec;
    return 0;
}

}  // namespace qzhost
