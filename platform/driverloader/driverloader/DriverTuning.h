// Timings of the driver loader that tests and the host may change, and what
// the I/O thread is doing, for tests that must show it stays idle.
#pragma once

namespace drv {

struct Tuning {
    int backoffFirstMs = 100;    // first wait before reopening a lost device
    int backoffMaxMs = 3000;     // the wait doubles up to this
    int connectTimeoutMs = 3000; // a TCP connect that takes longer fails
    int simDelayMs = -1;         // answer delay of sim: devices; <0 keeps the model's
    int chunksInFlightAll = 0;   // <=0: CDriver::MAX_CHUNKS_IN_FLIGHT_ALL
};

// Applies to waits and opens that begin afterwards.
void SetTuning(const Tuning& tuning);
Tuning GetTuning();

struct IoLoopStats {
    bool running = false;         // the I/O thread exists
    bool waiting = false;         // it is blocked in epoll_wait
    int timeoutMs = -1;           // with this timeout; -1 waits for events only
    unsigned long wakeups = 0;    // returns from epoll_wait since the process began
    bool settled = false;         // waiting, with every wake request already taken
};
IoLoopStats GetIoLoopStats();

}  // namespace drv
