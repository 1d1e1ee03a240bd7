#include "foundation/FileMove.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileCopy.h"
#include "foundation/FileSystem.h"

namespace {

std::unique_ptr<char[]> nativeName(const std::wstring& path) {
    return std::unique_ptr<char[]>(createFileString(path.c_str()));
}

// A hard link never replaces: it fails with EEXIST instead.
MoveResult linkIntoPlace(const char* from, const char* to) {
    if (link(from, to) != 0) return errno == EEXIST ? MoveResult::targetExists : MoveResult::failed;
    unlink(from);
    return MoveResult::moved;
}

MoveResult copyIntoPlace(const std::wstring& from, const std::wstring& to, const char* source, const char* target) {
    static std::atomic<int> nextNumber{1};
    size_t slash = to.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : to.substr(0, slash + 1);
    std::wstring part = folder + L".qwmove-" + std::to_wstring(static_cast<long>(getpid())) + L"-" +
                        std::to_wstring(nextNumber++) + L".part";
    if (!copyFile(from.c_str(), part.c_str(), nullptr)) {
        wcsunlink(part.c_str());
        return MoveResult::failed;
    }
    auto partName = nativeName(part);
    if (link(partName.get(), target) != 0) {
        MoveResult result = errno == EEXIST ? MoveResult::targetExists : MoveResult::failed;
        unlink(partName.get());
        return result;
    }
    unlink(partName.get());
    if (unlink(source) != 0) {
        // The source stays, so the copy goes: one file must not become two songs.
        unlink(target);
        return MoveResult::failed;
    }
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
    case EXDEV: return copyIntoPlace(from, to, source.get(), target.get());
    case EINVAL:
    case ENOSYS:
    case ENOTSUP: return linkIntoPlace(source.get(), target.get());
    default: return MoveResult::failed;
    }
}
