#include "foundation/ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "foundation/WorkCancel.h"
#include "foundation/WorkerPool.h"

namespace parallel_tasks_detail {

// How often a caller waiting for helpers does what it asked to do meanwhile.
constexpr std::chrono::milliseconds askEvery{5};

// One runTasks call. Helpers hold a share, so one starting after the call
// returned finds nothing left and touches nothing of the caller's.
struct Batch {
    explicit Batch(size_t count, std::function<void(size_t)> task) : count(count), task(std::move(task)) {}

    // A task is part of the caller's work, on whichever thread it runs: its
    // steps ask that work's cancel (a client that hung up, a task's Cancel).
    // The work outlives every task, as the caller waits for them all.
    void runTask(size_t index) {
        if (callersWork == nullptr) return task(index);
        const Quillwater::WorkScope scope(*callersWork);
        task(index);
    }

    // Takes and runs tasks until none is left, or only one when `once`.
    void work(bool once = false) {
        for (;;) {
            const size_t index = next.fetch_add(1);
            if (index >= count) return;
            if (!failed.load()) {
                try {
                    runTask(index);
                } catch (...) {
                    fail();
                }
            }
            std::lock_guard<std::mutex> hold(lock);
            if (++done == count) allDone.notify_all();
            if (once) return;
        }
    }

    // Keeps the exception in hand as the first, unless one came before;
    // the tasks not started yet are left out.
    void fail() {
        std::lock_guard<std::mutex> hold(lock);
        if (failure == nullptr) failure = std::current_exception();
        failed = true;
    }

    // A pool thread's share: counted while it takes tasks.
    void help() {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++helping;
        }
        work();
        std::lock_guard<std::mutex> hold(lock);
        if (--helping == 0) allDone.notify_all();
    }

    const size_t count;
    const std::function<void(size_t)> task;
    Quillwater::WorkCancel* const callersWork = Quillwater::currentWork();
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable allDone;
    size_t done = 0;
    size_t helping = 0;  // pool threads taking tasks now
    std::exception_ptr failure;

    // Runs what is left on the calling thread, then waits for the helpers' tasks.
    void finish() {
        work();
        std::unique_lock<std::mutex> hold(lock);
        allDone.wait(hold, [this] { return done == count; });
    }

    // Waits while a helper is taking tasks: it takes what is left. Only
    // when none is does the calling thread run a task itself, so a caller
    // with other work to go on with is held up by the one task it runs at
    // most, and only when the pool is busy elsewhere.
    void finishByHelpers(const std::function<void()>& meanwhile) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (done == count) return;
            if (helping == 0 && next.load() < count) {
                hold.unlock();
                work(true);
                hold.lock();
                continue;
            }
            if (!meanwhile) {
                allDone.wait(hold);
                continue;
            }
            allDone.wait_for(hold, askEvery);
            hold.unlock();
            // What it throws ends the tasks as a task's failure does, once
            // the running ones are done: they may use what the caller frees.
            try {
                meanwhile();
            } catch (...) {
                fail();
            }
            hold.lock();
        }
    }
};

}  // namespace parallel_tasks_detail

namespace {

using parallel_tasks_detail::Batch;

// The pool's threads run below the threads serving requests: a request
// holding the engine lock shared between pauses, or asking for it, would
// otherwise wait for a core while the pool scores a batch on every one,
// and every change and read behind it with it. The pool still has every
// core the requests leave idle.
constexpr int helperNiceness = 5;
constexpr int lowestPriority = 19;

void runBelowRequests() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(lowestPriority, now + helperNiceness));
}

void helperEntry(intptr_t argument) {
    runBelowRequests();
    std::unique_ptr<std::shared_ptr<Batch>> batch(reinterpret_cast<std::shared_ptr<Batch>*>(argument));
    (*batch)->help();
}

WorkerPool& helperPool() {
    // Never destroyed: a helper may still be leaving while the process ends.
    static WorkerPool& pool = *new WorkerPool(processorCount(), processorCount());
    return pool;
}

}  // namespace

size_t processorCount() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// Hands the batch to up to `helpers` pool threads.
void startHelpers(const std::shared_ptr<Batch>& batch, size_t helpers) {
    for (size_t h = 0; h < helpers; ++h) {
        auto share = std::make_unique<std::shared_ptr<Batch>>(batch);
        if (!helperPool().submit(helperEntry, reinterpret_cast<intptr_t>(share.get()))) break;
        share.release();  // the helper owns it now
    }
}

}  // namespace

void runTasks(size_t count, size_t helpers, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    auto batch = std::make_shared<Batch>(count, task);
    startHelpers(batch, std::min(helpers, count - 1));
    batch->finish();
    if (batch->failure != nullptr) std::rethrow_exception(batch->failure);
}

StartedTasks::StartedTasks(size_t count, size_t helpers, std::function<void(size_t)> task)
    : batch(std::make_shared<Batch>(count, std::move(task))) {
    if (count > 0) startHelpers(batch, std::min(helpers, count));
}

StartedTasks::~StartedTasks() {
    // The tasks may use what the owner is about to free: they end first.
    if (!waited) batch->finish();
}

void StartedTasks::wait(const std::function<void()>& meanwhile) {
    waited = true;
    batch->finishByHelpers(meanwhile);
    if (batch->failure != nullptr) std::rethrow_exception(batch->failure);
}
