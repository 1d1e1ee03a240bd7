#include "foundation/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

// Whether another thread could take the lock right now.
bool freeForOthers(Lock& lock) {
    return std::async(std::launch::async, [&lock] {
               if (!lock.tryLock()) return false;
               lock.unlock();
               return true;
           }).get();
}

class LockTest : public ::testing::Test {
protected:
    void SetUp() override { lockState = 0; }
    void TearDown() override { logLocks = false; }
    std::string written() { return log.text(); }

    qwtest::LogCapture log;
    Lock lock;
};

TEST_F(LockTest, GuardLogsTryAcquiredAndReleasedAndClearsTheState) {
    logLocks = true;
    lockState = 34;
    {
        LockOn guard(lock, 9, 0);
        EXPECT_TRUE(guard.isHeld());
        EXPECT_EQ(lockState, 0);
        EXPECT_FALSE(freeForOthers(lock));
    }
    EXPECT_EQ(written(), "[Lock  9 - try] 34\n[Lock  9 - acquired]\n[Lock  9 - released]\n");
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, TwoDigitSitesFillTheField) {
    logLocks = true;
    { LockOn guard(lock, 52, 0); }
    EXPECT_EQ(written(), "[Lock 52 - try] 0\n[Lock 52 - acquired]\n[Lock 52 - released]\n");
}

TEST_F(LockTest, NothingIsLoggedWhileLockLoggingIsOff) {
    lockState = 3;
    { LockOn guard(lock, 9, 0); }
    EXPECT_EQ(written(), "");
    EXPECT_EQ(lockState, 0);
}

TEST_F(LockTest, NestedGuardsFreeTheLockOnlyAfterBoth) {
    {
        LockOn outer(lock, 1, 0);
        {
            LockOn inner(lock, 2, 0);
            EXPECT_FALSE(freeForOthers(lock));
        }
        EXPECT_FALSE(freeForOthers(lock));
    }
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, PlainCallsNestOnOneThread) {
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
    EXPECT_FALSE(freeForOthers(lock));
    lock.unlock();
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, TryingGuardOnABusyLockGivesUpQuietly) {
    std::promise<void> taken, done;
    std::thread holder([&] {
        lock.lock();
        taken.set_value();
        done.get_future().wait();
        lock.unlock();
    });
    taken.get_future().wait();

    logLocks = true;
    lockState = 7;
    {
        LockOn guard(lock, 5, 0, true);
        EXPECT_FALSE(guard.isHeld());
    }
    EXPECT_EQ(lockState, 7);
    EXPECT_EQ(written(), "[Lock  5 - try*] 7\n");

    done.set_value();
    holder.join();
}

TEST_F(LockTest, TryingGuardOnAFreeLockTakesIt) {
    logLocks = true;
    lockState = 4;
    {
        LockOn guard(lock, 5, 0, false);
        EXPECT_TRUE(guard.isHeld());
        EXPECT_EQ(lockState, 0);
        EXPECT_FALSE(freeForOthers(lock));
    }
    EXPECT_TRUE(freeForOthers(lock));
    EXPECT_EQ(written(), "[Lock  5 - try*] 4\n[Lock  5 - acquired]\n[Lock  5 - released]\n");
}

TEST_F(LockTest, AnExceptionReleasesTheLock) {
    try {
        LockOn guard(lock, 9, 0);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, GuardsKeepThreadsApart) {
    constexpr int threads = 8, rounds = 20000;
    long counter = 0;  // deliberately not atomic: only the lock protects it
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                LockOn guard(lock, 9, 0);
                LockOn again(lock, 10, 0);
                ++counter;
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

TEST_F(LockTest, ReadersShareTheLockAndAWriterWaitsForAllOfThem) {
    Lock lock;
    lock.lockShared();
    // Another reader gets in beside this one; a writer does not.
    std::async(std::launch::async, [&] {
        lock.lockShared();
        EXPECT_FALSE(freeForOthers(lock));
        lock.unlockShared();
    }).get();
    std::promise<void> writerWaiting;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        writerWaiting.set_value();
        lock.lock();
        written = true;
        lock.unlock();
    });
    writerWaiting.get_future().wait();
    // This reader may nest its shared hold even past the waiting writer.
    lock.lockShared();
    lock.unlockShared();
    EXPECT_FALSE(written.load());
    lock.unlockShared();
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST_F(LockTest, TheOwnerMayTakeItShared) {
    Lock lock;
    lock.lock();
    lock.lockShared();
    // Asking for it alone again is no upgrade.
    EXPECT_FALSE(lock.sharedByThisThread());
    lock.unlockShared();
    // Still held: another thread cannot take it either way.
    std::async(std::launch::async, [&] { EXPECT_FALSE(lock.tryLock()); }).get();
    lock.unlock();
    std::async(std::launch::async, [&] { EXPECT_TRUE(lock.tryLock()); lock.unlock(); }).get();
}

TEST_F(LockTest, AReaderAskingForTheLockAloneIsRefused) {
    // Even a sole reader, which nobody else keeps waiting, and every form
    // of asking, the guard included.
    lock.lockShared();
    lock.lockShared();
    EXPECT_THROW(lock.lock(), LockUpgradeRefused);
    EXPECT_THROW(lock.tryLock(), LockUpgradeRefused);
    EXPECT_THROW((LockOn{lock, 3, 0}), LockUpgradeRefused);
    EXPECT_THROW((LockOn{lock, 3, 0, true}), LockUpgradeRefused);
    // Said in the log once, by whoever catches it with what it was doing.
    EXPECT_EQ(written().find("Refused"), std::string::npos);
    EXPECT_TRUE(lock.sharedByThisThread());
    // Refusals took nothing: the two shared holds are all there is.
    lock.unlockShared();
    EXPECT_FALSE(freeForOthers(lock));
    lock.unlockShared();
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, TwoReadersAskingForTheLockAloneBothGoOnAndLaterReadersGetIn) {
    // Waiting for each other's shared hold, the two would never finish, and
    // every reader after them would queue behind them.
    std::promise<void> bothIn[2];
    std::promise<void> start;
    std::shared_future<void> started = start.get_future().share();
    std::atomic<int> refused{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&, i] {
            lock.lockShared();
            bothIn[i].set_value();
            started.wait();
            try {
                LockOn alone(lock, 7, 0);
            } catch (const LockUpgradeRefused&) {
                ++refused;
            }
            lock.unlockShared();
        });
    for (auto& in : bothIn) in.get_future().wait();
    start.set_value();
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(refused.load(), 2);
    std::async(std::launch::async, [&] {
        lock.lockShared();
        lock.unlockShared();
    }).get();
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, LettingGoFreesEveryHoldForTheScopeAndTakesThemBack) {
    lock.lock();
    lock.lock();
    {
        LockLetGo away(lock);
        EXPECT_TRUE(freeForOthers(lock));
        // Another thread's hold keeps the holds from coming back until it ends.
        std::promise<void> taken;
        std::promise<void> release;
        std::thread other([&] {
            lock.lock();
            taken.set_value();
            release.get_future().wait();
            lock.unlock();
        });
        taken.get_future().wait();
        release.set_value();
        other.join();
    }
    // Both holds are back: one unlock still leaves the lock held.
    EXPECT_FALSE(freeForOthers(lock));
    lock.unlock();
    EXPECT_FALSE(freeForOthers(lock));
    lock.unlock();
    EXPECT_TRUE(freeForOthers(lock));

    // Nothing to let go: a lock this thread does not hold, or holds shared as well.
    { LockLetGo nothing(lock); }
    EXPECT_TRUE(freeForOthers(lock));
    lock.lockShared();
    { LockLetGo nothing(lock); }
    lock.unlockShared();
    EXPECT_TRUE(freeForOthers(lock));
}

TEST_F(LockTest, AReaderLetsGoOfEveryHoldForAScopeAndTakesThemBack) {
    std::promise<void> readerIn;
    std::promise<void> writerIn;
    std::promise<void> writerOut;
    std::promise<void> leaving;
    std::atomic<bool> back{false};
    std::thread reader([&] {
        lock.lockShared();
        lock.lockShared();
        readerIn.set_value();
        {
            SharedLockLetGo away(lock);
            // A writer waiting for both holds gets in now.
            writerIn.get_future().wait();
            leaving.set_value();
        }
        back = true;
        // Both shared holds are back: one unlock still keeps writers out.
        EXPECT_FALSE(freeForOthers(lock));
        lock.unlockShared();
        EXPECT_FALSE(freeForOthers(lock));
        lock.unlockShared();
    });
    readerIn.get_future().wait();
    std::thread writer([&] {
        lock.lock();
        writerIn.set_value();
        writerOut.get_future().wait();
        lock.unlock();
    });
    // The holds come back only once the writer is through.
    leaving.get_future().wait();
    EXPECT_FALSE(back.load());
    writerOut.set_value();
    writer.join();
    reader.join();
    EXPECT_TRUE(back.load());
    EXPECT_TRUE(freeForOthers(lock));
}

// Writers waiting for the lock get it in the order they came: none is
// passed over at a release by one that came after it.
TEST_F(LockTest, WaitingWritersTakeTheLockInTheOrderTheyCame) {
    constexpr int writerCount = 4;
    std::vector<int> order;
    lock.lock();
    std::vector<std::thread> writers;
    for (int w = 0; w < writerCount; ++w) {
        writers.emplace_back([&, w] {
            lock.lock();
            order.push_back(w);
            lock.unlock();
        });
        while (lock.writersWaiting() != w + 1) std::this_thread::yield();
    }
    lock.unlock();
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(LockTest, OnlySharedHoldsAreLetGo) {
    // Nothing held: nothing to let go, nothing taken afterwards.
    { SharedLockLetGo nothing(lock); }
    EXPECT_TRUE(freeForOthers(lock));

    // The owner's shared hold is part of its exclusive one: it keeps both.
    lock.lock();
    lock.lockShared();
    {
        SharedLockLetGo nothing(lock);
        EXPECT_FALSE(freeForOthers(lock));
    }
    lock.unlockShared();
    EXPECT_FALSE(freeForOthers(lock));
    lock.unlock();
    EXPECT_TRUE(freeForOthers(lock));
}

}  // namespace
