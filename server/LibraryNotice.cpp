/*
 * Keeps one text per topic in a mutex-guarded map and joins them on request.
 */
#include "server/LibraryNotice.h"

#include <map>
#include <mutex>

namespace {

std::mutex noticeLock;
// Sorted by enum value, so cache text comes before save text whichever was set first.
std::map<NoticeTopic, std::string> notices;

}  // namespace

std::string libraryNotice() {
    std::lock_guard<std::mutex> hold(noticeLock);
    std::string all;
    for (const auto& [topic, html] : notices) all += html;
    return all;
}

void setLibraryNotice(NoticeTopic topic, const std::string& html) {
    std::lock_guard<std::mutex> hold(noticeLock);
    if (html.empty())
        notices.erase(topic);
    else
        notices[topic] = html;
}
