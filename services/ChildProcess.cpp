/*
 * Runs a program to its end, polling instead of blocking so that a stop request or a time limit
 * can kill it. runChild spawns the child, publishes its pid, loops over waitpid with WNOHANG, and
 * finally maps the wait status to a ChildEnd. A killed child is still reaped, so it does not
 * linger as a zombie.
 */
#include "services/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/FileSystem.h"
#include "foundation/Threads.h"

extern char** environ;

namespace {

// The shell's and posix_spawn's code for a program that could not be executed.
constexpr int cannotExecuteStatus = 127;
constexpr std::chrono::milliseconds firstPoll{2};
constexpr std::chrono::milliseconds longestPoll{25};

// Blocks until the child is reaped; false when it cannot be (someone else
// reaped it).
bool reap(pid_t child, int& status) {
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

ChildRun runChild(const std::vector<std::wstring>& argv, int timeoutSeconds, std::atomic<int>* pidSlot,
                  const std::function<bool()>& shouldStop) {
    ChildRun run;
    if (argv.empty()) {
        run.end = ChildEnd::cannotStart;
        run.startError = EINVAL;
        return run;
    }
    NativeArguments arguments(argv);

    SpawnSetup setup;
    pid_t child = 0;
    const int error =
        posix_spawn(&child, arguments.data()[0], &setup.actions, &setup.attributes, arguments.data(), environ);
    if (error != 0) {
        run.end = ChildEnd::cannotStart;
        run.startError = error;
        return run;
    }
    run.pid = child;
    if (pidSlot != nullptr) *pidSlot = child;

    using Clock = std::chrono::steady_clock;
    // Used only when timeoutSeconds is above 0; zero or less means no limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::chrono::milliseconds pause = firstPoll;
    bool reaped = false;
    bool killed = false;
    for (;;) {
        const pid_t done = waitpid(child, &run.waitStatus, WNOHANG);
        if (done == child) {
            reaped = true;
            break;
        }
        // Any error but EINTR means the child can no longer be waited for; reaped stays false and
        // the run ends as failed.
        if (done < 0 && errno != EINTR) break;
        // Still our unreaped child: its id cannot have been reused.
        if (shouldStop && shouldStop()) {
            // Checked before the deadline, so when both apply the run counts as interrupted.
            run.end = ChildEnd::interrupted;
            killed = true;
        } else if (timeoutSeconds > 0 && Clock::now() >= deadline) {
            run.end = ChildEnd::timedOut;
            killed = true;
        }
        if (killed) {
            kill(child, SIGKILL);
            reaped = reap(child, run.waitStatus);
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < longestPoll) pause *= 2;
    }
    if (pidSlot != nullptr) *pidSlot = 0;
    // Returns early so that the SIGKILL status does not turn interrupted or timedOut into failed.
    if (killed) return run;
    if (!reaped) {
        run.end = ChildEnd::failed;
        return run;
    }
    if (WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) {
        run.end = ChildEnd::succeeded;
    } else if (WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == cannotExecuteStatus) {
        // An exit with 127 lands here even when the program did start and chose that code itself.
        run.end = ChildEnd::cannotStart;
        run.startError = ENOEXEC;
    } else {
        run.end = ChildEnd::failed;
    }
    return run;
}
