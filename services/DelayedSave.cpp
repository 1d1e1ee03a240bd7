#include "services/DelayedSave.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Threads.h"
#include "library/model/Engine.h"

std::atomic<int> recentSaveSeconds{59};

namespace {

constexpr int delayedSaveLockSite = 5;

std::atomic<bool> savePending{false};

// The put-off saves' threads and their stop. Never destroyed: a program
// that ends without stopping them (a Java client's) leaves them to the
// process's end rather than to a destroyed group.
struct DelayedSaves {
    ThreadGroup threads;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;  // under lock
};
DelayedSaves& delayedSaves() {
    // Never freed, for the reason above.
    static DelayedSaves& saves = *new DelayedSaves;
    return saves;
}

// False when a stop ended the wait.
bool waitUnlessStopped(std::chrono::seconds wait) {
    DelayedSaves& saves = delayedSaves();
    std::unique_lock<std::mutex> hold(saves.lock);
    return !saves.wake.wait_for(hold, wait, [&] { return saves.stopping; });
}

int64_t cacheTime(const Quillwater::Engine* engine) {
    struct stat info;
    if (engine->file == nullptr || wcsstat(engine->file, &info) != 0) return 0;
    return static_cast<int64_t>(info.st_mtime);
}

void saveLater(const std::weak_ptr<Quillwater::Engine>& pending) {
    for (;;) {
        int64_t written = 0;
        {
            std::shared_ptr<Quillwater::Engine> engine = pending.lock();
            if (engine == nullptr) break;
            // Shared, as the save holds it: reads go on beside it.
            SharedLockOn hold(Quillwater::innerLock, delayedSaveLockSite);
            if (!writtenRecently(engine.get())) {
                // Cleared first: a change made after this save's start schedules one more.
                savePending = false;
                engine->flush(false, nullptr);
                return;
            }
            written = cacheTime(engine.get());
        }
        // Not held while waiting, so a replaced library can be freed meanwhile.
        int64_t wait = written + recentSaveSeconds.load() + 1 - Quillwater::currentTime();
        if (!waitUnlessStopped(std::chrono::seconds(wait < 1 ? 1 : wait))) break;
    }
    savePending = false;
}

}  // namespace

bool writtenRecently(const Quillwater::Engine* engine) {
    int64_t written = cacheTime(engine);
    return written != 0 && Quillwater::currentTime() - written <= recentSaveSeconds.load();
}

void saveSoon(Quillwater::Engine* engine, void* ctx) {
    std::weak_ptr<Quillwater::Engine> shared = engine->weak_from_this();
    // A save under the lock held alone would keep every request out until
    // it ends: a library the server shares is saved on a thread of its own,
    // which holds the lock a piece at a time.
    const bool keepsOthersOut = Quillwater::innerLock.ownedByThisThread() && !shared.expired();
    if (!writtenRecently(engine) && !keepsOthersOut) {
        engine->flush(false, ctx);
        return;
    }
    if (!engine->dirty) return;
    if (shared.expired()) return;  // nobody shares it: nothing to keep it alive for a later save
    if (savePending.exchange(true)) return;
    if (!delayedSaves().threads.start([shared] { saveLater(shared); })) savePending = false;
}

bool stopDelayedSaves(std::chrono::milliseconds patience) {
    DelayedSaves& saves = delayedSaves();
    {
        std::lock_guard<std::mutex> hold(saves.lock);
        saves.stopping = true;
    }
    saves.wake.notify_all();
    const bool joined = saves.threads.join(patience);
    std::lock_guard<std::mutex> hold(saves.lock);
    saves.stopping = false;
    return joined;
}
