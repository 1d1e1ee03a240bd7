// Whole runs over a library of real files: the stand-in program analyses and
// fingerprints them on several workers, the values land in the songs and in
// the cache, and no misbehaviour of the program hurts the engine or the
// library.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Fingerprint.h"
#include "library/cache/LibraryCache.h"
#include "library/model/QuillwaterMixer.h"
#include "foundation/ChildProcess.h"
#include "foundation/HomeDir.h"
#include "services/WorkerTestSupport.h"
#include "support/TestSupport.h"
#include "services/FakeLookupService.h"
#include "tags/Mp3Format.h"

namespace {

using namespace workertest;
using qwtest::Bytes;
using qwtest::TempDir;
using qwtest::widen;

namespace fs = std::filesystem;

// One sound of the test library. The shell command has to contain one %s, which add() replaces
// with the full path of the file to make. The seconds have to match the synth length in the
// command, because add() copies them into the song without measuring the file.
struct Track {
    const char* name;
    const char* make;  // %s is the file
    int seconds;
};

// Two compressed files and three WAV files of different sound.
const Track library[] = {
    {"low.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 11 sine 220 gain -8", 11},
    {"high.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 13 sine 3000 gain -8", 13},
    {"noise.wav", "sox -n -r 22050 -c 1 -b 16 %s synth 12 pinknoise gain -10", 12},
    {"chord.mp3", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 12 sine 262 sine 330 gain -8 | lame --quiet - %s", 12},
    {"sweep.mp3", "sox -n -r 44100 -c 2 -b 16 -t wav - synth 14 sine 100-2000 gain -8 | lame --quiet - %s", 14},
};

// Gives each test its own folder, listener and engine, and points the process-wide settings (home
// folder, install root, log file, scheduler state) at them. Tests add songs, start a run and wait
// for it, then compare the songs, the listener's records and the log. The listener and the engine
// are read without a lock in most checks, which works because the workers have left by then.
class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        // The scheduler state and settings are shared by the whole process, so what an earlier
        // test left must go before anything here builds on them.
        resetScheduler();
        setHomeDir(widen(dir.file("home")).c_str());
        // The workers find the analysis program through the install root. expectedValues() runs
        // the tvlcore of the same folder, so both sides of the comparison come from one program.
        setInstallRoot(programFolder().c_str());
        connectTVLCore();
        fs::create_directories(dir.file("music"));
        // logFile is a plain pointer to a heap string. The old pointer is kept so that TearDown
        // can free the copy made here and put the old one back.
        savedLog = logFile;
        logFile = copyString(widen(dir.file("analysis.log")).c_str());
        // The library file lies in the test's folder, so a save at the end of a run lands there,
        // and tests can load it again through engine->file.
        engine->setFile(widen(dir.file("library.qwlib")).c_str());
    }
    void TearDown() override {
        // Frees the copy from SetUp. This has to come before the assignment below, which would
        // otherwise lose the copy and leave the saved string to be deleted.
        delete[] logFile;
        logFile = savedLog;
        resetScheduler();
    }

    // Makes the sound file with the track's command, then enters it in the library with its file
    // name as the title. An empty name means the track's own; another name gives a second file of
    // the same sound. A command without %s makes replace() throw, since find() then returns npos.
    Song* add(const Track& track, const std::string& name = "") {
        const std::string file = name.empty() ? track.name : name;
        std::string command = track.make;
        command.replace(command.find("%s"), 2, dir.file("music/" + file));
        qwtest::CommandResult made = qwtest::run(command);
        EXPECT_EQ(made.exitCode, 0) << command << "\n" << made.output;
        // Taken after the slow sound command, so the lock is held just for the change to the
        // library.
        LockOn guard(innerLock, 0, 0);
        Song* song = addSong(*engine, widen(dir.file("music")), widen(file), widen(file));
        song->seconds = static_cast<int16_t>(track.seconds);
        return song;
    }
    void addLibrary() {
        for (const Track& track : library) add(track);
    }

    // A whole run on worker threads of their own, waited for.
    void run(int threads) {
        numThreads = threads;
        std::vector<Song*> songs = engine->songs;
        // A failed ASSERT leaves this helper but not the test that called it, so the checks after
        // run() still execute.
        ASSERT_TRUE(startWorkerThreads(engine.get(), songs, WorkerThread::ownThreadMode, nullptr, nullptr));
        // waitForEnd() looks through all statuses recorded so far. A test that runs twice has to
        // clear listener.statuses in between, or the end of the first run satisfies the wait for
        // the second.
        ASSERT_TRUE(listener.waitForEnd()) << "the run ended";
        // The last worker reports the end just before it leaves.
        while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The stand-in's own answer for a file, as the engine should have stored it.
    std::vector<int16_t> expectedValues(const Song* song) {
        // Runs the program directly, outside the scheduler, with a result file of its own in the
        // test's folder. Repeated calls use the same path, so each result is read before the next
        // call.
        const std::string result = dir.file("expected.res");
        qwtest::CommandResult ran = qwtest::run(squash(programFolder().c_str()) + "/tvlcore analyze '" +
                                                squash(song->getFull().c_str()) + "' " + result);
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        Bytes bytes = qwtest::readFile(result);
        std::vector<int16_t> values;
        // Skips the first byte and joins the rest in pairs, high byte first: 0x00 0x64 gives 100,
        // and 0xFF 0xFE gives 65534, which the cast turns into -2. The bound i + 1 drops an odd
        // last byte and makes an empty file yield no values.
        for (size_t i = 1; i + 1 < bytes.size(); i += 2) values.push_back(static_cast<int16_t>(bytes[i] << 8 | bytes[i + 1]));
        return values;
    }
    // A vector lets the test framework compare element by element with expectedValues() and print
    // both sides on a mismatch.
    static std::vector<int16_t> valuesOf(const Song* song) {
        return std::vector<int16_t>(std::begin(song->values), std::end(song->values));
    }
    // Returns the complete lines of a file, without their newlines. A missing file gives an empty
    // list, so tests can poll a log that no program has created yet. Text after the last newline
    // is left out: "a\nb" gives just "a", so a poller does not act on a half-written line.
    std::vector<std::string> lines(const std::string& path) const {
        std::vector<std::string> found;
        if (!fs::exists(path)) return found;
        Bytes bytes = qwtest::readFile(path);
        std::string text(bytes.begin(), bytes.end());
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            found.push_back(text.substr(start, end - start));
        return found;
    }
    // Counts lines that contain the text, not occurrences: a line with it twice counts once.
    int countLines(const std::string& path, const std::string& part) const {
        int count = 0;
        for (const std::string& line : lines(path))
            if (line.find(part) != std::string::npos) ++count;
        return count;
    }
    // Looks directly in the home folder, not in folders below it. The iterator throws if that
    // folder does not exist, so home has to be there by the time a test asks.
    bool resultFilesLeft() const {
        for (const auto& entry : fs::directory_iterator(dir.file("home")))
            if (entry.path().extension() == ".tmp") return true;
        return false;
    }

    // Declared first and therefore destroyed last: the engine and the listener are gone before the
    // folder object is.
    TempDir dir;
    wchar_t* savedLog = nullptr;
    ProgressListener listener;
    // The engine is given the listener's address, so it has to stay declared after the listener,
    // which makes it be built later and destroyed earlier.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(&listener, false, false);
};

TEST_F(Workers, ALibraryIsAnalysedAndFingerprintedOnSeveralWorkers) {
    addLibrary();
    run(3);
    for (Song* song : engine->songs) {
        SCOPED_TRACE(squash(song->fileName));
        // Comparing the masked flags with the whole mask demands all five bits; a plain truth
        // check would pass with any one of them.
        const uint32_t done = songProcessed | songHasData | songNeedsWork | songWriteTags | songHasFingerprint;
        EXPECT_EQ(song->flags & done, done);
        EXPECT_EQ(song->flags & songUnanalyzable, 0u);
        EXPECT_EQ(valuesOf(song), expectedValues(song));
        ASSERT_NE(song->fingerprint, nullptr);
    }
    std::set<int> workersUsed;
    for (const Task& task : listener.stopped) {
        workersUsed.insert(task.worker);
        EXPECT_TRUE(task.succeeded);
    }
    // Five songs with two jobs each make ten stopped tasks. songFinished is likewise reported per
    // job, so it is counted ten times below, not five.
    EXPECT_EQ(listener.stopped.size(), 2 * std::size(library)) << "one fingerprint and one analysis each";
    EXPECT_GE(workersUsed.size(), 2u) << "jobs ran on several workers";
    EXPECT_EQ(listener.count(processingStarted), 1);
    EXPECT_EQ(listener.count(processingFinished), 1);
    EXPECT_EQ(listener.count(songFinished), static_cast<int>(2 * std::size(library)));
    EXPECT_EQ(countLines(dir.file("analysis.log"), "] Analyzed: "), static_cast<int>(std::size(library)));
    EXPECT_EQ(countLines(dir.file("analysis.log"), "] Fingerprinted: "), static_cast<int>(std::size(library)));
    EXPECT_TRUE(updateTrends);
    EXPECT_FALSE(resultFilesLeft());
    EXPECT_TRUE(engine->needsWork) << "the analyses wait to be submitted";
}

TEST_F(Workers, TheValuesLandInTheCache) {
    addLibrary();
    run(2);
    EXPECT_FALSE(engine->dirty) << "the last worker saved the library";
    // A second engine read from the saved file shows what really reached the disk, rather than
    // what the first engine still holds in memory.
    std::unique_ptr<Engine> loaded(loadEngine(engine->file, false, false, nullptr, nullptr));
    ASSERT_NE(loaded, nullptr);
    // The loop below pairs songs by index, so equal sizes must be established first.
    ASSERT_EQ(loaded->songs.size(), engine->songs.size());
    for (size_t i = 0; i < engine->songs.size(); ++i) {
        const Song* song = engine->songs[i];
        const Song* read = loaded->songs[i];
        EXPECT_EQ(std::wstring(read->fileName), std::wstring(song->fileName));
        EXPECT_EQ(valuesOf(read), valuesOf(song));
        ASSERT_NE(read->fingerprint, nullptr);
        EXPECT_EQ(std::memcmp(read->fingerprint->print, song->fingerprint->print, sizeof song->fingerprint->print), 0);
        EXPECT_TRUE(read->hasData());
    }
}

TEST_F(Workers, ARunOnTheCallingThreadReturnsWhenDone) {
    add(library[0]);
    add(library[3]);
    numThreads = 2;
    std::vector<Song*> songs = engine->songs;
    // Without ownThreadMode the call comes back after the run has ended, so the results can be
    // checked at once, without waitForEnd(). Although two threads are allowed, worker 1 is
    // expected to do all the jobs.
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, 0, nullptr, nullptr));
    EXPECT_EQ(listener.statuses.back(), processingFinished);
    EXPECT_FALSE(areWorkersRunning());
    for (Song* song : engine->songs) EXPECT_TRUE(song->hasData());
    for (const Task& task : listener.stopped) EXPECT_EQ(task.worker, 1) << "the first worker did it all";
}

// Each misbehaviour in each stage, for one song among good ones.
TEST_F(Workers, NoMisbehaviourOfTheProgramHurtsTheLibrary) {
    const double usualMultiplier = analysisTimeoutMultiplier;
    struct Stage {
        const char* mode;
        const char* logText;
    };
    // Each stage pairs the mode in which the program is told to fail with the log text that such a
    // failure must leave.
    const Stage stages[] = {{"fp", "Fingerprint failed"}, {"analyze", "Analysis failed (error analyzing)"}};
    const char* failures[] = {"exit", "crash", "hang", "noresult", "short", "version"};
    // The good songs are added once and get their jobs in the first round. Later rounds bring one
    // new bad song each, and the check of the good songs then shows that their data survived.
    addLibrary();
    int round = 0;
    for (const Stage& stage : stages) {
        for (const char* failure : failures) {
            SCOPED_TRACE(std::string(stage.mode) + " " + failure);
            // The twelve rounds give bad1.wav to bad12.wav. With the extension included, bad1.wav
            // is not part of bad11.wav, so the names cannot be confused as text.
            const std::string badName = "bad" + std::to_string(++round) + ".wav";
            // A sound of its own: a duplicate would take the good song's analysis.
            const std::string sound = "sox -n -r 44100 -c 2 -b 16 %s synth 11 sine " + std::to_string(500 + 37 * round) +
                                      " gain -8";
            // The pitch rises with the round: 500 + 37 * 1 is 537 Hz in the first and 500 + 37 *
            // 12 is 944 Hz in the last. The Track merely points at the command text, so that
            // string has to outlive the call.
            Song* bad = add(Track{"", sound.c_str(), 11}, badName);
            // These three settings reach the program through the environment. Their destructors
            // clear them at the end of the round, after run() has waited for the workers, so the
            // next round starts without them.
            StandInSetting fail("TVLCORE_FAIL", failure);
            StandInSetting match("TVLCORE_FAIL_MATCH", badName.c_str());
            StandInSetting mode("TVLCORE_FAIL_MODE", stage.mode);
            // A hanging program is stopped after fifteen seconds, which the bad
            // song's other stage needs on a loaded machine under the sanitizers;
            // every other run keeps the usual time-out.
            const bool hangs = std::string(failure) == "hang";
            // 15.0 / 60 is 0.25, against the usual 3.0 that resetScheduler() sets. Assigning in
            // both cases also undoes the short time-out in the round after a hang.
            analysisTimeoutMultiplier = hangs ? 15.0 / 60 : usualMultiplier;
            listener.statuses.clear();
            run(2);
            EXPECT_TRUE(bad->flags & songUnanalyzable);
            EXPECT_FALSE(bad->hasData());
            // A song that fails in the fingerprint stage must have no fingerprint, and one that
            // fails in the analysis must still have it. Comparing the two truth values checks both
            // cases in one line.
            EXPECT_EQ((bad->flags & songHasFingerprint) != 0, std::string(stage.mode) == "analyze");
            EXPECT_FALSE(resultFilesLeft());
            for (Song* song : engine->songs) {
                // Skips this round's bad song and those of earlier rounds, which stay in the
                // library with their mark.
                if ((song->flags & songUnanalyzable) != 0) continue;
                EXPECT_TRUE(song->hasData()) << squash(song->fileName);
            }
        }
        // Six failures per stage, and each must be logged exactly once. The log keeps growing over
        // both stages, but their texts differ, so the counts stay apart.
        EXPECT_EQ(countLines(dir.file("analysis.log"), stage.logText), 6);
    }
    analysisTimeoutMultiplier = usualMultiplier;
    // The engine goes on: a new run finds nothing left to do, and the library reads back whole.
    listener.statuses.clear();
    run(2);
    // No job finishes, so neither the analysed songs nor the marked ones are tried again.
    EXPECT_EQ(listener.count(songFinished), 0);
    EXPECT_EQ(listener.count(processingFinished), 1);
    // Runs within a minute of a save do not save again; the library does when asked.
    ASSERT_TRUE(engine->flush(false, nullptr));
    std::unique_ptr<Engine> loaded(loadEngine(engine->file, false, false, nullptr, nullptr));
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->songs.size(), engine->songs.size());
    for (size_t i = 0; i < engine->songs.size(); ++i) {
        EXPECT_EQ(loaded->songs[i]->flags & songUnanalyzable, engine->songs[i]->flags & songUnanalyzable);
        EXPECT_EQ(valuesOf(loaded->songs[i]), valuesOf(engine->songs[i]));
    }
}

TEST_F(Workers, AMissingProgramEndsTheRunAndMarksNothing) {
    addLibrary();
    TempDir empty;
    // An empty folder as install root leaves the workers without a program to start.
    setInstallRoot(widen(empty.path()).c_str());
    run(3);
    for (Song* song : engine->songs) {
        // A missing program says nothing about the songs. Marking them unanalyzable would keep
        // them out of the second run below, where they have to succeed.
        EXPECT_EQ(song->flags & songUnanalyzable, 0u) << squash(song->fileName);
        EXPECT_FALSE(song->hasData());
    }
    // Three workers meet the same problem, but the user must see a single message.
    ASSERT_EQ(listener.messages.size(), 1u) << "told once";
    EXPECT_NE(listener.messages[0].find(L"Cannot start the analysis program"), std::wstring::npos);
    EXPECT_FALSE(resultFilesLeft());

    // Once the program is there, the same songs are analysed.
    setInstallRoot(programFolder().c_str());
    listener.statuses.clear();
    run(3);
    for (Song* song : engine->songs) EXPECT_TRUE(song->hasData()) << squash(song->fileName);
}

TEST_F(Workers, StoppingARunKillsItsProgramsAndMarksNothing) {
    addLibrary();
    const std::string runs = dir.file("runs.log");
    StandInSetting log("TVLCORE_LOG", runs.c_str());
    // No file or mode is singled out here, so each program that starts hangs, and both workers
    // stay occupied until the run is stopped.
    StandInSetting fail("TVLCORE_FAIL", "hang");
    numThreads = 2;
    std::vector<Song*> songs = engine->songs;
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, WorkerThread::ownThreadMode, nullptr, nullptr));
    // Both workers are inside their program.
    for (int i = 0; i < 60000 && lines(runs).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each worker runs one program at a time and neither can get past it, so two workers make
    // exactly two lines. The polling above gives up after 60000 rounds of at least a millisecond,
    // and this check then fails the test.
    ASSERT_EQ(lines(runs).size(), 2u);
    stopWorkerThreads(engine.get());
    ASSERT_TRUE(listener.waitForEnd());
    while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const std::string& line : lines(runs)) {
        // A log line starts with the process id; stol reads the leading digits and ignores the
        // rest.
        const pid_t child = static_cast<pid_t>(std::stol(line));
        // Signal 0 delivers nothing and just tests whether the process exists. A child that has
        // ended but has not been waited for still counts as existing, so this also requires the
        // engine to have collected it.
        EXPECT_NE(kill(child, 0), 0) << "program " << child << " is gone";
    }
    for (Song* song : engine->songs) EXPECT_EQ(song->flags & (songUnanalyzable | songHasFingerprint), 0u);
    EXPECT_EQ(countLines(dir.file("analysis.log"), "failed"), 0);
    EXPECT_FALSE(resultFilesLeft());
    stopWorkerThreads(engine.get());  // nothing running: nothing happens
}

TEST_F(Workers, ASongRemovedWhileItsJobRunsIsLeftAlone) {
    Song* kept = add(library[0]);
    Song* removed = add(library[1]);
    const std::string runs = dir.file("runs.log");
    StandInSetting log("TVLCORE_LOG", runs.c_str());
    StandInSetting fail("TVLCORE_FAIL", "hang");
    StandInSetting match("TVLCORE_FAIL_MATCH", "high.wav");
    const double usualMultiplier = analysisTimeoutMultiplier;
    analysisTimeoutMultiplier = 3.0 / 60;  // the hanging program is stopped after three seconds
    numThreads = 1;
    // With a single worker and the song to be removed first in the list, its program is the one
    // hanging while the other song still waits.
    std::vector<Song*> songs{removed, kept};
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, WorkerThread::ownThreadMode, nullptr, nullptr));
    // The program's log line names the file it works on, so this turns true once the job of the
    // song to be removed is inside its program.
    auto hangStarted = [&] {
        for (const std::string& line : lines(runs))
            if (line.find("high.wav") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 60000 && !hangStarted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        // One hold of the lock covers taking the song out of the scheduler, taking it out of the
        // library and restoring the multiplier. The removed pointer is not used after this block.
        LockOn guard(innerLock, 0, 0);
        // As the library does when a song leaves it during a run.
        jobRemoveSong(removed);
        ASSERT_TRUE(engine->remove(removed, nullptr));
        // The kept song's run, which starts after the hang, must not depend on the machine's speed.
        analysisTimeoutMultiplier = usualMultiplier;
    }
    ASSERT_TRUE(listener.waitForEnd());
    while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(kept->hasData());
    EXPECT_EQ(engine->songs.size(), 1u);
}

TEST_F(Workers, ASongWhoseDuplicateIsAnalysedTakesItsValuesWithoutAnAnalysis) {
    Song* first = add(library[1]);
    numThreads = 1;
    std::vector<Song*> songs{first};
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, 0, nullptr, nullptr));
    ASSERT_TRUE(first->hasData());
    {
        Song probe;
        LockOn guard(innerLock, 0, 0);
        // Checks the precondition of the rest of the test: an unrelated song with the same
        // fingerprint must lead to the analysed one.
        ASSERT_EQ(engine->getSong(&probe, first->fingerprint, nullptr), first) << "the duplicate search finds the song";
    }
    first->flags &= ~uint32_t{songNeedsWork};
    // An id set by hand can reach the copy in no other way than from this song, so finding 77
    // there later shows where its data came from.
    first->serviceId = 77;

    const std::string runs = dir.file("runs.log");
    // Logging starts after the first song's run, so the log holds the programs run for the copy
    // and nothing else.
    StandInSetting log("TVLCORE_LOG", runs.c_str());
    Song* copy = add(library[1], "copy-high.wav");
    songs = {copy};
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, 0, nullptr, nullptr));
    EXPECT_EQ(valuesOf(copy), valuesOf(first));
    EXPECT_TRUE(copy->flags & songProcessed);
    EXPECT_TRUE(copy->flags & songWriteTags);
    EXPECT_EQ(copy->serviceId, 77);
    ASSERT_EQ(lines(runs).size(), 1u) << "only the fingerprint was made";
    EXPECT_NE(lines(runs)[0].find(" fp "), std::string::npos);
}

// With the lookup service on: a name lookup that delivers final values spares
// the song its jobs and writes the values into its file at once; the other
// song is looked up by digest and fingerprint and its analysis submitted.
TEST_F(Workers, LookupsGoBeforeJobsAndAnalysesAreSubmitted) {
    const std::string songResponse = "music.cpp.server.SongResponse";
    qwtest::FakeLookupService fake;
    // The responder refers to songResponse, which is declared before the fake service and
    // therefore outlives it.
    fake.setResponder([&](const qwtest::FakeRequest& request) {
        BufferDataInput in(request.message.data(), static_cast<int>(request.message.size()));
        // The fields before the count are read just to move past them, in the order they lie in
        // the message; the string comes back as an array that the caller has to delete.
        delete[] in.readUTF();
        in.readUnsignedByte();
        const int32_t count = in.readInt();
        const bool names = request.className == "music.cpp.server.NameLookupRequest";
        return qwtest::FakeReply::message(qwtest::FakeLookupService::message(songResponse, 6, [&](DataOutput& out) {
            out.writeInt(0);
            out.writeInt(0);
            out.writeInt(0);
            out.writeLong(0);
            // Requests other than name lookups are answered with zero entries, so the second song
            // gets no values from the service and has to be analysed.
            out.writeInt(names ? count : 0);
            for (int32_t i = 0; names && i < count; ++i) {
                out.writeUnsignedByte(3);
                out.writeInt(1000 + i);
                out.writeInt(0x1 | 0x2);  // final values
                // Value v is 100 + v, so a checked index tells its own expected number: index 0
                // holds 100 and index 34 holds 134.
                for (int v = 0; v < analysisValueCount; ++v) out.writeShort(100 + v);
            }
        }));
    });
    fake.pointTransportHere();
    // Genre lookups are already off after resetScheduler(). With artist lookups off too, neither
    // kind can add requests to the order checked at the end.
    doArtistLookups = false;
    QuillwaterMixer mixer;
    initializeWave(&mixer);  // so the looked-up values can be written into the WAV file

    const std::string runs = dir.file("runs.log");
    StandInSetting log("TVLCORE_LOG", runs.c_str());
    Song* named = add(library[0]);
    // This flag sets the two songs apart: the one that has it goes through the name lookup, the
    // other does not.
    named->flags |= songCheckName;
    Song* plain = add(library[1]);
    numThreads = 2;
    std::vector<Song*> songs = engine->songs;
    // writeTagsMode has the values written into the files during the run. That is why
    // songWriteTags must be clear afterwards, while the runs without this mode leave it set.
    ASSERT_TRUE(startWorkerThreads(engine.get(), songs, WorkerThread::ownThreadMode | WorkerThread::writeTagsMode,
                                   nullptr, nullptr));
    ASSERT_TRUE(listener.waitForEnd());
    while (areWorkersRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    useServer = false;

    EXPECT_EQ(named->values[0], 100);
    EXPECT_EQ(named->values[34], 134);
    EXPECT_TRUE(named->flags & songProcessed);
    EXPECT_EQ(named->flags & songWriteTags, 0u) << "written";
    EXPECT_TRUE(fileContains(widen(dir.file("music/low.wav")).c_str(), "Quillwater Data"));
    // No program may have been started for this song, neither for a fingerprint nor for an
    // analysis.
    for (const std::string& line : lines(runs)) EXPECT_EQ(line.find("low.wav"), std::string::npos) << line;

    EXPECT_TRUE(plain->hasData());
    EXPECT_TRUE(plain->flags & songSentToService);
    std::vector<std::string> order;
    // Requests of one class in a row are folded into one entry, so it does not matter how many
    // were sent: name, digest, digest, fingerprint becomes name, digest, fingerprint. A class that
    // comes back later adds a new entry and fails the comparison.
    for (const qwtest::FakeRequest& request : fake.requests())
        if (order.empty() || order.back() != request.className) order.push_back(request.className);
    EXPECT_EQ(order, (std::vector<std::string>{"music.cpp.server.NameLookupRequest", "music.cpp.server.SHALookupRequest",
                                               "music.cpp.server.FPLookupRequest",
                                               "music.cpp.server.SubmitAnalysisRequest"}));
}


// The analysis log is appended to, never written through a link in its
// place, dangling or not: that would append to any file its user may write.
TEST(AnalysisLog, ALinkInItsPlaceIsNotFollowed) {
    TempDir dir;
    const std::string path = dir.file("analysis.log"), other = dir.file("other.txt");
    // This test has no fixture, so it saves the log path, replaces it and restores it itself.
    wchar_t* const savedLog = logFile;
    logFile = copyString(widen(path).c_str());
    Engine engine(nullptr, false, false);
    const Song* song = addSong(engine, widen(dir.file("music")), L"low.wav", L"Low");
    qwtest::writeFile(other, std::string("kept\n"));
    // The first target exists and must keep its text; the second does not exist and must not be
    // created through the dangling link.
    for (const std::string& target : {other, dir.file("missing.txt")}) {
        SCOPED_TRACE(target);
        // Removes the link of the previous pass, not the file it points to. Without this,
        // create_symlink would throw in the second pass because the path is taken.
        fs::remove(path);
        fs::create_symlink(target, path);
        log(-1, 61, "Analyzed", song);
        EXPECT_EQ(qwtest::readText(other), "kept\n");
        EXPECT_FALSE(fs::exists(dir.file("missing.txt")));
    }
    fs::remove(path);
    log(-1, 61, "Analyzed", song);
    // With the link gone, the same call must write an ordinary file. The 61 seconds appear as
    // [1:01], one minute and one second.
    EXPECT_NE(qwtest::readText(path).find(" [1:01] Analyzed: low.wav\n"), std::string::npos) << qwtest::readText(path);
    delete[] logFile;
    logFile = savedLog;
}

}  // namespace
