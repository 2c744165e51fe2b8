/*
 * Turns signals into reads from a descriptor. The constructor blocks them, Start opens a signalfd
 * for the same set and an eventfd for stopping, and the thread in Watch waits on both until the
 * destructor writes to the eventfd. A signal left unblocked would take its usual action instead of
 * reaching the descriptor, so both places take their set from WatchedSignals.
 */
#include "qzhost/SignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qzhost {

namespace {

sigset_t WatchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

SignalWatch::SignalWatch()
{
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader gone away shows as a failed write, not as a dead host.
    signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch()
{
    // No thread runs when Start was not called or failed.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!write(m_stop.Get(), &one, sizeof one);
        m_thread.join();
    }
}

bool SignalWatch::Start(Callback callback, std::string& error)
{
    const sigset_t set = WatchedSignals();
    m_signals.Reset(signalfd(-1, &set, SFD_CLOEXEC));
    m_stop.Reset(eventfd(0, EFD_CLOEXEC));
    if (!m_signals.Valid() || !m_stop.Valid()) {
        error = std::string("cannot watch signals: ") + std::strerror(errno);
        return false;
    }
    // Set before the thread starts, because Watch reads it without a lock.
    m_callback = std::move(callback);
    m_thread = std::thread([this] { Watch(); });
    return true;
}

void SignalWatch::Watch()
{
    for (;;) {
        pollfd fds[2] = { { m_signals.Get(), POLLIN, 0 }, { m_stop.Get(), POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the signal is read, so a stop wins over a signal that arrives with it.
        if (fds[1].revents)
            return;
        signalfd_siginfo info{};
        if (read(m_signals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            m_callback(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace qzhost
