#include "foundation/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/FileSystem.h"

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

// What every child starts with: no descriptor of the engine beyond standard
// input, output and error, default signal actions and no signal blocked (the
// server blocks SIGTERM and SIGINT in all of its threads).
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Descriptors that lack close-on-exec stay with the engine.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // Ignored and blocked signals (SIGPIPE, thread masks) would be inherited.
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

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
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::chrono::milliseconds pause = firstPoll;
    bool reaped = false;
    bool killed = false;
    // Nothing to watch: wait for the end without polling.
    if (timeoutSeconds <= 0 && !shouldStop) reaped = reap(child, run.waitStatus);
    while (!reaped) {
        const pid_t done = waitpid(child, &run.waitStatus, WNOHANG);
        if (done == child) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        // Still our unreaped child: its id cannot have been reused.
        if (shouldStop && shouldStop()) {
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
    if (killed) return run;
    if (!reaped) {
        run.end = ChildEnd::failed;
        return run;
    }
    if (WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0) {
        run.end = ChildEnd::succeeded;
    } else if (WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == cannotExecuteStatus) {
        run.end = ChildEnd::cannotStart;
        run.startError = ENOEXEC;
    } else {
        run.end = ChildEnd::failed;
    }
    return run;
}
