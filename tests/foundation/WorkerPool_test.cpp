// The pool of reusable threads: jobs run on threads it keeps, never more at
// once than its most, extra threads end when idle, and finishing runs what
// is queued before every thread ends.
#include "foundation/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

using namespace std::chrono_literals;

// Jobs that wait until released, counting how many run at once.
struct Gate {
    // Guards every field below. The jobs change them on the pool's threads.
    std::mutex lock;
    // Shared by jobs waiting for the gate and tests waiting for counts, hence notify_all;
    // notify_one could wake a waiter whose condition is still false.
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int mostAtOnce = 0;
    int done = 0;
    std::set<long> threads;

    // The argument is the address of a Gate, which must outlive the job.
    static void job(intptr_t raw) {
        Gate& gate = *reinterpret_cast<Gate*>(raw);
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.threads.insert(static_cast<long>(syscall(SYS_gettid)));
        gate.mostAtOnce = std::max(gate.mostAtOnce, ++gate.running);
        gate.changed.notify_all();
        // Waiting gives up the lock, so other jobs can enter and be counted while this one is
        // held.
        gate.changed.wait(hold, [&gate] { return gate.open; });
        --gate.running;
        ++gate.done;
        gate.changed.notify_all();
    }
    // The gate is never closed again, so jobs that start later pass straight through.
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    void waitRunning(int count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return running >= count; });
    }
    void waitDone(int count) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return done >= count; });
    }
};

TEST(WorkerPool, JobsOneAfterAnotherReuseTheSameThreads) {
    WorkerPool pool(2, 8);
    Gate gate;
    gate.release();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
        // The job counts itself done before its thread is idle again. Without the wait below, the
        // next submit could find no idle thread and start a second one, and a single thread is
        // expected.
        gate.waitDone(i + 1);
        while (pool.idleCount() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(gate.threads.size(), 1u);
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(WorkerPool, GrowsToItsMostWhileEveryThreadIsBusyAndQueuesTheRest) {
    WorkerPool pool(1, 4);
    Gate gate;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
    // Four jobs hold the four threads, so the other six must be queued.
    gate.waitRunning(4);
    EXPECT_EQ(pool.threadCount(), 4u);
    gate.release();
    gate.waitDone(10);
    EXPECT_EQ(gate.mostAtOnce, 4);
    EXPECT_EQ(gate.threads.size(), 4u);
}

TEST(WorkerPool, ExtraThreadsEndAfterIdlingAndTheKeptOnesStay) {
    WorkerPool pool(2, 6, 50ms);
    Gate gate;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
    gate.waitRunning(6);
    gate.release();
    gate.waitDone(6);
    // Polls because the moment a thread ends is up to the scheduler. It gives up after 3000 waits
    // of 10 ms, about 30 seconds.
    for (int wait = 0; wait < 3000 && pool.threadCount() > 2; ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threadCount(), 2u);
    // The kept ones still take work.
    ASSERT_TRUE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
    gate.waitDone(7);
}

void throwing(intptr_t ran) {
    // Counts before throwing, so the total shows that each job ran.
    ++*reinterpret_cast<std::atomic<int>*>(ran);
    throw std::runtime_error("job failed");
}

TEST(WorkerPool, AJobThatThrowsLeavesItsThreadWorking) {
    WorkerPool pool(1, 1);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit(throwing, reinterpret_cast<intptr_t>(&ran)));
    // Returns once the queued jobs have run, so the count is final when it is read.
    pool.finish();
    EXPECT_EQ(ran.load(), 3);
}

TEST(WorkerPool, FinishRunsWhatIsQueuedThenRefusesMore) {
    // Declared outside the block, so the gate and the counter outlive the pool whose jobs point to
    // them.
    Gate gate;
    std::atomic<int> ran{0};
    {
        WorkerPool pool(1, 2);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
        gate.waitRunning(2);
        // Queued behind the two busy threads.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(pool.submit([](intptr_t count) { ++*reinterpret_cast<std::atomic<int>*>(count); },
                                    reinterpret_cast<intptr_t>(&ran)));
        // finish waits for the two held jobs, so the gate must be opened from another thread;
        // opening it after finish would wait forever.
        std::thread opener([&gate] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
        pool.finish();
        opener.join();
        EXPECT_EQ(ran.load(), 5);
        EXPECT_EQ(gate.done, 2);
        EXPECT_EQ(pool.threadCount(), 0u);
        EXPECT_FALSE(pool.submit(Gate::job, reinterpret_cast<intptr_t>(&gate)));
    }
}

}  // namespace
