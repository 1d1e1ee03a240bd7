#include "services/Scheduler.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unordered_set>

#include "foundation/ExchangeCancel.h"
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
#include "library/model/PieceRead.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"
#include "library/filters/SongFilter.h"
#include "services/Jobs.h"
#include "services/LookupInFlight.h"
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

namespace {
// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
Scheduler& processScheduler = *new Scheduler;
std::atomic<Scheduler*> currentScheduler{&processScheduler};
}  // namespace

Scheduler& scheduler() { return *currentScheduler.load(); }

SchedulerScope::SchedulerScope(Scheduler& replacement) : saved(currentScheduler.exchange(&replacement)) {}

SchedulerScope::~SchedulerScope() { currentScheduler = saved; }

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


bool has(const Song* song, uint32_t flag) {
    return (song->flags & flag) != 0;
}

bool hasFingerprint(const Song* song) {
    return has(song, Quillwater::songHasFingerprint);
}

// The fpLookups rule shared by _putJob and the start of a run.
void queueIdentifierLookup(Scheduler& state, Song* song) {
    using namespace Quillwater;
    if (!requirePUIDs || has(song, songUnanalyzable) || has(song, songHasPUID) || !hasFingerprint(song)) return;
    if (!doAnalysis || has(song, songProcessed)) state.fpLookups.push_back(song);
}

// Steps 3 and 4 of sorting a song into the state's queues. At the start of a
// run a processed song is queued only when it needs work, and lookups-only
// runs queue no jobs.
void sortSong(Scheduler& state, Song* song, bool access, bool startingRun) {
    using namespace Quillwater;
    const bool jobs = !(startingRun && state.lookupsOnly);
    if (access && song->hasData()) {
        if (!has(song, songProcessed)) {
            if (jobs) state.lowPriority.push_back(song);
        } else if (has(song, songNeedsWork) ||
                   (!startingRun && useSHA1 && !has(song, songIdentifiedByDigest))) {
            if (jobs) state.highPriority.push_back(song);
        }
        return;
    }
    if (access && hasFingerprint(song)) {
        if (jobs) state.medPriority.push_back(song);
        return;
    }
    if (doNameCheck(song, false))
        state.nameLookups.push_back(song);
    else if (access && jobs)
        state.highPriority.push_back(song);
}

// The songs [begin, end) into the state's queues, the last first.
void stuffQueues(Engine* engine, const std::vector<Song*>& songs, size_t begin, size_t end, bool access, int mode,
                 SongFilter* processFilter, Scheduler& state) {
    using namespace Quillwater;
    try {
        // Queues are taken from the back: walking backwards keeps the list's order.
        for (size_t i = end; i-- > begin;) {
            Song* song = songs[i];
            if (song == nullptr) continue;
            const bool unanalyzable = has(song, songUnanalyzable);
            if (!unanalyzable) {
                const bool leftAlone = processFilter != nullptr && processFilter->count > 0 &&
                                       processFilter->applyFilter(engine, song);
                if (!leftAlone) sortSong(state, song, access, true);
            }
            queueIdentifierLookup(state, song);
            if ((mode & WorkerThread::useDigestsMode) != 0 && access && !unanalyzable &&
                song->getCustomField(SongCustomField::fileDigest) == nullptr)
                state.sha1Lookups.push_back(song);
        }
    } catch (...) {
        logcrash(L"stuffQueue");
    }
}

// The genres at positions [begin, end) not looked up yet; the caller holds innerLock.
void collectGenres(Engine* engine, size_t begin, size_t end, Scheduler& state) {
    try {
        for (size_t i = begin; i < end; ++i)
            if (engine->genres[i]->lookupTime == 0) state.genreLookups.push_back(engine->genres[i]);
    } catch (...) {
        logcrash(L"stuffGenres");
    }
}

// The artists from `from` on, up to `count` of them, never looked up or
// looked up long ago; the caller holds innerLock. Where it stopped.
std::vector<Artist*>::const_iterator collectArtists(Engine* engine, std::vector<Artist*>::const_iterator from,
                                                   size_t count, int64_t now, Scheduler& state) {
    try {
        for (; from != engine->artists.cend() && count > 0; ++from, --count) {
            Artist* artist = *from;
            const bool stale = artist->serviceProfile == nullptr &&
                               (now - artist->lookupTime) / secondsPerDay > artistRefreshDays;
            if (artist->lookupTime == 0 || stale) state.artistLookups.push_back(artist);
        }
    } catch (...) {
        logcrash(L"stuffArtists");
    }
    return from;
}

// Songs sorted into the queues per shared hold at the start of a run.
constexpr size_t songsPerStartHold = 4096;

// The genres not looked up yet into `state`, a piece per shared hold of `read`.
bool collectGenresInPieces(Quillwater::PieceRead& read, Scheduler& state) {
    // Genres are only ever added at the end.
    size_t next = 0;
    return read.pieces([&](Engine& engine) {
        const size_t end = std::min(engine.genres.size(), next + songsPerStartHold);
        if (next >= end) return false;
        collectGenres(&engine, next, end, state);
        next = end;
        return true;
    });
}

// The artists to look up into `state` (and whether related artists are to
// be looked up after them), as collectGenresInPieces collects genres.
bool collectArtistsInPieces(Quillwater::PieceRead& read, Scheduler& state) {
    state.relatedLookupsPending = false;
    const int64_t now = Quillwater::currentTime();
    // An artist added meanwhile goes in at its sorted place: the next
    // piece goes on after the last artist looked at, found again by name.
    const Artist* last = nullptr;
    const bool walked = read.pieces([&](Engine& engine) {
        auto from = engine.artists.cbegin();
        if (last != nullptr) {
            // Either order of the list sorts by the names ignoring punctuation first.
            const auto named = std::lower_bound(engine.artists.cbegin(), engine.artists.cend(),
                                                Quillwater::ArtistNameKey{last->name},
                                                Quillwater::ArtistSmushCompare());
            from = std::find(named, engine.artists.cend(), last);
            if (from == engine.artists.cend()) {
                read.spoil();
                return false;
            }
            ++from;
        }
        const auto end = collectArtists(&engine, from, songsPerStartHold, now, state);
        if (end != from) last = *(end - 1);
        return end != engine.artists.cend();
    });
    if (!walked) return false;
    if (storeRelated && !state.lookupsOnly) state.relatedLookupsPending = !state.artistLookups.empty();
    return true;
}

// The queues a run starts with, made a piece per shared hold of `read`: the
// genres, the artists, the library's songs when `songsNow` is empty (else
// the songs it lists in the first hold), then the songs into the queues,
// into `state`. False when the read was spoilt: the songs listed may have
// been freed, and the queues are dropped.
bool prepareQueues(Quillwater::PieceRead& read, const std::function<std::vector<Song*>()>& songsNow, int mode,
                   SongFilter* processFilter, bool genres, bool artists, Scheduler& state) {
    std::vector<Song*> songs;
    bool access = false;
    const bool listed = read.pieces([&](Engine& engine) {
        if (songsNow)
            songs = songsNow();
        else
            songs.reserve(engine.songs.size());
        access = canAccessAudio(&engine);
        return false;
    });
    if (!listed) return false;
    if (genres && !collectGenresInPieces(read, state)) return false;
    if (artists && !collectArtistsInPieces(read, state)) return false;
    Quillwater::SongWalkPlace place;
    if (!songsNow && !read.pieces([&](Engine& engine) {
            return Quillwater::walkSongs(engine, place, songsPerStartHold, [&](Song* song) { songs.push_back(song); });
        }))
        return false;
    size_t end = songs.size();
    return end == 0 || read.pieces([&](Engine& engine) {
               const size_t begin = end > songsPerStartHold ? end - songsPerStartHold : 0;
               stuffQueues(&engine, songs, begin, end, access, mode, processFilter, state);
               end = begin;
               return end > 0;
           });
}

// Lookups for the running scheduler, collected (`collect`: false when the
// library changed meanwhile) into a queue set of their own in short shared
// holds, and handed over (`handOver`) under the lock held alone only when
// the library changed nothing since; after a few spoilt tries, collected
// under that hold.
void stuffLookups(Engine* engine, int lockSite, const std::function<void()>& betweenHolds,
                  const std::function<bool(Quillwater::PieceRead& read, Scheduler& into)>& collect,
                  const std::function<void(Scheduler& state, Scheduler& collected)>& handOver) {
    std::unique_ptr<Scheduler> collected;
    const auto collectInto = [&](Quillwater::PieceRead& read) {
        collected = std::make_unique<Scheduler>();
        return collect(read, *collected);
    };
    const std::function<Engine*()> library = [engine] { return engine; };
    const Quillwater::ReadMarks stood =
        Quillwater::readInPieces(lockSite, library, betweenHolds, false, collectInto);
    // A spoilt try's queues are freed without the lock.
    if (!stood) collected.reset();
    {
        LockOn guard(innerLock, lockSite, 0);
        // Nobody changes the library now.
        if (!stood.standsIn(engine)) Quillwater::readInOneHold(lockSite, library, collectInto);
        handOver(scheduler(), *collected);
    }
    // What the queues did not take is freed without the lock.
    collected.reset();
}

template <typename T>
void append(std::vector<T*>& queue, std::vector<T*>& more) {
    if (queue.empty())
        queue.swap(more);
    else
        queue.insert(queue.end(), more.begin(), more.end());
}

// Every copy: the object is about to be freed.
template <typename T>
void removeAll(std::vector<T*>& queue, const T* item) {
    std::erase(queue, item);
}

void stopEveryWorker(intptr_t run) {
    try {
        LockOn guard(innerLock, stopLockSite, 0);
        // The run may have ended meanwhile, and another begun.
        if (scheduler().runsStarted != static_cast<uint64_t>(run)) return;
        for (WorkerThread* worker : scheduler().workerThreads) worker->stop();
    } catch (...) {
        logcrash(L"doStopWorkerThreads");
    }
}

}  // namespace

// ---- runs ----

bool startWorkerThreads(Engine* engine, std::vector<Song*>& songs, int mode, SongFilter* processFilter, void* env) {
    return startWorkerThreads(engine, [&] { return songs; }, mode, processFilter, env);
}

bool startWorkerThreads(Engine* engine, const std::function<std::vector<Song*>()>& songsNow, int mode,
                        SongFilter* processFilter, void* env) {
    Scheduler& state = scheduler();
    if (engine == nullptr) return false;
    const bool lookupsOnly = (mode & WorkerThread::lookupsOnlyMode) != 0;
    const bool genres = doGenreLookups;
    const bool artists = doArtistLookups;
    // The queues are made in short shared holds; a change meanwhile makes
    // them again, and after a few such starts they are made under the lock
    // held alone, as the run starts.
    std::unique_ptr<Scheduler> prepared;
    const auto prepare = [&](Quillwater::PieceRead& read) {
        prepared = std::make_unique<Scheduler>();
        prepared->lookupsOnly = lookupsOnly;
        return prepareQueues(read, songsNow, mode, processFilter, genres, artists, *prepared);
    };
    const std::function<Engine*()> library = [engine] { return engine; };
    const Quillwater::ReadMarks stood =
        Quillwater::readInPieces(putJobLockSite, library, {}, false, [&](Quillwater::PieceRead& read) {
            // A run that started meanwhile makes the queues of its own.
            return !areWorkersRunning() && prepare(read);
        });
    if (!stood) prepared.reset();
    std::vector<std::unique_ptr<WorkerThread>> created;
    {
        LockOn guard(innerLock, putJobLockSite, 0);
        if (!state.workerThreads.empty()) return false;
        // Nobody changes the library now: the queues are made whole.
        if (!stood.standsIn(engine)) Quillwater::readInOneHold(putJobLockSite, library, prepare);
        state.lookupsOnly = lookupsOnly;
        state.nextHousekeeping = Quillwater::currentTime() + housekeepingSeconds;
        state.analysisJobsRunning = 0;
        state.fingerprintJobsRunning = 0;
        state.runningJobs.clear();
        state.artistLookups.swap(prepared->artistLookups);
        state.nameLookups.swap(prepared->nameLookups);
        state.fpLookups.swap(prepared->fpLookups);
        state.highPriority.swap(prepared->highPriority);
        state.medPriority.swap(prepared->medPriority);
        state.lowPriority.swap(prepared->lowPriority);
        // These two keep what they held.
        append(state.genreLookups, prepared->genreLookups);
        append(state.sha1Lookups, prepared->sha1Lookups);
        if (artists) state.relatedLookupsPending = prepared->relatedLookupsPending;

        state.stopWorkers = false;
        ++state.runsStarted;
        state.missingProgramShown = false;
        for (int id = 1; id <= numThreads; ++id) {
            created.push_back(std::make_unique<WorkerThread>(id, engine, mode, env));
            state.workerThreads.push_back(created.back().get());
        }
        state.workerCount = static_cast<int>(state.workerThreads.size());
        engine->check_Progress(nullptr, processingStarted, env);
    }
    // The queues the run's start replaced are freed without the lock.
    prepared.reset();
    // Workers remove (and delete) themselves as they end, so they are started
    // from a copy of the list, each before it can end.
    // Each thread owns its worker and frees it when it ends (doWorkerThread).
    for (std::unique_ptr<WorkerThread>& worker : created) worker.release()->start();
    return true;
}

void stopWorkerThreads(Engine*) {
    if (scheduler().workerCount == 0) return;
    if (debug) log(0, "** Received stopWorkerThreads message");
    const uint64_t run = scheduler().runsStarted;
    scheduler().stopWorkers = true;
    // A lookup waiting on the network would otherwise hold the stop up to its deadline.
    cancelExchanges(ExchangeGroup::workers);
    runInThread(stopEveryWorker, static_cast<intptr_t>(run));
}

bool areWorkersRunning() {
    return scheduler().workerCount > 0;
}

int runningWorkerCount() {
    return scheduler().workerCount;
}

std::wstring getWorkerStatus() {
    Scheduler& state = scheduler();
    LockOn guard(innerLock, statusLockSite, 0);
    wchar_t names[l2acBufferSize];
    wchar_t prints[l2acBufferSize];
    wchar_t analyses[l2acBufferSize];
    l2ac(names, static_cast<long>(state.nameLookups.size()));
    l2ac(prints,
         static_cast<long>(state.highPriority.size() + state.lowPriority.size()) + state.fingerprintJobsRunning);
    l2ac(analyses, static_cast<long>(state.medPriority.size()) + state.analysisJobsRunning);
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
    scheduler().preferAnalysis = prefer;
}

void noteWorkerCount() {
    scheduler().workerCount = static_cast<int>(scheduler().workerThreads.size());
}

namespace {
std::mutex problemLock;
std::wstring lastProblem;
}  // namespace

std::wstring analysisProblem() {
    std::lock_guard<std::mutex> hold(problemLock);
    return lastProblem;
}

void clearAnalysisProblem() {
    std::lock_guard<std::mutex> hold(problemLock);
    lastProblem.clear();
}

void stopForMissingProgram(WorkerThread& worker, const std::wstring& text) {
    log(-1, text.c_str());
    {
        std::lock_guard<std::mutex> hold(problemLock);
        lastProblem = text;
    }
    worker.stopped = true;
    if (worker.id == 0) return;
    scheduler().stopWorkers = true;
    if (scheduler().missingProgramShown.exchange(true)) return;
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
    if (!has(song, Quillwater::songUnanalyzable)) sortSong(scheduler(), song, canAccessAudio(engine), false);
    queueIdentifierLookup(scheduler(), song);
}

void jobRemoveSong(Song* song) {
    InFlightList::forget(song);
    Scheduler& state = scheduler();
    removeAll(state.sha1Lookups, song);
    removeAll(state.nameLookups, song);
    removeAll(state.fpLookups, song);
    removeAll(state.highPriority, song);
    removeAll(state.medPriority, song);
    removeAll(state.lowPriority, song);
    for (Job* job : state.runningJobs) job->removeSong(song);
}

void jobRemoveGenre(Genre* genre) {
    InFlightList::forget(genre);
    removeAll(scheduler().genreLookups, genre);
}

void jobRemoveArtist(Artist* artist) {
    InFlightList::forget(artist);
    removeAll(scheduler().artistLookups, artist);
}

void jobRemoveLibrary(const Engine& library) {
    Scheduler& state = scheduler();
    std::vector<std::vector<Song*>*> queues{&state.highPriority, &state.medPriority, &state.lowPriority,
                                            &state.nameLookups,   &state.fpLookups,   &state.sha1Lookups};
    const bool idle = std::all_of(queues.begin(), queues.end(), [](const auto* queue) { return queue->empty(); });
    if (idle && state.genreLookups.empty() && state.artistLookups.empty()) return;
    std::unordered_set<const void*> objects(library.songs.begin(), library.songs.end());
    objects.insert(library.genres.begin(), library.genres.end());
    objects.insert(library.artists.begin(), library.artists.end());
    auto ofLibrary = [&objects](const void* item) { return objects.count(item) != 0; };
    for (auto* queue : queues) std::erase_if(*queue, ofLibrary);
    std::erase_if(state.genreLookups, ofLibrary);
    std::erase_if(state.artistLookups, ofLibrary);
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

void stuffGenres(Engine* engine, const std::function<void()>& betweenHolds) {
    try {
        stuffLookups(
            engine, stuffGenresLockSite, betweenHolds, collectGenresInPieces,
            [](Scheduler& state, Scheduler& collected) { append(state.genreLookups, collected.genreLookups); });
    } catch (...) {
        logcrash(L"stuffGenres");
    }
}

void stuffArtists(Engine* engine, const std::function<void()>& betweenHolds) {
    try {
        stuffLookups(
            engine, stuffArtistsLockSite, betweenHolds, collectArtistsInPieces,
            [](Scheduler& state, Scheduler& collected) {
                append(state.artistLookups, collected.artistLookups);
                state.relatedLookupsPending = storeRelated && !state.lookupsOnly && !state.artistLookups.empty();
            });
    } catch (...) {
        logcrash(L"stuffArtists");
    }
}
