// Numbered tasks spread over the pool's threads: each runs once, the call
// returns only when all have run, and a task's exception reaches the caller.
#include "foundation/ParallelTasks.h"
#include "foundation/WorkCancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A task on a pool thread is part of the caller's work: it asks that
// work's cancel, not the pool thread's, which only the stop reaches.
TEST(ParallelTasks, TasksAskTheCancelOfTheCallersWork) {
    for (bool started : {false, true}) {
        Quillwater::WorkCancel work;
        work.cancel();
        const Quillwater::WorkScope scope(work);
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<bool> shared{false};
        std::atomic<int> sawItCancelled{0};
        const auto task = [&](size_t) {
            if (Quillwater::workCancelled() && Quillwater::currentWork() == &work) sawItCancelled.fetch_add(1);
            {
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
                if (threads.size() > 1) shared = true;
            }
            // Until a helper took one too, so that some ran on a pool thread.
            while (!shared.load()) std::this_thread::yield();
        };
        if (started) {
            StartedTasks tasks(8, 3, task);
            tasks.wait();
        } else {
            runTasks(8, 3, task);
        }
        EXPECT_GT(threads.size(), 1u);
        EXPECT_EQ(sawItCancelled.load(), 8) << (started ? "started tasks" : "runTasks");
    }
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

TEST(StartedTasks, TheCallerGoesOnWhileHelpersRunThemAndWaitEndsThemAll) {
    for (size_t helpers : {size_t{0}, size_t{1}, size_t{4}}) {
        // The tasks wait for the caller to go on after starting them: a
        // start that ran them on the calling thread would never get there.
        std::atomic<bool> wentOn{false};
        std::atomic<int> sawCallerGoOn{0};
        std::vector<std::atomic<int>> runs(40);
        StartedTasks started(runs.size(), helpers, [&](size_t task) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!wentOn.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (wentOn.load()) sawCallerGoOn.fetch_add(1);
            runs[task].fetch_add(1);
        });
        wentOn = true;
        // With no helper, or helpers all busy, the caller runs them here.
        started.wait();
        for (size_t task = 0; task < runs.size(); ++task) EXPECT_EQ(runs[task].load(), 1) << task;
        EXPECT_EQ(sawCallerGoOn.load(), 40) << helpers << " helpers";
    }
}

TEST(StartedTasks, WhileAHelperTakesTasksWaitLeavesThemToItAndDoesItsOwnWorkMeanwhile) {
    // The first task holds its helper until the caller's own work has been
    // done twice while waiting: a caller that took a task itself instead
    // would run it on its own thread, or never get to that work.
    std::atomic<bool> helperStarted{false};
    std::atomic<int> meanwhileCalls{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    StartedTasks started(5, 1, [&](size_t task) {
        {
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        }
        if (task != 0) return;
        helperStarted = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (meanwhileCalls.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Only the helper takes tasks before wait(): once it has, it is taking them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!helperStarted.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(helperStarted.load());
    started.wait([&] { meanwhileCalls.fetch_add(1); });
    EXPECT_GE(meanwhileCalls.load(), 2);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(StartedTasks, WhatWaitDoesMeanwhileThrowsReachesItOnceTheRunningTaskEnds) {
    // The helper's first task is still running when the caller's own work
    // throws: wait() must not return before it ends, and starts no more.
    std::atomic<bool> helperStarted{false};
    std::atomic<bool> threw{false};
    std::atomic<bool> firstEnded{false};
    std::atomic<int> ran{0};
    StartedTasks started(5, 1, [&](size_t task) {
        ran.fetch_add(1);
        if (task != 0) return;
        helperStarted = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!threw.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        firstEnded = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!helperStarted.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(helperStarted.load());
    EXPECT_THROW(started.wait([&] {
        threw = true;
        throw std::runtime_error("asked to stop");
    }),
                 std::runtime_error);
    EXPECT_TRUE(firstEnded.load());
    EXPECT_EQ(ran.load(), 1);
}

TEST(StartedTasks, ATasksErrorReachesWaitAndDestroyingWaitsForTheTasks) {
    StartedTasks failing(10, 2, [](size_t task) {
        if (task == 5) throw std::runtime_error("task failed");
    });
    EXPECT_THROW(failing.wait(), std::runtime_error);

    // Never waited for: the tasks still end before what they use is gone.
    std::atomic<int> ended{0};
    {
        StartedTasks unwaited(6, 3, [&](size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended.fetch_add(1);
        });
    }
    EXPECT_EQ(ended.load(), 6);
}

}  // namespace
