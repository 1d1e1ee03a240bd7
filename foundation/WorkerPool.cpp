#include "foundation/WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "foundation/Threads.h"

WorkerPool::WorkerPool(size_t kept, size_t most, std::chrono::milliseconds idleLife)
    : kept(std::min(kept, std::max<size_t>(most, 1))), most(std::max<size_t>(most, 1)), idleLife(idleLife) {
    sem_init(&jobs, 0, 0);
}

WorkerPool::~WorkerPool() {
    finish();
    sem_destroy(&jobs);
}

bool WorkerPool::submit(Job job, intptr_t argument) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (finishing) return false;
        queue.push_back({job, argument});
        // Every sleeping thread takes one queued job; a job beyond them gets a
        // thread of its own while the pool may grow.
        if (queue.size() > idle.load() && threads < most) {
            if (runInThread(threadEntry, reinterpret_cast<intptr_t>(this)) == 1) {
                ++threads;
            } else if (threads == 0) {
                queue.pop_back();
                return false;
            }
        }
    }
    sem_post(&jobs);
    return true;
}

void WorkerPool::finish() {
    std::unique_lock<std::mutex> hold(lock);
    if (!finishing) {
        finishing = true;
        // One wake-up for each thread, after the queued jobs' own.
        for (size_t k = 0; k < threads; ++k) sem_post(&jobs);
    }
    allEnded.wait(hold, [this] { return threads == 0; });
}

size_t WorkerPool::threadCount() const {
    std::lock_guard<std::mutex> hold(lock);
    return threads;
}

size_t WorkerPool::idleCount() const {
    return idle.load();
}

void WorkerPool::threadEntry(intptr_t pool) {
    reinterpret_cast<WorkerPool*>(pool)->work();
}

// True when a count was taken, false when idleLife went by without one.
static bool takeWithin(sem_t* semaphore, std::chrono::milliseconds life) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long nanos = until.tv_nsec + (life.count() % 1000) * 1000000LL;
    until.tv_sec += static_cast<time_t>(life.count() / 1000 + nanos / 1000000000LL);
    until.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    for (;;) {
        if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void WorkerPool::work() {
    for (;;) {
        ++idle;
        const bool woken = takeWithin(&jobs, idleLife);
        --idle;
        std::unique_lock<std::mutex> hold(lock);
        // Each queued job has its own count, so a job found here is taken by
        // whoever takes that count, this thread again included.
        if (queue.empty()) {
            if (finishing || (!woken && threads > kept)) {
                leave();
                return;
            }
            continue;
        }
        if (!woken) continue;
        const Queued next = queue.front();
        queue.pop_front();
        hold.unlock();
        runCatchingAll(L"WorkerPool", [&next] { next.job(next.argument); });
    }
}

void WorkerPool::leave() {
    --threads;
    // Nothing of the pool is touched after the lock is let go: finish() may
    // return and the pool be freed at once.
    if (threads == 0) allEnded.notify_all();
}
