/*
 * Opens regular files for reading and delivers them as a descriptor, a stream, whole bytes or
 * lines. Every way in passes through one checked open, which leaves a kind, an errno and a status
 * behind; the refusal texts are worded from these later. Reading whole closes the descriptor but
 * keeps that record, and reading by lines moves the descriptor into a stream that the line reader
 * draws from. Ownership moves one way, so a file handed on is no longer ok() in the object it came
 * from.
 */
#include "foundation/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/FileSystem.h"
#include "foundation/WideText.h"

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISFIFO(mode)) return FileKind::pipe;
    if (S_ISSOCK(mode)) return FileKind::socket;
    if (S_ISLNK(mode)) return FileKind::link;
    // What remains after the tests above is a character or block device.
    return FileKind::device;
}

// Opens by the three calls given, which reach the path as the caller names
// it. What stands there is asked before the open, so that nothing but a
// regular file is opened at all (a device's open may act, a pipe's wait),
// and the open file is asked again: the entry may have changed between.
template <typename StatPath, typename StatEntry, typename Open>
void openChecked(FileDescriptor& descriptor, FileKind& kind, int& error, struct stat& info, bool followLinks,
                 StatPath statPath, StatEntry statEntry, Open openPath) {
    kind = FileKind::missing;
    error = 0;
    if (statPath(&info) != 0) {
        error = errno;
        // A path that fails with ENOENT may still have an entry of its own: a link whose target is
        // gone. Only the second call, which does not follow links, can tell the two apart. Other
        // errors, such as a folder that may not be searched, count as unreadable.
        struct stat entry {};
        if (error == ENOENT || error == ENOTDIR)
            kind = followLinks && statEntry(&entry) == 0 && S_ISLNK(entry.st_mode) ? FileKind::linkToNothing
                                                                                   : FileKind::missing;
        else
            kind = FileKind::unreadable;
        return;
    }
    kind = kindOf(info.st_mode);
    // The error stays 0 here, since nothing failed; the kind alone words the refusal.
    if (kind != FileKind::regular) return;
    // O_NONBLOCK keeps the open from waiting if a pipe took the file's place after the first look,
    // and O_NOCTTY keeps a terminal from becoming the controlling one. With O_NOFOLLOW a link that
    // appeared meanwhile fails with ELOOP, which is reported as a link below.
    descriptor.reset(openPath(O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW)));
    if (!descriptor.valid()) {
        error = errno;
        kind = error == ENOENT ? FileKind::missing
               : error == ELOOP && !followLinks ? FileKind::link
                                                : FileKind::unreadable;
        return;
    }
    // This overwrites the status taken by path, so that size and identity belong to the file
    // really open.
    if (fstat(descriptor.get(), &info) != 0) {
        error = errno;
        kind = FileKind::unreadable;
        descriptor.reset();
        return;
    }
    kind = kindOf(info.st_mode);
    if (kind != FileKind::regular) {
        descriptor.reset();
        return;
    }
    // Reads of a regular file never wait anyway; a reader given the
    // descriptor sees an ordinary one.
    const int flags = fcntl(descriptor.get(), F_GETFL);
    if (flags >= 0) (void)fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

const char* fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::missing:
            return "nothing";
        case FileKind::regular:
            return "a regular file";
        case FileKind::folder:
            return "a folder";
        case FileKind::pipe:
            return "a named pipe";
        case FileKind::socket:
            return "a socket";
        case FileKind::device:
            return "a device";
        case FileKind::linkToNothing:
            return "a link to nothing";
        case FileKind::link:
            return "a link";
        case FileKind::unreadable:
            return "a file that cannot be opened";
    }
    return "";
}

ReadFile ReadFile::open(const std::wstring& path) {
    ReadFile file;
    openChecked(
        file.descriptor_, file.kind_, file.error_, file.info_, true,
        [&](struct stat* info) { return wcsstat(path.c_str(), info); },
        [&](struct stat* info) { return wcslstat(path.c_str(), info); },
        [&](int flags) { return _wopen(path.c_str(), flags); });
    return file;
}

ReadFile ReadFile::open(const char* systemPath) {
    ReadFile file;
    // A null name leaves the default state: missing, with no descriptor.
    if (systemPath == nullptr) return file;
    openChecked(
        file.descriptor_, file.kind_, file.error_, file.info_, true,
        [&](struct stat* info) { return ::stat(systemPath, info); },
        [&](struct stat* info) { return ::lstat(systemPath, info); },
        [&](int flags) { return ::open(systemPath, flags); });
    return file;
}

ReadFile ReadFile::openIn(int folder, const char* name, bool followLinks) {
    ReadFile file;
    if (name == nullptr) return file;
    // Without following, the link itself is asked about, so it is refused as a link before any
    // open.
    const int statFlags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    openChecked(
        file.descriptor_, file.kind_, file.error_, file.info_, followLinks,
        [&](struct stat* info) { return ::fstatat(folder, name, info, statFlags); },
        [&](struct stat* info) { return ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW); },
        [&](int flags) { return ::openat(folder, name, flags); });
    return file;
}

FileHandle ReadFile::stream() {
    if (!ok()) return nullptr;
    FileHandle handle(fdopen(descriptor_.get(), "rb"));
    // fdopen takes the descriptor over only when it succeeds. Until then it stays with this
    // object, so a failure neither leaks it nor closes it twice.
    if (handle) (void)descriptor_.release();
    return handle;
}

std::string ReadFile::problem() const {
    switch (kind_) {
        case FileKind::regular:
            // A regular file without a descriptor is a failure only if an error was stored, as
            // FileLines does when its stream cannot be made. A descriptor handed over leaves the
            // error 0 and gives no problem.
            return descriptor_.valid() || error_ == 0 ? std::string() : std::strerror(error_);
        case FileKind::missing:
            return "it does not exist";
        case FileKind::linkToNothing:
            return "it is a link to nothing";
        case FileKind::unreadable:
            return std::strerror(error_ != 0 ? error_ : EIO);
        default:
            return std::string("it is ") + fileKindName(kind_) + ", not a regular file";
    }
}

std::string ReadFile::refusal(const std::wstring& path) const { return refusal(toUTF8(path.c_str())); }

std::string ReadFile::refusal(const std::string& shownPath) const { return shownPath + ": " + problem(); }

std::string WholeFile::problem() const {
    // The open's own problem comes first, because the other fields are filled only once a regular
    // file was open.
    if (opened.kind() != FileKind::regular) return opened.problem();
    if (tooLarge) return "it is longer than " + std::to_string(longest) + " bytes";
    if (readError != 0) return std::strerror(readError);
    return std::string();
}

std::string WholeFile::refusal(const std::wstring& path) const { return refusal(toUTF8(path.c_str())); }

std::string WholeFile::refusal(const std::string& shownPath) const { return shownPath + ": " + problem(); }

namespace {

WholeFile readOpened(ReadFile&& opened, size_t longest) {
    WholeFile whole;
    whole.longest = longest;
    if (opened.ok()) {
        // The size at the open is only a guess: the file may grow meanwhile,
        // and /proc files tell none.
        const auto told = static_cast<size_t>(opened.size() > 0 ? opened.size() : 0);
        // A file already too long by its status is refused without reading a byte.
        if (told > longest) {
            whole.tooLarge = true;
        } else {
            whole.bytes.reserve(told);
            char piece[16384];
            for (;;) {
                // One byte more than allowed is asked for, to tell a full file from one that is
                // too long. With longest 10 and a /proc file of 12 bytes the first read asks for
                // 11, and the 11 bytes it gets exceed 10. The size never exceeds longest at this
                // point, so room is at least 1.
                const size_t room = longest + 1 - whole.bytes.size();
                const ssize_t got = readAll(opened.fd(), piece, std::min(room, sizeof piece));
                if (got < 0) {
                    whole.readError = errno != 0 ? errno : EIO;
                    break;
                }
                whole.bytes.append(piece, static_cast<size_t>(got));
                if (whole.bytes.size() > longest) {
                    whole.tooLarge = true;
                    break;
                }
                // Only a read of nothing is the end; a short piece leads to one more read.
                if (got == 0) break;
            }
        }
        // The returned descriptor is dropped at once, which closes the file; kind and status stay
        // in opened.
        opened.release();
    }
    whole.opened = std::move(opened);
    // ok() looks at whole.opened, so the move has to come first. Bytes read before a failure or
    // past the bound are cleared, so a partial file is not taken for a whole one.
    if (!whole.ok()) whole.bytes.clear();
    return whole;
}

}  // namespace

WholeFile readWholeFile(const std::wstring& path, size_t longest) { return readOpened(ReadFile::open(path), longest); }

WholeFile readWholeFile(const char* systemPath, size_t longest) {
    return readOpened(ReadFile::open(systemPath), longest);
}

WholeFile readWholeFile(ReadFile opened, size_t longest) { return readOpened(std::move(opened), longest); }

FileLines::FileLines(const std::wstring& path, LineReader::Ends ends, size_t longestLine)
    : file_(ReadFile::open(path)) {
    start(ends, longestLine);
}

FileLines::FileLines(const char* systemPath, LineReader::Ends ends, size_t longestLine)
    : file_(ReadFile::open(systemPath)) {
    start(ends, longestLine);
}

FileLines::FileLines(ReadFile opened, LineReader::Ends ends, size_t longestLine) : file_(std::move(opened)) {
    start(ends, longestLine);
}

void FileLines::start(LineReader::Ends ends, size_t longestLine) {
    // Without a reader, opened() is false and next() ends at once, while file_ keeps the cause.
    if (!file_.ok()) return;
    const int fd = file_.fd();
    stream_ = FileHandle(fdopen(fd, "rb"));
    if (!stream_) {
        // errno is saved before the reset, whose close could change it. The kind stays regular,
        // and problem() then words this error.
        file_.error_ = errno;
        file_.descriptor_.reset();
        return;
    }
    // The stream closes the descriptor; file_ keeps the kind and status.
    (void)file_.release().release();
    // The reader uses the stream by a plain pointer. reader_ is declared after stream_, so it is
    // destroyed first and does not outlive the stream.
    reader_.emplace(stream_.get(), ends, longestLine);
}

bool FileLines::next(std::string& line) {
    if (!reader_.has_value()) {
        line.clear();
        return false;
    }
    if (!reader_->next(line)) return false;
    // Cleared after the first line read, with or without a mark, so the same bytes at the start of
    // a later line are kept. A first line holding only the mark is returned as an empty line.
    if (first_) {
        first_ = false;
        // sizeof counts the closing zero of the literal: 4 - 1 gives the mark's 3 bytes.
        constexpr size_t markLength = sizeof utf8ByteOrderMark - 1;
        if (line.compare(0, markLength, utf8ByteOrderMark) == 0) {
            line.erase(0, markLength);
            marked_ = true;
        }
    }
    return true;
}
