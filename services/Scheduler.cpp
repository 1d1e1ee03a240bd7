#include "services/Scheduler.h"

#include <algorithm>
#include <cwchar>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/Threads.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/cache/DeviceRecordHooks.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "services/Jobs.h"
#include "services/NetService.h"

using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Genre;
using Quillwater::Song;
using Quillwater::SongFilter;
using Quillwater::innerLock;

int numThreads = 1;
bool doAnalysis = true;
bool doNameLookups = true;
bool doArtistLookups = true;
bool doGenreLookups = false;
bool requirePUIDs = false;
bool storeRelated = false;
int autoburn_mode = 0;
double analysisTimeoutMultiplier = 3.0;
bool debug = false;

std::vector<Song*> highPriority;
std::vector<Song*> medPriority;
std::vector<Song*> lowPriority;
std::vector<Song*> nameLookups;
std::vector<Song*> fpLookups;
std::vector<Song*> sha1Lookups;
std::vector<Genre*> genreLookups;
std::vector<Artist*> artistLookups;
std::vector<WorkerThread*> workerThreads;
std::vector<Job*> runningJobs;
std::atomic<bool> stopWorkers{false};
bool lookupsOnly = false;
bool preferAnalysis = false;
bool relatedLookupsPending = false;
bool relatedLookupsActive = false;
int64_t nextHousekeeping = 0;
int fpTotal = 0;
int highCount = 0;
int analysisJobsRunning = 0;
int fingerprintJobsRunning = 0;

namespace {

constexpr int putJobLockSite = 2;
constexpr int stuffArtistsLockSite = 3;
constexpr int stopLockSite = 7;
constexpr int stuffGenresLockSite = 39;
constexpr int statusLockSite = 2;

constexpr int64_t housekeepingSeconds = 1800;
constexpr int64_t secondsPerDay = 86400;
constexpr int64_t artistRefreshDays = 30;
constexpr int shortestNamedSong = 9;
constexpr int32_t variousArtistsServiceId = 3799;

// Mirrors workerThreads.size() for readers without the lock.
std::atomic<int> workerCount{0};
// The missing-program message is shown once per run.
std::atomic<bool> missingProgramShown{false};

bool has(const Song* song, uint32_t flag) {
    return (song->flags & flag) != 0;
}

bool hasFingerprint(const Song* song) {
    return has(song, Quillwater::songHasFingerprint);
}

// The fpLookups rule shared by _putJob and the start of a run.
void queueIdentifierLookup(Song* song) {
    using namespace Quillwater;
    if (!requirePUIDs || has(song, songUnanalyzable) || has(song, songHasPUID) || !hasFingerprint(song)) return;
    if (!doAnalysis || has(song, songProcessed)) fpLookups.push_back(song);
}

// Steps 3 and 4 of sorting a song. At the start of a run a processed song is
// queued only when it needs work, and lookups-only runs queue no jobs.
void sortSong(Song* song, bool access, bool startingRun) {
    using namespace Quillwater;
    const bool jobs = !(startingRun && lookupsOnly);
    if (access && song->hasData()) {
        if (!has(song, songProcessed)) {
            if (jobs) lowPriority.push_back(song);
        } else if (has(song, songNeedsWork) ||
                   (!startingRun && useSHA1 && !has(song, songIdentifiedByDigest))) {
            if (jobs) highPriority.push_back(song);
        }
        return;
    }
    if (access && hasFingerprint(song)) {
        if (jobs) medPriority.push_back(song);
        return;
    }
    if (doNameCheck(song, false))
        nameLookups.push_back(song);
    else if (access && jobs)
        highPriority.push_back(song);
}

void stuffQueues(Engine* engine, std::vector<Song*>& songs, int mode, SongFilter* processFilter) {
    using namespace Quillwater;
    try {
        const bool access = canAccessAudio(engine);
        // Queues are taken from the back: walking backwards keeps the list's order.
        for (size_t i = songs.size(); i-- > 0;) {
            Song* song = songs[i];
            if (song == nullptr) continue;
            const bool unanalyzable = has(song, songUnanalyzable);
            if (!unanalyzable) {
                const bool leftAlone = processFilter != nullptr && processFilter->count > 0 &&
                                       processFilter->applyFilter(engine, song);
                if (!leftAlone) sortSong(song, access, true);
            }
            queueIdentifierLookup(song);
            if ((mode & WorkerThread::useDigestsMode) != 0 && access && !unanalyzable &&
                song->getCustomField(SongCustomField::fileDigest) == nullptr)
                sha1Lookups.push_back(song);
        }
    } catch (...) {
        logcrash(L"stuffQueue");
    }
}

template <typename T>
void removeFirst(std::vector<T*>& queue, const T* item) {
    auto it = std::find(queue.begin(), queue.end(), item);
    if (it != queue.end()) queue.erase(it);
}

void stopEveryWorker(intptr_t) {
    try {
        LockOn guard(innerLock, stopLockSite, 0);
        for (WorkerThread* worker : workerThreads) worker->stop();
    } catch (...) {
        logcrash(L"doStopWorkerThreads");
    }
}

}  // namespace

// ---- runs ----

bool startWorkerThreads(Engine* engine, std::vector<Song*>& songs, int mode, SongFilter* processFilter, void* env) {
    if (engine == nullptr) return false;
    std::vector<WorkerThread*> created;
    {
        LockOn guard(innerLock, putJobLockSite, 0);
        if (!workerThreads.empty()) return false;
        lookupsOnly = (mode & WorkerThread::lookupsOnlyMode) != 0;
        nextHousekeeping = Quillwater::currentTime() + housekeepingSeconds;
        analysisJobsRunning = 0;
        fingerprintJobsRunning = 0;
        runningJobs.clear();
        artistLookups.clear();
        nameLookups.clear();
        fpLookups.clear();
        highPriority.clear();
        medPriority.clear();
        lowPriority.clear();
        if (doGenreLookups) stuffGenres(engine);
        if (doArtistLookups) stuffArtists(engine);
        stuffQueues(engine, songs, mode, processFilter);

        stopWorkers = false;
        missingProgramShown = false;
        for (int id = 1; id <= numThreads; ++id) {
            auto* worker = new WorkerThread(id, engine, mode, env);
            workerThreads.push_back(worker);
            created.push_back(worker);
        }
        workerCount = static_cast<int>(workerThreads.size());
        engine->check_Progress(nullptr, processingStarted, env);
    }
    // Workers remove (and delete) themselves as they end, so they are started
    // from a copy of the list, each before it can end.
    for (WorkerThread* worker : created) worker->start();
    return true;
}

void stopWorkerThreads(Engine*) {
    if (workerCount == 0) return;
    if (debug) log(0, "** Received stopWorkerThreads message");
    stopWorkers = true;
    runInThread(stopEveryWorker, 0);
}

bool areWorkersRunning() {
    return workerCount > 0;
}

int runningWorkerCount() {
    return workerCount;
}

std::wstring getWorkerStatus() {
    LockOn guard(innerLock, statusLockSite, 0);
    wchar_t names[l2acBufferSize];
    wchar_t prints[l2acBufferSize];
    wchar_t analyses[l2acBufferSize];
    l2ac(names, static_cast<long>(nameLookups.size()));
    l2ac(prints, static_cast<long>(highPriority.size() + lowPriority.size()) + fingerprintJobsRunning);
    l2ac(analyses, static_cast<long>(medPriority.size()) + analysisJobsRunning);
    return std::wstring(names) + L" / " + prints + L" / " + analyses;
}

void lockEngine() {
    innerLock.lock();
}

void unlockEngine() {
    innerLock.unlock();
}

bool tryLockEngine() {
    return innerLock.tryLock();
}

void setPreferAnalysis(bool prefer) {
    preferAnalysis = prefer;
}

void noteWorkerCount() {
    workerCount = static_cast<int>(workerThreads.size());
}

void stopForMissingProgram(WorkerThread& worker, const std::wstring& text) {
    log(-1, text.c_str());
    worker.stopped = true;
    if (worker.id == 0) return;
    stopWorkers = true;
    if (missingProgramShown.exchange(true)) return;
    Engine* engine = worker.engine;
    if (engine != nullptr && engine->engineListener != nullptr) engine->engineListener->showMessage(text.c_str(), worker.env);
}

// ---- queues ----

void putJob(Engine* engine, Song* song) {
    try {
        LockOn guard(innerLock, putJobLockSite, 0);
        _putJob(engine, song);
    } catch (...) {
        logcrash(L"putJob");
    }
}

void _putJob(Engine* engine, Song* song) {
    if (!has(song, Quillwater::songUnanalyzable)) sortSong(song, canAccessAudio(engine), false);
    queueIdentifierLookup(song);
}

void jobRemoveSong(Song* song) {
    removeFirst(sha1Lookups, song);
    removeFirst(nameLookups, song);
    removeFirst(fpLookups, song);
    removeFirst(highPriority, song);
    removeFirst(medPriority, song);
    removeFirst(lowPriority, song);
    for (Job* job : runningJobs) job->removeSong(song);
}

void jobRemoveGenre(Genre* genre) {
    removeFirst(genreLookups, genre);
}

void jobRemoveArtist(Artist* artist) {
    removeFirst(artistLookups, artist);
}

bool canAccessAudio(Engine* engine) {
    return Quillwater::deviceRecordHooks().directAudio(engine);
}

bool doNameCheck(Song* song, bool force) {
    using namespace Quillwater;
    if (!doNameLookups) return false;
    if (!force && !(has(song, songCheckName) && useServer)) return false;
    if (song->hasData()) return false;
    if (song->artist != nullptr) {
        if (song->artist->name != nullptr && wcscasecmp(song->artist->name, L"Various Artists") == 0) return false;
        if (song->artist->serviceId == variousArtistsServiceId) return false;
    }
    return song->seconds > shortestNamedSong;
}

void recalibrateSongGroups(Engine* engine, Song* song) {
    std::vector<Artist*> artists;
    song->getArtists(artists);
    for (Artist* artist : artists)
        if (artist != nullptr) artist->calibrate(*engine, false);
    if (song->album != nullptr) song->album->calibrate(*engine);
}

void stuffGenres(Engine* engine) {
    try {
        LockOn guard(innerLock, stuffGenresLockSite, 0);
        for (Genre* genre : engine->genres)
            if (genre->lookupTime == 0) genreLookups.push_back(genre);
    } catch (...) {
        logcrash(L"stuffGenres");
    }
}

void stuffArtists(Engine* engine) {
    try {
        LockOn guard(innerLock, stuffArtistsLockSite, 0);
        relatedLookupsPending = false;
        const int64_t now = Quillwater::currentTime();
        for (Artist* artist : engine->artists) {
            const bool stale = artist->serviceProfile == nullptr &&
                               (now - artist->lookupTime) / secondsPerDay > artistRefreshDays;
            if (artist->lookupTime == 0 || stale) artistLookups.push_back(artist);
        }
        if (storeRelated && !lookupsOnly) relatedLookupsPending = !artistLookups.empty();
    } catch (...) {
        logcrash(L"stuffArtists");
    }
}
