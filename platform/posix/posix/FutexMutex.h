// Locks of one futex word, for what exists once per connection: a pthread
// mutex takes 40 bytes, FutexMutex 4 and RecursiveFutexMutex 16. Taking a
// free lock and giving back one that nobody waits for make no system call.
// Both meet Lockable, so std::lock_guard and std::unique_lock take them.
// Under ThreadSanitizer they tell it their locking, so it still reports
// races through them and lock-order inversions.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define QZPOSIX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZPOSIX_TSAN 1
#endif
#endif

#ifdef QZPOSIX_TSAN
#include <sanitizer/tsan_interface.h>
#define QZPOSIX_TSAN_CALL(call) call
#else
#define QZPOSIX_TSAN_CALL(call) static_cast<void>(0)
#endif

namespace qzposix {

namespace detail {

// The word of a lock; whoever finds it CONTENDED on release wakes one
// sleeper.
class FutexWord {
public:
    enum State : std::uint32_t { FREE = 0, LOCKED = 1, CONTENDED = 2 };

    bool TryAcquire()
    {
        std::uint32_t state = FREE;
        return m_word.compare_exchange_strong(state, LOCKED, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void Acquire()
    {
        std::uint32_t state = FREE;
        if (!m_word.compare_exchange_strong(state, LOCKED, std::memory_order_acquire, std::memory_order_relaxed))
            AcquireContended(state);
    }

    void Release()
    {
        if (m_word.exchange(FREE, std::memory_order_release) == CONTENDED)
            syscall(SYS_futex, &m_word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

private:
    // A thread that gets the lock here leaves it CONTENDED: it cannot know
    // whether others still sleep, and one needless wake costs less than a
    // sleeper never woken.
    [[gnu::noinline]] void AcquireContended(std::uint32_t state)
    {
        if (state != CONTENDED)
            state = m_word.exchange(CONTENDED, std::memory_order_acquire);
        while (state != FREE) {
            syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, CONTENDED, nullptr, nullptr, 0);
            state = m_word.exchange(CONTENDED, std::memory_order_acquire);
        }
    }

    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is 32 bits");
    std::atomic<std::uint32_t> m_word{ FREE };
};

}  // namespace detail

class FutexMutex {
public:
    constexpr FutexMutex() = default;
    FutexMutex(const FutexMutex&) = delete;
    FutexMutex& operator=(const FutexMutex&) = delete;
    ~FutexMutex() { QZPOSIX_TSAN_CALL(__tsan_mutex_destroy(this, 0)); }

    void lock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_lock(this, 0));
        m_word.Acquire();
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_lock(this, 0, 0));
    }

    bool try_lock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_lock(this, __tsan_mutex_try_lock));
        const bool taken = m_word.TryAcquire();
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_lock(
            this, __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0));
        return taken;
    }

    void unlock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_unlock(this, 0));
        m_word.Release();
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_unlock(this, 0));
    }

private:
    detail::FutexWord m_word;
};

// Taken again by the thread that holds it; free once each lock is matched
// by an unlock.
class RecursiveFutexMutex {
public:
    constexpr RecursiveFutexMutex() = default;
    RecursiveFutexMutex(const RecursiveFutexMutex&) = delete;
    RecursiveFutexMutex& operator=(const RecursiveFutexMutex&) = delete;
    ~RecursiveFutexMutex() { QZPOSIX_TSAN_CALL(__tsan_mutex_destroy(this, 0)); }

    void lock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_lock(this, kTsanFlags));
        const pthread_t self = pthread_self();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
        } else {
            m_word.Acquire();
            Own(self);
        }
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_lock(this, kTsanFlags, 0));
    }

    bool try_lock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_lock(this, kTsanFlags | __tsan_mutex_try_lock));
        const pthread_t self = pthread_self();
        bool taken = true;
        if (m_owner.load(std::memory_order_relaxed) == self)
            ++m_depth;
        else if ((taken = m_word.TryAcquire()))
            Own(self);
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_lock(
            this, kTsanFlags | __tsan_mutex_try_lock | (taken ? 0 : __tsan_mutex_try_lock_failed), 0));
        return taken;
    }

    void unlock()
    {
        QZPOSIX_TSAN_CALL(__tsan_mutex_pre_unlock(this, 0));
        if (--m_depth == 0) {
            m_owner.store(pthread_t{}, std::memory_order_relaxed);
            m_word.Release();
        }
        QZPOSIX_TSAN_CALL(__tsan_mutex_post_unlock(this, 0));
    }

private:
#ifdef QZPOSIX_TSAN
    static constexpr unsigned kTsanFlags = __tsan_mutex_write_reentrant;
#endif

    void Own(pthread_t self)
    {
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    // A thread finds its own id here only if it stored it itself, so
    // relaxed loads answer "is it mine" exactly; no thread's id is zero.
    static_assert(std::is_integral_v<pthread_t>, "a thread's id compares as a number");
    detail::FutexWord m_word;
    std::uint32_t m_depth = 0;  // only the holder touches it
    std::atomic<pthread_t> m_owner{};
};

}  // namespace qzposix
