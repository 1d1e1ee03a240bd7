// The scheduler without the analysis program: how songs are sorted into the
// queues, which job a scheduling step hands out, the trends, and the end of
// a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

#include "devices/DeviceRegistry.h"
#include "devices/DeviceThunk.h"
#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "library/model/Artist.h"
#include "library/filters/SongFilter.h"
#include "library/model/RemovalListener.h"
#include "services/WorkerTestSupport.h"
#include "support/LockProbe.h"
#include "support/TestSupport.h"

namespace {

using namespace workertest;
using qwtest::Bytes;
using qwtest::TempDir;
using qwtest::widen;

constexpr uint32_t processed = songProcessed;
constexpr uint32_t data = songHasData;
constexpr uint32_t printed = songHasFingerprint;
constexpr uint32_t needsWork = songNeedsWork;

// Gives each case an engine and direct access to the scheduler's queues and counters. Cases either
// fill the queues through startWorkerThreads with no workers, or push songs by hand and take jobs
// with step(), so no job is ever run.
class Scheduling : public ::testing::Test {
protected:
    FreshScheduler state;  // each case starts with empty queues and counters
    void SetUp() override { resetScheduler(); }
    void TearDown() override {
        resetScheduler();
        // The list holds pointers to devices that live on a case's stack and are gone by now, so
        // the entries are dropped before the next case.
        Quillwater::thunks.clear();
    }

    // The title and the file name both come from name, so a case can tell songs apart by title.
    // The default of 200 seconds is well above the 10 seconds a name check asks for.
    Song* song(const std::wstring& name, uint32_t flags, int seconds = 200) {
        Song* added = addSong(engine, L"/music", name + L".mp3", name);
        added->flags = flags;
        added->seconds = static_cast<int16_t>(seconds);
        return added;
    }

    // startWorkerThreads with no workers: the queues stay as it left them.
    void fillQueues(std::vector<Song*> songs, int mode = 0, SongFilter* filter = nullptr) {
        numThreads = 0;
        ASSERT_TRUE(startWorkerThreads(&engine, songs, mode, filter, nullptr));
        EXPECT_FALSE(areWorkersRunning());
    }

    // The next job of a scheduling step, taken out of runningJobs again.
    std::unique_ptr<Job> step(WorkerThread& worker) {
        // getJob returns null when it has nothing to hand out, which does not by itself mean that
        // the worker is finished; worker.stopped tells that.
        std::unique_ptr<Job> job(getJob(worker, nullptr, &engine));
        if (job != nullptr) {
            EXPECT_EQ(state.runningJobs.back(), job.get());
            // The caller owns the job from here on. Left in runningJobs, the pointer would dangle
            // once the caller's unique_ptr frees it. The running counters are not touched, so they
            // keep growing from step to step.
            state.runningJobs.pop_back();
        }
        return job;
    }

    // Declared before engine, which is given its address, so that it is built first and destroyed
    // last.
    ProgressListener listener;
    Engine engine{&listener, false, false};
};

// Keeps the queue's storage order. Jobs are taken from the back, so the last title is the next one
// handed out.
std::vector<std::wstring> titles(const std::vector<Song*>& queue) {
    std::vector<std::wstring> out;
    for (const Song* song : queue) out.push_back(song->title);
    return out;
}

// ---- sorting songs into the queues ----

TEST_F(Scheduling, ARunSortsSongsByWhatTheyLack) {
    // Data without the processed flag makes a song tentative, which means low priority. Confirmed
    // songs are queued only if they need work, and unanalyzable ones not at all. Songs without
    // data go by their fingerprint: with one they wait for analysis, without one they wait to be
    // fingerprinted.
    useServer = true;  // check-name flags count only with the service on; no worker talks to it here
    Song* tentative = song(L"tentative", data);
    Song* confirmedNeedingWork = song(L"submit", data | processed | needsWork);
    Song* confirmed = song(L"done", data | processed);
    Song* fingerprinted = song(L"printed", printed);
    Song* bare = song(L"bare", 0);
    Song* named = song(L"named", songCheckName);
    // One second too short for a name check, so it is treated like a bare song and fingerprinted.
    Song* shortNamed = song(L"short", songCheckName, 9);
    Song* broken = song(L"broken", songUnanalyzable);
    fillQueues({tentative, confirmedNeedingWork, confirmed, fingerprinted, bare, named, shortNamed, broken});
    EXPECT_EQ(titles(state.lowPriority), std::vector<std::wstring>{L"tentative"});
    // In the list, "submit" comes before "bare" and "short". They are stored the other way round,
    // so taking from the back hands out "submit" first.
    EXPECT_EQ(titles(state.highPriority), (std::vector<std::wstring>{L"short", L"bare", L"submit"}))
        << "taken from the back: the list's order";
    EXPECT_EQ(titles(state.medPriority), std::vector<std::wstring>{L"printed"});
    EXPECT_EQ(titles(state.nameLookups), std::vector<std::wstring>{L"named"});
    EXPECT_EQ(listener.statuses, std::vector<int>{processingStarted}) << "no worker, no end";
}

TEST_F(Scheduling, OneSongIsSortedAsARunWouldButDigestsCount) {
    Song* confirmed = song(L"done", data | processed);
    Song* identified = song(L"identified", data | processed | songIdentifiedByDigest);
    Song* broken = song(L"broken", songUnanalyzable);
    // Unlike a run, putJob queues the confirmed song here: with useSHA1 on, having no digest
    // identification is reason enough. The song already identified by digest and the unanalyzable
    // one stay out.
    for (Song* each : {confirmed, identified, broken}) putJob(&engine, each);
    EXPECT_EQ(titles(state.highPriority), std::vector<std::wstring>{L"done"}) << "useSHA1: not yet identified";
    useSHA1 = false;
    // Emptied first, so that anything found below can only come from the second putJob.
    state.highPriority.clear();
    putJob(&engine, confirmed);
    EXPECT_TRUE(state.highPriority.empty());
}

TEST_F(Scheduling, LookupsOnlyRunsQueueNoJobs) {
    useServer = true;
    // Without the mode the first three songs would land in the low, medium and high queues, one in
    // each.
    fillQueues({song(L"tentative", data), song(L"printed", printed), song(L"bare", 0), song(L"named", songCheckName)},
               WorkerThread::lookupsOnlyMode);
    EXPECT_TRUE(state.lowPriority.empty());
    EXPECT_TRUE(state.medPriority.empty());
    EXPECT_TRUE(state.highPriority.empty());
    EXPECT_EQ(titles(state.nameLookups), std::vector<std::wstring>{L"named"});
    EXPECT_TRUE(state.lookupsOnly);
}

TEST_F(Scheduling, IdentifierAndDigestLookupsAreQueuedToo) {
    // With identifiers required, even a confirmed song is looked up by fingerprint, provided it
    // has a fingerprint and no identifier yet. Of the four songs only "confirmed" meets both
    // conditions.
    requirePUIDs = true;
    Song* confirmedPrint = song(L"confirmed", data | processed | printed);
    Song* withId = song(L"withId", data | processed | printed | songHasPUID);
    Song* bare = song(L"bare", 0);
    Song* digested = song(L"digested", 0);
    // Having the digest field at all is what keeps this song out of sha1Lookups; the other three
    // lack it and are queued.
    digested->setCustomField(SongCustomField::fileDigest, new uint8_t[Song::digestSize]());
    fillQueues({confirmedPrint, withId, bare, digested}, WorkerThread::useDigestsMode);
    EXPECT_EQ(titles(state.fpLookups), std::vector<std::wstring>{L"confirmed"});
    EXPECT_EQ(titles(state.sha1Lookups), (std::vector<std::wstring>{L"bare", L"withId", L"confirmed"}));
}

TEST_F(Scheduling, SongsTheProcessFilterAcceptsAreLeftAlone) {
    SongFilter filter(SongFilter::userType);
    // One condition, which the song titled "skip" meets. Accepting a song here means excluding it
    // from the run.
    filter.setData(1, new int[1]{3}, new int[1]{2}, new std::wstring[1]{L"skip"}, new std::wstring[1]{L""}, true);
    fillQueues({song(L"skip", 0), song(L"keep", 0)}, 0, &filter);
    EXPECT_EQ(titles(state.highPriority), std::vector<std::wstring>{L"keep"});
    SongFilter empty(SongFilter::userType);
    state.highPriority.clear();
    // Starts again with the same two songs. If a filter without conditions accepted everything,
    // the queue would stay empty.
    fillQueues({engine.songs[0], engine.songs[1]}, 0, &empty);
    EXPECT_EQ(state.highPriority.size(), 2u) << "a filter without conditions leaves nothing alone";
}

TEST_F(Scheduling, LibrariesWhoseAudioIsOutOfReachGetNoJobs) {
    useServer = true;
    // An active device whose engine is this library makes the library count as the device's, so
    // whether its audio can be read depends on the device. Fingerprinting and analysis need the
    // audio; a name lookup does not, so "named" is still queued.
    DeviceThunk peer;  // the base device: no audio at all
    peer.active = true;
    peer.engine = &engine;
    Quillwater::thunks.push_back(&peer);
    fillQueues({song(L"tentative", data), song(L"bare", 0), song(L"named", songCheckName)});
    // Detached before peer is destroyed, so the fixture's engine is no longer tied to it.
    peer.engine = nullptr;
    EXPECT_TRUE(state.lowPriority.empty());
    EXPECT_TRUE(state.highPriority.empty());
    EXPECT_EQ(titles(state.nameLookups), std::vector<std::wstring>{L"named"});
}

TEST_F(Scheduling, NameChecks) {
    // Exactly 10 seconds, the shortest length that passes; the refusal below uses 9.
    Song* plain = song(L"plain", songCheckName, 10);
    EXPECT_FALSE(doNameCheck(plain, false)) << "service off";
    // The second argument stands in for the service setting: with true the check passes although
    // useServer is off.
    EXPECT_TRUE(doNameCheck(plain, true));
    useServer = true;
    EXPECT_TRUE(doNameCheck(plain, false));
    struct Case {
        const char* what;
        std::function<void(Song*)> change;
    };
    // Each change spoils one property of a song that would otherwise pass, so a refusal can only
    // come from that property. The name comparison ignores case, and the service's id is enough
    // even when the artist has another name.
    const Case refusals[] = {
        {"no flag", [](Song* s) { s->flags = 0; }},
        {"has data", [](Song* s) { s->flags |= songHasData; }},
        {"9 seconds", [](Song* s) { s->seconds = 9; }},
        {"various artists", [&](Song* s) { s->artist = engine.createArtist(L"various ARTISTS", nullptr); }},
        {"service's various artists", [&](Song* s) {
             s->artist = engine.createArtist(L"Compilation", nullptr);
             s->artist->serviceId = 3799;
         }},
    };
    for (const Case& c : refusals) {
        Song* each = song(widen(c.what), songCheckName, 10);
        c.change(each);
        EXPECT_FALSE(doNameCheck(each, false)) << c.what;
    }
    // This switch outranks the argument that got the same song past the check above.
    doNameLookups = false;
    EXPECT_FALSE(doNameCheck(plain, true));
}

TEST_F(Scheduling, ArtistsAreLookedUpOnceAndAgainAfterAMonthWithoutProfile) {
    // Read once for all artists. stuffArtists runs at this moment or later, so "stale" is at least
    // 31 days old by then, while "recent" is still an hour short of it.
    const int64_t now = currentTime();
    auto artist = [&](const wchar_t* name, int64_t lookedUp, bool profile) {
        Artist* made = engine.createArtist(name, nullptr);
        made->lookupTime = lookedUp;
        if (profile) made->serviceProfile = new double[Artist::serviceProfileSize]();
        return made;
    };
    // A lookup time of 0 means never looked up, and such an artist is queued even with a profile.
    // After a first lookup a profile ends the matter: "profiled" is not asked about again even
    // after 400 days.
    artist(L"never", 0, true);
    artist(L"recent", now - (30 * 86400 + 23 * 3600), false);
    artist(L"stale", now - 31 * 86400, false);
    artist(L"profiled", now - 400 * 86400, true);
    storeRelated = true;
    stuffArtists(&engine);
    std::vector<std::wstring> names;
    for (const Artist* a : state.artistLookups) names.push_back(a->name);
    // Sorted because the case is about which artists are queued, not in what order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"never", L"stale"}));
    EXPECT_TRUE(state.relatedLookupsPending);
}

// The genres and artists to look up are read a piece per shared hold: a
// writer gets in between pieces and frees some. What is queued is what one
// hold queues after the change: the freed ones are left out.
TEST_F(Scheduling, LookupsAreQueuedWithoutHoldingTheLibraryForEveryGenreOrArtist) {
    constexpr int songs = 5000;  // more than one piece of each
    for (int k = 0; k < songs; ++k) {
        const std::wstring n = std::to_wstring(k);
        // Every song has an artist and a genre of its own, so removing a song leaves them unused
        // and they are freed with it. That is how three removed songs come to shorten each list by
        // three.
        qwtest::addSong(engine, {L"/music", L"s" + n + L".mp3", L"Song", L"Artist " + n, L"Album " + n, L"Genre " + n});
    }
    storeRelated = true;
    struct Case {
        const char* name;
        // The function passed in is called between pieces, with the lock released. An empty one
        // means nothing happens there.
        void (*stuff)(Engine*, const std::function<void()>&);
        std::function<std::vector<void*>()> queued;
        std::function<std::vector<void*>()> library;
    } cases[] = {
        {"genres", stuffGenres, [&] { return std::vector<void*>(state.genreLookups.begin(), state.genreLookups.end()); },
         [&] { return std::vector<void*>(engine.genres.begin(), engine.genres.end()); }},
        {"artists", stuffArtists,
         [&] { return std::vector<void*>(state.artistLookups.begin(), state.artistLookups.end()); },
         [&] { return std::vector<void*>(engine.artists.begin(), engine.artists.end()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetScheduler();
        storeRelated = true;
        // The first is read before the gap, the others lie ahead.
        const std::vector<Song*> gone = {engine.songs.front(), engine.songs[songs / 2], engine.songs.back()};
        qwtest::RemovalInAGap gap(engine, gone);
        // Also read per case, because the first round's removals took artists as well as genres.
        const size_t before = c.library().size();
        c.stuff(&engine, gap.between());
        EXPECT_TRUE(gap.removed);
        EXPECT_EQ(gap.heldGaps, 0) << "the lock was held between pieces";
        // A copy of the queue, since the reset below empties it.
        const std::vector<void*> pieces = c.queued();
        ASSERT_EQ(c.library().size(), before - gone.size());
        EXPECT_EQ(state.relatedLookupsPending, c.stuff == stuffArtists);

        resetScheduler();
        {
            // With the lock already held by this thread, the pieces run as one uninterrupted hold.
            // This gives the reference result for the library as it is after the removal.
            LockOn alone(innerLock, 0, 0);
            c.stuff(&engine, {});
        }
        // Compared before sorting, so the order has to match too. The sorted comparison after it
        // checks the contents against the library, whose order may differ.
        EXPECT_TRUE(pieces == c.queued());
        std::vector<void*> queued = pieces;
        std::vector<void*> library = c.library();
        std::sort(queued.begin(), queued.end());
        std::sort(library.begin(), library.end());
        EXPECT_TRUE(queued == library) << "every one left, none freed";
    }
}

TEST_F(Scheduling, StatusCountsWhatIsLeft) {
    for (int i = 0; i < 3; ++i) state.nameLookups.push_back(song(L"n" + std::to_wstring(i), 0));
    for (int i = 0; i < 2; ++i) state.highPriority.push_back(song(L"h" + std::to_wstring(i), 0));
    // A running job still counts as work left: two songs waiting plus one being fingerprinted make
    // the 3 in the middle.
    state.fingerprintJobsRunning = 1;
    EXPECT_EQ(getWorkerStatus(), L"3 / 3 / 0");
    // Null entries will do, as only the size of the queue is used. They are taken out again before
    // the fixture tears down.
    for (int i = 0; i < 1200; ++i) state.medPriority.push_back(nullptr);
    EXPECT_EQ(getWorkerStatus(), L"3 / 3 / 1,200");
    state.medPriority.clear();
}

// ---- scheduling steps ----

TEST_F(Scheduling, TenFingerprintsThenOneAnalysis) {
    // Neither queue runs dry before its turn: 13 steps use all 12 fingerprint songs and one of the
    // two analysis songs. The order seen is therefore the scheduler's choice and not a lack of
    // songs.
    for (int i = 0; i < 12; ++i) state.highPriority.push_back(song(L"h" + std::to_wstring(i), 0));
    for (int i = 0; i < 2; ++i) state.medPriority.push_back(song(L"m" + std::to_wstring(i), printed));
    WorkerThread worker(1, &engine, 0, nullptr);
    std::vector<std::string> kinds;
    for (int i = 0; i < 13; ++i) {
        std::unique_ptr<Job> job = step(worker);
        ASSERT_NE(job, nullptr);
        kinds.push_back(dynamic_cast<AnalysisJob*>(job.get()) != nullptr ? "A" : "F");
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"F", "F", "F", "F", "F", "F", "F", "F", "F", "F", "A", "F", "F"}));
    EXPECT_EQ(state.highCount, 2);
    // All 12 are counted as running because step() only takes jobs out of runningJobs and never
    // finishes them.
    EXPECT_EQ(state.fingerprintJobsRunning, 12);
    EXPECT_EQ(state.analysisJobsRunning, 1);
    EXPECT_EQ(state.fpTotal, 1) << "reset once it passed 10";
}

TEST_F(Scheduling, PreferredAnalysisGoesFirst) {
    state.highPriority.push_back(song(L"h", 0));
    state.medPriority.push_back(song(L"m", printed));
    // Without the preference the fingerprint job would come first, as in the case before.
    setPreferAnalysis(true);
    WorkerThread worker(1, &engine, 0, nullptr);
    std::unique_ptr<Job> job = step(worker);
    ASSERT_NE(dynamic_cast<AnalysisJob*>(job.get()), nullptr);
    EXPECT_EQ(job->song->title, std::wstring(L"m"));
}

TEST_F(Scheduling, TentativeSongsAreRedoneByWhatTheyHave) {
    state.lowPriority.push_back(song(L"noPrint", data));
    state.lowPriority.push_back(song(L"print", data | printed));
    WorkerThread worker(1, &engine, 0, nullptr);
    // Taken from the back, so "print" is first. It has a fingerprint and goes straight to
    // analysis; "noPrint" has to be fingerprinted first.
    std::unique_ptr<Job> first = step(worker);
    std::unique_ptr<Job> second = step(worker);
    EXPECT_NE(dynamic_cast<AnalysisJob*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<FingerprintJob*>(second.get()), nullptr);
}

TEST_F(Scheduling, SongsThatNeedNoJobLeaveTheirQueue) {
    WorkerThread worker(1, &engine, 0, nullptr);
    state.medPriority.push_back(song(L"m", printed));
    // With analysis off, the step drops the song from its queue and returns no job, instead of
    // leaving it there to be found again by each step.
    doAnalysis = false;
    EXPECT_EQ(step(worker), nullptr);
    EXPECT_TRUE(state.medPriority.empty());
    doAnalysis = true;

    state.highPriority.push_back(song(L"confirmed", data | processed | needsWork));
    EXPECT_EQ(step(worker), nullptr) << "a service exchange instead";
    EXPECT_TRUE(state.highPriority.empty());

    state.medPriority.push_back(song(L"noResources", printed | songInsufficientResources));
    EXPECT_EQ(step(worker), nullptr);
    // The song was dropped before it was counted; a count left at 1 would stand for a job that
    // does not exist.
    EXPECT_EQ(state.analysisJobsRunning, 0);
    // Null with stopped still false tells the worker to ask again. Only the step below, which
    // finds every queue empty, ends it.
    EXPECT_FALSE(worker.stopped);

    EXPECT_EQ(step(worker), nullptr);
    EXPECT_TRUE(worker.stopped) << "no more jobs";
}

TEST_F(Scheduling, AStoppedRunHandsOutNothing) {
    state.highPriority.push_back(song(L"h", 0));
    state.stopWorkers = true;
    WorkerThread worker(1, &engine, 0, nullptr);
    EXPECT_EQ(step(worker), nullptr);
    EXPECT_TRUE(worker.stopped);
    // Stopping is checked before anything is taken, so the song stays queued.
    EXPECT_EQ(state.highPriority.size(), 1u);
}

TEST_F(Scheduling, JobsCarryTheSongAndItsTimeOut) {
    Song* s = song(L"long", 0, 200);
    state.highPriority.push_back(s);
    state.highPriority.push_back(song(L"short", 0, 20));
    // The timeout is the song's length, but at least 60 seconds, times this factor: 20 seconds
    // count as 60 and give 90, and 200 seconds give 300.
    analysisTimeoutMultiplier = 1.5;
    WorkerThread worker(1, &engine, 0, nullptr);
    std::unique_ptr<Job> shortJob = step(worker);
    std::unique_ptr<Job> longJob = step(worker);
    EXPECT_EQ(shortJob->timeout, 90) << "at least 60 seconds";
    EXPECT_EQ(longJob->timeout, 300);
    EXPECT_EQ(longJob->path, L"/music/long.mp3");
    EXPECT_EQ(longJob->seconds, 200);
    // step() took the job out of runningJobs. It has to be listed again, because that is where
    // jobRemoveSong finds the jobs whose song it must clear.
    state.runningJobs.push_back(longJob.get());
    jobRemoveSong(s);
    EXPECT_EQ(longJob->getSongYesIHaveALock(), nullptr) << "the song left the library";
    // The unique_ptr still owns the job, so the plain pointer must go before the job is freed.
    state.runningJobs.clear();
}

TEST_F(Scheduling, RemovedObjectsLeaveTheQueues) {
    Song* s = song(L"s", 0);
    for (auto* queue : {&state.highPriority, &state.medPriority, &state.lowPriority, &state.nameLookups,
                        &state.fpLookups, &state.sha1Lookups})
        queue->assign({s, s});
    jobRemoveSong(s);
    for (auto* queue : {&state.highPriority, &state.medPriority, &state.lowPriority, &state.nameLookups,
                        &state.fpLookups, &state.sha1Lookups})
        EXPECT_TRUE(queue->empty()) << "every copy: the song is about to be freed";
    Genre* genre = engine.createGenre(L"Jazz", nullptr);
    Artist* artist = engine.createArtist(L"Someone", nullptr);
    state.genreLookups.push_back(genre);
    state.artistLookups.push_back(artist);
    jobRemoveGenre(genre);
    jobRemoveArtist(artist);
    EXPECT_TRUE(state.genreLookups.empty());
    EXPECT_TRUE(state.artistLookups.empty());
}

TEST_F(Scheduling, AReplacedLibraryLeavesTheQueues) {
    Song* old = song(L"old", 0);
    Genre* oldGenre = engine.createGenre(L"Jazz", nullptr);
    Artist* oldArtist = engine.createArtist(L"Someone", nullptr);
    Engine fresh(&listener, false, false);
    // The new library has a genre and an artist with the same names as the old one. Entries must
    // therefore be told apart by the object they point to; matching by name would drop or keep the
    // wrong ones.
    Song* kept = addSong(fresh, L"/music", L"kept.mp3", L"kept");
    Genre* keptGenre = fresh.createGenre(L"Jazz", nullptr);
    Artist* keptArtist = fresh.createArtist(L"Someone", nullptr);
    std::vector<std::vector<Song*>*> queues{&state.highPriority, &state.medPriority, &state.lowPriority,
                                            &state.nameLookups,   &state.fpLookups,   &state.sha1Lookups};
    // Old entries on both sides of the kept one show that removal goes through the whole queue and
    // does not disturb what stays.
    for (auto* queue : queues) queue->assign({old, kept, old});
    state.genreLookups = {oldGenre, keptGenre};
    state.artistLookups = {keptArtist, oldArtist};

    // As a reload tells every list outside the library.
    Quillwater::notifyLibraryReplaced(engine, &fresh);
    for (auto* queue : queues) EXPECT_EQ(*queue, std::vector<Song*>{kept});
    EXPECT_EQ(state.genreLookups, std::vector<Genre*>{keptGenre});
    EXPECT_EQ(state.artistLookups, std::vector<Artist*>{keptArtist});
}

// ---- runs ----

TEST_F(Scheduling, ARunCannotStartWhileAnotherIsActive) {
    WorkerThread running(1, &engine, 0, nullptr);
    {
        LockOn guard(innerLock, 0, 0);
        // Listed by hand to look like an active run, without starting a thread. Each change to
        // workerThreads is made under the exclusive lock and followed by noteWorkerCount, and the
        // lock is released before the scheduler is called.
        state.workerThreads.push_back(&running);
        noteWorkerCount();
    }
    state.medPriority.push_back(song(L"m", printed));
    std::vector<Song*> songs{song(L"other", 0)};
    EXPECT_FALSE(startWorkerThreads(&engine, songs, 0, nullptr, nullptr));
    // The refused start changes nothing: the waiting song stays and the new list is not queued.
    EXPECT_EQ(titles(state.medPriority), std::vector<std::wstring>{L"m"});
    EXPECT_TRUE(state.highPriority.empty());
    EXPECT_TRUE(areWorkersRunning());
    // A worker that is alone has no prefix; the number appears once there are two.
    EXPECT_EQ(running.getID(), L"");
    WorkerThread second(2, &engine, 0, nullptr);
    {
        LockOn guard(innerLock, 0, 0);
        state.workerThreads.push_back(&second);
        noteWorkerCount();
    }
    EXPECT_EQ(second.getID(), L"[2] ");
    EXPECT_EQ(second.getNarrowID(), "[2] ");
    {
        LockOn guard(innerLock, 0, 0);
        // The workers are locals of this case, so their pointers must leave the list before they
        // are destroyed.
        state.workerThreads.clear();
        noteWorkerCount();
    }
    EXPECT_FALSE(areWorkersRunning());
}

TEST_F(Scheduling, AnEmptyRunOnThisThreadEndsBeforeReturning) {
    std::vector<Song*> none;
    // Even with two threads allowed, a run without songs passes through its whole ending inside
    // the call, so both statuses are already recorded when it returns.
    numThreads = 2;
    ASSERT_TRUE(startWorkerThreads(&engine, none, 0, nullptr, nullptr));
    EXPECT_EQ(listener.statuses, (std::vector<int>{processingStarted, processingFinished}));
    EXPECT_FALSE(areWorkersRunning());
    EXPECT_FALSE(engine.needsWork);
}

TEST_F(Scheduling, TheLastWorkerSavesACacheNotWrittenInTheLastMinute) {
    TempDir dir;
    const std::string path = dir.file("library.qwlib");
    engine.setFile(widen(path).c_str());
    song(L"s", data | processed);
    engine.setDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
    const Bytes written = qwtest::readFile(path);

    // Sets the file's time and the engine's record of it back together, so that the two still
    // agree and the file does not look changed by someone else. Returns the time set, for
    // comparison.
    auto ageCache = [&](int seconds) {
        const time_t then = time(nullptr) - seconds;
        struct utimbuf times{then, then};
        EXPECT_EQ(utime(path.c_str(), &times), 0);
        engine.fileTime = then;
        return static_cast<int64_t>(then);
    };
    auto modified = [&] {
        struct stat info;
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        return static_cast<int64_t>(info.st_mtime);
    };
    std::vector<Song*> none;
    const int64_t before = ageCache(30);
    // Makes the library differ from the file, so that a rewrite shows in the bytes as well as in
    // the time.
    engine.songs[0]->year = 1999;
    engine.setDirty(false);
    ASSERT_TRUE(startWorkerThreads(&engine, none, 0, nullptr, nullptr));
    EXPECT_EQ(modified(), before) << "written 30 seconds ago: left alone";
    EXPECT_EQ(qwtest::readFile(path), written);

    // Exactly 60 seconds is old enough to be written again. The distance also makes the new time
    // clearly later, even though the times are in whole seconds.
    const int64_t older = ageCache(60);
    ASSERT_TRUE(startWorkerThreads(&engine, none, 0, nullptr, nullptr));
    EXPECT_GT(modified(), older) << "written again";
    EXPECT_NE(qwtest::readFile(path), written);
    EXPECT_FALSE(engine.dirty);
}

// ---- trends ----

TEST(Trends, TheLastFiveSamplesMakeTheTrend) {
    BufferDataOutput none;
    // Three sample counts of zero, one for each trend. Reading them empties the global sample
    // rings, so samples from other cases cannot enter the averages below.
    for (int i = 0; i < 3; ++i) none.writeInt(0);
    BufferDataInput empty(none.getStart(), none.getLength());
    ASSERT_TRUE(readTrends(empty));
    for (double sample : {1.0, 2.0, 3.0}) recordTrendSample(analysisTrend, sample);
    EXPECT_DOUBLE_EQ(secondsPerAnalysisSecond, 2.0);
    // Seven samples in a ring of five: 6 overwrites 1 and 7 overwrites 2, which leaves 3 to 7 with
    // an average of 25 / 5 = 5.
    for (double sample : {4.0, 5.0, 6.0, 7.0}) recordTrendSample(analysisTrend, sample);
    EXPECT_DOUBLE_EQ(secondsPerAnalysisSecond, 5.0) << "3 to 7";
    EXPECT_TRUE(updateTrends);

    BufferDataOutput out;
    // Writing also clears updateTrends, which recording a sample had set.
    writeTrends(out);
    EXPECT_FALSE(updateTrends);
    // lookup 0, fingerprint 0, analysis 5 samples in storage order: 6 7 3 4 5
    std::vector<unsigned char> bytes = out.getBytes();
    ASSERT_EQ(bytes.size(), 4u + 4u + 4u + 5u * 8u);
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_EQ(in.readInt(), 5);
    std::vector<double> stored;
    for (int i = 0; i < 5; ++i) stored.push_back(in.readDouble());
    EXPECT_EQ(stored, (std::vector<double>{6, 7, 3, 4, 5}));

    // A value the samples cannot give, so the 5.0 below must have been worked out from the record.
    secondsPerAnalysisSecond = 1.0;
    BufferDataInput back(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(readTrends(back));
    EXPECT_DOUBLE_EQ(secondsPerAnalysisSecond, 5.0);
    // The write position is not part of the record. After a full ring is read, the next sample
    // goes into the first slot and replaces the 6 there, not the older 3: 29 / 5 = 5.8.
    recordTrendSample(analysisTrend, 10.0);  // a full ring writes from its start again
    EXPECT_DOUBLE_EQ(secondsPerAnalysisSecond, (10.0 + 7 + 3 + 4 + 5) / 5);
}

TEST(Trends, ARecordWithMoreThanFiveSamplesIsRejected) {
    secondsPerLookup = 5.0;
    BufferDataOutput out;
    // One more than the ring holds. Were the samples taken, the average would become 100, so the
    // unchanged 5.0 shows that the record was refused before it had any effect.
    out.writeInt(6);
    for (int i = 0; i < 6; ++i) out.writeDouble(100.0);
    out.writeInt(0);
    out.writeInt(0);
    BufferDataInput in(out.getStart(), out.getLength());
    EXPECT_FALSE(readTrends(in));
    EXPECT_DOUBLE_EQ(secondsPerLookup, 5.0);
    // This record ends in the middle of its first sample; it too must leave the average as it was.
    Bytes cut = qwtest::fromHex("00 00 00 01 3F F0");
    BufferDataInput shortIn(cut.data(), static_cast<int>(cut.size()));
    EXPECT_FALSE(readTrends(shortIn));
    EXPECT_DOUBLE_EQ(secondsPerLookup, 5.0);
}



// A process filter leaving no song alone; the first song it is asked about
// starts a writer.
class WriterAtFirstSong : public SongFilter {
public:
    // A filter without conditions is treated as no filter, so count is set to 1 to make the start
    // consult this one.
    explicit WriterAtFirstSong(qwtest::WriterAtFirstCall& writer) : SongFilter(userType), writer(writer) { count = 1; }
    bool _applyFilter(Engine*, const Song*) override {
        writer.onCall();
        return false;
    }

private:
    // Only a reference: the writer must outlive the filter, and two filters in turn can share it.
    qwtest::WriterAtFirstCall& writer;
};

// A snapshot of all the queues. The comparison is by pointer and position, so two snapshots are
// equal only if the same objects stand in the same order.
struct Queues {
    std::vector<std::vector<Song*>> songs;
    std::vector<Genre*> genres;
    std::vector<Artist*> artists;
    bool operator==(const Queues&) const = default;
};

// Copies the queues, because the next resetScheduler empties them.
Queues queuesOf(const Scheduler& state) {
    return {{state.highPriority, state.medPriority, state.lowPriority, state.nameLookups, state.fpLookups,
             state.sha1Lookups},
            state.genreLookups,
            state.artistLookups};
}


// A run over a large library makes its queues in short shared holds: a
// writer gets in long before the start ends. The queues are those a start
// under one hold makes, in the same order, whether the songs are listed or
// the library's own (its artists, more than one hold's worth, too); songs the
// writer frees are in none of them.
TEST_F(Scheduling, ARunStartsWithoutHoldingTheLibraryForEverySong) {
    useServer = true;
    doGenreLookups = true;
    const bool artistLookups = doArtistLookups;
    doArtistLookups = true;
    constexpr int songs = 10000;
    // Mixes the kinds evenly through the library, so that every piece of the start has songs for
    // several queues.
    const uint32_t kinds[] = {0, data, data | processed | needsWork, printed, data | processed, songCheckName};
    for (int k = 0; k < songs; ++k) {
        wchar_t name[16];
        // Five digits give every song a file name of the same form, such as s00001, which the
        // removal below relies on.
        std::swprintf(name, 16, L"s%05d", k);
        Song* added = addSong(engine, L"/music", std::wstring(name) + L".mp3", name, L"Artist " + std::to_wstring(k));
        added->flags = kinds[k % 6];
        // Long enough for the songs with the check-name flag to pass as name lookups.
        added->seconds = 200;
    }
    struct Case {
        const char* name;
        std::function<void()> change;
        size_t songsLeft;
    } cases[] = {
        {"nothing changes", [] {}, songs},
        {"songs are freed",
         [&] {
             // The last is sorted first; the others lie ahead.
             // Gone already when the case comes again.
             for (const wchar_t* file : {L"s09999.mp3", L"s05000.mp3", L"s00001.mp3"})
                 if (Song* gone = engine.getSongByFile(L"/music", file)) engine.remove(gone, nullptr);
         },
         songs - 3},
    };
    bool listed = false;
    // Null in place of a list means the library's own songs. The other form passes a function, so
    // the songs are read when the start calls it and not beforehand. A failed ASSERT_TRUE leaves
    // only this lambda, not the case.
    auto start = [&](SongFilter* filter, int mode) {
        numThreads = 0;
        if (listed)
            ASSERT_TRUE(startWorkerThreads(&engine, [&] { return engine.songs; }, mode, filter, nullptr));
        else
            ASSERT_TRUE(startWorkerThreads(&engine, nullptr, mode, filter, nullptr));
    };
    // The unchanged library comes first, because freed songs do not come back. In the last round
    // they are already gone, so the writer finds nothing to remove and the same 9997 songs are
    // left.
    for (const auto& [c, songsListed] : {std::pair{cases[0], false}, std::pair{cases[0], true},
                                         std::pair{cases[1], false}, std::pair{cases[1], true}}) {
        SCOPED_TRACE(std::string(c.name) + (songsListed ? ", listed" : ", the library's"));
        listed = songsListed;
        resetScheduler();
        qwtest::WriterAtFirstCall writer;
        writer.change = c.change;
        WriterAtFirstSong filter(writer);
        start(&filter, WorkerThread::useDigestsMode);
        // The number of songs the filter had been asked about when the writer got the lock. A
        // start under a single hold would have asked about all of them by then.
        const int callsWhenIn = writer.waitForWriter();
        EXPECT_GE(callsWhenIn, 1);
        EXPECT_LT(callsWhenIn, songs) << "the writer waited for the whole start";
        const Queues pieces = queuesOf(state);
        ASSERT_EQ(engine.songs.size(), c.songsLeft);

        resetScheduler();
        // Shares the writer whose first call is already past, so this start runs without a new
        // change.
        WriterAtFirstSong quiet(writer);
        {
            // Holding the lock alone, the start makes its queues under one hold.
            LockOn alone(innerLock, 0, 0);
            start(&quiet, WorkerThread::useDigestsMode);
        }
        const Queues whole = queuesOf(state);
        // The second start saw the library only after the change. Equality therefore means that
        // the interrupted start left no trace of the freed songs and lost none of the others.
        EXPECT_TRUE(pieces == whole);
        size_t queued = 0;
        for (const std::vector<Song*>& queue : pieces.songs) queued += queue.size();
        // Keeps the comparison from passing on two empty snapshots.
        EXPECT_GT(queued, c.songsLeft / 2);
        EXPECT_EQ(pieces.artists.size(), engine.artists.size());
    }
    doGenreLookups = false;
    // Put back because this global outlives the case.
    doArtistLookups = artistLookups;
}

}  // namespace
