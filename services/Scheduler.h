// What the engine works on next: the queues of songs, genres and artists
// still lacking something, the workers of the current run, and starting
// and stopping a run. Everything here is guarded by innerLock
// (library/model/Engine.h) unless it says otherwise.
#pragma once

#include "foundation/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Log.h"  // noPopups

namespace Quillwater {
class Artist;
class Engine;
class Genre;
class Song;
class SongFilter;
}  // namespace Quillwater

class Job;
class WorkerThread;

// Settings (exported; the programs' options set some of them). useSHA1 is in
// library/cache/LibraryCache.h, useServer in services/NetService.h and the batch
// sizes in services/LookupBatches.h.
extern QW_EXPORT int numThreads;                     // 1: workers per run
extern QW_EXPORT bool doAnalysis;                    // true: analysis jobs are handed out
extern QW_EXPORT bool doNameLookups;                 // true: name lookups are queued
extern QW_EXPORT bool doArtistLookups;               // true: artist lookups are queued at start
extern QW_EXPORT bool doGenreLookups;                // false: genre lookups are queued at start
extern QW_EXPORT bool requirePUIDs;                  // false: fingerprinted songs are looked up for identifiers
extern QW_EXPORT bool storeRelated;                  // false: related-artist lookups follow artist lookups
extern QW_EXPORT int autoburn_mode;                  // 0: analysis data is written into tags at housekeeping
extern QW_EXPORT double analysisTimeoutMultiplier;   // 3.0: factor of a job's time-out
extern QW_EXPORT bool debug;                         // false: worker progress on standard output and in the log

// Progress codes for Engine::check_Progress.
inline constexpr int processingStarted = 0;
inline constexpr int songFinished = 3;
inline constexpr int lookupBatchFinished = 4;
inline constexpr int processingFinished = 5;

// Song flag 0x1000: sent to the service since the library was loaded.
inline constexpr uint32_t songSentToService = 0x1000;

// The queues and counters of one scheduler. The engine works on the one
// scheduler() returns; a test makes its own and puts it in place with
// SchedulerScope, so every case starts from nothing.
struct Scheduler {
    // The queues, all taken from the back.
    std::vector<Quillwater::Song*> highPriority;    // to fingerprint
    std::vector<Quillwater::Song*> medPriority;     // to analyse
    std::vector<Quillwater::Song*> lowPriority;     // tentative analysis to confirm or redo
    std::vector<Quillwater::Song*> nameLookups;
    std::vector<Quillwater::Song*> fpLookups;
    std::vector<Quillwater::Song*> sha1Lookups;
    std::vector<Quillwater::Genre*> genreLookups;
    std::vector<Quillwater::Artist*> artistLookups;
    std::vector<WorkerThread*> workerThreads;
    std::vector<Job*> runningJobs;
    // Set by stopWorkerThreads, cleared by startWorkerThreads; read without the lock.
    std::atomic<bool> stopWorkers{false};
    // Counts the runs started, so that a stop asked for one run never stops the next.
    std::atomic<uint64_t> runsStarted{0};
    bool lookupsOnly = false;
    bool preferAnalysis = false;
    bool relatedLookupsPending = false;
    bool relatedLookupsActive = false;
    int64_t nextHousekeeping = 0;  // seconds since 1970
    int fpTotal = 0;
    int highCount = 0;
    int analysisJobsRunning = 0;
    int fingerprintJobsRunning = 0;
    // Mirrors workerThreads.size() for readers without the lock.
    std::atomic<int> workerCount{0};
    // The missing-program message is shown once per run.
    std::atomic<bool> missingProgramShown{false};
    // Set by the last worker of a run before it leaves: the run's cancel cut
    // the calibration that ends it. Read without the lock.
    std::atomic<bool> calibrationCut{false};
};

Scheduler& scheduler();

// Makes `replacement` the scheduler for the object's life, then puts the
// earlier one back. No run may be going on either side of the swap.
class SchedulerScope {
public:
    explicit SchedulerScope(Scheduler& replacement);
    ~SchedulerScope();
    SchedulerScope(const SchedulerScope&) = delete;
    SchedulerScope& operator=(const SchedulerScope&) = delete;

private:
    Scheduler* saved;
};

// Starts a run over the songs. False, with nothing changed, while workers of
// an earlier run exist. Mode bits: 2 a thread per worker (clear: the whole
// run on this thread, returning when it is done), 4 lookups only, 8 write
// looked-up analysis data into tags, 0x10 look songs up by file digest.
// Songs that processFilter (may be null) accepts are left alone.
bool startWorkerThreads(Quillwater::Engine* engine, std::vector<Quillwater::Song*>& songs, int mode,
                        Quillwater::SongFilter* processFilter, void* env);
// The same, with the songs listed by `songsNow` under innerLock (perhaps only
// shared) as the run starts: for a caller that holds no song across the
// lock's edge, but knows them by an identity it looks up there. The queues
// are made in short shared holds, and the run starts with them under the
// lock held alone only when the library changed nothing meanwhile. An empty
// `songsNow` stands for every song of the library, read a piece per hold.
bool startWorkerThreads(Quillwater::Engine* engine, const std::function<std::vector<Quillwater::Song*>()>& songsNow,
                        int mode, Quillwater::SongFilter* processFilter, void* env);
// Asks every worker to stop and kills running programs; returns at once.
void stopWorkerThreads(Quillwater::Engine* engine);
// Whether workers exist, and how many; need no lock.
bool areWorkersRunning();
int runningWorkerCount();
// "<name lookups> / <fingerprints> / <analyses>" still to do.
std::wstring getWorkerStatus();

void lockEngine();
void unlockEngine();
bool tryLockEngine();
void setPreferAnalysis(bool prefer);

// Sorts one song into the queues (putJob takes innerLock itself).
void putJob(Quillwater::Engine* engine, Quillwater::Song* song);
void _putJob(Quillwater::Engine* engine, Quillwater::Song* song);
// For objects leaving the library: drops them from the queues (and the song
// from running jobs). The caller holds innerLock.
void jobRemoveSong(Quillwater::Song* song);
void jobRemoveGenre(Quillwater::Genre* genre);
void jobRemoveArtist(Quillwater::Artist* artist);
// For a library another one replaces: its songs, genres and artists leave
// the queues. Jobs under way keep theirs (each holds a share of the library).
// The caller holds innerLock.
void jobRemoveLibrary(const Quillwater::Engine& library);

// False for a library on a device whose audio cannot be read directly.
bool canAccessAudio(Quillwater::Engine* engine);
// Whether the song is to be looked up by name.
bool doNameCheck(Quillwater::Song* song, bool force);
// Recalibrates the song's artists and then its album.
void recalibrateSongGroups(Quillwater::Engine* engine, Quillwater::Song* song);
// The genres not looked up yet, and the artists never looked up or looked
// up long ago, into the lookup queues: read a piece per shared hold (with
// `betweenHolds` run in each gap, the lock let go), queued under the lock
// held alone when the library changed nothing meanwhile.
void stuffGenres(Quillwater::Engine* engine, const std::function<void()>& betweenHolds = {});
void stuffArtists(Quillwater::Engine* engine, const std::function<void()>& betweenHolds = {});

// Keeps areWorkersRunning in step with workerThreads; the caller holds innerLock.
void noteWorkerCount();
// Ends the run when a job found that the analysis program cannot be started:
// the text is logged and shown once per run, and no further job is handed out.
void stopForMissingProgram(WorkerThread& worker, const std::wstring& text);
// Why the last run could not analyse (the program could not be started);
// empty once the program ran again. For requests that meet songs not
// analysed yet.
std::wstring analysisProblem();
// The analysis program ran: the problem above is over.
void clearAnalysisProblem();
