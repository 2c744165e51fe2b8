// The futex locks of the kernel's Semaphore and the byte server's buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "posix/FutexMutex.h"

namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine; a lock that works never waits it out.
constexpr auto kBound = 30s;

template <class Lock>
class LockTest : public ::testing::Test {};

using Locks = ::testing::Types<qzposix::FutexMutex, qzposix::RecursiveFutexMutex>;
TYPED_TEST_SUITE(LockTest, Locks);

// Threads start while the lock is held, so most of them find it taken and
// sleep; a plain counter comes out exact only if no two ever hold it at
// once and none is left asleep (ThreadSanitizer sees the counter too).
TYPED_TEST(LockTest, KeepsOutEveryOtherThreadAndWakesTheSleepers)
{
    TypeParam lock;
    long counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::atomic<int> started{ 0 };
    std::vector<std::thread> threads;
    lock.lock();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ++started;
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (started.load() < kThreads && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, long{ kThreads } * kRounds);
    EXPECT_TRUE(lock.try_lock());  // left free
    lock.unlock();
}

TYPED_TEST(LockTest, TryLockFailsWhileAnotherThreadHoldsIt)
{
    TypeParam lock;
    auto tryElsewhere = [&] { return std::async(std::launch::async, [&] {
                                         const bool taken = lock.try_lock();
                                         if (taken)
                                             lock.unlock();
                                         return taken;
                                     }).get(); };
    lock.lock();
    EXPECT_FALSE(tryElsewhere());
    lock.unlock();
    EXPECT_TRUE(tryElsewhere());
    std::unique_lock held(lock, std::try_to_lock);
    EXPECT_TRUE(held.owns_lock());
    EXPECT_FALSE(tryElsewhere());
}

bool TakenElsewhere(qzposix::RecursiveFutexMutex& lock)
{
    return std::async(std::launch::async, [&] {
               const bool taken = lock.try_lock();
               if (taken)
                   lock.unlock();
               return taken;
           }).get();
}

// The holder takes it again as often as it likes (the kernel's Semaphore
// is this lock); a thread blocked in lock gets it only with the holder's
// last unlock.
TEST(RecursiveLockTest, IsFreeForOthersOnlyAfterTheLastUnlock)
{
    qzposix::RecursiveFutexMutex lock;
    constexpr int kDepth = 3;
    lock.lock();
    ASSERT_TRUE(lock.try_lock());
    lock.lock();
    std::atomic<bool> entered{ false };
    std::future<void> blocked = std::async(std::launch::async, [&] {
        std::lock_guard hold(lock);
        entered = true;
    });
    for (int i = 1; i < kDepth; ++i) {
        lock.unlock();
        EXPECT_FALSE(TakenElsewhere(lock)) << "after " << i << " of " << kDepth << " unlocks";
        EXPECT_FALSE(entered.load());
    }
    lock.unlock();
    ASSERT_EQ(blocked.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(entered.load());
    // The holder's depth started over: one unlock frees it.
    lock.lock();
    lock.unlock();
    EXPECT_TRUE(TakenElsewhere(lock));
}

#ifdef QZPOSIX_TSAN
// ThreadSanitizer sees them as locks: two taken in both orders are
// reported as a possible deadlock.
TEST(LockOrderTest, TwoLocksTakenInBothOrdersAreReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qzposix::FutexMutex a;
            qzposix::RecursiveFutexMutex b;
            {
                std::lock_guard first(a);
                std::lock_guard second(b);
            }
            {
                std::lock_guard first(b);
                std::lock_guard second(a);
            }
            std::abort();
        },
        "lock-order-inversion");
}
#endif

}  // namespace
