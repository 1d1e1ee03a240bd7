// The library cache: the engine's stream, its file with the safe rewrite,
// the reader and the archive library.
#include "library/cache/LibraryCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "foundation/FileHandles.h"
#include "foundation/FileMove.h"
#include "foundation/FileSystem.h"
#include "foundation/FileUtil.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/cache/CacheWriter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/cache/DeviceRecordHooks.h"
#include "library/model/Engine.h"
#include "library/scan/Refresher.h"
#include "library/distance/Calibration.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/OwnedFields.h"
#include "library/lyrics/Lyrics.h"
#include "library/cache/ServiceRecordHooks.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

bool useSHA1 = true;

// ---- the read context ----

namespace {

thread_local CacheReadContext* currentRead = nullptr;

}  // namespace

// Makes a context the active read of this thread for one scope; reads nest
// (a device record may open the device's own library).
class ActiveRead {
public:
    explicit ActiveRead(CacheReadContext& context) : context(context) {
        context.outer = currentRead;
        currentRead = &context;
    }
    ~ActiveRead() { currentRead = context.outer; }
    ActiveRead(const ActiveRead&) = delete;
    ActiveRead& operator=(const ActiveRead&) = delete;

private:
    CacheReadContext& context;
};

CacheReadContext::CacheReadContext(int version) : version(version) {}

CacheReadContext::~CacheReadContext() {
    // readCachedString fills the table with new[] texts that the table owns.
    for (const wchar_t* text : strings) delete[] text;
    for (DownloadAction* action : downloads) serviceRecordHooks().deleteDownload(action);
}

CacheReadContext* activeCacheRead() {
    return currentRead;
}

bool readingOldAlbumIds() {
    return currentRead != nullptr && currentRead->version <= 4;
}

void enterOldAlbumId(int32_t id, Album* album) {
    if (readingOldAlbumIds()) currentRead->albumMap[id] = album;
}

Album* findOldAlbum(int32_t id) {
    if (!readingOldAlbumIds()) return nullptr;
    auto it = currentRead->albumMap.find(id);
    return it == currentRead->albumMap.end() ? nullptr : it->second;
}

namespace {

// What a primary library computes once it is read: which songs need work
// (updateNeedsWork, when the stream did not already say so) and the
// calibration with every profile (calibrate).
void prepareLibrary(Engine& engine) {
    if (!engine.needsWork) Refresher(engine).updateNeedsWork();
    Quillwater::calibrate(engine);
}

// A cache is written in the order the load wants, so a check (one
// comparison per item) usually saves the sort.
template <typename Items, typename Compare>
void sortUnlessSorted(Items& items, Compare compare) {
    if (!std::is_sorted(items.begin(), items.end(), compare)) std::sort(items.begin(), items.end(), compare);
}

// ---- file helpers ----


// Writes into a replacement file's stream; a failed write is kept for the
// end, where the file is then not committed.
class ReplacementOutput : public DataOutput {
public:
    explicit ReplacementOutput(ReplacementFile& file) : stream(file.stream()) {}

    void put(unsigned char byte) override {
        if (!failed && putc_unlocked(byte, stream) == EOF) {
            failed = true;
            error = errno;
        }
    }

    bool failed = false;
    int error = 0;  // errno of the failed write

private:
    FILE* stream;
};

// A cache keeps the mode it has; a new one is for its owner only.
mode_t cacheFileMode(const wchar_t* path) {
    struct stat info;
    return wcsstat(path, &info) == 0 ? info.st_mode : 0600;
}

// The whole library written into the file and on the disk, not yet renamed.
// error: why the file could not be made or written (an errno value, 0 when
// the library itself could not be written out).
bool writeCache(const Engine& engine, ReplacementFile& file, int& error) {
    error = 0;
    if (!file.created()) {
        error = errno;
        return false;
    }
    ReplacementOutput out(file);
    const bool ok = engine.writeOn(out, thisEngineVersion);
    const bool stored = !out.failed && file.finish();
    if (out.failed)
        error = out.error;
    else if (!stored)
        error = errno;
    if (ok && !stored && logex) log("Error saving cache [file failed].");
    return ok && stored;
}

void report(const Engine& engine, const wchar_t* text, void* ctx) {
    log(text);
    if (engine.engineListener != nullptr) engine.engineListener->showMessage(text, ctx);
}

std::atomic<CacheSaveObserver> saveObserver{nullptr};
std::atomic<CacheWriteHook> writeHook{nullptr};
std::atomic<size_t> hookRecordsPerPiece{0};

// The records of a piece of a save: a few milliseconds of writing, which is
// what a change waits for at most.
constexpr size_t recordsPerPiece = 1024;
// Saves begun again because the library changed under them before one is
// written under a single hold, so that a save ends whatever changes.
constexpr int attemptsInPieces = 3;
constexpr int saveLockSite = 9;

void told(Engine& engine, bool saved, const std::string& why) {
    if (CacheSaveObserver observer = saveObserver.load()) observer(engine, saved, why);
}

// Why a save's file failed: what the replacement file says, else the error
// of the write that failed.
std::string fileFailure(const ReplacementFile& file, int writeError) {
    if (!file.failure().empty()) return file.failure();
    if (writeError != 0) return std::string("the new file could not be written beside it: ") + std::strerror(writeError);
    return "the library could not be written out";
}

void callWriteHook(const Engine& engine, CacheWritePoint point) {
    if (CacheWriteHook hook = writeHook.load()) hook(engine, point);
}

void logWriteFailure(const char* text) {
    if (!logex) return;
    log("Error saving cache [exception].");
    if (text != nullptr) log(text);
}

// Under the engine lock, before a write: the version the library needs and
// its genres numbered.
int prepareWrite(const Engine& engine, int version) {
    // Song records name their genre by id, which must be its position.
    // Removing a genre renumbers the rest, so a save beside readers
    // normally changes nothing here.
    if (engine.renumberGenres() && engine.engineListener != nullptr) engine.engineListener->revalidateFilters(&engine);
    // Feeds' seen keys and saved downloads need version 33; without them
    // the cache stays version 32, byte for byte, for older readers.
    // The queue is the process's: only the primary library keeps it.
    const bool savedDownloads = !engine.secondary && serviceRecordHooks().hasSavedDownloads(engine.downloadQueueKey());
    if (version >= thisEngineVersion && (!engine.feedSubscriptions.empty() || savedDownloads)) return thisEngineVersion;
    return writtenCacheVersion;
}

// The bytes of a piece, kept while the piece holds the engine lock and
// written to the file after; a failed write is kept for the end, where the
// file is then not committed.
class PieceOutput : public DataOutput {
public:
    explicit PieceOutput(FILE* stream) : stream(stream) {
        // One oversized text (a long lyric or comment) must not make every
        // later save fail: it is cut, and the first cut is logged.
        cutLongTexts = true;
    }

    void put(unsigned char byte) override { bytes.push_back(byte); }

    bool drain() {
        if (!failed && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
            failed = true;
            error = errno;
        }
        bytes.clear();
        return !failed;
    }

    bool failed = false;
    int error = 0;  // errno of the failed write

private:
    FILE* stream;
    std::vector<unsigned char> bytes;
};

// What a save noted with its first piece.
struct SaveStart {
    uint64_t ticket = 0;
    uint64_t changes = 0;  // the library's changeCount
};

enum class Written { whole, changed, failed, cancelled };

// The library into the file a piece at a time: each piece under a shared
// hold of the engine lock of its own, or all of them under one (oneHold),
// and each piece's bytes written out after its hold. Between pieces the
// engine's listener is asked whether the save's work was cancelled.
Written writePieces(const Engine& engine, PieceOutput& out, bool oneHold, std::atomic<uint64_t>& tickets,
                    SaveStart& start, void* ctx) {
    const size_t hookRecords = hookRecordsPerPiece.load();
    const size_t records = hookRecords != 0 ? hookRecords : recordsPerPiece;
    std::optional<SharedLockOn> throughout;
    if (oneHold) throughout.emplace(innerLock, saveLockSite);
    std::optional<CacheWriter> writer;
    try {
        CacheWriter::Room room;
        if (!oneHold) {
            size_t artists = 0, albums = 0, songs = 0;
            {
                SharedLockOn hold(innerLock, saveLockSite);
                artists = engine.artists.size();
                albums = engine.albums.size();
                songs = engine.songs.size();
            }
            room = CacheWriter::Room(artists, albums, songs);
        }
        for (;;) {
            CacheWriter::Step step;
            {
                SharedLockOn hold(innerLock, saveLockSite);
                if (!writer) {
                    start.ticket = tickets.fetch_add(1) + 1;
                    start.changes = engine.changeCount.load();
                    const int written = prepareWrite(engine, thisEngineVersion);
                    out.writeUnsignedByte(static_cast<unsigned char>(written));
                    writer.emplace(engine, out, written, std::move(room));
                }
                callWriteHook(engine, CacheWritePoint::inPiece);
                step = writer->next(records);
            }
            if (step == CacheWriter::Step::changed) return Written::changed;
            if (!out.drain()) {
                if (logex) log("Error saving cache [file failed].");
                return Written::failed;
            }
            if (step == CacheWriter::Step::done) return Written::whole;
            if (engine.engineListener != nullptr && engine.engineListener->isCanceled(ctx)) return Written::cancelled;
            writer->numberLinks();
            if (!oneHold) callWriteHook(engine, CacheWritePoint::betweenPieces);
        }
    } catch (const char* text) {
        logWriteFailure(text);
    } catch (...) {
        logWriteFailure(nullptr);
    }
    return Written::failed;
}

// Whether another program wrote the cache since this library's last save.
// Asked under commitLock: another thread's save renames its file before it
// notes the new time, and a look in between would take that save for
// another program's.
bool changedElsewhere(Engine& engine, const std::wstring& cache) {
    FileIdentity onDisk;
    if (!readFileIdentity(cache.c_str(), onDisk) || engine.isCacheFileAsSeen(onDisk)) return false;
    engine.obsolete = true;
    return true;
}

std::string changedElsewhereWords(const std::wstring& cache) {
    return "its file " + toUTF8(cache.c_str()) +
           " was changed by another program since this one read or saved it, and a save would lose that change";
}

}  // namespace

// ---- writing ----

void Engine::writeExternal(DataOutput& out, int version) const {
    CacheWriter(*this, out, version).next(0);
}

bool Engine::writeOn(DataOutput& out, int version) const {
    if (version < writtenCacheVersion) return false;
    bool cutLongTexts = out.cutLongTexts;
    // One oversized text (a long lyric or comment) must not make every later
    // save fail: it is cut, and the first cut is logged.
    out.cutLongTexts = true;
    bool ok = true;
    try {
        const int written = prepareWrite(*this, version);
        out.writeUnsignedByte(static_cast<unsigned char>(written));
        writeExternal(out, written);
    } catch (const char* text) {
        logWriteFailure(text);
        ok = false;
    } catch (...) {
        logWriteFailure(nullptr);
        ok = false;
    }
    out.cutLongTexts = cutLongTexts;
    return ok;
}

bool Engine::save(const wchar_t* path) const {
    if (path == nullptr) return false;
    ReplacementFile file(path, cacheFileMode(path));
    int error = 0;
    return writeCache(*this, file, error) && file.commit();
}

void setCacheSaveObserver(CacheSaveObserver observer) {
    saveObserver = observer;
}

void setCacheWriteHook(CacheWriteHook hook, size_t recordsPerPiece) {
    hookRecordsPerPiece = recordsPerPiece;
    writeHook = hook;
}

std::string Engine::saveFailure() const {
    std::lock_guard<std::mutex> settling(commitLock);
    return lastSaveFailure;
}

bool Engine::flush(bool force, void* ctx) {
    if (!dirty || file == nullptr) return true;
    const std::wstring cache = file;
    // A caller's shared holds go for the save and come back at its end,
    // behind the changes waiting by then. A caller holding the lock alone
    // keeps it: nothing changes during its save.
    const bool alone = innerLock.ownedByThisThread();
    SharedLockLetGo callersHolds(innerLock);
    // One save at a time writes "<cache>-saving", which a start after a
    // crash looks for. Its holder takes the engine lock for each piece, so
    // it is waited for only without that lock: a caller holding the lock
    // alone writes under a temporary name of its own instead.
    std::unique_lock<std::mutex> savingName(saveLock, std::defer_lock);
    if (alone)
        savingName.try_lock();
    else
        savingName.lock();
    if (!dirty) return true;  // saved meanwhile
    // Under commitLock: what a failed save says.
    auto failed = [&](std::string why) {
        lastSaveFailure = std::move(why);
        return false;
    };
    try {
        if (!force) {
            std::lock_guard<std::mutex> settling(commitLock);
            if (changedElsewhere(*this, cache)) return failed(changedElsewhereWords(cache));
        }
        for (int attempt = 1;; ++attempt) {
            // Renamed over the old cache, never deleted first: at every
            // moment one complete cache is on disk.
            std::optional<ReplacementFile> saving;
            if (savingName.owns_lock())
                saving.emplace(cache, cacheFileMode(cache.c_str()), cache + L"-saving");
            else
                saving.emplace(cache, cacheFileMode(cache.c_str()));
            SaveStart start;
            Written written = Written::failed;
            int error = 0;
            if (saving->created()) {
                PieceOutput out(saving->stream());
                written = writePieces(*this, out, attempt > attemptsInPieces, saveTickets, start, ctx);
                error = out.error;
            }
            if (written == Written::changed) continue;
            if (written == Written::cancelled) {
                // No failure: the partial file goes with `saving`, the cache
                // on disk stays the one saved last, and the library stays
                // marked changed for the next save.
                if (logex) log("Saving cache cancelled.");
                std::lock_guard<std::mutex> settling(commitLock);
                return failed("its save was cancelled");
            }
            if (written == Written::whole && !saving->finish()) {
                if (logex) log("Error saving cache [file failed].");
                written = Written::failed;
            }
            std::lock_guard<std::mutex> settling(commitLock);
            if (written == Written::failed) {
                const std::string why = fileFailure(*saving, error);
                report(*this, L"Error creating updated cache.", ctx);
                log(why.c_str());
                told(*this, false, why);
                return failed(why);
            }
            // A save that began later is on disk already, with all this one has.
            if (start.ticket < committedTicket) return true;
            if (!force && changedElsewhere(*this, cache)) return failed(changedElsewhereWords(cache));
            if (!saving->commit()) {
                const std::string why = fileFailure(*saving, 0);
                report(*this, L"Error renaming updated cache.", ctx);
                log(why.c_str());
                told(*this, false, why);
                return failed(why);
            }
            lastSaveFailure.clear();
            committedTicket = start.ticket;
            // A change counted after the first piece may have missed the file.
            dirty = false;
            if (changeCount.load() != start.changes) dirty = true;
            told(*this, true, std::string());
            FileIdentity committed;
            if (!readFileIdentity(cache.c_str(), committed))
                return failed(std::string("the saved file could not be looked at again: ") + std::strerror(errno));
            obsolete = false;
            noteCacheFile(committed);
            return true;
        }
    } catch (...) {
        logcrash(L"flush");
        std::lock_guard<std::mutex> settling(commitLock);
        const std::string why = "the library could not be written out";
        told(*this, false, why);
        return failed(why);
    }
}

// ---- reading ----

namespace {

// The sections before the lists: downloads, feeds, service artists, the
// library's own fields, watch folders, playlists and filters.
void readLeadingSections(Engine& engine, DataInput& in, int v, CacheReadContext& context) {
    if (v == 33) serviceRecordHooks().readDownloads(in, context.downloads);
    if (v >= 30) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            engine.feedSubscriptions.push_back(serviceRecordHooks().readFeed(in));
        }
    }
    if (v >= 27) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(engine.serviceArtists, std::make_unique<Artist>())->readExternal(in, v);
        }
        engine.coreGenreVersion = in.readInt();
    }
    if (v >= 24) engine.readCustomFields(in, nullptr);
    if (v >= 23) engine.contentId = in.readLong();
    if (v >= 22) engine.restrictAlbumsToDirectories = in.readBoolean();
    if (v >= 21 && in.readBoolean() && !in.failed) {
        engine.diskSettings = deviceRecordHooks().loadEmbedded(in);
    }
    if (v >= 19) in.readLong();
    if (v >= 15) engine.watchDefault2 = in.readBoolean();
    if (v >= 14) {
        engine.watchDefault1 = in.readBoolean();
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            WatchFolder* folder = adoptInto(engine.watchFolders, std::make_unique<WatchFolder>());
            std::unique_ptr<wchar_t[]> path(in.readUTF());
            folder->path = path.get();
            folder->flag1 = v >= 16 ? in.readBoolean() : engine.watchDefault1;
            folder->flag2 = v >= 16 ? in.readBoolean() : engine.watchDefault2;
        }
    }
    if (v >= 12) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(engine.playlists, std::make_unique<UserPlaylist>())->readExternal(in);
        }
        count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(engine.filters, std::make_unique<SongFilter>(SongFilter::userType))->readExternal(in);
        }
    }
    if (v >= 11 && v <= 18) in.readInt();
    if (v >= 9) engine.artistSort = in.readInt();
    if (v >= 6 && v <= 7) {
        in.readBoolean();
        in.readLong();
    }
    if (v >= 4 && v <= 7) engine.needsWork = in.readBoolean();
    if (v >= 3 && v <= 7) in.readLong();
    if (v >= 2 && v <= 5) in.readLong();
}

// The genres, artists, albums and songs, and the lyrics index.
void readLists(Engine& engine, DataInput& in, int v, CacheReadContext& context, void* ctx) {
    const int64_t now = currentTime();
    int32_t count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Genre* genre = adoptInto(engine.genres, std::make_unique<Genre>(engine.nextGenreId++));
        context.genres.push_back(genre);
        genre->readExternal(in, v);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Artist* artist = adoptInto(engine.artists, std::make_unique<Artist>());
        context.artists.push_back(artist);
        artist->readExternal(in, v);
        if (engine.ownerTag) artist->setCustomField(Artist::engineField, &engine);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Album* album = adoptInto(engine.albums, std::make_unique<Album>());
        context.albums.push_back(album);
        album->readExternal(in, v);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Song* song = adoptInto(engine.songs, std::make_unique<Song>());
        song->readExternal(in, v, engine, context.strings, ctx);
        if (v < 7) song->dateAdded = now;
        if (engine.ownerTag) song->setCustomField(SongCustomField::engine, &engine);
    }
    if (v >= 20 && in.readBoolean() && !in.failed) engine.lyrics = Lyrics::readFrom(in, engine, context.strings);
}

// Artists whose sort names are equal are one artist: the later ones of a run
// hand every role they hold in a song to the first.
void mergeArtistsOfOneSortName(Engine& engine, void* ctx) {
    std::unordered_map<Artist*, Artist*> mergedInto;
    std::vector<Artist*> kept;
    for (Artist* artist : engine.artists) {
        if (!kept.empty() &&
            compareToIgnorePunctuation(kept.back()->getSortName().c_str(), artist->getSortName().c_str()) == 0)
            mergedInto[artist] = kept.back();
        else
            kept.push_back(artist);
    }
    if (!mergedInto.empty()) {
        for (Song* song : engine.songs) {
            for (int field : {0, SongCustomField::composer, SongCustomField::lyricist, SongCustomField::orchestra,
                              SongCustomField::conductor}) {
                Artist* holder = field == 0 ? song->artist : static_cast<Artist*>(song->getCustomField(field));
                auto merged = mergedInto.find(holder);
                if (merged == mergedInto.end()) continue;
                if (field == 0)
                    song->artist = merged->second;
                else
                    song->setCustomField(field, merged->second);
                if (song->album != nullptr) merged->second->add(song->album);
            }
        }
        engine.artists.swap(kept);
        for (auto& [artist, into] : mergedInto) artist->selfDestruct(ctx);
        if (!engine.secondary) engine.setDirty(false);
    }
}

// The stream's strings go into the library's pool, and songs keep the pooled
// copies: the stream's own copies end with the read. Songs point at the
// stream's copies, so each text is looked up in the pool once.
void poolSongNames(Engine& engine, const CacheReadContext& context) {
    std::unordered_map<const wchar_t*, const wchar_t*> pooled;
    pooled.reserve(context.strings.size());
    for (const wchar_t* text : context.strings) pooled.emplace(text, engine.getCachedString(text));
    auto pooledCopy = [&](const wchar_t* text) {
        auto found = pooled.find(text);
        return found != pooled.end() ? found->second : engine.getCachedString(text);
    };
    for (Song* song : engine.songs) {
        if (song->folder != nullptr) song->folder = pooledCopy(song->folder);
        if (song->fileName != nullptr) song->fileName = pooledCopy(song->fileName);
    }
}

void dropArtistsWithoutSongs(Engine& engine, void* ctx) {
    std::vector<Artist*> unused;
    for (Artist* artist : engine.artists) {
        std::vector<Song*> roles;
        artist->addSongs(roles, nullptr, nullptr, -1);
        if (roles.empty()) unused.push_back(artist);
    }
    for (Artist* artist : unused) engine.remove(artist, ctx);
}

}  // namespace

void Engine::readExternal(DataInput& in, int version, bool, void* ctx) {
    std::unique_ptr<CacheReadContext> own;
    CacheReadContext* context = readContext;
    if (context == nullptr) {
        own = std::make_unique<CacheReadContext>(version);
        context = own.get();
    }
    ActiveRead active(*context);
    struct ReadingScope {
        Engine& engine;
        ~ReadingScope() {
            engine.reading = false;
            engine.readContext = nullptr;
        }
    } scope{*this};
    readContext = context;
    reading = true;
    context->askForcedRefresh = version <= 18;
    const int v = version;

    readLeadingSections(*this, in, v, *context);
    readLists(*this, in, v, *context, ctx);
    if (v < 1 || v > thisEngineVersion) in.setFailed("Bad version");
    if (in.failed) throw "Error reading cache - file was probably corrupt.";

    if (v < 7) setDirty(false);
    if (v <= 28 && useSHA1) needsWork = true;
    for (UserPlaylist* playlist : playlists) playlist->resolve(this);
    reading = false;

    if (artistSort == 0) {
        sortUnlessSorted(artists, ArtistSmushCompare());
        mergeArtistsOfOneSortName(*this, ctx);
    }
    sortUnlessSorted(albums, AlbumCompare(restrictAlbumsToDirectories));
    sortUnlessSorted(songs, SongFileCompare());
    poolSongNames(*this, *context);
    dropArtistsWithoutSongs(*this, ctx);
}

Engine* readEngine(DataInput& in, const wchar_t* path, bool secondary, bool ownerTag, EngineListener* listener,
                   void* ctx, CacheReadStatus* status) {
    CacheReadStatus local;
    if (status == nullptr) status = &local;
    *status = CacheReadStatus();
    int version = in.readUnsignedByte();
    status->version = version;
    if (in.failed || version == 0) return nullptr;
    if (version > thisEngineVersion) {
        status->engineWasNewer = true;
        return nullptr;
    }
    bool legacyStrings = in.legacyStrings;
    in.legacyStrings = version <= 9;
    CacheReadContext context(version);
    std::unique_ptr<Engine> engine;
    try {
        engine = std::make_unique<Engine>(listener, secondary, ownerTag);
        if (path != nullptr) engine->setFile(path);
        engine->readContext = &context;
        engine->readExternal(in, version, secondary, ctx);
        status->askForcedRefresh = context.askForcedRefresh;
        if (!secondary) {
            prepareLibrary(*engine);
            std::vector<Artist*> withoutAlbums;
            for (Artist* artist : engine->artists)
                if (artist->albums.empty()) withoutAlbums.push_back(artist);
            for (Artist* artist : withoutAlbums) engine->remove(artist, ctx);
        }
        // A device library's copy of the queue would run every download twice.
        if (!secondary) serviceRecordHooks().scheduleDownloads(context.downloads, engine->downloadQueueKey());
    } catch (const char* text) {
        if (logex) {
            log("Error loading cache.");
            log(text);
        }
        engine.reset();
    } catch (const wchar_t* text) {
        if (logex) {
            log("Error loading cache.");
            log(text);
        }
        engine.reset();
    } catch (...) {
        if (logex) log("Unknown error loading cache.");
        engine.reset();
    }
    in.legacyStrings = legacyStrings;
    return engine.release();
}

Engine* loadEngine(const wchar_t* path, bool secondary, bool ownerTag, EngineListener* listener, void* ctx,
                   CacheReadStatus* status) {
    CacheReadStatus local;
    if (status == nullptr) status = &local;
    *status = CacheReadStatus();
    srand(static_cast<unsigned int>(time(nullptr)));
    // Changes taken by a library that cannot be saved would be lost at its
    // close: it is named now, before one is taken. A device's library (with
    // owner tags) may live on a medium that is only read.
    if (!secondary && !ownerTag && path != nullptr) {
        if (std::string why = whyNotWritten(path, std::string()); !why.empty()) {
            status->unsaveable = "the library " + toUTF8(path) + " cannot be saved: " + why;
            return nullptr;
        }
    }
    // The library's start: a move across file systems that a killed process
    // left between its two paths ends at one, whatever the cache holds.
    if (!secondary) settleListedMoves();
    if (path == nullptr) return nullptr;

    // A save cut short after its new file was complete but before the rename
    // leaves "<path>-saving"; when the cache itself is missing, that is the library.
    const std::wstring saving = std::wstring(path) + L"-saving";
    struct stat info;
    bool fromSaving = wcsstat(path, &info) != 0 && errno == ENOENT && wcsstat(saving.c_str(), &info) == 0;

    FileDataInput in;
    if (!in.open(fromSaving ? saving.c_str() : path)) {
        status->refusal = in.refusal();
        return nullptr;
    }
    std::unique_ptr<Engine> engine(readEngine(in, path, secondary, ownerTag, listener, ctx, status));
    // Only a file read to its very end counts as a complete save.
    bool complete = !fromSaving || in.remaining() == 0;
    in.close();
    if (in.failed || !complete || engine == nullptr) return nullptr;
    if (fromSaving) {
        status->fromSavingFile = true;
        if (!renameLasting(saving, path)) engine->setDirty(false);
    }
    if (FileIdentity read; readFileIdentity(path, read)) {
        engine->lastChange = read.seconds;
        engine->noteCacheFile(read);
    }
    if (engine->contentId == 0) {
        engine->contentId = engine->lastChange;
        engine->setDirty(false);
    }
    return engine.release();
}

void prepareForService(Engine& engine) {
    engine.analysisIndex.snapshot(engine);
}

// ---- obsolete check and archive ----

bool Engine::isCacheFileAsSeen(const FileIdentity& now) const {
    std::lock_guard<std::mutex> hold(cacheFileLock);
    if (now.seconds != fileTime) return false;
    // What was seen stands only for the time fileTime still says.
    return !cacheFileSeen.placeKnown() || cacheFileSeen.seconds != fileTime || isSameFile(cacheFileSeen, now);
}

void Engine::noteCacheFile(const FileIdentity& now) {
    std::lock_guard<std::mutex> hold(cacheFileLock);
    cacheFileSeen = now;
    fileTime = now.seconds;
}

bool Engine::isObsolete() const {
    if (obsolete) return true;
    if (file == nullptr) return false;
    FileIdentity onDisk;
    if (!readFileIdentity(file, onDisk) || isCacheFileAsSeen(onDisk)) return obsolete;
    obsolete = true;
    return true;
}

namespace {

// The archive beside the library's cache file; empty for a library without one.
std::wstring archiveBeside(const wchar_t* file) {
    std::wstring path = file;
    size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash + 1) + L"archive.qwlib";
}

bool lookedUpFromArchive(const Song* song) {
    return (song->flags & songProcessed) != 0 && song->fingerprint != nullptr;
}

void lookUp(Engine* engine, Song* song, void* ctx) {
    if (serviceRecordHooks().lookUpSong != nullptr) serviceRecordHooks().lookUpSong(engine, song, ctx);
}

// Songs of the archive one shared hold copies the paths of.
constexpr size_t archivePathsPerHold = 256;
constexpr int archiveLockSite = 103;

}  // namespace

void Engine::getArchive(void* ctx) const {
    if (secondary || archive != nullptr || !archivePending || file == nullptr) return;
    archivePending = false;
    const std::wstring path = archiveBeside(file);
    if (!path.empty() && fileExists(path)) archive.reset(loadEngine(path.c_str(), true, false, engineListener, ctx));
}

void Engine::clearArchive() {
    if (archive == nullptr) return;
    archive.reset();
    archivePending = true;
}

void Engine::stuffArchive(void* ctx) {
    getArchive(ctx);
    if (archive == nullptr) return;
    for (Song* song : archive->songs)
        if (lookedUpFromArchive(song)) lookUp(this, song, ctx);
}

void Engine::stuffArchiveInPieces(void* ctx, const std::function<void()>& betweenHolds) {
    const auto gap = [&] {
        if (betweenHolds) betweenHolds();
    };
    // Whoever finds it pending reads it; the others find it once it is in.
    std::wstring toRead;
    {
        LockOn hold(innerLock, archiveLockSite, 0);
        if (!secondary && archive == nullptr && archivePending && file != nullptr) {
            archivePending = false;
            toRead = archiveBeside(file);
        }
    }
    if (!toRead.empty() && fileExists(toRead)) {
        std::unique_ptr<Engine> read(loadEngine(toRead.c_str(), true, false, engineListener, ctx));
        LockOn hold(innerLock, archiveLockSite, 0);
        if (archive == nullptr) archive = std::move(read);
    }
    gap();
    // The archive lives as long as the library: its songs are found again
    // by their paths, a piece of them copied per hold.
    std::vector<std::wstring> paths;
    for (SongWalkPlace place;;) {
        SharedLockOn hold(innerLock, archiveLockSite);
        if (archive == nullptr) break;
        const bool more = walkSongs(*archive, place, archivePathsPerHold, [&](Song* song) {
            if (lookedUpFromArchive(song)) paths.push_back(song->getFull());
        });
        if (!more) break;
    }
    for (const std::wstring& path : paths) {
        {
            LockOn hold(innerLock, archiveLockSite, 0);
            Song* song = archive != nullptr ? archive->getSong(path) : nullptr;
            if (song != nullptr && lookedUpFromArchive(song)) lookUp(this, song, ctx);
        }
        gap();
    }
}

}  // namespace Quillwater
