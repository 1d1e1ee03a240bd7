/*
 * Checks TimedMutex both as a plain lock and as a lock with a time limit, used through the
 * standard lock holders. One test lets four threads compete for a counter, the other holds the
 * mutex on the test thread while helper threads try to take it. The long limits of 60000 ms are
 * there to be met, the short ones to run out.
 */
#include "foundation/TimedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(TimedMutex, HoldersTakeTurnsWhetherTheyWaitOrGiveUp) {
    TimedMutex mutex;
    long shared = 0;  // plain: only the mutex keeps the writers apart
    std::atomic<int> gaveUp{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    std::lock_guard<TimedMutex> hold(mutex);
                    ++shared;
                } else {
                    // Created without locking, so that the timed attempt decides. The holder
                    // unlocks at the end of its scope only if that attempt succeeded.
                    std::unique_lock<TimedMutex> hold(mutex, std::defer_lock);
                    if (hold.try_lock_for(milliseconds(60000)))
                        ++shared;
                    else
                        ++gaveUp;
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(gaveUp.load(), 0);
    // Four threads add 2000 each, so a lost update would leave less than 8000.
    EXPECT_EQ(shared, 8000);
}

TEST(TimedMutex, AWaitGivesUpWhileAnotherThreadHoldsIt) {
    TimedMutex mutex;
    mutex.lock();
    // Tries from a new thread, because the test thread is the holder, and waits for the answer. A
    // successful try unlocks on the thread that locked.
    auto attempt = [&mutex](milliseconds wait) {
        return std::async(std::launch::async, [&mutex, wait] {
                   if (!mutex.try_lock_for(wait)) return false;
                   mutex.unlock();
                   return true;
               }).get();
    };
    EXPECT_FALSE(attempt(milliseconds(20)));
    EXPECT_FALSE(std::async(std::launch::async, [&mutex] { return mutex.try_lock(); }).get());

    // Let go during the wait: the waiter gets it.
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        // Tells that the waiter is running, not that it already waits inside the mutex. Both
        // orders must end with the waiter getting the lock.
        waiting.set_value();
        bool got = mutex.try_lock_for(milliseconds(60000));
        if (got) mutex.unlock();
        return got;
    });
    waiting.get_future().wait();
    mutex.unlock();
    EXPECT_TRUE(waiter.get());
    // Even a wait of zero succeeds on a free mutex, which also shows that the waiter released it.
    EXPECT_TRUE(attempt(milliseconds(0)));
}

}  // namespace
