// Semaphore: the kernel's lock. Recursive for the thread that holds it, so a
// client that calls back into its server from a notification does not
// deadlock.
#pragma once

#include <mutex>

class Semaphore {
public:
    Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    virtual ~Semaphore() = default;

    void Wait() { m_mutex.lock(); }
    void Signal() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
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
