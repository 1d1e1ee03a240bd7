#include "foundation/LockFile.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/Digest.h"
#include "foundation/ReadFile.h"

namespace {

// A look from outside holds a lock for a moment; a holder holds it for good.
// A taker tries this often, a short pause apart, before it believes the latter.
constexpr int lockAttempts = 10;
constexpr auto attemptPause = std::chrono::milliseconds(10);
// A lock file holds a few short lines.
constexpr size_t longestContents = 4096;

std::string contentsOf(int fd) {
    std::string text(longestContents, '\0');
    const ssize_t got = readAllAt(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// Whether the path still names the file open as fd.
bool stillThere(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int openLockFile(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
}

bool isPlainFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

HeldLockFile::Taken HeldLockFile::take(const std::string& lockPath, std::string& earlier, int& error) {
    for (int attempt = 1;; ++attempt) {
        FileDescriptor opened(openLockFile(lockPath, O_RDWR | O_CREAT));
        if (!opened.valid()) {
            error = errno;
            return Taken::failed;
        }
        if (!isPlainFile(opened.get())) {
            error = EINVAL;
            return Taken::failed;
        }
        if (flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = errno;
                return Taken::failed;
            }
            if (attempt >= lockAttempts) {
                earlier = contentsOf(opened.get());
                return Taken::heldByOther;
            }
            std::this_thread::sleep_for(attemptPause);
            continue;
        }
        // A look that found the file free may have removed it meanwhile: the
        // lock then holds a file nobody else will open.
        if (!stillThere(opened.get(), lockPath)) {
            if (attempt >= lockAttempts) {
                error = ESTALE;
                return Taken::failed;
            }
            continue;
        }
        // Owner only, whatever mode an older file had: it holds the token.
        if (fchmod(opened.get(), 0600) != 0) {
            error = errno;
            return Taken::failed;
        }
        earlier = contentsOf(opened.get());
        fd = std::move(opened);
        path = lockPath;
        return Taken::taken;
    }
}

bool HeldLockFile::rewrite(const std::string& contents) {
    if (!fd.valid()) return false;
    // Only ever longer than before, so a reader meanwhile sees old words or new ones.
    return writeAllAt(fd.get(), contents.data(), contents.size(), 0) &&
           ftruncate(fd.get(), static_cast<off_t>(contents.size())) == 0;
}

void HeldLockFile::remove() {
    if (fd.valid() && stillThere(fd.get(), path)) (void)unlink(path.c_str());
}

LockFileLook lookAtLockFile(const std::string& path, bool removeFree) {
    LockFileLook look;
    // Never through a link, and never waiting on a pipe someone put there.
    ReadFile file = ReadFile::openIn(AT_FDCWD, path.c_str(), false);
    if (!file) {
        look.error = file.kind() == FileKind::unreadable || file.missing() ? file.error() : EINVAL;
        look.state = file.missing() ? LockFileLook::State::absent : LockFileLook::State::unreadable;
        return look;
    }
    const FileDescriptor opened = file.release();
    if (flock(opened.get(), LOCK_SH | LOCK_NB) != 0) {
        look.error = errno;
        look.state = look.error == EWOULDBLOCK ? LockFileLook::State::held : LockFileLook::State::unreadable;
        look.contents = contentsOf(opened.get());
        return look;
    }
    look.state = LockFileLook::State::free;
    look.contents = contentsOf(opened.get());
    if (removeFree && stillThere(opened.get(), path)) (void)unlink(path.c_str());
    (void)flock(opened.get(), LOCK_UN);
    return look;
}

bool LockFileWatch::open(const std::string& path) {
    fd = ReadFile::openIn(AT_FDCWD, path.c_str(), false).release();
    return fd.valid();
}

bool LockFileWatch::held() const {
    if (!fd.valid()) return false;
    if (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK || errno == EINTR;
    (void)flock(fd.get(), LOCK_UN);
    return false;
}

std::string randomHex(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return "";
        filled += static_cast<size_t>(got);
    }
    return Quillwater::toHex(bytes.data(), bytes.size());
}
