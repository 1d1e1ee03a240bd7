// What the library cache and playlist import need of the online services:
// feed subscriptions and the download queue stored in the cache, and song
// lookups. The services sit higher up and register these at start-up.
#pragma once

#include <string>
#include <vector>

#include "foundation/DataStream.h"

class DownloadAction;

namespace Quillwater {

class Engine;
class Feed;
class Song;

struct ServiceRecordHooks {
    void (*writeFeed)(DataOutput& out, const Feed* feed, int cacheVersion) = nullptr;
    Feed* (*readFeed)(DataInput& in) = nullptr;
    void (*deleteFeed)(Feed* feed) = nullptr;
    // The download queue is the process's, each action belonging to the
    // library (named by its cache file) it was read from or scheduled for.
    void (*writeDownloads)(DataOutput& out, int cacheVersion, const std::wstring& library) = nullptr;
    void (*readDownloads)(DataInput& in, std::vector<DownloadAction*>& actions) = nullptr;
    void (*deleteDownload)(DownloadAction* action) = nullptr;
    // Replaces the library's queued actions by those read.
    void (*scheduleDownloads)(std::vector<DownloadAction*>& actions, const std::wstring& library) = nullptr;
    bool (*hasSavedDownloads)(const std::wstring& library) = nullptr;
    // doMultipleLookups and talkToServer.
    bool (*lookUp)(Engine* engine, std::vector<Song*> songs, int kind, void* env) = nullptr;
    void (*lookUpSong)(Engine* engine, Song* song, void* env) = nullptr;
};

void setServiceRecordHooks(const ServiceRecordHooks& hooks);
const ServiceRecordHooks& serviceRecordHooks();

}  // namespace Quillwater
