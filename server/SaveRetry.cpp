/*
 * Keeps trying to save a changed library after a save has failed. Each save reported through the
 * observer ends in savedOrNot, which records or clears the failure text, the page notice and the
 * log line, and starts the retry task if none runs. That task waits, flushes the engine and ends
 * once the failure is cleared, the engine is gone or the server stops. Both sides share their
 * state under failureLock.
 */
#include "server/SaveRetry.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Threads.h"
#include "foundation/WideText.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Engine.h"
#include "server/HeadlessClient.h"
#include "server/LibraryNotice.h"
#include "server/ServerTasks.h"

std::atomic<int> firstSaveRetryMillis{2000};
std::atomic<int> longestSaveRetryMillis{60000};

namespace {

constexpr int retryLockSite = 38;
constexpr auto stopCheck = std::chrono::milliseconds(100);

// Not held across a flush: the flush reports to savedOrNot, which takes this lock itself.
std::mutex failureLock;
std::string failure;                    // under failureLock
// Weak, so a pending retry does not keep a library alive that has left service.
std::weak_ptr<Quillwater::Engine> unsaved;  // under failureLock
bool retrying = false;                  // under failureLock: the retry thread runs

// The saves until one reaches the disk; one such thread at a time.
void retrySaves() {
    int wait = firstSaveRetryMillis;
    for (;;) {
        // Slept in slices of stopCheck, so a stop is noticed within about 100 ms even in a
        // 60-second wait.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        while (!serverStopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(stopCheck);
        std::shared_ptr<Quillwater::Engine> engine;
        {
            std::lock_guard<std::mutex> hold(failureLock);
            engine = unsaved.lock();
            // The end of the program makes its own last save and says how it went.
            if (serverStopping || failure.empty() || engine == nullptr) {
                // Cleared under the lock that savedOrNot holds when it reads it, so a new failure
                // either meets a running task or starts one.
                retrying = false;
                break;
            }
        }
        SharedLockOn hold(Quillwater::innerLock, retryLockSite);
        // A save that works tells the observer, which clears the failure. A
        // cache another program changed is the page's reload offer instead.
        const bool settled = !engine->dirty || engine->isObsolete() || engine->flush(false, nullptr);
        std::lock_guard<std::mutex> check(failureLock);
        // Still set here when no flush was needed, as with an engine no longer dirty or a cache
        // that is obsolete.
        if (settled && !failure.empty()) {
            failure.clear();
            setLibraryNotice(NoticeTopic::save, "");
        }
        if (failure.empty()) {
            retrying = false;
            break;
        }
        // With the defaults the waits are 2, 4, 8, 16, 32 and then 60 seconds, as 64 is capped.
        wait = std::min(wait * 2, longestSaveRetryMillis.load());
    }
}

void savedOrNot(Quillwater::Engine& engine, bool saved, const std::string& why) {
    std::wstring cache = headlessClient.getCacheFile();
    if (engine.file == nullptr || cache != engine.file) return;  // a device's library, say
    std::lock_guard<std::mutex> hold(failureLock);
    if (saved) {
        if (failure.empty()) return;
        failure.clear();
        setLibraryNotice(NoticeTopic::save, "");
        log(-1, "The library's changes were saved to its cache after all.");
        return;
    }
    const std::string& reason = why;
    std::string now = "the library's changes could not be saved to " + toUTF8(cache.c_str()) + " (" + reason + ")";
    // Taken before the text is replaced: only the first failure of a run is logged, while later
    // ones renew the notice.
    const bool first = failure.empty();
    failure = now;
    unsaved = engine.weak_from_this();
    setLibraryNotice(NoticeTopic::save,
                     "<P><B>The library's changes could not be saved to " + stringToHTML(toUTF8(cache.c_str()).c_str()) +
                         " (" + stringToHTML(reason.c_str()) +
                         "). They are kept while the server runs and the save is tried again; the cache on disk "
                         "is the one saved last.</B></P>");
    if (first) log(-1, ("The library's changes could not be saved to " + toUTF8(cache.c_str()) + " (" + reason +
                        "); the save is tried again.").c_str());
    if (retrying || serverStopping || unsaved.expired()) return;
    // If the task does not start, this stays false and the next failed save tries to start it
    // again.
    retrying = startServerTask(retrySaves);
}

}  // namespace

void watchLibrarySaves() {
    Quillwater::setCacheSaveObserver(savedOrNot);
}

std::string saveFailure() {
    std::lock_guard<std::mutex> hold(failureLock);
    return failure;
}
