/*
 * Renames a cache that could not be read to a free name stamped with local time, and keeps one
 * notice text for the whole process. The two halves share no state, so moving a cache leaves the
 * notice as it was. The notice is copied in and out under noticeLock.
 */
#include "server/UnreadableCache.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/WideText.h"

namespace {

std::mutex noticeLock;
std::string notice;

}  // namespace

std::wstring moveUnreadableCache(const std::wstring& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::wstring base = path + L".unreadable-" + expand(stamp);
    // Suffixes run up to -99, and a stat error other than ENOENT counts as a taken name.
    for (int attempt = 1; attempt < 100; ++attempt) {
        std::wstring target = attempt == 1 ? base : base + L"-" + std::to_wstring(attempt);
        struct stat info;
        // Never over another file: an earlier unreadable copy is just as precious.
        if (wcsstat(target.c_str(), &info) == 0 || errno != ENOENT) continue;
        if (wcsrename(path.c_str(), target.c_str()) != 0) return std::wstring();
        return target;
    }
    return std::wstring();
}

std::string libraryNotice() {
    std::lock_guard<std::mutex> hold(noticeLock);
    return notice;
}

void setLibraryNotice(const std::string& html) {
    std::lock_guard<std::mutex> hold(noticeLock);
    notice = html;
}
