#include "foundation/TemporaryFiles.h"

#include <cctype>
#include <cerrno>
#include <compare>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/FileMove.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"

namespace {

constexpr const char* prefix = ".qw-";
constexpr const char* suffix = ".tmp";
constexpr const char* movePrefix = ".qwmove-";
constexpr const char* moveCopySuffix = ".part";
constexpr const char* moveNoteSuffix = ".note";
constexpr size_t longestTag = 32;
// A process that started this long after a file last changed cannot have
// written it. The boot time the start is reckoned from is whole seconds.
constexpr int64_t startMarginNanos = 2'000'000'000;

// The lock guards the set; a sweep takes it only to judge and remove this
// process's own names, so saves elsewhere never wait for a sweep.
std::mutex heldMutex;
// Never destroyed: a detached thread may still make or sweep a file while the process exits.
std::set<std::string>* held = new std::set<std::string>;
// One sweep at a time, so no move's note is settled twice at once.
std::mutex sweepMutex;
// The folders a save, move or publish of this run swept: the path as it
// was asked, with the device and inode it named (a folder removed and made
// again at another path may get the same inode).
struct FolderKey {
    dev_t device;
    ino_t inode;
    std::string path;
    auto operator<=>(const FolderKey&) const = default;
};
std::mutex sweptMutex;
// Never destroyed, like the held names.
std::set<FolderKey>* swept = new std::set<FolderKey>;

// <prefix><process id>-<tag><suffix> with a tag of the given characters.
bool matches(std::string_view name, std::string_view start, std::string_view end, bool (*isTagCharacter)(char),
             pid_t& pid) {
    if (name.size() <= start.size() + end.size() || !name.starts_with(start) || !name.ends_with(end)) return false;
    const std::string_view middle = name.substr(start.size(), name.size() - start.size() - end.size());
    long number = 0;
    size_t at = 0;
    while (at < middle.size() && isdigit(static_cast<unsigned char>(middle[at])) && at < 9)
        number = number * 10 + (middle[at++] - '0');
    if (at == 0 || at == middle.size() || middle[at] != '-' || number <= 0) return false;
    const std::string_view tag = middle.substr(at + 1);
    if (tag.empty() || tag.size() > longestTag) return false;
    for (char c : tag)
        if (!isTagCharacter(c)) return false;
    pid = static_cast<pid_t>(number);
    return true;
}

// /proc/<pid>/stat is a line of some fifty numbers and a short command name.
constexpr size_t longestProcessStat = 4096;

// Nanoseconds since 1970 at which the process started, or -1 when that
// cannot be read (the process is gone, or /proc is not there).
int64_t processStart(pid_t pid) {
    static const int64_t bootSeconds = [] {
        long long seconds = -1;
        FileLines lines("/proc/stat");
        for (std::string line; lines.next(line);)
            if (std::sscanf(line.c_str(), "btime %lld", &seconds) == 1) break;
        return static_cast<int64_t>(seconds);
    }();
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (bootSeconds < 0 || ticksPerSecond <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const WholeFile stat = readWholeFile(path, longestProcessStat);
    if (!stat.ok()) return -1;
    const std::string& text = stat.bytes;
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const char* at = std::strrchr(text.c_str(), ')');
    if (at == nullptr) return -1;
    unsigned long long ticks = 0;
    // State is field 3; the start time, in clock ticks since boot, is field 22.
    if (std::sscanf(at + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &ticks) != 1)
        return -1;
    return bootSeconds * 1'000'000'000 + static_cast<int64_t>(ticks * (1'000'000'000ULL / ticksPerSecond));
}

// A leftover of another process: it has ended, or started after the file
// last changed (the status change time, which no program can set back).
bool isOthersLeftover(const struct stat& info, pid_t pid) {
    return S_ISREG(info.st_mode) && !processMayHaveWritten(pid, info.st_ctim);
}

// The leftovers among the names: a move's notes are settled before the
// copies go, and the copy of a note that stays (not ours to settle) stays
// too. Names of this process are judged with the lock held, so a name made
// meanwhile is either held or not yet there.
int removeNamed(int folderFd, const std::vector<std::string>& names, bool ownNames) {
    std::vector<std::string> notes, files;
    for (const std::string& name : names) {
        pid_t pid = 0;
        const OwnFile kind = ownFileOf(name.c_str(), pid);
        struct stat info;
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool leftover = ownNames ? S_ISREG(info.st_mode) && held->count(name) == 0 : isOthersLeftover(info, pid);
        if (leftover) (kind == OwnFile::moveNote ? notes : files).push_back(name);
    }
    int removed = 0;
    std::set<std::string> unsettled;
    for (const std::string& note : notes) {
        bool settled = false;
        removed += settleInterruptedMove(folderFd, note, settled);
        if (!settled) unsettled.insert(note.substr(0, note.size() - std::strlen(moveNoteSuffix)) + moveCopySuffix);
    }
    for (const std::string& name : files)
        if (unsettled.count(name) == 0 && unlinkat(folderFd, name.c_str(), 0) == 0) ++removed;
    return removed;
}

// Called with the sweep lock held. The folder is read without the lock of
// held names: only this process's own names wait for it.
int removeLeftovers(const char* folder) {
    const int folderFd = open(folder[0] == '\0' ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* listing = fdopendir(folderFd);
    if (listing == nullptr) {
        close(folderFd);
        return 0;
    }
    const pid_t self = getpid();
    std::vector<std::string> others, own;
    while (struct dirent* entry = readdir(listing)) {
        pid_t pid = 0;
        if (ownFileOf(entry->d_name, pid) != OwnFile::none) (pid == self ? own : others).push_back(entry->d_name);
    }
    int removed = removeNamed(folderFd, others, false);
    if (!own.empty()) {
        std::lock_guard<std::mutex> guard(heldMutex);
        removed += removeNamed(folderFd, own, true);
    }
    closedir(listing);
    return removed;
}

// False when the folder cannot be read.
bool folderKey(const std::string& folder, FolderKey& key) {
    struct stat info;
    if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    key = {info.st_dev, info.st_ino, folder};
    return true;
}

bool wasSwept(const FolderKey& identity) {
    std::lock_guard<std::mutex> guard(sweptMutex);
    return swept->count(identity) != 0;
}

}  // namespace

bool processMayHaveWritten(pid_t pid, const struct timespec& changed) {
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    const int64_t start = processStart(pid);
    // A start that cannot be read says nothing against it.
    if (start < 0) return true;
    return static_cast<int64_t>(changed.tv_sec) * 1'000'000'000 + changed.tv_nsec + startMarginNanos > start;
}

std::wstring temporaryFileName(const std::wstring& tag) {
    return L".qw-" + std::to_wstring(static_cast<long>(getpid())) + L"-" + tag + L".tmp";
}

std::string temporaryFileTemplate() {
    return prefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX" + suffix;
}

bool isTemporaryFileName(const char* name, pid_t& pid) { return ownFileOf(name, pid) == OwnFile::temporary; }

OwnFile ownFileOf(const char* name, pid_t& pid) {
    auto letterOrDigit = [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; };
    auto digit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
    if (matches(name, prefix, suffix, letterOrDigit, pid)) return OwnFile::temporary;
    if (matches(name, movePrefix, moveCopySuffix, digit, pid)) return OwnFile::moveCopy;
    if (matches(name, movePrefix, moveNoteSuffix, digit, pid)) return OwnFile::moveNote;
    return OwnFile::none;
}

void holdTemporaryFile(const std::string& name) {
    std::lock_guard<std::mutex> guard(heldMutex);
    held->insert(name);
}

void releaseTemporaryFile(const std::string& nameOrPath) {
    const size_t slash = nameOrPath.rfind('/');
    std::lock_guard<std::mutex> guard(heldMutex);
    held->erase(slash == std::string::npos ? nameOrPath : nameOrPath.substr(slash + 1));
}

int removeLeftoverTemporaryFiles(const std::string& folder) {
    std::lock_guard<std::mutex> guard(sweepMutex);
    return removeLeftovers(folder.c_str());
}

int removeLeftoverTemporaryFiles(const std::wstring& folder) {
    std::unique_ptr<char[]> native(createFileString(folder.c_str()));
    return native == nullptr ? 0 : removeLeftoverTemporaryFiles(std::string(native.get()));
}

int removeLeftoverTemporaryFilesOnce(const std::string& folder) {
    FolderKey identity;
    if (!folderKey(folder, identity) || wasSwept(identity)) return 0;
    std::lock_guard<std::mutex> guard(sweepMutex);
    // Another thread may have swept it while this one waited.
    if (wasSwept(identity)) return 0;
    const int removed = removeLeftovers(folder.c_str());
    std::lock_guard<std::mutex> sweptGuard(sweptMutex);
    swept->insert(identity);
    return removed;
}

int removeLeftoverTemporaryFilesOnce(const std::wstring& folder) {
    std::unique_ptr<char[]> native(createFileString(folder.c_str()));
    return native == nullptr ? 0 : removeLeftoverTemporaryFilesOnce(std::string(native.get()));
}

int createTemporaryFile(const std::string& folder, std::string& path) {
    removeLeftoverTemporaryFilesOnce(folder);
    std::lock_guard<std::mutex> guard(heldMutex);
    const std::string name = temporaryFileTemplate();
    std::string pattern = folder.empty() ? name : folder + "/" + name;
    const int fd = mkostemps(pattern.data(), temporaryFileSuffixLength, O_CLOEXEC);
    if (fd < 0) return -1;
    path = pattern;
    held->insert(path.substr(path.size() - name.size()));
    return fd;
}
