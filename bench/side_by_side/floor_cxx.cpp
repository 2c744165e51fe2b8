// The C++ runtime's floor beside floor_probe.c: what a program costs that
// links libstdc++ and does nothing else. Built twice: floor_cxx_sleep writes
// one line and sleeps; floor_cxx_thread (FLOOR_THREAD) has a thread write one
// line through iostreams at every interval's boundary.
//
//     floor_cxx_sleep > out.txt
//     floor_cxx_thread INTERVAL > out.txt
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef FLOOR_THREAD
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#endif

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#ifdef FLOOR_THREAD
    const long interval = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    std::atomic<bool> stop{ false };
    // The ticker inherits the signals blocked, so that they wake main.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread ticker([&stop, interval] {
        using Clock = std::chrono::system_clock;
        const auto period = std::chrono::seconds(interval > 0 ? interval : 1);
        auto next = std::chrono::ceil<std::chrono::seconds>(Clock::now());
        for (long n = 0; !stop.load(); ++n) {
            next += period - next.time_since_epoch() % period;
            std::this_thread::sleep_until(next);
            std::cout << "tick " << n << '\n' << std::flush;
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    while (!g_stop)
        pause();
    stop.store(true);
    ticker.join();
#else
    // A string, so that the runtime stays linked.
    const std::string line = std::string("sleeping ") + (argc > 1 ? argv[1] : "");
    std::puts(line.c_str());
    std::fflush(stdout);
    while (!g_stop)
        pause();
#endif
    return 0;
}
