#include "KillPoints.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<long> steps{0};
std::atomic<long> killAt{0};

void step() {
    const long taken = ++steps;
    if (killAt.load() != 0 && taken >= killAt.load()) raise(SIGKILL);
}

}  // namespace

namespace qwtest {

void killAtFileStep(long n) {
    steps = 0;
    killAt = n;
}

long fileStepsTaken() { return steps; }

long stepsOf(const std::function<void()>& work, long killAtStep) {
    int report[2];
    if (pipe(report) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        killAtFileStep(killAtStep);
        work();
        const long taken = fileStepsTaken();
        (void)!write(report[1], &taken, sizeof taken);
        _exit(0);
    }
    close(report[1]);
    long taken = -1;
    if (read(report[0], &taken, sizeof taken) != sizeof taken) taken = -1;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return taken;
}

}  // namespace qwtest

// The stand-ins: every caller in the program, the engine's code included,
// reaches these instead of the C library's, which they call straight
// through the kernel.
extern "C" {

int link(const char* from, const char* to) noexcept {
    step();
    return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int unlink(const char* path) noexcept {
    step();
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int unlinkat(int folder, const char* path, int flags) noexcept {
    step();
    return static_cast<int>(syscall(SYS_unlinkat, folder, path, flags));
}

int rename(const char* from, const char* to) noexcept {
    step();
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int fsync(int fd) {
    step();
    return static_cast<int>(syscall(SYS_fsync, fd));
}

}  // extern "C"
