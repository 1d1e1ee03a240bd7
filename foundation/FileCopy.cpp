#include "foundation/FileCopy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/CancelCheck.h"

namespace {

constexpr int readPiece = 4096;
constexpr int64_t copyPiece = 1048576;

// Writes all of data, going on after short writes and interruptions.
bool writeAll(int fd, const unsigned char* data, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t readSome(int fd, unsigned char* data, size_t count) {
    for (;;) {
        ssize_t got = read(fd, data, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool canceled(Quillwater::CancelCheck* listener) {
    return listener != nullptr && listener->isCanceled(nullptr);
}

// Closes a descriptor on every path out of copyFile.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// The folder part of a path, including its last '/'; empty for a bare name.
std::wstring folderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A new file beside the target, created exclusively; short so that a long
// target name cannot make it too long.
int createPartFile(const std::wstring& folder, std::wstring& partPath) {
    static std::atomic<int> nextNumber{1};
    for (;;) {
        partPath = folder + L".qwcopy-" + std::to_wstring(static_cast<long>(getpid())) + L"-" +
                   std::to_wstring(nextNumber++) + L".part";
        int fd = _wopen(partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

// Copies the open source into a new file under a temporary name and renames
// that over the target only once every byte and the time are in place.
bool copyIntoPlace(int source, const struct stat& sourceInfo, const std::wstring& target,
                   Quillwater::CancelCheck* listener) {
    std::wstring partPath;
    Descriptor part(createPartFile(folderOf(target), partPath));
    if (part.fd < 0) return false;
    bool copied = false;
    try {
        // The modification time goes with the copy, so a later copy can tell
        // that this target already holds it.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1] = sourceInfo.st_mtim;
        copied = lseek(source, 0, SEEK_SET) == 0 &&
                 copyBytes(source, part.fd, sourceInfo.st_size, listener) &&
                 futimens(part.fd, times) == 0;
    } catch (...) {
        logcrash(L"copyFile");
        copied = false;
    }
    int partFd = part.fd;
    part.fd = -1;
    if (close(partFd) != 0) copied = false;
    if (copied && wcsrename(partPath.c_str(), target.c_str()) == 0) return true;
    wcsunlink(partPath.c_str());
    return false;
}

}  // namespace

bool readBytes(int fd, unsigned char* data, int count) {
    int done = 0;
    while (done < count) {
        ssize_t got = readSome(fd, data + done, std::min(readPiece, count - done));
        if (got <= 0) return false;
        done += static_cast<int>(got);
    }
    return true;
}

bool copyBytes(int from, int to, int64_t count, Quillwater::CancelCheck* listener) {
    std::vector<unsigned char> buffer;
    int64_t copied = 0;
    while (copied < count) {
        if (canceled(listener)) return false;
        size_t piece = static_cast<size_t>(std::min(copyPiece, count - copied));
        if (buffer.size() < piece) buffer.resize(piece);
        ssize_t got = readSome(from, buffer.data(), piece);
        if (got < 1) return false;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) return false;
        copied += got;
    }
    return true;
}

bool copyFile(const wchar_t* from, const wchar_t* to, Quillwater::CancelCheck* listener)
try {
    if (from == nullptr || to == nullptr) return false;
    if (canceled(listener)) return false;
    Descriptor source(_wopen(from, O_RDONLY | O_CLOEXEC));
    if (source.fd < 0) return false;
    struct stat sourceInfo;
    if (fstat(source.fd, &sourceInfo) != 0) return false;

    std::wstring target = to;
    size_t slash = target.rfind(L'/');
    if (slash != std::wstring::npos && !validatePath(slash == 0 ? L"/" : target.substr(0, slash))) return false;

    struct stat targetInfo;
    if (wcsstat(to, &targetInfo) == 0 && S_ISREG(targetInfo.st_mode) &&
        targetInfo.st_size == sourceInfo.st_size && targetInfo.st_mtime == sourceInfo.st_mtime)
        return true;

    return copyIntoPlace(source.fd, sourceInfo, target, listener);
} catch (...) {
    logcrash(L"copyFile");
    return false;
}
