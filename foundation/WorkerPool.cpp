#include "foundation/WorkerPool.h"

#include <algorithm>

#include "foundation/Threads.h"

WorkerPool::WorkerPool(size_t kept, size_t most, std::chrono::milliseconds idleLife)
    : kept(std::min(kept, std::max<size_t>(most, 1))), most(std::max<size_t>(most, 1)), idleLife(idleLife) {}

WorkerPool::~WorkerPool() {
    finish();
}

bool WorkerPool::submit(Job job, intptr_t argument) {
    std::lock_guard<std::mutex> hold(lock);
    if (finishing) return false;
    queue.push_back({job, argument});
    // Every waiting thread takes one queued job, and so does every thread
    // just back from one; a job beyond them gets a thread of its own while
    // the pool may grow.
    if (queue.size() > idle + returning.load() && threads < most) {
        if (runInThread(threadEntry, reinterpret_cast<intptr_t>(this)) == 1) {
            ++threads;
        } else if (threads == 0) {
            queue.pop_back();
            return false;
        }
    }
    jobsWaiting.notify_one();
    return true;
}

void WorkerPool::finish() {
    std::unique_lock<std::mutex> hold(lock);
    finishing = true;
    jobsWaiting.notify_all();
    allEnded.wait(hold, [this] { return threads == 0; });
}

size_t WorkerPool::threadCount() const {
    std::lock_guard<std::mutex> hold(lock);
    return threads;
}

size_t WorkerPool::idleCount() const {
    std::lock_guard<std::mutex> hold(lock);
    return idle;
}

void WorkerPool::threadEntry(intptr_t pool) {
    reinterpret_cast<WorkerPool*>(pool)->work();
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        while (queue.empty() && !finishing) {
            ++idle;
            const bool woken = jobsWaiting.wait_for(hold, idleLife, [this] { return !queue.empty() || finishing; });
            --idle;
            if (!woken && threads > kept) {
                leave();
                return;
            }
        }
        if (queue.empty()) {  // finishing, and nothing is left to run
            leave();
            return;
        }
        const Queued next = queue.front();
        queue.pop_front();
        hold.unlock();
        runCatchingAll(L"WorkerPool", [&next] { next.job(next.argument); });
        ++returning;
        hold.lock();
        --returning;
    }
}

void WorkerPool::leave() {
    --threads;
    // Nothing of the pool is touched after the lock is let go: finish() may
    // return and the pool be freed at once.
    if (threads == 0) allEnded.notify_all();
}
