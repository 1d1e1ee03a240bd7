// The library cache: the engine's stream, its file with the safe rewrite,
// the reader and the archive library.
#include "library/cache/LibraryCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "foundation/FileHandles.h"
#include "foundation/FileMove.h"
#include "foundation/FileSystem.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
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

bool modificationTime(const wchar_t* path, int64_t& time) {
    struct stat info;
    if (wcsstat(path, &info) != 0) return false;
    time = static_cast<int64_t>(info.st_mtime);
    return true;
}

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

// The positions song records refer to, numbered once for a whole write: a
// search of the lists per song would make a save grow with songs times albums.
class NumberedLinks : public SongRecordLinks {
public:
    explicit NumberedLinks(const Engine& engine) {
        artists.reserve(engine.artists.size());
        for (size_t i = 0; i < engine.artists.size(); ++i)
            artists.emplace(engine.artists[i], static_cast<int>(i));  // the first of a repeat, as a search finds
        albums.reserve(engine.albums.size());
        for (size_t i = 0; i < engine.albums.size(); ++i) albums.emplace(engine.albums[i], static_cast<int>(i));
    }

    int indexOf(const Artist* artist) const override { return positionIn(artists, artist); }
    int indexOf(const Album* album) const override { return positionIn(albums, album); }
    void writeLyrics(DataOutput& out, const SongLyrics* record, std::map<std::wstring, int>& strings) const override {
        record->writeExternal(out, strings);
    }

    // Writing only.
    Genre* getSerializedGenre(int) override { throw readOnly; }
    Artist* getSerializedArtist(int) override { throw readOnly; }
    Album* getSerializedAlbum(int) override { throw readOnly; }
    Genre* createGenre(const wchar_t*, void*) override { throw readOnly; }
    Artist* createArtist(const wchar_t*, void*) override { throw readOnly; }
    Album* createAlbum(const wchar_t*, Song*, void*) override { throw readOnly; }
    SongLyrics* readLyrics(DataInput&, std::vector<const wchar_t*>&) override { throw readOnly; }

private:
    static constexpr const char* readOnly = "Song record: the library is read-only here";

    template <typename T>
    static int positionIn(const std::unordered_map<const T*, int>& positions, const T* object) {
        auto found = positions.find(object);
        return found == positions.end() ? -1 : found->second;
    }

    std::unordered_map<const Artist*, int> artists;
    std::unordered_map<const Album*, int> albums;
};

void told(Engine& engine, bool saved, int error) {
    if (CacheSaveObserver observer = saveObserver.load()) observer(engine, saved, error);
}

}  // namespace

// ---- writing ----

void Engine::writeExternal(DataOutput& out, int version) const {
    if (version == 33) serviceRecordHooks().writeDownloads(out, version, downloadQueueKey());
    if (version >= 30) {
        out.writeInt(static_cast<int32_t>(feedSubscriptions.size()));
        for (const Feed* feed : feedSubscriptions) serviceRecordHooks().writeFeed(out, feed, version);
    }
    if (version >= 27) {
        out.writeInt(static_cast<int32_t>(serviceArtists.size()));
        for (const Artist* artist : serviceArtists) artist->writeExternal(out);
        out.writeInt(coreGenreVersion);
    }
    if (version >= 24) writeCustomFields(out, nullptr);
    if (version >= 23) out.writeLong(contentId);
    if (version >= 22) out.writeBoolean(restrictAlbumsToDirectories);
    if (version >= 21) {
        out.writeBoolean(diskSettings != nullptr);
        if (diskSettings != nullptr) deviceRecordHooks().write(out, diskSettings);
    }
    if (version >= 19) out.writeLong(0);
    if (version >= 15) out.writeBoolean(watchDefault2);
    if (version >= 14) {
        out.writeBoolean(watchDefault1);
        out.writeInt(static_cast<int32_t>(watchFolders.size()));
        for (const WatchFolder* folder : watchFolders) {
            out.writeUTF(folder->path.c_str());
            if (version >= 16) {
                out.writeBoolean(folder->flag1);
                out.writeBoolean(folder->flag2);
            }
        }
    }
    if (version >= 12) {
        // Only the kinds that live in the cache (0 and 5).
        std::vector<const UserPlaylist*> kept;
        for (const UserPlaylist* playlist : playlists)
            if (playlist->kind == 0 || playlist->kind == 5) kept.push_back(playlist);
        out.writeInt(static_cast<int32_t>(kept.size()));
        for (const UserPlaylist* playlist : kept) playlist->writeExternal(out, this);
        out.writeInt(static_cast<int32_t>(filters.size()));
        for (const SongFilter* filter : filters) filter->writeExternal(out);
    }
    if (version >= 11 && version <= 18) out.writeInt(0);
    if (version >= 9) out.writeInt(artistSort);
    if (version >= 6 && version <= 7) {
        out.writeBoolean(false);
        out.writeLong(0);
    }
    if (version >= 4 && version <= 7) out.writeBoolean(needsWork);
    if (version >= 3 && version <= 7) out.writeLong(0);
    if (version >= 2 && version <= 5) out.writeLong(0);

    out.writeInt(static_cast<int32_t>(genres.size()));
    for (const Genre* genre : genres) genre->writeExternal(out);
    out.writeInt(static_cast<int32_t>(artists.size()));
    for (const Artist* artist : artists) artist->writeExternal(out);
    out.writeInt(static_cast<int32_t>(albums.size()));
    for (const Album* album : albums) album->writeExternal(out);

    if (CacheWriteHook hook = writeHook.load()) hook(*this);

    std::map<std::wstring, int> written;
    const NumberedLinks links(*this);
    out.writeInt(static_cast<int32_t>(songs.size()));
    for (const Song* song : songs) song->writeExternal(out, static_cast<const SongRecordLinks&>(links), written);
    if (version >= 20) {
        out.writeBoolean(lyrics != nullptr);
        if (lyrics != nullptr) lyrics->writeExternal(out, *this, written);
    }
}

bool Engine::writeOn(DataOutput& out, int version) const {
    if (version < writtenCacheVersion) return false;
    bool cutLongTexts = out.cutLongTexts;
    // One oversized text (a long lyric or comment) must not make every later
    // save fail: it is cut, and the first cut is logged.
    out.cutLongTexts = true;
    bool ok = true;
    try {
        // Song records name their genre by id, which must be its position.
        // Removing a genre renumbers the rest, so a save beside readers
        // normally changes nothing here.
        if (renumberGenres() && engineListener != nullptr)
            engineListener->revalidateFilters(this);
        // Feeds' seen keys and saved downloads need version 33; without them
        // the cache stays version 32, byte for byte, for older readers.
        int written = writtenCacheVersion;
        // The queue is the process's: only the primary library keeps it.
        const bool savedDownloads = !secondary && serviceRecordHooks().hasSavedDownloads(downloadQueueKey());
        if (version >= thisEngineVersion && (!feedSubscriptions.empty() || savedDownloads))
            written = thisEngineVersion;
        out.writeUnsignedByte(static_cast<unsigned char>(written));
        writeExternal(out, written);
    } catch (const char* text) {
        if (logex) {
            log("Error saving cache [exception].");
            log(text);
        }
        ok = false;
    } catch (...) {
        if (logex) log("Error saving cache [exception].");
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

void setCacheWriteHook(CacheWriteHook hook) {
    writeHook = hook;
}

bool Engine::flush(bool force, void* ctx) {
    if (!dirty || file == nullptr) return true;
    // Held shared while the records are written: reads go on beside a save,
    // changes wait for its end, so the file and the cleared mark describe
    // one state. The library's own saves run one at a time (one "-saving"
    // file, one noted time).
    SharedLockOn guard(innerLock, 9);
    std::lock_guard<std::mutex> oneSave(saveLock);
    if (!dirty) return true;  // saved meanwhile
    // Compared under the lock: another thread's save renames its file before
    // it notes the new time, and a look in between would take that save for
    // another program's.
    if (!force) {
        int64_t onDisk = 0;
        if (modificationTime(file, onDisk) && onDisk != fileTime) {
            obsolete = true;
            return false;
        }
    }
    try {
        const std::wstring cache = file;
        // Written as "<cache>-saving", which a start after a crash looks for,
        // and renamed over the old cache, never deleted first: at every
        // moment one complete cache is on disk.
        ReplacementFile saving(cache, cacheFileMode(file), cache + L"-saving");
        int error = 0;
        if (!writeCache(*this, saving, error)) {
            report(*this, L"Error creating updated cache.", ctx);
            told(*this, false, error);
            return false;
        }
        if (!saving.commit()) {
            error = errno;
            report(*this, L"Error renaming updated cache.", ctx);
            told(*this, false, error);
            return false;
        }
        dirty = false;
        told(*this, true, 0);
        int64_t written = 0;
        if (!modificationTime(file, written)) return false;
        obsolete = false;
        fileTime = written;
        return true;
    } catch (...) {
        logcrash(L"flush");
        told(*this, false, 0);
        return false;
    }
}

// ---- reading ----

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
    const int64_t now = currentTime();
    const int v = version;

    if (v == 33) serviceRecordHooks().readDownloads(in, context->downloads);
    if (v >= 30) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            feedSubscriptions.push_back(serviceRecordHooks().readFeed(in));
        }
    }
    if (v >= 27) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(serviceArtists, std::make_unique<Artist>())->readExternal(in, v);
        }
        coreGenreVersion = in.readInt();
    }
    if (v >= 24) readCustomFields(in, nullptr);
    if (v >= 23) contentId = in.readLong();
    if (v >= 22) restrictAlbumsToDirectories = in.readBoolean();
    if (v >= 21 && in.readBoolean() && !in.failed) {
        diskSettings = deviceRecordHooks().loadEmbedded(in);
    }
    if (v >= 19) in.readLong();
    if (v >= 15) watchDefault2 = in.readBoolean();
    if (v >= 14) {
        watchDefault1 = in.readBoolean();
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            WatchFolder* folder = adoptInto(watchFolders, std::make_unique<WatchFolder>());
            std::unique_ptr<wchar_t[]> path(in.readUTF());
            folder->path = path.get();
            folder->flag1 = v >= 16 ? in.readBoolean() : watchDefault1;
            folder->flag2 = v >= 16 ? in.readBoolean() : watchDefault2;
        }
    }
    if (v >= 12) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(playlists, std::make_unique<UserPlaylist>())->readExternal(in);
        }
        count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) {
            adoptInto(filters, std::make_unique<SongFilter>(SongFilter::userType))->readExternal(in);
        }
    }
    if (v >= 11 && v <= 18) in.readInt();
    if (v >= 9) artistSort = in.readInt();
    if (v >= 6 && v <= 7) {
        in.readBoolean();
        in.readLong();
    }
    if (v >= 4 && v <= 7) needsWork = in.readBoolean();
    if (v >= 3 && v <= 7) in.readLong();
    if (v >= 2 && v <= 5) in.readLong();

    int32_t count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Genre* genre = adoptInto(genres, std::make_unique<Genre>(nextGenreId++));
        context->genres.push_back(genre);
        genre->readExternal(in, v);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Artist* artist = adoptInto(artists, std::make_unique<Artist>());
        context->artists.push_back(artist);
        artist->readExternal(in, v);
        if (ownerTag) artist->setCustomField(Artist::engineField, this);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Album* album = adoptInto(albums, std::make_unique<Album>());
        context->albums.push_back(album);
        album->readExternal(in, v);
    }
    count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        Song* song = adoptInto(songs, std::make_unique<Song>());
        song->readExternal(in, v, *this, context->strings, ctx);
        if (v < 7) song->dateAdded = now;
        if (ownerTag) song->setCustomField(SongCustomField::engine, this);
    }
    if (v >= 20 && in.readBoolean() && !in.failed) lyrics = Lyrics::readFrom(in, *this, context->strings);

    if (v < 1 || v > thisEngineVersion) in.setFailed("Bad version");
    if (in.failed) throw "Error reading cache - file was probably corrupt.";

    if (v < 7) setDirty(false);
    if (v <= 28 && useSHA1) needsWork = true;
    for (UserPlaylist* playlist : playlists) playlist->resolve(this);
    reading = false;

    if (artistSort == 0) {
        sortUnlessSorted(artists, ArtistSmushCompare());
        // Artists whose sort names are equal are one artist: the later ones
        // of a run hand every role they hold in a song to the first.
        std::unordered_map<Artist*, Artist*> mergedInto;
        std::vector<Artist*> kept;
        for (Artist* artist : artists) {
            if (!kept.empty() &&
                compareToIgnorePunctuation(kept.back()->getSortName().c_str(), artist->getSortName().c_str()) == 0)
                mergedInto[artist] = kept.back();
            else
                kept.push_back(artist);
        }
        if (!mergedInto.empty()) {
            for (Song* song : songs) {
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
            artists.swap(kept);
            for (auto& [artist, into] : mergedInto) artist->selfDestruct(ctx);
            if (!secondary) setDirty(false);
        }
    }

    sortUnlessSorted(albums, AlbumCompare(restrictAlbumsToDirectories));
    sortUnlessSorted(songs, SongFileCompare());

    // The stream's strings go into the library's pool, and songs keep the
    // pooled copies: the stream's own copies end with the read. Songs point
    // at the stream's copies, so each text is looked up in the pool once.
    std::unordered_map<const wchar_t*, const wchar_t*> pooled;
    pooled.reserve(context->strings.size());
    for (const wchar_t* text : context->strings) pooled.emplace(text, getCachedString(text));
    auto pooledCopy = [&](const wchar_t* text) {
        auto found = pooled.find(text);
        return found != pooled.end() ? found->second : getCachedString(text);
    };
    for (Song* song : songs) {
        if (song->folder != nullptr) song->folder = pooledCopy(song->folder);
        if (song->fileName != nullptr) song->fileName = pooledCopy(song->fileName);
    }

    std::vector<Artist*> unused;
    for (Artist* artist : artists) {
        std::vector<Song*> roles;
        artist->addSongs(roles, nullptr, nullptr, -1);
        if (roles.empty()) unused.push_back(artist);
    }
    for (Artist* artist : unused) remove(artist, ctx);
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
    if (!in.open(fromSaving ? saving.c_str() : path)) return nullptr;
    std::unique_ptr<Engine> engine(readEngine(in, path, secondary, ownerTag, listener, ctx, status));
    // Only a file read to its very end counts as a complete save.
    bool complete = !fromSaving || in.remaining() == 0;
    in.close();
    if (in.failed || !complete || engine == nullptr) return nullptr;
    if (fromSaving) {
        status->fromSavingFile = true;
        if (!renameLasting(saving, path)) engine->setDirty(false);
    }
    int64_t time = 0;
    if (modificationTime(path, time)) {
        engine->lastChange = time;
        engine->fileTime = time;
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

bool Engine::isObsolete() const {
    if (obsolete) return true;
    if (file == nullptr) return false;
    int64_t onDisk = 0;
    if (!modificationTime(file, onDisk) || onDisk == fileTime) return obsolete;
    obsolete = true;
    return true;
}

void Engine::getArchive(void* ctx) const {
    if (secondary || archive != nullptr || !archivePending || file == nullptr) return;
    archivePending = false;
    std::wstring path = file;
    size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos) return;
    path = path.substr(0, slash + 1) + L"archive.qwlib";
    if (fileExists(path)) archive.reset(loadEngine(path.c_str(), true, false, engineListener, ctx));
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
        if ((song->flags & songProcessed) != 0 && song->fingerprint != nullptr)
            serviceRecordHooks().lookUpSong(this, song, ctx);
}

}  // namespace Quillwater
