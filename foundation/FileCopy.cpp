/*
 * Copies a file by filling a replacement file first and giving it the target's name last. copyFile
 * opens the source, makes the target's folder and stops early when holdsCopy finds the same
 * content already there; otherwise copyIntoPlace does the work through copyBytes. These steps
 * share one open source descriptor and its file position, so holdsCopy and copyIntoPlace each seek
 * back to the start before reading. Between the steps errno carries the reason for a failure,
 * which copyFile's caller gets as words.
 */
#include "foundation/FileCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/CancelCheck.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"

namespace {

constexpr int64_t copyPiece = 1048576;
constexpr size_t comparePiece = 65536;

bool canceled(Quillwater::CancelCheck* listener) {
    return listener != nullptr && listener->isCanceled(nullptr);
}

// An error of 0 means that no system call left a reason, for instance when the source ended early;
// it is worded as EIO rather than as "Success".
std::string withError(const char* what, int error) { return std::string(what) + ": " + std::strerror(error != 0 ? error : EIO); }

// Copies the open source into a replacement file that takes the target's
// name only once every byte and the time are in place.
bool copyIntoPlace(int source, const struct stat& sourceInfo, const std::wstring& target,
                   Quillwater::CancelCheck* listener, CopyPlacement placement, std::string& why) {
    ReplacementFile part(target, ReplacementFile::copyMode(sourceInfo.st_mode));
    if (!part.created()) {
        why = part.failure();
        return false;
    }
    // The modification time goes with the copy, so a later copy can tell
    // that this target already holds it.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = sourceInfo.st_mtim;
    const int partFd = fileno(part.stream());
    // Cleared so that a stale value, ECANCELED above all, is not taken for the reason the copy
    // failed.
    errno = 0;
    if (lseek(source, 0, SEEK_SET) != 0 || !copyBytes(source, partFd, sourceInfo.st_size, listener)) {
        why = errno == ECANCELED ? "the copy was cancelled"
                                 : withError("the file's bytes could not be copied into the new file beside it", errno);
        return false;
    }
    // Done after the last byte, because each write would move the modification time on again.
    if (futimens(partFd, times) != 0) {
        why = withError("the new file could not be given the file's time", errno);
        return false;
    }
    if (placement == CopyPlacement::replaceTarget ? part.commit() : part.commitWithoutReplacing()) return true;
    why = part.failure();
    return false;
}

// Whether the target is a regular file with the open source's size,
// modification time to the nanosecond and bytes. Another file of equal size
// and time (a song saved in the same second, a tag fix that kept the time)
// is not a copy.
bool holdsCopy(int source, const struct stat& sourceInfo, const wchar_t* target) {
    struct stat targetInfo;
    // The cheap comparisons come first, so bytes are read only when type, size and time already
    // agree.
    if (wcsstat(target, &targetInfo) != 0 || !S_ISREG(targetInfo.st_mode) ||
        targetInfo.st_size != sourceInfo.st_size || targetInfo.st_mtim.tv_sec != sourceInfo.st_mtim.tv_sec ||
        targetInfo.st_mtim.tv_nsec != sourceInfo.st_mtim.tv_nsec)
        return false;
    ReadFile opened = ReadFile::open(std::wstring(target));
    // The name is looked up a second time by the open, so the size is compared again on the file
    // actually opened.
    if (!opened || opened.size() != sourceInfo.st_size || lseek(source, 0, SEEK_SET) != 0) return false;
    const FileDescriptor copy = opened.release();
    std::vector<unsigned char> ours(comparePiece), theirs(comparePiece);
    for (int64_t left = sourceInfo.st_size; left > 0;) {
        // A file of 150000 bytes is compared in pieces of 65536, 65536 and 18928; an empty one
        // skips the loop and counts as equal. A short read on either side counts as a difference.
        const size_t piece = static_cast<size_t>(std::min<int64_t>(left, comparePiece));
        if (readAll(source, ours.data(), piece) != static_cast<ssize_t>(piece) ||
            readAll(copy.get(), theirs.data(), piece) != static_cast<ssize_t>(piece) ||
            memcmp(ours.data(), theirs.data(), piece) != 0)
            return false;
        left -= static_cast<int64_t>(piece);
    }
    return true;
}

}  // namespace

bool isCopyOf(const wchar_t* source, const wchar_t* target)
try {
    if (source == nullptr || target == nullptr) return false;
    ReadFile from = ReadFile::open(std::wstring(source));
    return from && holdsCopy(from.fd(), from.info(), target);
} catch (...) {
    logcrash(L"isCopyOf");
    return false;
}

bool readBytes(int fd, unsigned char* data, int count) {
    // A negative count is refused before the cast, which would turn it into a huge length. Fewer
    // bytes than asked for is a failure too.
    return count >= 0 && readAll(fd, data, static_cast<size_t>(count)) == count;
}

bool copyBytes(int from, int to, int64_t count, Quillwater::CancelCheck* listener) {
    std::vector<unsigned char> buffer;
    int64_t copied = 0;
    // The listener is asked before each piece, so a cancel takes effect within 1 MiB. A count of
    // 2621440 goes as 1048576, 1048576 and 524288 bytes; a count of 0 succeeds without asking.
    while (copied < count) {
        if (canceled(listener)) {
            errno = ECANCELED;  // the caller's cause, without asking the listener again
            return false;
        }
        size_t piece = static_cast<size_t>(std::min(copyPiece, count - copied));
        // The first piece is the largest, so the buffer is sized once and a small file takes no
        // full megabyte.
        if (buffer.size() < piece) buffer.resize(piece);
        const ssize_t got = readAll(from, buffer.data(), piece);
        // The end of the file before count bytes fails just as a read error does, so a source that
        // shrank is not passed off as copied.
        if (got < 1) return false;
        if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) return false;
        copied += got;
    }
    return true;
}

bool copyFile(const wchar_t* from, const wchar_t* to, Quillwater::CancelCheck* listener, CopyPlacement placement,
              std::string* why)
try {
    std::string unused;
    std::string& cause = why != nullptr ? *why : unused;
    cause.clear();
    if (from == nullptr || to == nullptr) {
        cause = "no file was named";
        return false;
    }
    // Asked before the folder is made, so a copy cancelled from the start leaves nothing behind.
    if (canceled(listener)) {
        cause = "the copy was cancelled";
        return false;
    }
    ReadFile opened = ReadFile::open(std::wstring(from));
    if (!opened) {
        cause = "the file to copy " + opened.refusal(std::wstring(from));
        return false;
    }
    const struct stat sourceInfo = opened.info();
    const FileDescriptor source = opened.release();

    std::wstring target = to;
    size_t slash = target.rfind(L'/');
    if (slash != std::wstring::npos) {
        // "/music/a.mp3" gives "/music", and "/a.mp3" gives "/" instead of an empty name. A target
        // without a slash has no folder to make.
        const std::wstring folder = slash == 0 ? L"/" : target.substr(0, slash);
        errno = 0;
        if (!validatePath(folder)) {
            // A file in the folder's place leaves no error of its own.
            cause = withError(("its folder " + toUTF8(folder.c_str()) + " could not be made").c_str(),
                              errno != 0 ? errno : ENOTDIR);
            return false;
        }
    }

    // This succeeds whatever the placement, so a target that must not be replaced is no failure
    // when it already holds the same copy.
    if (holdsCopy(source.get(), sourceInfo, to)) return true;

    return copyIntoPlace(source.get(), sourceInfo, target, listener, placement, cause);
} catch (...) {
    logcrash(L"copyFile");
    // The reference named cause is out of scope in this handler, so the caller's string is written
    // directly.
    if (why != nullptr) *why = "the copy failed unexpectedly";
    return false;
}
