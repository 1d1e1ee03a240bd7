// Reading library cache streams (".qwlib" files, the archive, device, feed
// and peer libraries) into new engines. Writing is Engine::writeOn / save /
// flush.
//
// Every read keeps its own state in a CacheReadContext: libraries are read
// on several threads at once, so no flag of a read is process-wide.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

class DownloadAction;

namespace Quillwater {

class Album;
class Artist;
class Engine;
class EngineListener;
class Genre;

// The cache version this build reads up to; it writes version 32 unless the
// library holds feeds or saved downloads.
inline constexpr int thisEngineVersion = 33;
inline constexpr int writtenCacheVersion = 32;

// Caches of version 28 or lower read into a primary library ask for file
// digests (needsWork). True at load.
extern QW_EXPORT bool useSHA1;

// What a read found out besides the library itself.
struct CacheReadStatus {
    int version = 0;                // the stream's version byte
    bool engineWasNewer = false;    // written by a newer version: null engine
    bool askForcedRefresh = false;  // version 18 or lower: a full refresh is advisable
    bool fromSavingFile = false;    // the cache was missing and "<path>-saving" was loaded
    std::string refusal;            // why the file was not opened (a pipe, a folder ...), naming it
    // Why the user's library (neither secondary nor with owner tags) was not
    // opened: its file could not be saved where it is, so every change taken
    // would be lost ("the library /x.qwlib cannot be saved: ..."). Empty
    // otherwise.
    std::string unsaveable;
};

// The state of one read, reachable by the records read inside it.
class CacheReadContext {
public:
    explicit CacheReadContext(int version);
    // Frees the stream's cached strings and any download not yet scheduled.
    ~CacheReadContext();
    CacheReadContext(const CacheReadContext&) = delete;
    CacheReadContext& operator=(const CacheReadContext&) = delete;

    const int version;
    // The stream's cached strings, shared by song records and the lyrics index.
    std::vector<const wchar_t*> strings;  // owned
    // The lists as read, so references by position still find their object
    // when a record creates a missing genre, artist or album meanwhile.
    std::vector<Genre*> genres;
    std::vector<Artist*> artists;
    std::vector<Album*> albums;
    // Caches of version 4 and lower refer to albums by old ids.
    std::map<int32_t, Album*> albumMap;
    bool askForcedRefresh = false;
    // The saved download queue, scheduled only when the whole read succeeded.
    std::vector<DownloadAction*> downloads;  // owned until scheduled

private:
    friend class ActiveRead;
    CacheReadContext* outer = nullptr;
};

// The read running on this thread, or null.
CacheReadContext* activeCacheRead();

// Old album ids of caches of version 4 and lower, for the album and song
// records: true while such a cache is read on this thread.
bool readingOldAlbumIds();
void enterOldAlbumId(int32_t id, Album* album);
// The album of an old id, or null.
Album* findOldAlbum(int32_t id);

// A whole stream into a new engine; null on any failure (logged when logex
// is on). A path binds the engine to that cache file.
QW_EXPORT Engine* readEngine(DataInput& in, const wchar_t* path, bool secondary, bool ownerTag,
                             EngineListener* listener, void* ctx, CacheReadStatus* status = nullptr);

// A cache file into a new engine, with the file's time as the library's
// fileTime and lastChange; null when it cannot be opened or read. When the
// cache is missing and a complete "<path>-saving" lies beside it (a save cut
// short before its rename), that file is loaded and renamed into place.
// The user's library (neither secondary nor with owner tags, as the programs
// open theirs) is refused, before anything is read or changed, when its file
// could not be saved (status->unsaveable: a second name, a mark, another
// owner, a folder this process may not write). The main library's load (not
// a secondary one) first settles the moves a killed process left listed in
// the home folder (settleListedMoves).
// closeEngine (services/EngineClose.h) is its end.
QW_EXPORT Engine* loadEngine(const wchar_t* path, bool secondary, bool ownerTag, EngineListener* listener, void* ctx,
                   CacheReadStatus* status = nullptr);

// Readies a primary library just read for its service: the packed copy of
// its analysis values that mixes score from is made now, while no other
// thread has the library (so with no engine lock held), and the first mix
// finds it made.
QW_EXPORT void prepareForService(Engine& engine);

// Told after every write of a library's own cache file (Engine::flush),
// with the library's saves held back and outside the save's own holds of
// the engine lock (a caller holding it alone still does): whether
// it reached the disk and, when not, why, as it is then (the replacement
// file's refusal or failure, ReplacementFile::failure). Set once at
// start-up by a program that shows failed saves; null tells nobody.
using CacheSaveObserver = void (*)(Engine& engine, bool saved, const std::string& why);
void setCacheSaveObserver(CacheSaveObserver observer);

// Where a save of a library's own cache (Engine::flush) calls the write hook.
enum class CacheWritePoint {
    // Under the save's shared hold of the engine lock, before a piece.
    inPiece,
    // After a piece, its bytes in the file: the save holds no engine lock
    // (unless its caller holds it alone, or the save went to one hold).
    betweenPieces,
};
// Called on the writing thread at each point: a test holds a save there to
// see what goes on beside it. Null in the programs. recordsPerPiece: the
// most records of a piece, 0 for the programs' own size.
using CacheWriteHook = void (*)(const Engine& engine, CacheWritePoint point);
void setCacheWriteHook(CacheWriteHook hook, size_t recordsPerPiece = 0);

}  // namespace Quillwater
