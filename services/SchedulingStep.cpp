// One scheduling step: lookups go before jobs, in the order genres,
// artists, related artists, names, file digests, fingerprints; then one
// fingerprint or analysis job is handed out.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/WorkCancel.h"
#include "library/model/Engine.h"
#include "library/scan/StoreData.h"
#include "library/distance/Calibration.h"
#include "library/model/Song.h"
#include "services/AnalysisProgram.h"
#include "services/ArtistLookup.h"
#include "services/DelayedSave.h"
#include "services/Jobs.h"
#include "services/LookupBatches.h"
#include "services/LookupInFlight.h"
#include "services/NetService.h"
#include "services/Scheduler.h"
#include "services/SongLookup.h"
#include "services/Trends.h"
#include "tags/FileDigest.h"

using Quillwater::Engine;
using Quillwater::Song;
using Quillwater::innerLock;

namespace {

constexpr int schedulingLockSite = 1;
constexpr int housekeepingSeconds = 1800;
constexpr int fingerprintsPerConnection = 10;
constexpr int fingerprintsInARow = 10;
constexpr int fingerprintKind = 1;
constexpr int analysisKind = 2;

bool has(const Song* song, uint32_t flag) {
    return (song->flags & flag) != 0;
}

// Up to count items from the back of the queue, the last one first.
template <typename T>
std::vector<T*> takeBatch(std::vector<T*>& queue, int count) {
    std::vector<T*> batch;
    while (!queue.empty() && static_cast<int>(batch.size()) < count) {
        batch.push_back(queue.back());
        queue.pop_back();
    }
    return batch;
}

Song* takeLast(std::vector<Song*>& queue) {
    Song* song = queue.back();
    queue.pop_back();
    return song;
}

void housekeeping(Engine* engine, void* env) {
    {
        // The profiles are made again in short holds, the step's own let go
        // meanwhile, so that readers and changes go on.
        LockLetGo away(innerLock);
        // A run that stops meanwhile ends it; the run's end tells the cut.
        Quillwater::calibrateInPieces(*engine, {}, [] { return Quillwater::workCancelled(); });
    }
    // Not saved under the step's lock held alone, which would keep every request out.
    saveSoon(engine, env);
    if (autoburn_mode != 0) Quillwater::autoburn(engine, autoburn_mode, env);
}

void lookUpNames(WorkerThread& worker, Engine* engine, void* env) {
    Scheduler& state = scheduler();
    InFlight<Song> batch(takeBatch(state.nameLookups, batchLength(MaxNameLookups)));
    const int64_t started = Quillwater::currentTime();
    if (doMultipleLookups(engine, batch.items, nameLookup, env)) {
        const int64_t elapsed = Quillwater::currentTime() - started;
        const double size = static_cast<double>(batch.items.size());
        recordTrendSample(lookupTrend, elapsed > 0 ? static_cast<double>(elapsed) / size : 1.0 / size);
    }
    const bool access = canAccessAudio(engine);
    for (Song* song : batch.items) {
        if (song == nullptr) continue;  // removed while the lookup was under way
        if (song->hasData()) {
            if (worker.writeTags) Quillwater::DataStore(*engine).storeData(song);
            if (access && !state.lookupsOnly) state.lowPriority.push_back(song);
            engine->check_Progress(song, songFinished, env);
            recalibrateSongGroups(engine, song);
        } else if (access && !state.lookupsOnly) {
            state.highPriority.push_back(song);
        }
    }
    engine->check_Progress(nullptr, lookupBatchFinished, env);
}

void lookUpDigests(WorkerThread& worker, Engine* engine, void* env) {
    Scheduler& state = scheduler();
    using namespace Quillwater;
    const int64_t started = currentTime();
    for (Song* song : state.sha1Lookups) {
        uint8_t whole[Song::digestSize];
        uint8_t audio[Song::digestSize];
        const int bits = generateSHA1(song->getFull(), whole, audio);
        if (worker.isStopping()) break;
        storeDigests(song, whole, audio, bits);
    }
    std::printf("SHATime: %d\n", static_cast<int>(currentTime() - started));
    if (worker.isStopping()) {
        for (Song* song : state.sha1Lookups) {
            song->clearCustomField(SongCustomField::fileDigest);
            song->clearCustomField(SongCustomField::audioDigest);
        }
    } else {
        std::puts("Lookups");
        int found = 0;
        // Taken from the queue: another worker's step may run while this one waits.
        InFlight<Song> batch(std::move(state.sha1Lookups));
        state.sha1Lookups.clear();
        if (doMultipleLookups(engine, batch.items, digestLookup, env)) {
            for (Song* song : batch.items) {
                if (song == nullptr || !song->hasData()) continue;
                engine->check_Progress(song, songFinished, env);
                recalibrateSongGroups(engine, song);
                ++found;
            }
            std::printf("Success on %d\n", found);
        }
        // Emptied whatever the answer: a queue that stayed would be sent again at every step.
        if (found > 0) engine->updateContentID();
    }
    std::puts("Checkpoint");
    engine->check_Progress(nullptr, lookupBatchFinished, env);
}

// closeConnection asks the caller to close the service connection once the
// lock is released.
std::unique_ptr<Job> schedulingStep(WorkerThread& worker, void* env, Engine* engine, bool& closeConnection) {
    Scheduler& state = scheduler();
    using namespace Quillwater;
    auto stopping = [&] {
        if (!state.stopWorkers) return false;
        if (debug) log(0, "** Stopping thread due to stopWorkers flag");
        worker.stopped = true;
        return true;
    };
    if (stopping()) return nullptr;
    if (state.fpTotal > fingerprintsPerConnection) {
        state.fpTotal = 0;
        closeConnection = true;
    }
    if (currentTime() > state.nextHousekeeping) {
        // Set first: another worker's step may run while this one lets go of the lock.
        state.nextHousekeeping = currentTime() + housekeepingSeconds;
        housekeeping(engine, env);
        // The run may have been stopped meanwhile; the queues are read below.
        if (stopping()) return nullptr;
    }
    if (!state.genreLookups.empty()) {
        InFlight<Quillwater::Genre> batch(takeBatch(state.genreLookups, batchLength(MaxGenreLookups)));
        talkToServerGenres(engine, batch.items, env);
        engine->check_Progress(nullptr, lookupBatchFinished, env);
        return nullptr;
    }
    if (!state.artistLookups.empty()) {
        InFlight<Quillwater::Artist> batch(takeBatch(state.artistLookups, batchLength(MaxArtistLookups)));
        talkToServerArtists(engine, batch.items, env);
        engine->check_Progress(nullptr, lookupBatchFinished, env);
        return nullptr;
    }
    if (state.relatedLookupsPending) {
        state.relatedLookupsPending = false;
        if (getLookupList(engine, env)) state.relatedLookupsActive = true;
    }
    if (state.relatedLookupsActive) {
        state.relatedLookupsActive = doRelatedLookups(engine, env);
        engine->check_Progress(nullptr, lookupBatchFinished, env);
        return nullptr;
    }
    if (!state.nameLookups.empty()) {
        lookUpNames(worker, engine, env);
        return nullptr;
    }
    if (worker.useDigests && !state.sha1Lookups.empty()) {
        lookUpDigests(worker, engine, env);
        return nullptr;
    }
    if (!state.fpLookups.empty()) {
        doMultipleLookups(engine, takeBatch(state.fpLookups, batchLength(MaxFPLookups)), fingerprintLookup, env);
        return nullptr;
    }

    Song* song = nullptr;
    int kind = 0;
    auto takeMedium = [&] {
        state.highCount = 0;
        song = takeLast(state.medPriority);
        kind = analysisKind;
    };
    if (state.preferAnalysis && !state.medPriority.empty()) {
        takeMedium();
    } else if (!state.highPriority.empty()) {
        if (state.highCount >= fingerprintsInARow && !state.medPriority.empty()) {
            takeMedium();
        } else {
            ++state.highCount;
            song = takeLast(state.highPriority);
            kind = fingerprintKind;
        }
    } else {
        state.highCount = 0;
        if (!state.medPriority.empty()) {
            takeMedium();
        } else if (!state.lowPriority.empty()) {
            song = takeLast(state.lowPriority);
            kind = has(song, songHasFingerprint) ? analysisKind : fingerprintKind;
        } else {
            if (debug) log(0, "** Stopping thread due to no more jobs");
            worker.stopped = true;
            return nullptr;
        }
    }
    if (kind == analysisKind && !doAnalysis) return nullptr;

    // The exchanges below let go of the lock: the song may leave the library,
    // or the run may be stopped, while they wait.
    InFlight<Song> chosen({song});
    if (kind == analysisKind && !has(song, songProcessed) && useServer && !has(song, songSentToService)) {
        talkToServer(engine, song, env);
        if (chosen.items[0] == nullptr || state.stopWorkers || worker.isStopping()) return nullptr;
    }
    if (has(song, songProcessed)) {
        if (has(song, songNeedsWork)) talkToServer(engine, song, env);
        return nullptr;
    }
    if (kind == analysisKind) {
        if (has(song, songInsufficientResources)) return nullptr;
        ++state.analysisJobsRunning;
        closeConnection = true;
        return std::make_unique<AnalysisJob>(song);
    }
    ++state.fpTotal;
    ++state.fingerprintJobsRunning;
    return std::make_unique<FingerprintJob>(song);
}

}  // namespace

Job* getJob(WorkerThread& worker, void* env, Engine* engine) {
    std::unique_ptr<Job> job;
    bool closeConnection = false;
    try {
        LockOn guard(innerLock, schedulingLockSite, worker.id);
        // Lookups wait on the network without the lock, so readers and a stop go on meanwhile.
        const EngineLockFreeWhileWaiting unlockedWaits;
        job = schedulingStep(worker, env, engine, closeConnection);
        if (job != nullptr) scheduler().runningJobs.push_back(job.get());
    } catch (...) {
        logcrash(L"getJob");
        job.reset();
    }
    // Closing may send queued feedback: never while holding the engine lock.
    if (closeConnection) disconnect();
    // The worker loop takes the job over through getJob's raw pointer.
    return job.release();
}

void storeDigests(Song* song, const uint8_t* whole, const uint8_t* audio, int bits) {
    using namespace Quillwater;
    auto store = [song](int field, const uint8_t* digest) {
        // new[]: the song's custom fields own their values and free them with delete[].
        auto* copy = new uint8_t[Song::digestSize];
        std::copy(digest, digest + Song::digestSize, copy);
        song->setCustomField(field, copy);
    };
    if ((bits & wholeFileDigestBit) != 0) store(SongCustomField::fileDigest, whole);
    if ((bits & audioDigestBit) != 0) store(SongCustomField::audioDigest, audio);
}
