// The external analysis program through the engine's hooks, with the
// stand-in program: command line, result files, and every way a run can
// go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "foundation/WideText.h"
#include "library/model/Fingerprint.h"
#include "foundation/HomeDir.h"
#include "library/distance/CalibrationTable.h"
#include "services/WorkerTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace workertest;
using qwtest::TempDir;
using qwtest::widen;

namespace fs = std::filesystem;

// Audio made once for all tests of this file.
class Audio {
public:
    Audio() {
        // The order matters: tone24.wav, a.mp3 and b.mp3 are made from tone.wav and other.mp3 from
        // noise.wav, so those two sources must exist first. a.mp3 and b.mp3 differ only in their
        // tags.
        make("tone.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 12 sine 440 gain -6");
        make("quieter.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 12 sine 440 gain -6.5");
        make("noise.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 12 whitenoise gain -6");
        make("near.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 12 sine 450 gain -6");
        make("tone24.wav", "sox " + dir.file("tone.wav") + " -b 24 %s");
        make("short.wav", "sox -n -r 22050 -c 1 -b 16 %s synth 5 sine 880 gain -6");
        make("a.mp3", "lame --quiet -b 128 --tt First --ta Someone " + dir.file("tone.wav") + " %s");
        make("b.mp3", "lame --quiet -b 128 --tt Second --ta Another --tl Album " + dir.file("tone.wav") + " %s");
        make("other.mp3", "lame --quiet -b 128 " + dir.file("noise.wav") + " %s");
    }
    std::string path(const std::string& name) const { return dir.file(name); }

private:
    // Puts the output path in place of the first %s, so each command must hold one: without it,
    // find gives npos and replace throws. A failed command fails the test that first asked for the
    // audio, and the remaining files are still tried.
    void make(const std::string& name, std::string command) {
        command.replace(command.find("%s"), 2, dir.file(name));
        qwtest::CommandResult result = qwtest::run(command);
        if (result.exitCode != 0) ADD_FAILURE() << command << "\n" << result.output;
    }
    TempDir dir;
};

const Audio& audio() {
    static const Audio* made = new Audio();
    return *made;
}

class AnalysisProgram : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so home, listener, engine and worker start
    // fresh. The scheduler and passQTMP3 are shared by the whole process, which is why they are
    // reset here and again in TearDown.
    void SetUp() override {
        resetScheduler();
        setHomeDir(home.wfile("home").c_str());
        setInstallRoot(programFolder().c_str());
        connectTVLCore();
        passQTMP3 = false;
        engine.setFile(nullptr);
    }
    void TearDown() override {
        resetScheduler();
        passQTMP3 = false;
    }

    // Splits the path at its last slash, since a song holds folder and file name apart. The
    // default of 12 seconds is the length of the audio files other than short.wav, which has 5.
    Song* songOf(const std::string& name, int seconds = 12) {
        const std::string path = audio().path(name);
        const size_t slash = path.rfind('/');
        Song* song = addSong(engine, widen(path.substr(0, slash)), widen(path.substr(slash + 1)), widen(name));
        song->seconds = static_cast<int16_t>(seconds);
        return song;
    }
    // The job is constructed while innerLock is held; guard gives the lock back on return, so the
    // program later runs without it.
    std::unique_ptr<Job> jobFor(Song* song) {
        LockOn guard(innerLock, 0, 0);
        return std::make_unique<AnalysisJob>(song);
    }
    bool analyse(const std::string& name, int16_t* values, WorkerThread* on = nullptr) {
        std::unique_ptr<Job> job = jobFor(songOf(name));
        return analysis_func(job.get(), on != nullptr ? on : &worker, values);
    }
    // Reports two things apart: ran tells whether the run itself counted as done, the pointer
    // whether it left a usable record. A program that exits with 0 but writes nothing gives true
    // and null. The caller owns the fingerprint.
    std::unique_ptr<Fingerprint> fingerprint(const std::string& name, bool* ran = nullptr) {
        std::unique_ptr<Job> job = jobFor(songOf(name));
        Fingerprint* made = nullptr;
        const bool result = fp_func(job.get(), &worker, made);
        if (ran != nullptr) *ran = result;
        return std::unique_ptr<Fingerprint>(made);
    }
    // directory_iterator throws if the folder is missing, so an empty list proves that it exists
    // and that nothing was left in it.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.file("home"))) names.push_back(entry.path().filename());
        return names;
    }
    // Text counts as a line only when a newline closes it; an unfinished last line is dropped.
    // Without a log the list is empty.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        if (!fs::exists(home.file("runs.log"))) return lines;
        qwtest::Bytes bytes = qwtest::readFile(home.file("runs.log"));
        std::string text(bytes.begin(), bytes.end());
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    TempDir home;
    // Declared before engine, and engine before worker, because each is handed the address of the
    // one before it; members are built in this order and destroyed in reverse.
    ProgressListener listener;
    Engine engine{&listener, false, false};
    WorkerThread worker{1, &engine, 0, nullptr};
};

// Euclidean distance. The subtraction is done in int, so even 32767 minus -32768 does not
// overflow, and the result is 0 only if every value agrees.
double distance(const int16_t* a, const int16_t* b) {
    double sum = 0;
    for (int i = 0; i < analysisValueCount; ++i) sum += std::pow(a[i] - b[i], 2);
    return std::sqrt(sum);
}

TEST_F(AnalysisProgram, TheCommandLineNamesModeAudioAndResultFile) {
    StandInSetting log("TVLCORE_LOG", home.file("runs.log").c_str());
    int16_t values[analysisValueCount];
    ASSERT_TRUE(analyse("tone.wav", values));
    passQTMP3 = true;
    ASSERT_NE(fingerprint("tone.wav"), nullptr);
    // Both runs are expected to use one name, made of this process's id and a 1, the number worker
    // was built with.
    const std::string result = home.file("home") + "/.qw-" + std::to_string(getpid()) + "-1.tmp";
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string arguments = " analyze " + audio().path("tone.wav") + " " + result;
    // The first word differs from run to run, so the comparison starts at the first space.
    // Comparing all the rest also catches an argument too many.
    EXPECT_EQ(lines[0].substr(lines[0].find(' ')), arguments) << "exactly three arguments";
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " fp " + audio().path("tone.wav") + " " + result + " -qtmp3");
    EXPECT_TRUE(leftovers().empty()) << "result files are deleted after reading";
}

TEST_F(AnalysisProgram, SimilarAudioGivesNearValuesAndTheSameAudioTheSame) {
    int16_t tone[analysisValueCount], again[analysisValueCount], quieter[analysisValueCount],
        noise[analysisValueCount];
    ASSERT_TRUE(analyse("tone.wav", tone));
    ASSERT_TRUE(analyse("tone.wav", again));
    ASSERT_TRUE(analyse("quieter.wav", quieter));
    ASSERT_TRUE(analyse("noise.wav", noise));
    EXPECT_EQ(distance(tone, again), 0);
    EXPECT_GT(distance(tone, quieter), 0);
    // Half a decibel must move the values less than a tenth as far as noise does: with a noise
    // distance of 5000, the quieter tone has to stay below 500.
    EXPECT_LT(distance(tone, quieter) * 10, distance(tone, noise));
}

TEST_F(AnalysisProgram, TagsDoNotChangeTheResultsOfCompressedAudio) {
    int16_t a[analysisValueCount], b[analysisValueCount], other[analysisValueCount];
    ASSERT_TRUE(analyse("a.mp3", a));
    ASSERT_TRUE(analyse("b.mp3", b));
    ASSERT_TRUE(analyse("other.mp3", other));
    EXPECT_EQ(distance(a, b), 0) << "the same frames, other tags";
    EXPECT_GT(distance(a, other), 0);
    std::unique_ptr<Fingerprint> printA = fingerprint("a.mp3");
    std::unique_ptr<Fingerprint> printB = fingerprint("b.mp3");
    ASSERT_NE(printA, nullptr);
    ASSERT_NE(printB, nullptr);
    EXPECT_EQ(std::memcmp(printA->print, printB->print, sizeof printA->print), 0);
    EXPECT_EQ(std::memcmp(printA->pitch, printB->pitch, sizeof printA->pitch), 0);
}

TEST_F(AnalysisProgram, FingerprintsAreReadAsTheLibraryKeepsThem) {
    std::unique_ptr<Fingerprint> print = fingerprint("tone.wav");
    ASSERT_NE(print, nullptr);
    EXPECT_GE(print->pitch[0], print->pitch[1]);
    EXPECT_NE(std::find(std::begin(print->pitch), std::end(print->pitch), 69), std::end(print->pitch))
        << "A4, the tone's note";
    std::unique_ptr<Fingerprint> again = fingerprint("tone.wav");
    EXPECT_EQ(print->distance(again.get()), 0);
}

TEST_F(AnalysisProgram, OnlyTheSameAudioHasAMatchingFingerprint) {
    std::unique_ptr<Fingerprint> tone = fingerprint("tone.wav");
    ASSERT_NE(tone, nullptr);
    struct Case {
        const char* file;
        bool matches;
    };
    const Case cases[] = {
        {"tone24.wav", true},    // the same audio in 24 bits
        {"quieter.wav", true},   // the same audio half a decibel down
        {"near.wav", false},     // a steady tone 10 Hz away
        {"noise.wav", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Fingerprint> other = fingerprint(c.file);
        ASSERT_NE(other, nullptr) << c.file;
        EXPECT_EQ(tone->pitchMatches(other.get()) && tone->printMatches(other.get()), c.matches) << c.file;
        // Checked apart from the pitches because those may not separate near.wav: 450 Hz is 12 *
        // log2(450 / 440), about 0.39 semitones, above 440 Hz, so its nearest note is still 69.
        EXPECT_EQ(tone->printMatches(other.get()), c.matches) << c.file << " distance " << tone->distance(other.get());
    }
}

TEST_F(AnalysisProgram, EveryValueLiesWithinTwoDeviationsOfTheBuiltInCalibration) {
    for (const char* file : {"tone.wav", "noise.wav", "short.wav", "a.mp3", "other.mp3"}) {
        int16_t values[analysisValueCount];
        ASSERT_TRUE(analyse(file, values)) << file;
        for (int d = 0; d < analysisValueCount; ++d) {
            // Rounded outwards to whole numbers and cut to the range of int16_t. A mean of 100.5
            // with a deviation of 10.1 allows 80 to 121; a mean of -30000 with 2000 would reach
            // -34000 and is cut to -32768.
            const double low = std::max(-32768.0, std::floor(defaultMeans[d] - 2 * defaultStdDevs[d]));
            const double high = std::min(32767.0, std::ceil(defaultMeans[d] + 2 * defaultStdDevs[d]));
            EXPECT_GE(values[d], low) << file << " dimension " << d;
            EXPECT_LE(values[d], high) << file << " dimension " << d;
        }
    }
}

TEST_F(AnalysisProgram, ValidationNeedsMoreThanNineSeconds) {
    EXPECT_TRUE(validateAudio(widen(audio().path("tone.wav")).c_str()));
    EXPECT_FALSE(validateAudio(widen(audio().path("short.wav")).c_str()));
    int64_t first = -1, second = -1;
    EXPECT_TRUE(validateAudio(&engine, songOf("tone.wav"), first, second));
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 44100);
    // The overload that takes a song accepts the same 5-second file that the path overload
    // refused, and hands back its length, so the limit does not apply here.
    EXPECT_TRUE(validateAudio(&engine, songOf("short.wav", 5), first, second));
    EXPECT_EQ(first, 5);
    EXPECT_TRUE(leftovers().empty());
    {
        StandInSetting fail("TVLCORE_FAIL", "exit");
        EXPECT_FALSE(validateAudio(&engine, songOf("tone.wav"), first, second));
    }
    EXPECT_FALSE(scheduler().stopWorkers) << "a validation outside a run stops no run";
}

// What a misbehaving program leaves: no values, perhaps a fingerprint run
// that produced nothing, never a result file.
TEST_F(AnalysisProgram, EveryFailureOfTheProgramIsSurvived) {
    // The multiplier is global and TearDown does not restore it, so this test does so near its
    // end. Checks in between must stay EXPECT: a failing ASSERT would return early and leave the
    // short time-out to later tests.
    const double usualMultiplier = analysisTimeoutMultiplier;
    struct Case {
        const char* failure;
        ChildEnd end;
        bool fingerprintRan;  // exited with 0, but left no usable record
    };
    // The last three exit normally, so the end is succeeded although analyse still returns false:
    // an exit code of 0 alone is not taken as a result.
    const Case cases[] = {
        {"exit", ChildEnd::failed, false},       {"crash", ChildEnd::failed, false},
        {"hang", ChildEnd::timedOut, false},     {"noresult", ChildEnd::succeeded, true},
        {"short", ChildEnd::succeeded, true},    {"version", ChildEnd::succeeded, true},
    };
    for (const Case& c : cases) {
        StandInSetting fail("TVLCORE_FAIL", c.failure);
        // Only the hanging program gets a short time-out (two seconds): the
        // others must finish however busy the machine is.
        analysisTimeoutMultiplier = c.end == ChildEnd::timedOut ? 2.0 / 60 : usualMultiplier;
        int16_t values[analysisValueCount] = {};
        EXPECT_FALSE(analyse("tone.wav", values)) << c.failure;
        EXPECT_EQ(worker.lastEnd, c.end) << c.failure;
        bool ran = false;
        EXPECT_EQ(fingerprint("tone.wav", &ran), nullptr) << c.failure;
        EXPECT_EQ(ran, c.fingerprintRan) << c.failure;
        EXPECT_FALSE(worker.stopped) << c.failure;
        EXPECT_EQ(worker.pid, 0) << c.failure;
        EXPECT_TRUE(leftovers().empty()) << c.failure;
    }
    EXPECT_FALSE(scheduler().stopWorkers);
    analysisTimeoutMultiplier = usualMultiplier;
    int16_t values[analysisValueCount];
    EXPECT_TRUE(analyse("tone.wav", values)) << "and the next run works";
}

TEST_F(AnalysisProgram, AProgramThatCannotStartStopsTheRunWithAMessage) {
    TempDir empty;
    setInstallRoot(widen(empty.path()).c_str());
    int16_t values[analysisValueCount];
    EXPECT_FALSE(analyse("tone.wav", values));
    EXPECT_EQ(worker.lastEnd, ChildEnd::cannotStart);
    EXPECT_TRUE(worker.stopped);
    EXPECT_TRUE(scheduler().stopWorkers) << "no further job is handed out";
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_NE(listener.messages[0].find(L"Cannot start the analysis program"), std::wstring::npos);
    EXPECT_NE(listener.messages[0].find(widen(empty.path()) + L"/tvlcore"), std::wstring::npos);

    // The first worker is stopped by now, so a second one runs into the same failure; the message
    // count must not grow.
    WorkerThread another(2, &engine, 0, nullptr);
    EXPECT_FALSE(analyse("tone.wav", values, &another));
    EXPECT_EQ(listener.messages.size(), 1u) << "shown once per run";

    // A program that reports it could not execute is the same.
    scheduler().stopWorkers = false;
    setInstallRoot(programFolder().c_str());
    StandInSetting fail("TVLCORE_FAIL", "unstartable");
    WorkerThread third(3, &engine, 0, nullptr);
    EXPECT_FALSE(analyse("tone.wav", values, &third));
    EXPECT_EQ(third.lastEnd, ChildEnd::cannotStart);
    EXPECT_TRUE(third.stopped);
}

TEST_F(AnalysisProgram, StoppingAWorkerKillsItsProgram) {
    StandInSetting log("TVLCORE_LOG", home.file("runs.log").c_str());
    StandInSetting fail("TVLCORE_FAIL", "hang");
    // Starts a thread that polls worker.pid every 5 ms and acts once a program is running, while
    // the test's own thread is blocked in analyse. kill is copied into the thread because the
    // parameter is gone when this lambda returns. Join only after analyse: without a run the loop
    // does not end.
    auto killWhenRunning = [&](std::function<void()> kill) {
        return std::thread([&, kill] {
            while (worker.pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill();
        });
    };
    int16_t values[analysisValueCount];
    std::thread resources = killWhenRunning([&] { worker.setInsufficientResources(true); });
    EXPECT_FALSE(analyse("tone.wav", values));
    resources.join();
    EXPECT_EQ(worker.lastEnd, ChildEnd::interrupted);
    EXPECT_TRUE(worker.insufficientResources);
    EXPECT_FALSE(worker.stopped);

    std::thread stopper = killWhenRunning([&] { worker.stop(); });
    EXPECT_FALSE(analyse("tone.wav", values));
    stopper.join();
    EXPECT_EQ(worker.lastEnd, ChildEnd::interrupted);
    EXPECT_FALSE(worker.insufficientResources) << "cleared at each start";
    EXPECT_TRUE(worker.stopped);
    for (const std::string& line : logLines()) {
        // Each log line begins with the process id of the program. Signal 0 delivers nothing and
        // only asks whether the process exists; an unreaped child still counts as existing, so the
        // worker must also have waited for it.
        const pid_t child = static_cast<pid_t>(std::stol(line));
        EXPECT_NE(kill(child, 0), 0) << "program " << child << " is gone";
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(AnalysisProgram, TheInstallationFolderIsTheProgramsFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is resolved against the current folder and loses its file name: from /work
    // it gives /work/bin. The absolute path below only loses its file name.
    setInstallRootFromExe("bin/TervolaServer");
    EXPECT_EQ(std::wstring(getInstallRoot()), widen(cwd) + L"/bin");
    setInstallRootFromExe("/opt/tervola/TervolaServer");
    EXPECT_EQ(std::wstring(getInstallRoot()), L"/opt/tervola");
}

}  // namespace
