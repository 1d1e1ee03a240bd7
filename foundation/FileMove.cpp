#include "foundation/FileMove.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileCopy.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/HomeDir.h"
#include "foundation/ReadFile.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TemporaryFiles.h"

namespace {

constexpr const char* noteHeader = "qwmove 1\n";
// Paths are longer than PATH_MAX only in a damaged note.
constexpr size_t longestNote = 3 * PATH_MAX;

// The whole note, or false when it is longer than `longest` (a damaged
// note, refused rather than read in part), empty or cannot be read; never
// through a link.
bool readWhole(int folderFd, const std::string& name, size_t longest, std::string& text) {
    WholeFile note = readWholeFile(ReadFile::openIn(folderFd, name.c_str(), false), longest);
    if (!note.ok() || note.bytes.empty()) return false;
    text = std::move(note.bytes);
    return true;
}

std::unique_ptr<char[]> nativeName(const std::wstring& path) {
    return std::unique_ptr<char[]>(createFileString(path.c_str()));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A hard link never replaces: it fails with EEXIST instead.
MoveResult linkIntoPlace(const char* from, const char* to) {
    if (link(from, to) != 0) return errno == EEXIST ? MoveResult::targetExists : MoveResult::failed;
    unlink(from);
    return MoveResult::moved;
}

// What a move across file systems notes beside its copy before the copy
// takes the target's name: enough for a later sweep to finish or undo it.
struct MoveNote {
    std::string source;
    std::string target;
    // The source as it was copied; only that file is removed.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
};

std::string textOf(const MoveNote& note) {
    char identity[128];
    std::snprintf(identity, sizeof identity, "%llu %llu %lld %lld %ld\n", static_cast<unsigned long long>(note.device),
                  static_cast<unsigned long long>(note.inode), static_cast<long long>(note.size),
                  static_cast<long long>(note.modified.tv_sec), static_cast<long>(note.modified.tv_nsec));
    // Paths go with their lengths: a name may hold a line break.
    return noteHeader + std::to_string(note.source.size()) + "\n" + note.source + "\n" +
           std::to_string(note.target.size()) + "\n" + note.target + "\n" + identity;
}

// Takes "<length>\n<bytes>\n" from the text at `at`.
bool takePath(const std::string& text, size_t& at, std::string& path) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos || end == at || end - at > 5) return false;
    char* stop = nullptr;
    const unsigned long length = std::strtoul(text.c_str() + at, &stop, 10);
    if (stop != text.c_str() + end || end + 1 + length + 1 > text.size() || text[end + 1 + length] != '\n') return false;
    path = text.substr(end + 1, length);
    at = end + 1 + length + 1;
    return !path.empty() && path[0] == '/';
}

bool readNote(int folderFd, const std::string& name, MoveNote& note) {
    std::string text;
    if (!readWhole(folderFd, name, longestNote, text)) return false;
    size_t at = std::char_traits<char>::length(noteHeader);
    if (text.compare(0, at, noteHeader) != 0 || !takePath(text, at, note.source) || !takePath(text, at, note.target))
        return false;
    unsigned long long device = 0, inode = 0;
    long long size = 0, seconds = 0;
    long nanoseconds = 0;
    if (std::sscanf(text.c_str() + at, "%llu %llu %lld %lld %ld", &device, &inode, &size, &seconds, &nanoseconds) != 5)
        return false;
    note.device = static_cast<dev_t>(device);
    note.inode = static_cast<ino_t>(inode);
    note.size = static_cast<off_t>(size);
    note.modified = {static_cast<time_t>(seconds), nanoseconds};
    return true;
}

// The home folder's list of moves across file systems under way: a file per
// move, named "<process id>-<number>" and holding the path of its note, so
// that the next start settles a killed move whatever folder it went to.
std::wstring moveListFolder() {
    const wchar_t* home = getHomeDir();
    return home == nullptr || *home == L'\0' ? std::wstring() : std::wstring(home) + L"/moves";
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the path still names the file the note was made of, unchanged.
bool isNotedSource(const MoveNote& note) {
    struct stat info;
    return lstat(note.source.c_str(), &info) == 0 && info.st_dev == note.device &&
           info.st_ino == note.inode && info.st_size == note.size && info.st_mtim.tv_sec == note.modified.tv_sec &&
           info.st_mtim.tv_nsec == note.modified.tv_nsec;
}

// The names of one move's copy and note, held while the move runs so that a
// sweep in another thread leaves them.
class MoveFiles {
public:
    MoveFiles(const std::wstring& target) {
        static std::atomic<long> nextNumber{1};
        const size_t slash = target.rfind(L'/');
        folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
        number = std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(nextNumber++);
        const std::string base = ".qwmove-" + number;
        copyName = base + ".part";
        noteName = base + ".note";
        holdTemporaryFile(copyName);
        holdTemporaryFile(noteName);
        copy = folder + std::wstring(copyName.begin(), copyName.end());
        note = folder + std::wstring(noteName.begin(), noteName.end());
    }
    ~MoveFiles() {
        releaseTemporaryFile(copyName);
        releaseTemporaryFile(noteName);
    }
    MoveFiles(const MoveFiles&) = delete;
    MoveFiles& operator=(const MoveFiles&) = delete;

    // Enters the move in the home folder's list (none without a home folder;
    // the sweep of the target's folder still settles it then).
    void list(const std::string& notePath) {
        const std::wstring listFolder = moveListFolder();
        if (listFolder.empty()) return;
        wcsmkdir(listFolder.c_str(), 0700);
        const std::wstring entry = listFolder + L"/" + std::wstring(number.begin(), number.end());
        if (replaceFileContents(entry, 0600, notePath.data(), notePath.size())) listed = entry;
    }

    // The note first: without it a copy left behind names no move. The list
    // entry last: while it stands, a start settles what is left.
    void remove() {
        wcsunlink(note.c_str());
        wcsunlink(copy.c_str());
        if (!listed.empty()) wcsunlink(listed.c_str());
    }

    std::wstring folder, copy, note, listed;
    std::string number, copyName, noteName;
};

MoveResult copyIntoPlace(const std::wstring& from, const std::wstring& to, const char* source, const char* target,
                         const struct stat& sourceInfo) {
    MoveFiles files(to);
    // Moves into this folder that a killed process left half done are settled
    // first, the first time this run moves into it.
    removeLeftoverTemporaryFilesOnce(files.folder.empty() ? std::wstring(L".") : files.folder);
    MoveNote note{source, target, sourceInfo.st_dev, sourceInfo.st_ino, sourceInfo.st_size, sourceInfo.st_mtim};
    if (note.source[0] != '/' || note.target[0] != '/') {
        std::unique_ptr<char, decltype(&free)> here(getcwd(nullptr, 0), &free);
        if (here == nullptr) return MoveResult::failed;
        if (note.source[0] != '/') note.source = std::string(here.get()) + "/" + note.source;
        if (note.target[0] != '/') note.target = std::string(here.get()) + "/" + note.target;
    }
    files.list(folderOf(note.target) + "/" + files.noteName);
    if (!copyFile(from.c_str(), files.copy.c_str(), nullptr)) {
        files.remove();
        return MoveResult::failed;
    }
    const std::string text = textOf(note);
    // Lasting before the copy takes its name: from then on a kill leaves the
    // file at two paths until a sweep reads the note.
    if (!replaceFileContents(files.note, 0600, text.data(), text.size())) {
        files.remove();
        return MoveResult::failed;
    }
    auto copyPath = nativeName(files.copy);
    if (copyPath == nullptr || link(copyPath.get(), target) != 0) {
        const MoveResult result = errno == EEXIST ? MoveResult::targetExists : MoveResult::failed;
        files.remove();
        return result;
    }
    // Until the target's name is on the disk, a crash could lose it while
    // the source's removal lasted: then the source stays, and the copy goes
    // (one file must not become two songs).
    if (!syncFolderOf(target) || unlink(source) != 0) {
        unlink(target);
        files.remove();
        return MoveResult::failed;
    }
    syncFolderOf(source);
    files.remove();
    return MoveResult::moved;
}

}  // namespace

bool isPathTooLong(const std::wstring& path) {
    std::string native = std::unique_ptr<char[]>(createFileString(path.c_str())).get();
    if (native.size() >= PATH_MAX) return true;
    size_t start = 0;
    while (start <= native.size()) {
        size_t slash = native.find('/', start);
        size_t end = slash == std::string::npos ? native.size() : slash;
        if (end - start > NAME_MAX) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

MoveResult moveFileNoReplace(const std::wstring& from, const std::wstring& to) {
    if (from == to) return MoveResult::sameFile;
    if (isPathTooLong(to)) return MoveResult::tooLong;
    auto source = nativeName(from);
    auto target = nativeName(to);
    struct stat sourceInfo, targetInfo;
    if (lstat(source.get(), &sourceInfo) != 0) return MoveResult::failed;
    if (lstat(target.get(), &targetInfo) == 0) {
        bool same = sourceInfo.st_dev == targetInfo.st_dev && sourceInfo.st_ino == targetInfo.st_ino;
        return same ? MoveResult::sameFile : MoveResult::targetExists;
    }
    if (renameat2(AT_FDCWD, source.get(), AT_FDCWD, target.get(), RENAME_NOREPLACE) == 0) return MoveResult::moved;
    switch (errno) {
    case EEXIST: return MoveResult::targetExists;
    case EXDEV: return copyIntoPlace(from, to, source.get(), target.get(), sourceInfo);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP: return linkIntoPlace(source.get(), target.get());
    default: return MoveResult::failed;
    }
}

int settleInterruptedMove(int folderFd, const std::string& noteName, bool& settled) {
    settled = false;
    struct stat noteInfo, folderInfo, targetFolder;
    if (fstatat(folderFd, noteName.c_str(), &noteInfo, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(noteInfo.st_mode) ||
        noteInfo.st_uid != geteuid() || fstat(folderFd, &folderInfo) != 0)
        return 0;
    MoveNote note;
    // Only a note of this folder's own target is acted on.
    if (!readNote(folderFd, noteName, note) || stat(folderOf(note.target).c_str(), &targetFolder) != 0 ||
        !sameFile(targetFolder, folderInfo))
        return 0;
    const std::string copyName = noteName.substr(0, noteName.size() - 5) + ".part";
    struct stat copyInfo, targetInfo;
    const bool copyThere =
        fstatat(folderFd, copyName.c_str(), &copyInfo, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(copyInfo.st_mode);
    const bool targetThere = lstat(note.target.c_str(), &targetInfo) == 0;
    int removed = 0;
    // The copy took the target's name: the move was under way, and ends once
    // that name lasts; when the target's folder cannot be synced, the copy
    // goes instead and the source stays. A copy whose source and target are
    // both gone stays gone: the move links the target before it removes the
    // source, so the user deleted the song since.
    if (copyThere && targetThere && sameFile(copyInfo, targetInfo) && isNotedSource(note)) {
        if (syncFolderOf(note.target)) {
            if (unlink(note.source.c_str()) == 0) {
                syncFolderOf(note.source);
                ++removed;
            }
        } else if (unlink(note.target.c_str()) == 0) {
            ++removed;
        } else {
            return removed;  // at both paths: the note stays for a later sweep
        }
    }
    if (unlinkat(folderFd, noteName.c_str(), 0) != 0) return removed;
    settled = true;
    ++removed;
    if (copyThere && unlinkat(folderFd, copyName.c_str(), 0) == 0) ++removed;
    syncFolderOf(note.target);
    return removed;
}

void settleListedMoves() {
    const std::wstring listFolder = moveListFolder();
    std::unique_ptr<char[]> native(listFolder.empty() ? nullptr : createFileString(listFolder.c_str()));
    if (native == nullptr) return;
    // An entry a killed process was writing.
    removeLeftoverTemporaryFiles(std::string(native.get()));
    DIR* listing = opendir(native.get());
    if (listing == nullptr) return;
    std::vector<std::string> entries;
    while (struct dirent* entry = readdir(listing)) entries.push_back(entry->d_name);
    const int folderFd = dirfd(listing);
    for (const std::string& name : entries) {
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        struct stat info;
        if (pid <= 0 || *end != '-' || fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || processMayHaveWritten(static_cast<pid_t>(pid), info.st_ctim))
            continue;
        std::string note;
        // An entry too long for a path names none: it goes, and nothing of it is read as a path.
        if (!readWhole(folderFd, name, PATH_MAX, note)) note.clear();
        // The sweep of the note's folder settles the move; a note it leaves
        // (not ours to settle) or cannot see now keeps its entry.
        struct stat noteInfo;
        if (!note.empty() && note[0] == '/') {
            removeLeftoverTemporaryFiles(folderOf(note));
            if (lstat(note.c_str(), &noteInfo) == 0 || errno != ENOENT) continue;
        }
        unlinkat(folderFd, name.c_str(), 0);
    }
    closedir(listing);
}
