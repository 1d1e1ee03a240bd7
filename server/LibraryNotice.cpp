#include "server/LibraryNotice.h"

#include <mutex>

namespace {

std::mutex noticeLock;
std::string notice;

}  // namespace

std::string libraryNotice() {
    std::lock_guard<std::mutex> hold(noticeLock);
    return notice;
}

void setLibraryNotice(const std::string& html) {
    std::lock_guard<std::mutex> hold(noticeLock);
    notice = html;
}
