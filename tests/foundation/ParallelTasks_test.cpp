// Numbered tasks spread over the pool's threads: each runs once, the call
// returns only when all have run, and a task's exception reaches the caller.
#include "foundation/ParallelTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelTasks, EveryTaskRunsOnceBeforeTheCallReturns) {
    struct Case {
        size_t tasks;
        size_t helpers;
    };
    for (const Case& c : {Case{0, 3}, Case{1, 0}, Case{1, 7}, Case{5, 0}, Case{200, 3}, Case{64, 64}}) {
        std::vector<std::atomic<int>> runs(c.tasks);
        runTasks(c.tasks, c.helpers, [&](size_t task) { runs[task].fetch_add(1); });
        for (size_t task = 0; task < c.tasks; ++task)
            EXPECT_EQ(runs[task].load(), 1) << task << " of " << c.tasks << " with " << c.helpers << " helpers";
    }
}

TEST(ParallelTasks, HelpersRunTasksBesideTheCaller) {
    // Each task waits until another thread has run one: the caller alone
    // would never get past the first.
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<bool> shared{false};
    runTasks(8, 3, [&](size_t) {
        {
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
            if (threads.size() > 1) shared = true;
        }
        while (!shared.load()) std::this_thread::yield();
    });
    EXPECT_GT(threads.size(), 1u);
}

TEST(ParallelTasks, AFailingTaskStopsTheRestAndItsErrorReachesTheCaller) {
    std::atomic<int> started{0};
    EXPECT_THROW(runTasks(1000, 0,
                          [&](size_t task) {
                              started.fetch_add(1);
                              if (task == 3) throw std::runtime_error("task failed");
                          }),
                 std::runtime_error);
    // On the calling thread alone the tasks run in order: none after the failure.
    EXPECT_EQ(started.load(), 4);
}

}  // namespace
