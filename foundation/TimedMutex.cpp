/*
 * Ownership is the held flag, and the state mutex guards it only briefly inside each call, so a
 * timed waiter sleeps on the condition variable.
 */
#include "foundation/TimedMutex.h"

void TimedMutex::lock() {
    std::unique_lock<std::mutex> guard(state);
    released.wait(guard, [this] { return !held; });
    held = true;
}

bool TimedMutex::try_lock() {
    std::lock_guard<std::mutex> guard(state);
    if (held) return false;
    held = true;
    return true;
}

bool TimedMutex::try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(state);
    if (!released.wait_for(guard, wait, [this] { return !held; })) return false;
    held = true;
    return true;
}

void TimedMutex::unlock() {
    {
        std::lock_guard<std::mutex> guard(state);
        held = false;
    }
    // One wake-up is enough, as only one waiter can take the flag.
    released.notify_one();
}
