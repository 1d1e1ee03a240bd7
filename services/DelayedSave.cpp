#include "services/DelayedSave.h"

#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Threads.h"
#include "library/model/Engine.h"

std::atomic<int> recentSaveSeconds{59};

namespace {

constexpr int delayedSaveLockSite = 5;

std::atomic<bool> savePending{false};

struct PendingSave {
    std::weak_ptr<Quillwater::Engine> engine;
};

int64_t cacheTime(const Quillwater::Engine* engine) {
    struct stat info;
    if (engine->file == nullptr || wcsstat(engine->file, &info) != 0) return 0;
    return static_cast<int64_t>(info.st_mtime);
}

void saveLater(intptr_t argument) {
    std::unique_ptr<PendingSave> pending(reinterpret_cast<PendingSave*>(argument));
    for (;;) {
        int64_t written = 0;
        {
            std::shared_ptr<Quillwater::Engine> engine = pending->engine.lock();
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
        std::this_thread::sleep_for(std::chrono::seconds(wait < 1 ? 1 : wait));
    }
    savePending = false;
}

}  // namespace

bool writtenRecently(const Quillwater::Engine* engine) {
    int64_t written = cacheTime(engine);
    return written != 0 && Quillwater::currentTime() - written <= recentSaveSeconds.load();
}

void saveSoon(Quillwater::Engine* engine, void* ctx) {
    if (!writtenRecently(engine)) {
        engine->flush(false, ctx);
        return;
    }
    if (!engine->dirty) return;
    std::weak_ptr<Quillwater::Engine> shared = engine->weak_from_this();
    if (shared.expired()) return;  // nobody shares it: nothing to keep it alive for a later save
    if (savePending.exchange(true)) return;
    auto pending = std::make_unique<PendingSave>(PendingSave{shared});
    if (runInThread(saveLater, reinterpret_cast<intptr_t>(pending.get())) == 0) {
        savePending = false;
        return;
    }
    pending.release();  // saveLater owns it now
}
