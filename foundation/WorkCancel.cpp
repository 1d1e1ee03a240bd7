/*
 * Tells a running work whether to end; nothing is interrupted, the work has to ask. cancelled()
 * looks at the program's stop if the work's reach includes it, then at the work's own flag, then
 * at `gone`. WorkScope keeps the current work in a thread-local pointer and puts the previous one
 * back, so scopes must end in reverse order on their own thread, and a work must outlive its
 * scope.
 */
#include "foundation/WorkCancel.h"

#include <utility>

namespace Quillwater {

namespace {

std::atomic<bool> stopping{false};
thread_local WorkCancel* running = nullptr;

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WorkCancel::WorkCancel(Reach reach) : reach(reach) {}

WorkCancel::WorkCancel(std::function<bool()> gone, Reach reach) : reach(reach), gone(std::move(gone)) {}

void WorkCancel::cancel() noexcept {
    own.store(true, std::memory_order_release);
}

bool WorkCancel::cancelledByOwner() const {
    if (own.load(std::memory_order_acquire)) return true;
    if (!gone) return false;
    const int64_t now = nowMillis();
    int64_t asked = goneAskedAt.load(std::memory_order_relaxed);
    // INT64_MIN means not asked yet; testing it first also keeps the subtraction from overflowing.
    if (asked != INT64_MIN && now - asked < askGoneEvery.count()) return false;
    // One asker at a time; the others take the answer the last one left.
    if (!goneAskedAt.compare_exchange_strong(asked, now, std::memory_order_relaxed)) return false;
    if (!gone()) return false;
    // Remembers the answer, so later calls return at the flag without asking `gone` again.
    own.store(true, std::memory_order_release);
    return true;
}

bool WorkCancel::cancelled() const {
    if (reach == Reach::stopToo && stopping.load(std::memory_order_acquire)) return true;
    return cancelledByOwner();
}

void stopEveryWork(bool stop) {
    stopping.store(stop, std::memory_order_release);
}

bool everyWorkStopped() {
    return stopping.load(std::memory_order_acquire);
}

WorkScope::WorkScope(WorkCancel& work) : previous(running) {
    running = &work;
}

WorkScope::~WorkScope() {
    running = previous;
}

bool workCancelled() {
    if (running != nullptr) return running->cancelled();
    return stopping.load(std::memory_order_acquire);
}

WorkCancel* currentWork() {
    return running;
}

}  // namespace Quillwater
