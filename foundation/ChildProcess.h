// One run of an external program in a child process, with a time limit and
// a way to call it off. The thread that starts the child is the only one
// that signals or reaps it, so a signal never reaches a process id that was
// already reaped (and perhaps reused).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

enum class ChildEnd {
    succeeded,    // exited normally with status 0
    failed,       // another exit status, or ended by a signal of its own
    cannotStart,  // the program could not be started (spawn failed, or exit 127)
    interrupted,  // killed because shouldStop answered true
    timedOut,     // killed when its time was up
};

struct ChildRun {
    ChildEnd end = ChildEnd::failed;
    int waitStatus = 0;  // as waitpid left it, when the child was reaped
    int startError = 0;  // errno of a failed start
    long pid = 0;        // the child's id, once started
};

// Runs argv[0] with the arguments argv (the program's own path first). The
// arguments are converted before the child exists; the child only executes,
// with every descriptor above 2 closed and default signal handling.
// pidSlot (may be null) holds the child's id while it runs and 0 otherwise.
// timeoutSeconds of 0 or less: no time limit. shouldStop is polled while
// the child runs.
ChildRun runChild(const std::vector<std::wstring>& argv, int timeoutSeconds, std::atomic<int>* pidSlot,
                  const std::function<bool()>& shouldStop);
