#include "library/cache/ServiceRecordHooks.h"

namespace Quillwater {

namespace {

// Without the services no feed or download can have been read, so there is
// nothing to delete or schedule; a cache that holds some is neither read nor
// written.
void writeNoFeed(DataOutput&, const Feed*, int) {}
Feed* readNoFeed(DataInput&) { throw "Unsupported feed"; }
void deleteNoFeed(Feed*) {}
void writeNoDownloads(DataOutput&, int, const std::wstring&) { throw "Unsupported download"; }
void readNoDownloads(DataInput&, std::vector<DownloadAction*>&) { throw "Unsupported download"; }
void deleteNoDownload(DownloadAction*) {}
void scheduleNoDownloads(std::vector<DownloadAction*>&, const std::wstring&) {}
bool noSavedDownloads(const std::wstring&) { return false; }
bool lookUpNothing(Engine*, std::vector<Song*>, int, void*) { return false; }
void lookUpNoSong(Engine*, Song*, void*) {}

ServiceRecordHooks registered{writeNoFeed,      readNoFeed,          deleteNoFeed,     writeNoDownloads,
                              readNoDownloads,  deleteNoDownload,    scheduleNoDownloads, noSavedDownloads,
                              lookUpNothing,    lookUpNoSong};

}  // namespace

void setServiceRecordHooks(const ServiceRecordHooks& hooks) {
    if (hooks.writeFeed != nullptr) registered.writeFeed = hooks.writeFeed;
    if (hooks.readFeed != nullptr) registered.readFeed = hooks.readFeed;
    if (hooks.deleteFeed != nullptr) registered.deleteFeed = hooks.deleteFeed;
    if (hooks.writeDownloads != nullptr) registered.writeDownloads = hooks.writeDownloads;
    if (hooks.readDownloads != nullptr) registered.readDownloads = hooks.readDownloads;
    if (hooks.deleteDownload != nullptr) registered.deleteDownload = hooks.deleteDownload;
    if (hooks.scheduleDownloads != nullptr) registered.scheduleDownloads = hooks.scheduleDownloads;
    if (hooks.hasSavedDownloads != nullptr) registered.hasSavedDownloads = hooks.hasSavedDownloads;
    if (hooks.lookUp != nullptr) registered.lookUp = hooks.lookUp;
    if (hooks.lookUpSong != nullptr) registered.lookUpSong = hooks.lookUpSong;
}

const ServiceRecordHooks& serviceRecordHooks() { return registered; }

}  // namespace Quillwater
