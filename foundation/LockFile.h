// A file held locked (flock) for as long as its holder runs: a program's claim
// on a folder. The kernel lets go of the lock when the holder ends however it
// ends, so a file nobody holds is a claim left behind by a killed holder.
#pragma once

#include <string>

#include "foundation/FileHandles.h"

class HeldLockFile {
public:
    enum class Taken { taken, heldByOther, failed };

    HeldLockFile() = default;
    HeldLockFile(const HeldLockFile&) = delete;
    HeldLockFile& operator=(const HeldLockFile&) = delete;

    // Opens or makes the file (owner only, never through a link) and locks it
    // without waiting. `earlier` gets what the file held: a dead holder's
    // words when taken, the running holder's when held by another. `error`
    // tells why on failure.
    Taken take(const std::string& path, std::string& earlier, int& error);
    // Replaces what the file holds; false when it cannot be written.
    bool rewrite(const std::string& contents);
    // Removes the file while still holding it; the lock itself goes with the process.
    void remove();
    bool held() const { return fd.valid(); }

private:
    FileDescriptor fd;
    std::string path;
};

// A lock file seen from outside, by a program that never holds it longer
// than a look.
struct LockFileLook {
    enum class State { absent, held, free, unreadable } state = State::absent;
    std::string contents;
    int error = 0;  // for unreadable
};

// What the file holds and whether its holder runs. A file nobody holds is
// removed when `removeFree` is set (it is checked while locked, so a holder
// that starts meanwhile keeps its own file).
LockFileLook lookAtLockFile(const std::string& path, bool removeFree);

// Watches the holder of one lock file (the file as opened now, even if it is
// removed later) until it lets go.
class LockFileWatch {
public:
    // False when the file cannot be opened.
    bool open(const std::string& path);
    // True while somebody holds the lock.
    bool held() const;

private:
    FileDescriptor fd;
};

// `bytes` random bytes from the system, as lower-case hexadecimal; empty
// when the system has none to give.
std::string randomHex(size_t bytes);
