#include "library/cache/UnreadableCache.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/WideText.h"

std::wstring moveUnreadableCache(const std::wstring& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::wstring base = path + L".unreadable-" + expand(stamp);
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

bool setAsideUnreadableCache(const std::wstring& path, std::string& message, const std::string& why) {
    message.clear();
    struct stat info;
    if (wcsstat(path.c_str(), &info) != 0) return true;
    std::string unreadable = "The library cache " + toUTF8(path.c_str()) + " could not be read";
    if (!why.empty()) unreadable += " (" + why + ")";
    std::wstring aside = moveUnreadableCache(path);
    if (!aside.empty()) {
        message = unreadable + "; it was moved to " + toUTF8(aside.c_str()) + " and an empty library started.";
        return true;
    }
    // Left where it is, and nothing is ever saved over it.
    message = unreadable + " nor moved aside (" + std::strerror(errno) +
              "); an empty library started and will not be saved.";
    return false;
}
