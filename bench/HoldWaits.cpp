/*
 * Times how long a thread waits for a shared hold of the engine lock while the caller's work runs
 * on the calling thread. A second thread can compete by taking the lock alone, and one flag ends
 * both.
 */
#include "HoldWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/Lock.h"
#include "library/model/Engine.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

double slowestReadBeside(const std::function<void()>& work, bool writer, double& took) {
    std::atomic<bool> done{false};
    double worst = 0;
    std::thread reader([&] {
        while (!done.load()) {
            const auto asked = Clock::now();
            {
                SharedLockOn hold(Quillwater::innerLock, 0);
            }
            // The inner scope has released the lock by now, so the reader never sleeps while
            // holding it.
            worst = std::max(worst, millisecondsSince(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread changer([&] {
        while (writer && !done.load()) {
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = Clock::now();
    work();
    took = millisecondsSince(start);
    done = true;
    // The reader writes worst without a lock, so it may be read only after this join.
    reader.join();
    changer.join();
    return worst;
}

}  // namespace bench
