// A pool of reusable threads for short jobs that arrive one at a time, such
// as the connections of a listener: starting a thread per job costs more
// than most jobs. It keeps a few threads waiting, starts more while every
// one is busy, and lets the extra ones end after they have been idle a while.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <semaphore.h>

class WorkerPool {
public:
    using Job = void (*)(intptr_t);

    // `kept` threads stay once started; up to `most` run at once, more jobs
    // wait for one of them. Extra threads end after `idleLife` without a job.
    WorkerPool(size_t kept, size_t most, std::chrono::milliseconds idleLife = std::chrono::seconds(30));
    // Waits for the threads, as finish() does.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs job(argument) on a pool thread; an exception escaping it is logged
    // and the thread goes on. False, with nothing queued, when there is no
    // thread and none could be started, or the pool is finishing: the caller
    // still owns what the argument points to.
    bool submit(Job job, intptr_t argument);
    // Runs the jobs already queued, then ends every thread and returns once
    // they have ended; later submits fail.
    void finish();

    size_t threadCount() const;
    size_t idleCount() const;

private:
    struct Queued {
        Job job;
        intptr_t argument;
    };
    static void threadEntry(intptr_t pool);
    void work();
    // Called with `lock` held, by a thread that is about to end.
    void leave();

    const size_t kept;
    const size_t most;
    const std::chrono::milliseconds idleLife;

    // Held only for a few instructions: waiting threads sleep on `jobs`, so
    // a hand-over costs no lock contention between the listener and them.
    mutable std::mutex lock;
    // One count per queued job, and one per thread once finishing.
    sem_t jobs;
    std::condition_variable allEnded;
    std::deque<Queued> queue;
    size_t threads = 0;
    // Threads asleep on `jobs`.
    std::atomic<size_t> idle{0};
    bool finishing = false;
};
