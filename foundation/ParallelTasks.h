// Computing work spread over the processor's cores: numbered tasks run on
// the calling thread and on threads of a process-wide pool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Runs task(0) .. task(count - 1), in no particular order, on the calling
// thread and on up to `helpers` pool threads, and returns once all have run.
// Every task runs as part of the caller's work (WorkScope), whose cancel
// its steps ask wherever it runs.
// Helpers a busy pool starts late find the tasks taken and leave at once;
// the caller never waits for them. After a task throws, the tasks not yet
// started are left out and the first exception is thrown here once the
// running ones are done.
void runTasks(size_t count, size_t helpers, const std::function<void(size_t)>& task);

namespace parallel_tasks_detail {
struct Batch;
}

// Tasks handed to pool threads while the caller goes on with other work.
// wait() returns once all have run, throwing the first task's exception.
// While none of its helpers is taking tasks, it runs one on the calling
// thread, so the tasks end even when every pool thread is busy; while one
// is, it calls `meanwhile` every few milliseconds, whose exception counts
// as a task's. Destroying it runs whatever is left on the calling thread
// and waits.
class StartedTasks {
public:
    StartedTasks(size_t count, size_t helpers, std::function<void(size_t)> task);
    ~StartedTasks();
    StartedTasks(const StartedTasks&) = delete;
    StartedTasks& operator=(const StartedTasks&) = delete;

    void wait(const std::function<void()>& meanwhile = {});

private:
    std::shared_ptr<parallel_tasks_detail::Batch> batch;
    bool waited = false;
};

// The cores the process may use, 1 at least.
size_t processorCount();
