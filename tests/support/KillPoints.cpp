#include "KillPoints.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/FileMove.h"

namespace {

std::atomic<long> steps{0};
std::atomic<long> killAt{0};
std::atomic<bool> folderSyncsFail{false};

// Runs before the system call: with killAt at 3, two calls are made and the third never is.
// SIGKILL cannot be caught, so no destructor or handler tidies up, as in a real crash.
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

void failFolderSyncs(bool on) { folderSyncsFail = on; }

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
        // Leaves without exit handlers, static destructors or flushing stdio buffers copied from
        // the parent, which would otherwise run or print twice.
        _exit(0);
    }
    // The parent must drop its own write end before reading. Otherwise the pipe would stay open
    // after a killed child, and read would wait forever instead of returning 0, which becomes -1.
    close(report[1]);
    long taken = -1;
    if (read(report[0], &taken, sizeof taken) != sizeof taken) taken = -1;
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return taken;
}

int killMoveAtEachStep(const std::string& source, const std::string& target,
                       const std::function<void(long step)>& settle) {
    namespace fs = std::filesystem;
    std::string bytes(96 << 10, '\0');
    // The values run 0, 131, 11, 142 and repeat after 251 bytes. That length shares no factor with
    // power-of-two block sizes, so a lost or swapped block changes the content.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    auto move = [&] { moveFileNoReplace(widen(source), widen(target)); };
    writeFile(source, bytes);
    const long steps = stepsOf(move, 0);
    EXPECT_GT(steps, 6) << "a copy, a note, a link and the removals";
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readText(target), bytes);
    const std::string sourceName = fs::path(source).filename(), targetName = fs::path(target).filename();
    int atBothPaths = 0;
    for (long step = 1; step <= steps; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step) + " of " + std::to_string(steps));
        // Each round starts from the same state, whichever path the last one left the file at.
        fs::remove(target);
        writeFile(source, bytes);
        if (stepsOf(move, step) != -1) {
            ADD_FAILURE() << "the move was not killed";
            break;
        }
        // Counted before settle, which is expected to leave one path.
        atBothPaths += fs::exists(source) && fs::exists(target);
        settle(step);
        const bool here = fs::exists(source), there = fs::exists(target);
        if (here == there) {
            ADD_FAILURE() << (here ? "at both paths" : "at neither path");
            break;
        }
        EXPECT_EQ(readText(here ? source : target), bytes);
        EXPECT_EQ(namesIn(fs::path(source).parent_path()), here ? std::set{sourceName} : std::set<std::string>{});
        EXPECT_EQ(namesIn(fs::path(target).parent_path()), there ? std::set{targetName} : std::set<std::string>{});
    }
    return atBothPaths;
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
    struct stat info;
    // Fails folders only; syncing a regular file still reaches the kernel. The failed call has
    // already been counted as a step.
    if (folderSyncsFail && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

}  // extern "C"
