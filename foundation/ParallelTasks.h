// Computing work spread over the processor's cores: numbered tasks run on
// the calling thread and on threads of a process-wide pool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Runs task(0) .. task(count - 1), in no particular order, on the calling
// thread and on up to `helpers` pool threads, and returns once all have run.
// Helpers a busy pool starts late find the tasks taken and leave at once;
// the caller never waits for them. After a task throws, the tasks not yet
// started are left out and the first exception is thrown here once the
// running ones are done.
void runTasks(size_t count, size_t helpers, const std::function<void(size_t)>& task);

namespace parallel_tasks_detail {
struct Batch;
}

// Tasks handed to pool threads while the caller goes on with other work.
// wait() runs on the calling thread whatever no helper has taken yet, so
// the tasks end even when every pool thread is busy, then returns once all
// have run, throwing the first task's exception. Destroying it waits too.
class StartedTasks {
public:
    StartedTasks(size_t count, size_t helpers, std::function<void(size_t)> task);
    ~StartedTasks();
    StartedTasks(const StartedTasks&) = delete;
    StartedTasks& operator=(const StartedTasks&) = delete;

    void wait();

private:
    std::shared_ptr<parallel_tasks_detail::Batch> batch;
    bool waited = false;
};

// The cores the process may use, 1 at least.
size_t processorCount();
