/*
 * Checks how work is started on other threads and in child processes, and how its end is reported.
 * The fixture gives each test its own folder with a captured log, so tests can compare the logged
 * text exactly. Promises and futures carry results back from threads that can't be joined, while
 * the thread group tests join with a time limit. The signal test changes the calling thread's
 * signal mask and has to put it back.
 */
#include "foundation/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using qwtest::TempDir;

// A missing file reads as empty text, so a command that left no output shows up as a failed
// comparison.
std::string readText(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) return "";
    qwtest::Bytes bytes = qwtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class ThreadsTest : public ::testing::Test {
protected:
    std::string logged() { return log.text(); }

    TempDir dir;
    // Declared after dir because its path lies inside that folder. Members are destroyed in
    // reverse order, so the log goes before the folder does.
    qwtest::LogCapture log{dir.file("log.txt")};
};

// Made with new by the test and freed by the thread that receives it, as the thread may outlast
// the test's own use of it.
struct Handoff {
    std::promise<std::thread::id> ran;
};

void fulfil(intptr_t argument) {
    // Takes ownership at once, so the handoff is freed when this function ends. The test must not
    // touch it after starting the thread.
    std::unique_ptr<Handoff> handoff(reinterpret_cast<Handoff*>(argument));
    handoff->ran.set_value(std::this_thread::get_id());
}

TEST_F(ThreadsTest, RunsTheFunctionOnAnotherThreadWithItsPointer) {
    auto* handoff = new Handoff;
    // The future has to be taken before the thread starts, because the thread frees the handoff
    // that holds the promise.
    std::future<std::thread::id> ran = handoff->ran.get_future();
    EXPECT_EQ(runInThread(fulfil, reinterpret_cast<intptr_t>(handoff)), 1);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

// The thread function receives just one integer, which here is the value under test, so the
// promise has to reach it through this global. It must be set before the thread starts.
std::promise<intptr_t>* received;

void record(intptr_t argument) {
    received->set_value(argument);
}

TEST_F(ThreadsTest, ThePointerSizedArgumentArrivesWhole) {
    std::promise<intptr_t> value;
    received = &value;
    // The value needs more than 32 bits. Passed through a 32-bit integer it would arrive as
    // 0x89ABCDEF, and the comparison would fail.
    const intptr_t wide = static_cast<intptr_t>(0x7123456789ABCDEFLL);
    ASSERT_EQ(runInThread(record, wide), 1);
    EXPECT_EQ(value.get_future().get(), wide);
}

// Throws a plain pointer, which a handler for std::exception would not catch. Together with
// throwObject it shows that the type thrown doesn't matter.
void throwText(intptr_t) {
    throw "UTFDataFormatException";
}

void throwObject(intptr_t) {
    throw std::runtime_error("broken");
}

TEST_F(ThreadsTest, AnExceptionEndsOnlyItsThreadAndIsLogged) {
    ASSERT_EQ(runInThread(throwText, 0), 1);
    ASSERT_EQ(runInThread(throwObject, 0), 1);
    // Both threads log the same line, so the order in which they end makes no difference. The wait
    // below lasts at most about 6000 * 10 ms, one minute.
    const std::string expected = "Trapped exception in runInThread\nTrapped exception in runInThread\n";
    // Wait for both threads' log lines; the process is still here to read them.
    for (int i = 0; i < 6000 && logged() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(logged(), expected);
}

TEST_F(ThreadsTest, RunCommandTellsHowTheProgramEnded) {
    struct Case {
        std::vector<std::wstring> argv;
        bool succeeds;
    };
    // Success means that the program exited by itself with status 0; another status or death by a
    // signal counts as failure. In the last row sh takes the first argument after the script as
    // $0, so $# counts just the one that follows.
    const Case cases[] = {
        {{L"/bin/true"}, true},
        {{L"/bin/false"}, false},
        {{L"/bin/sh", L"-c", L"exit 3"}, false},
        {{L"/bin/sh", L"-c", L"kill -9 $$"}, false},
        // The arguments arrive in order, the program's own name first, as UTF-8.
        {{L"/bin/sh", L"-c", L"test \"$0\" = name && test \"$1\" = caf\u00e9 && test $# = 1", L"name", L"caf\u00e9"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> argv = c.argv;
        EXPECT_EQ(runCommand(argv), c.succeeds) << qwtest::hex(qwtest::bytesOf(squash(argv.back().c_str())));
    }
    // A program that ran and failed is reported by the return value alone, without a log line.
    EXPECT_EQ(logged(), "");
}

TEST_F(ThreadsTest, RunCommandOfAMissingProgramFailsAndSaysSo) {
    std::vector<std::wstring> argv = {dir.wfile("no-such-program"), L"x"};
    EXPECT_FALSE(runCommand(argv));
    EXPECT_EQ(logged(), "execv failed\n");
    // An empty command has no program to run and must fail as well.
    std::vector<std::wstring> none;
    EXPECT_FALSE(runCommand(none));
}

TEST_F(ThreadsTest, RunCommandRunsTheProgramToItsEnd) {
    std::string marker = dir.file("marker");
    // The marker is written after a delay, so if runCommand returned early it would still be
    // missing. The path is passed as $0, which avoids quoting it inside the script.
    std::vector<std::wstring> argv = {L"/bin/sh", L"-c", L"sleep 0.2; echo done > \"$0\"", qwtest::widen(marker)};
    EXPECT_TRUE(runCommand(argv));
    EXPECT_EQ(readText(marker), "done\n");
}

// The body runs on the calling thread before runCatchingAll returns, so a plain int is enough to
// count. The given name appears in the log line, and a body that doesn't throw logs nothing.
TEST_F(ThreadsTest, EveryEntryCatchesAndLogsUnderItsOwnName) {
    int ran = 0;
    runCatchingAll(L"quietEntry", [&] { ++ran; });
    runCatchingAll(L"doWorkerThread", [&] {
        ++ran;
        throw std::runtime_error("broken");
    });
    runCatchingAll(L"serverConnection", [] { throw 7; });
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(logged(), "Trapped exception in doWorkerThread\nTrapped exception in serverConnection\n");
}

// The old content of the list is replaced. Lines holding just white space are dropped, leading
// spaces are kept, and the last line counts although no newline ends it.
TEST_F(ThreadsTest, ReadOutputKeepsTheNonEmptyLinesTrimmedAtTheEnd) {
    std::string path = dir.file("out.txt");
    qwtest::writeFile(path, std::string("first  \n\n \t \r\n  second\r\nthird"));
    std::vector<std::string> lines = {"stale"};
    EXPECT_TRUE(readOutput(qwtest::widen(path), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "  second", "third"}));
}

// The first line has 2047 + 3 = 2050 characters. If it were read in pieces that weren't joined
// again, the list would have more than two entries.
TEST_F(ThreadsTest, ReadOutputKeepsLongLinesWhole) {
    std::string path = dir.file("long.txt");
    qwtest::writeFile(path, std::string(2047, 'a') + std::string(3, 'b') + "\nc\n");
    std::vector<std::string> lines;
    EXPECT_TRUE(readOutput(qwtest::widen(path), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(2047, 'a') + "bbb", "c"}));
}

// The list is cleared on failure too, so a caller can't mistake old lines for new output.
TEST_F(ThreadsTest, ReadOutputOfAMissingFileFailsWithNoLines) {
    std::vector<std::string> lines = {"stale"};
    EXPECT_FALSE(readOutput(dir.wfile("missing.txt"), lines));
    EXPECT_TRUE(lines.empty());
}

}  // namespace

namespace {

// The server blocks SIGTERM and SIGINT in its threads; its children must
// still end on them.
TEST(ThreadsSignals, ACommandStartsWithNoSignalBlocked) {
    sigset_t stopSignals, previous;
    // A blocked signal mask is inherited through fork and exec. If runCommand left it in place,
    // the shell's own SIGTERM would stay pending, the shell would reach "exit 0", and the command
    // would appear to succeed.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stopSignals, &previous), 0);
    std::vector<std::wstring> argv = {L"/bin/sh", L"-c", L"kill -TERM $$; exit 0"};
    bool exitedNormally = runCommand(argv);
    // Restored before the check, so that later tests on this thread start with the mask they had.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_FALSE(exitedNormally) << "the child ignored its SIGTERM";
}

}  // namespace

namespace {

// Set when the last share of it goes, a while after it is let go of.
struct SlowToFree {
    explicit SlowToFree(std::atomic<bool>& freed) : freed(freed) {}
    ~SlowToFree() {
        // The pause comes before the flag is set, so a group that reported the end too early would
        // be caught with freed still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        freed = true;
    }
    std::atomic<bool>& freed;
};

}  // namespace

// What a thread's body held (a library's share) is gone by the time the
// group says the thread ended, whether the body returned, threw or was
// cancelled (its thread ended by unwinding).
TEST_F(ThreadsTest, AGroupsThreadEndsOnlyOnceWhatItHeldIsGone) {
    enum class End { returned, threw, cancelled };
    for (End end : {End::returned, End::threw, End::cancelled}) {
        SCOPED_TRACE(end == End::returned ? "returned" : end == End::threw ? "threw" : "cancelled");
        std::atomic<bool> freed{false};
        ThreadGroup group;
        auto held = std::make_shared<SlowToFree>(freed);
        // The thread holds its own share through the captured copy. pthread_exit ends the thread
        // from inside the body, standing in for cancellation.
        ASSERT_TRUE(group.start([held, end] {
            if (end == End::threw) throw std::runtime_error("task failed");
            if (end == End::cancelled) pthread_exit(nullptr);
        }));
        // Drops the test's share, so the last one belongs to the thread. Otherwise freed would
        // stay false however the thread ended.
        held.reset();
        ASSERT_TRUE(group.join(std::chrono::minutes(2)));
        EXPECT_TRUE(freed);
        EXPECT_EQ(group.running(), 0u);
    }
}

// A join that runs out of patience leaves the thread counted, and a later
// one joins it.
TEST_F(ThreadsTest, AGroupsJoinWaitsOnlyAsLongAsItsPatience) {
    // Declared before the promise, so it is destroyed after it. If an assertion leaves the test
    // early, the dying promise first wakes the threads that wait on it.
    ThreadGroup group;
    std::promise<void> release;
    // A shared future lets each of the three threads hold a copy and wait for the same release.
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(group.start([released] { released.wait(); }));
    EXPECT_EQ(group.running(), 3u);
    EXPECT_FALSE(group.join(std::chrono::milliseconds(50)));
    EXPECT_EQ(group.running(), 3u);
    release.set_value();
    EXPECT_TRUE(group.join(std::chrono::minutes(2)));
    EXPECT_EQ(group.running(), 0u);
}
