#include "services/ServiceHooks.h"

#include <memory>

#include "foundation/UrlReader.h"
#include "library/model/RemovalListener.h"
#include "library/cache/ServiceRecordHooks.h"
#include "services/DownloadQueue.h"
#include "services/Feed.h"
#include "services/NetHttp.h"
#include "services/Scheduler.h"
#include "services/SongLookup.h"

namespace {

bool readUrlBody(const std::wstring& url, unsigned char*& data, int& length) {
    return getBinaryURLContents(url, data, length);
}

void writeFeed(DataOutput& out, const Quillwater::Feed* feed, int cacheVersion) {
    feed->writeExternal(out, cacheVersion);
}

// The library keeps feeds and download actions as raw pointers to types it
// cannot see; it frees them through the deleters below.
Quillwater::Feed* readFeed(DataInput& in) {
    auto feed = std::make_unique<Quillwater::Feed>();
    feed->readExternal(in);
    return feed.release();
}

// The library's deleter for its feeds (see readFeed).
void deleteFeed(Quillwater::Feed* feed) { delete feed; }

void readDownloads(DataInput& in, std::vector<DownloadAction*>& actions) { readDownloadQueue(in, actions); }

// The library's deleter for the actions it read (see readFeed).
void deleteDownload(DownloadAction* action) { delete action; }

class JobQueueRemoval : public Quillwater::RemovalListener {
public:
    void removeSong(Quillwater::Song* song) override { jobRemoveSong(song); }
    void removeArtist(Quillwater::Artist* artist) override { jobRemoveArtist(artist); }
    void removeGenre(Quillwater::Genre* genre) override { jobRemoveGenre(genre); }
    // Nothing more is handed out for the old library; a run on it ends with
    // the jobs under way.
    void libraryReplaced(Quillwater::Engine& old, Quillwater::Engine*) override { jobRemoveLibrary(old); }
};

constinit Quillwater::LastingListener<JobQueueRemoval> jobQueueRemoval;

}  // namespace

void registerServiceHooks() {
    setUrlReader(readUrlBody);
    Quillwater::setServiceRecordHooks({writeFeed, readFeed, deleteFeed, writeDownloadQueue, readDownloads,
                                       deleteDownload, scheduleDownloads, hasSavedDownloads, doMultipleLookups,
                                       talkToServer});
    Quillwater::addRemovalListener(&jobQueueRemoval.listener);
}
