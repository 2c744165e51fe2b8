// Semaphore: the kernel's lock. Recursive for the thread that holds it, so a
// client that calls back into its server from a notification does not
// deadlock. Every byte-stream object holds one, so it is a futex lock of 16
// bytes and has no virtual table of its own: objects are ended through
// Object, never through their Semaphore.
#pragma once

#include "posix/FutexMutex.h"

class Semaphore {
public:
    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Wait() { m_lock.lock(); }
    void Signal() { m_lock.unlock(); }

protected:
    ~Semaphore() = default;

private:
    qzposix::RecursiveFutexMutex m_lock;
};

// Holds a Semaphore for one scope.
class Semaphore_Lock {
public:
    explicit Semaphore_Lock(Semaphore& s) : m_s(s) { m_s.Wait(); }
    ~Semaphore_Lock() { m_s.Signal(); }
    Semaphore_Lock(const Semaphore_Lock&) = delete;
    Semaphore_Lock& operator=(const Semaphore_Lock&) = delete;

private:
    Semaphore& m_s;
};
