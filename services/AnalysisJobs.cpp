// What the analysis and fingerprint jobs store into the library. The program
// runs without any lock; results are stored under innerLock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Song.h"
#include "services/AnalysisProgram.h"
#include "services/Scheduler.h"
#include "services/SongLookup.h"
#include "services/Trends.h"
#include "tags/FileDigest.h"

using Quillwater::Engine;
using Quillwater::Fingerprint;
using Quillwater::Song;
using Quillwater::innerLock;

namespace {

constexpr int fingerprintLockSite = 5;
constexpr int analysisLockSite = 6;
constexpr int digestLockSite = 47;
constexpr int analysisTask = 2;
constexpr int fingerprintTask = 1;
// Longer songs are analysed from their first ten minutes.
constexpr int longestAnalysedSeconds = 600;
constexpr int defaultFingerprintSeconds = 5;
// Set together once an analysis succeeds. songNeedsWork is among them, so a good run leads to the
// talkToServer call later in AnalysisJob::execute.
constexpr uint32_t analysedFlags =
    Quillwater::songProcessed | Quillwater::songHasData | Quillwater::songNeedsWork | Quillwater::songWriteTags;

bool has(const Song* song, uint32_t flag) {
    return (song->flags & flag) != 0;
}

void logWorkerStatus() {
    if (noPopups) log(-1, getWorkerStatus().c_str());
}

// Takes the duplicate's analysis into the song.
void copyDuplicate(WorkerThread& worker, Engine* engine, Song* song, const Song* duplicate) {
    using namespace Quillwater;
    if (debug)
        std::printf("%s  found %s data locally\n", worker.getNarrowID().c_str(),
                    has(duplicate, songProcessed) ? "processed" : "tentative");
    // Read before the values are overwritten: updateContentID below is called only when the song
    // had no data until now.
    const bool hadData = song->hasData();
    std::copy(std::begin(duplicate->values), std::end(duplicate->values), song->values);
    song->flags |= songHasData;
    noteAnalysisChange(song);
    // The processed flag follows the duplicate both ways: a song that takes tentative values loses
    // a processed flag it had, and FingerprintJob::execute then queues it on lowPriority.
    if (has(duplicate, songProcessed))
        song->flags |= songProcessed;
    else
        song->flags &= ~uint32_t{songProcessed};
    song->serviceId = duplicate->serviceId;
    song->flags |= songWriteTags;
    if (has(duplicate, songHasPUID)) {
        std::memcpy(song->puid, duplicate->puid, sizeof song->puid);
        song->flags |= songHasPUID;
    }
    if (!hadData) engine->updateContentID();
    recalibrateSongGroups(engine, song);
}

}  // namespace

// Runs the program with no lock held, then keeps innerLock for the rest: the trend, the running
// count, the song's new values and flags, and cleanup. The song is looked up only after the lock
// is taken, because it may have gone during the run.
void AnalysisJob::execute(WorkerThread& worker) {
    using namespace Quillwater;
    if (debug) log(0, (worker.getID() + L"Analyzing " + path).c_str());
    const int64_t started = currentTime();
    const int analysedSeconds = std::min(seconds, longestAnalysedSeconds);
    // A 900-second song counts as 600 seconds; at 0.5 seconds of work per second analysed, 300 are
    // expected. A product that truncates to 0, such as 3 times 0.2, falls back to the song's full
    // length.
    int expected = static_cast<int>(analysedSeconds * secondsPerAnalysisSecond.load());
    if (expected <= 0) expected = seconds;
    worker.startTask(analysisTask, path.c_str(), expected);

    int16_t values[analysisValueCount];
    const bool succeeded = analysis_func != nullptr && analysis_func(this, &worker, values);

    const int64_t ended = currentTime();
    const int elapsed = static_cast<int>(ended - started);
    if (debug) {
        const bool interrupted = !succeeded && (worker.stopped || worker.insufficientResources);
        std::printf("%sElapsed time: %d%s\n", worker.getNarrowID().c_str(), elapsed, interrupted ? " (interrupted)" : "");
    }
    worker.stopTask(analysisTask, path.c_str(), elapsed, succeeded);

    LockOn guard(innerLock, analysisLockSite, 0);
    Engine* engine = worker.engine;
    lockState = 601;
    // The rate uses the capped length: 300 seconds spent on a 900-second song records 300 / 600 =
    // 0.5. Testing seconds keeps a zero length out of the division, and a failed run leaves no
    // sample.
    if (succeeded && seconds > 0) recordTrendSample(analysisTrend, static_cast<double>(elapsed) / analysedSeconds);
    lockState = 602;
    // Lowered before the song is looked up, so that a song that has gone does not leave the count
    // too high.
    --scheduler().analysisJobsRunning;
    Song* song = getSongYesIHaveALock();
    if (song != nullptr) {
        try {
            lockState = 603;
            const bool stopped = worker.stopped;
            if (succeeded) {
                const bool hadData = song->hasData();
                std::copy(std::begin(values), std::end(values), song->values);
                song->flags |= analysedFlags;
                noteAnalysisChange(song);
                if (!hadData) engine->updateContentID();
                lockState = 604;
                recalibrateSongGroups(engine, song);
            } else if (!stopped) {
                // Only a run that failed by itself marks the song; a stopped run proves nothing
                // about the file.
                song->flags |= songUnanalyzable;
                if (worker.insufficientResources) song->flags |= songInsufficientResources;
            }
            lockState = 606;
            if (song->hasData() || has(song, songUnanalyzable) || !stopped) {
                lockState = 608;
                const char* text = "Analyzed";
                if (has(song, songUnanalyzable))
                    text = worker.insufficientResources ? "Analysis failed (insufficient resources)"
                                                        : "Analysis failed (error analyzing)";
                log(static_cast<long>(ended), elapsed, text, song);
            } else {
                lockState = 607;
                // Reached when the run was stopped and the song has neither data nor a failure
                // mark, so it goes back in the queue.
                scheduler().medPriority.push_back(song);
            }
            lockState = 609;
            logWorkerStatus();
            lockState = 610;
            if (has(song, songNeedsWork)) talkToServer(engine, song, worker.env);
        } catch (...) {
            logcrash(L"AnalysisJob::execute-1");
        }
    }
    lockState = 612;
    try {
        cleanup(worker, song);
    } catch (...) {
        logcrash(L"AnalysisJob::execute-2");
    }
    lockState = 613;
}

// Notes whether the song already has a file digest, so that lookUpDigests can test this later
// without the lock or the song. A null song counts as having none.
FingerprintJob::FingerprintJob(Song* song)
    : Job(song),
      hadDigest(song != nullptr && song->getCustomField(Quillwater::SongCustomField::fileDigest) != nullptr) {}

// Hashes the file without the lock, then stores the digests under it. True means the job ended
// here, with the running count lowered and cleanup done, so execute must return at once; false
// leaves both to execute.
bool FingerprintJob::lookUpDigests(WorkerThread& worker) {
    using namespace Quillwater;
    if (!useSHA1 || hadDigest) return false;
    uint8_t whole[Song::digestSize];
    uint8_t audio[Song::digestSize];
    const int bits = generateSHA1(path, whole, audio);
    LockOn guard(innerLock, digestLockSite, 0);
    if (worker.isStopping() || bits == 0) {
        --scheduler().fingerprintJobsRunning;
        cleanup(worker, getSongYesIHaveALock());
        return true;
    }
    try {
        Song* song = getSongYesIHaveALock();
        if (song == nullptr) return false;
        storeDigests(song, whole, audio, bits);
        talkToServer(worker.engine, song, worker.env);
        // Tested after talkToServer: a song that now has a fingerprint needs no run of the
        // program, but the content ID and its groups must still be brought up to date.
        if (has(song, songHasFingerprint)) {
            --scheduler().fingerprintJobsRunning;
            worker.engine->updateContentID();
            recalibrateSongGroups(worker.engine, song);
            cleanup(worker, song);
            return true;
        }
    } catch (...) {
        logcrash(L"FingerprintJob::execute/sha1");
    }
    return false;
}

// Runs the program unlocked and stores the outcome under innerLock. A fingerprint is stored and
// compared with the library, a stopped run requeues the song, and any other failure marks it
// songUnanalyzable.
void FingerprintJob::execute(WorkerThread& worker) {
    Scheduler& state = scheduler();
    using namespace Quillwater;
    if (lookUpDigests(worker)) return;

    if (debug) log(0, (worker.getID() + L"Fingerprinting " + path).c_str());
    const int64_t started = currentTime();
    int expected = static_cast<int>(secondsPerFP.load());
    // A value below one second truncates to 0, so 0.8 ends up as an expected time of 5.
    if (expected == 0) expected = defaultFingerprintSeconds;
    worker.startTask(fingerprintTask, path.c_str(), expected);

    Fingerprint* produced = nullptr;
    const bool ran = fp_func != nullptr && fp_func(this, &worker, produced);
    // Takes ownership at once, so the fingerprint is freed if the song turns out to be gone.
    std::unique_ptr<Fingerprint> fingerprint(produced);

    const int64_t ended = currentTime();
    const int elapsed = static_cast<int>(ended - started);
    if (debug) std::printf("%sElapsed time: %d\n", worker.getNarrowID().c_str(), elapsed);
    worker.stopTask(fingerprintTask, path.c_str(), elapsed, fingerprint != nullptr);

    LockOn guard(innerLock, fingerprintLockSite, 0);
    Engine* engine = worker.engine;
    lockState = 501;
    if (fingerprint != nullptr) recordTrendSample(fingerprintTrend, static_cast<double>(elapsed));
    lockState = 502;
    --state.fingerprintJobsRunning;
    Song* song = getSongYesIHaveALock();
    if (song != nullptr) {
        try {
            if (fingerprint != nullptr) {
                lockState = 504;
                // Song keeps its fingerprint as an owned raw pointer.
                delete song->fingerprint;
                song->fingerprint = fingerprint.release();
                song->flags |= songHasFingerprint;
                song->flags &= ~uint32_t{songCheckName};
                log(static_cast<long>(ended), elapsed, "Fingerprinted", song);
                lockState = 505;
                const Song* duplicate = engine->getSong(song, song->fingerprint, worker.env);
                // A match without data is ignored. Data from a processed match keeps the song out
                // of both queues below; tentative data puts it on lowPriority.
                if (duplicate != nullptr && duplicate->hasData()) {
                    lockState = 506;
                    copyDuplicate(worker, engine, song, duplicate);
                    lockState = 507;
                }
                lockState = 508;
                if (song->hasData() && !has(song, songProcessed)) {
                    lockState = 509;
                    state.lowPriority.push_back(song);
                } else if (!song->hasData()) {
                    lockState = 510;
                    state.medPriority.push_back(song);
                }
                lockState = 511;
            } else if (worker.stopped) {
                lockState = 513;
                // Interrupted, not failed: no failure flag is set, and the song is queued for
                // another try.
                state.highPriority.push_back(song);
            } else {
                lockState = 514;
                song->flags |= songUnanalyzable;
                // This text stands when fp_func is missing or returned false. When ran is true but
                // there is no fingerprint, the program ended well and its result could not be
                // read. A lack of resources takes precedence over both.
                const char* text = "Fingerprint failed (mis-execution)";
                if (worker.insufficientResources) {
                    lockState = 515;
                    song->flags |= songInsufficientResources;
                    text = "Fingerprint failed (insufficient resources)";
                } else if (ran) {
                    lockState = 517;
                    text = "Fingerprint failed (bad response)";
                } else {
                    lockState = 516;
                }
                log(static_cast<long>(ended), elapsed, text, song);
            }
            lockState = 518;
            if (has(song, songHasFingerprint) && !has(song, songProcessed)) {
                lockState = 519;
                talkToServer(engine, song, worker.env);
                lockState = 520;
                song->flags |= songSentToService;
                // The flag was clear before talkToServer, so it was set during that call. The song
                // was already queued above for analysis, hence jobRemoveSong.
                if (has(song, songProcessed)) {
                    lockState = 521;
                    jobRemoveSong(song);
                    --state.highCount;
                }
            }
            lockState = 522;
            logWorkerStatus();
        } catch (...) {
            logcrash(L"FingerprintJob::execute-1");
        }
    }
    lockState = 524;
    try {
        cleanup(worker, song);
    } catch (...) {
        logcrash(L"FingerprintJob::execute-2");
    }
    lockState = 525;
}

// Does nothing when logging is off, no log file is set or song is null. A negative time stands for
// now.
void log(long time, int elapsedSeconds, const char* text, const Song* song) {
    if (!logging || logFile == nullptr || song == nullptr) return;
    if (time < 0) time = static_cast<long>(std::time(nullptr));
    // Appending, close-on-exec: the analysis program must not inherit the log.
    FILE* file = openLogForAppending(logFile);
    if (file == nullptr) return;
    const std::string name = squash(song->fileName);
    const time_t when = static_cast<time_t>(time);
    char stamp[64];
    // ctime_r ends its text with a newline, so an entry takes two lines; the fallback writes its
    // own newline to match. An elapsed time of 125 seconds prints as [2:05].
    if (ctime_r(&when, stamp) != nullptr)
        std::fprintf(file, "%s [%d:%02d] %s: %s\n", stamp, elapsedSeconds / 60, elapsedSeconds % 60, text, name.c_str());
    else
        std::fprintf(file, "%ld\n [%d:%02d] %s: %s\n", time, elapsedSeconds / 60, elapsedSeconds % 60, text,
                     name.c_str());
    std::fclose(file);
}
