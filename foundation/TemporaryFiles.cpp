#include "foundation/TemporaryFiles.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileSystem.h"

namespace {

constexpr const char* prefix = ".qw-";
constexpr const char* suffix = ".tmp";
constexpr size_t longestTag = 32;

// The lock guards both sets and every sweep.
std::mutex heldMutex;
// Never destroyed: a detached thread may still make or sweep a file while the process exits.
std::set<std::string>* held = new std::set<std::string>;
std::set<std::string>* sweptFolders = new std::set<std::string>;

bool processRunning(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool isLeftover(const char* name) {
    pid_t pid = 0;
    if (!isTemporaryFileName(name, pid)) return false;
    if (pid == getpid()) return held->count(name) == 0;
    return !processRunning(pid);
}

}  // namespace

std::wstring temporaryFileName(const std::wstring& tag) {
    return L".qw-" + std::to_wstring(static_cast<long>(getpid())) + L"-" + tag + L".tmp";
}

std::string temporaryFileTemplate() {
    return prefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX" + suffix;
}

bool isTemporaryFileName(const char* name, pid_t& pid) {
    const size_t length = strlen(name);
    const size_t prefixLength = strlen(prefix), suffixLength = strlen(suffix);
    if (length <= prefixLength + suffixLength || strncmp(name, prefix, prefixLength) != 0 ||
        strcmp(name + length - suffixLength, suffix) != 0)
        return false;
    const char* at = name + prefixLength;
    const char* end = name + length - suffixLength;
    long number = 0;
    const char* digits = at;
    while (at < end && isdigit(static_cast<unsigned char>(*at)) && at - digits < 9) number = number * 10 + (*at++ - '0');
    if (at == digits || at == end || *at != '-' || number <= 0) return false;
    const char* tag = ++at;
    while (at < end && isalnum(static_cast<unsigned char>(*at))) ++at;
    if (at != end || at == tag || static_cast<size_t>(at - tag) > longestTag) return false;
    pid = static_cast<pid_t>(number);
    return true;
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

namespace {

// Called with the lock held, so a name created meanwhile is either held or not yet there.
int removeLeftovers(const char* folder) {
    const int folderFd = open(folder[0] == '\0' ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return 0;
    DIR* listing = fdopendir(folderFd);
    if (listing == nullptr) {
        close(folderFd);
        return 0;
    }
    int removed = 0;
    while (struct dirent* entry = readdir(listing)) {
        if (!isLeftover(entry->d_name)) continue;
        struct stat info;
        if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

}  // namespace

int removeLeftoverTemporaryFiles(const std::wstring& folder) {
    std::unique_ptr<char[]> native(createFileString(folder.c_str()));
    if (native == nullptr) return 0;
    std::lock_guard<std::mutex> guard(heldMutex);
    return removeLeftovers(native.get());
}

int createTemporaryFile(const std::string& folder, std::string& path) {
    std::lock_guard<std::mutex> guard(heldMutex);
    if (sweptFolders->insert(folder).second) removeLeftovers(folder.c_str());
    const std::string name = temporaryFileTemplate();
    std::string pattern = folder.empty() ? name : folder + "/" + name;
    const int fd = mkostemps(pattern.data(), temporaryFileSuffixLength, O_CLOEXEC);
    if (fd < 0) return -1;
    path = pattern;
    held->insert(path.substr(path.size() - name.size()));
    return fd;
}
