// One run of an external program: how each way of ending is told apart, and
// what the child inherits.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <string>
#include <unistd.h>

#include "foundation/ChildProcess.h"
#include "support/TestSupport.h"

namespace {

using qwtest::TempDir;
using qwtest::widen;

// A timeout of 0 must not end a run by itself: a test below passes 0 with a long sleep and expects
// only its stop function to end it.
ChildRun shell(const std::string& script, int timeout = 0, std::atomic<int>* pid = nullptr,
               std::function<bool()> stop = nullptr) {
    return runChild({L"/bin/sh", L"-c", widen(script)}, timeout, pid, stop);
}

// A shell that did start but exits with 127 still counts as not started, and death by a signal
// counts as failed.
TEST(ChildProcess, EndingsAreToldApart) {
    struct Case {
        const char* script;
        ChildEnd end;
    };
    const Case cases[] = {
        {"exit 0", ChildEnd::succeeded},
        {"exit 1", ChildEnd::failed},
        {"kill -SEGV $$", ChildEnd::failed},
        {"exit 127", ChildEnd::cannotStart},
    };
    for (const Case& c : cases) EXPECT_EQ(shell(c.script).end, c.end) << c.script;
}

TEST(ChildProcess, AProgramThatCannotBeStartedSaysWhy) {
    TempDir dir;
    ChildRun missing = runChild({widen(dir.file("missing"))}, 0, nullptr, nullptr);
    EXPECT_EQ(missing.end, ChildEnd::cannotStart);
    EXPECT_EQ(missing.startError, ENOENT);
    qwtest::writeFile(dir.file("plain"), std::string("not a program"));
    ChildRun plain = runChild({widen(dir.file("plain"))}, 0, nullptr, nullptr);
    EXPECT_EQ(plain.end, ChildEnd::cannotStart);
    EXPECT_EQ(runChild({}, 0, nullptr, nullptr).end, ChildEnd::cannotStart);
}

TEST(ChildProcess, AHangingChildIsKilledWhenItsTimeIsUp) {
    // Starts at -1 so that the 0 checked below can only have been written by the run.
    std::atomic<int> pid{-1};
    // With exec the shell becomes the sleeper, so the process killed is the one that hangs.
    ChildRun run = shell("exec sleep 600", 1, &pid);
    EXPECT_EQ(run.end, ChildEnd::timedOut);
    EXPECT_EQ(pid, 0) << "cleared once reaped";
    ASSERT_GT(run.pid, 0);
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus));
    // Signal 0 only asks whether the process exists. An unreaped child still would, so the error
    // proves the reaping as well.
    EXPECT_NE(kill(static_cast<pid_t>(run.pid), 0), 0) << "gone, and reaped";
}

TEST(ChildProcess, ARunCalledOffKillsTheChild) {
    std::atomic<int> pid{0};
    std::atomic<int> seen{0};
    // Calls the run off only once an id is visible, so that `seen` can be compared with run.pid
    // afterwards.
    ChildRun run = shell("exec sleep 600", 0, &pid, [&] {
        seen = pid.load();  // the running child's id is published
        return seen != 0;
    });
    EXPECT_EQ(run.end, ChildEnd::interrupted);
    EXPECT_EQ(seen, run.pid);
    EXPECT_EQ(pid, 0);
}

TEST(ChildProcess, TheChildInheritsNoDescriptorButTheStandardOnes) {
    TempDir dir;
    // Opened without close-on-exec, as other code of the process may do.
    int leaked = open(dir.file("open").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaked, 3);
    const std::string listing = dir.file("fds");
    // $$ stays the shell's id inside ls, so the listing shows the shell's descriptors, not those
    // of ls.
    ChildRun run = shell("ls /proc/$$/fd > " + listing);
    close(leaked);
    ASSERT_EQ(run.end, ChildEnd::succeeded);
    std::string fds(reinterpret_cast<const char*>(qwtest::readFile(listing).data()), qwtest::readFile(listing).size());
    // The shell's own: 0, 1, 2 and the redirection (which becomes 1).
    EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST(ChildProcess, IgnoredSignalsAreNotInherited) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old = {};
    // An ignored signal stays ignored across exec: a child that inherited this would survive the
    // kill, exit with 0 and be reported as succeeded.
    sigaction(SIGTERM, &ignore, &old);
    ChildRun run = shell("kill -TERM $$; exit 0");
    sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(run.end, ChildEnd::failed);
    EXPECT_TRUE(WIFSIGNALED(run.waitStatus));
}

}  // namespace
