// Takes SIGINT, SIGTERM and SIGHUP away from signal handlers and hands
// each to a callback on a thread of its own, which may only post a
// message. Construct it before any other thread starts, so that every
// thread inherits the blocked signals.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "posix/UniqueFd.h"

namespace qzhost {

using qzposix::UniqueFd;

class SignalWatch {
public:
    using Callback = std::function<void(int signo)>;

    SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

    // False with the reason when the signals cannot be watched.
    bool Start(Callback callback, std::string& error);

private:
    void Watch();

    Callback m_callback;
    UniqueFd m_signals;
    UniqueFd m_stop;
    std::thread m_thread;
};

}  // namespace qzhost
