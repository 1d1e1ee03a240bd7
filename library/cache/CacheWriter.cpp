// The library's cache stream, a piece at a time.
#include "library/cache/CacheWriter.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "library/cache/DeviceRecordHooks.h"
#include "library/cache/ServiceRecordHooks.h"
#include "library/filters/SongFilter.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

// The positions song records refer to, numbered once for a whole write from
// the noted lists: a search of the lists per song would make a save grow
// with songs times albums.
class CacheWriter::Links : public SongRecordLinks {
public:
    Links(const Engine& engine, const std::vector<Artist*>& artists, const std::vector<Album*>& albums)
        : engine(engine), artistCount(artists.size()), albumCount(albums.size()) {
        this->artists.reserve(artists.size());
        for (size_t i = 0; i < artists.size(); ++i)
            this->artists.emplace(artists[i], static_cast<int>(i));  // the first of a repeat, as a search finds
        this->albums.reserve(albums.size());
        for (size_t i = 0; i < albums.size(); ++i) this->albums.emplace(albums[i], static_cast<int>(i));
    }

    int indexOf(const Artist* artist) const override {
        return positionIn(artists, artist, engine.artists.size() != artistCount);
    }
    int indexOf(const Album* album) const override {
        return positionIn(albums, album, engine.albums.size() != albumCount);
    }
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

    // A song named an artist or album that the noted lists lack while the
    // library's list has grown since: most likely one of the new ones, which
    // the stream has no position for.
    mutable bool lost = false;

private:
    static constexpr const char* readOnly = "Song record: the library is read-only here";

    template <typename T>
    int positionIn(const std::unordered_map<const T*, int>& positions, const T* object, bool listGrew) const {
        auto found = positions.find(object);
        if (found != positions.end()) return found->second;
        if (listGrew) lost = true;
        return -1;
    }

    const Engine& engine;
    const size_t artistCount;
    const size_t albumCount;
    std::unordered_map<const Artist*, int> artists;
    std::unordered_map<const Album*, int> albums;
};

namespace {

// Room for a list that grew a little between the count and the copy.
size_t withSlack(size_t count) {
    return count + count / 64 + 64;
}

// The list's room, each page written once so that none faults under the hold.
template <typename T>
void makeRoom(std::vector<T*>& list, size_t count) {
    list.assign(withSlack(count), nullptr);
}

// The engine's list into the room: no allocation while the room is enough.
template <typename T>
void copyInto(std::vector<T*>& room, const std::vector<T*>& list) {
    room.assign(list.begin(), list.end());
}

}  // namespace

CacheWriter::Room::Room(size_t artists, size_t albums, size_t songs) {
    makeRoom(this->artists, artists);
    makeRoom(this->albums, albums);
    makeRoom(this->songs, songs);
}

CacheWriter::CacheWriter(const Engine& engine, DataOutput& out, int version, Room room)
    : engine(engine),
      out(out),
      version(version),
      artists(std::move(room.artists)),
      albums(std::move(room.albums)),
      songs(std::move(room.songs)) {}

CacheWriter::~CacheWriter() = default;

// Everything before the artists, and the lists the later pieces follow.
void CacheWriter::writeStart() {
    const int v = version;
    if (v == 33) serviceRecordHooks().writeDownloads(out, v, engine.downloadQueueKey());
    if (v >= 30) {
        out.writeInt(static_cast<int32_t>(engine.feedSubscriptions.size()));
        for (const Feed* feed : engine.feedSubscriptions) serviceRecordHooks().writeFeed(out, feed, v);
    }
    if (v >= 27) {
        out.writeInt(static_cast<int32_t>(engine.serviceArtists.size()));
        for (const Artist* artist : engine.serviceArtists) artist->writeExternal(out);
        out.writeInt(engine.coreGenreVersion);
    }
    if (v >= 24) engine.writeCustomFields(out, nullptr);
    if (v >= 23) out.writeLong(engine.contentId);
    if (v >= 22) out.writeBoolean(engine.restrictAlbumsToDirectories);
    if (v >= 21) {
        out.writeBoolean(engine.diskSettings != nullptr);
        if (engine.diskSettings != nullptr) deviceRecordHooks().write(out, engine.diskSettings);
    }
    if (v >= 19) out.writeLong(0);
    if (v >= 15) out.writeBoolean(engine.watchDefault2);
    if (v >= 14) {
        out.writeBoolean(engine.watchDefault1);
        out.writeInt(static_cast<int32_t>(engine.watchFolders.size()));
        for (const WatchFolder* folder : engine.watchFolders) {
            out.writeUTF(folder->path.c_str());
            if (v >= 16) {
                out.writeBoolean(folder->flag1);
                out.writeBoolean(folder->flag2);
            }
        }
    }
    if (v >= 12) {
        // Only the kinds that live in the cache (0 and 5). A stored mix names
        // its songs by position in the song list noted below.
        std::vector<const UserPlaylist*> kept;
        for (const UserPlaylist* playlist : engine.playlists)
            if (playlist->kind == 0 || playlist->kind == 5) kept.push_back(playlist);
        out.writeInt(static_cast<int32_t>(kept.size()));
        for (const UserPlaylist* playlist : kept) playlist->writeExternal(out, &engine);
        out.writeInt(static_cast<int32_t>(engine.filters.size()));
        for (const SongFilter* filter : engine.filters) filter->writeExternal(out);
    }
    if (v >= 11 && v <= 18) out.writeInt(0);
    if (v >= 9) out.writeInt(engine.artistSort);
    if (v >= 6 && v <= 7) {
        out.writeBoolean(false);
        out.writeLong(0);
    }
    if (v >= 4 && v <= 7) out.writeBoolean(engine.needsWork);
    if (v >= 3 && v <= 7) out.writeLong(0);
    if (v >= 2 && v <= 5) out.writeLong(0);

    // Song records name their genre by id, its position here.
    out.writeInt(static_cast<int32_t>(engine.genres.size()));
    for (const Genre* genre : engine.genres) genre->writeExternal(out);

    genres = engine.genres.size();
    copyInto(artists, engine.artists);
    copyInto(albums, engine.albums);
    copyInto(songs, engine.songs);
    songGeneration = engine.generation.load(std::memory_order_acquire);
    linkGeneration = engine.linkGeneration.load(std::memory_order_acquire);
    open(Section::artists, artists.size());
}

bool CacheWriter::libraryFreedSome() const {
    return engine.generation.load(std::memory_order_acquire) != songGeneration ||
           engine.linkGeneration.load(std::memory_order_acquire) != linkGeneration;
}

void CacheWriter::numberLinks() {
    if (section != Section::start && links == nullptr) links = std::make_unique<Links>(engine, artists, albums);
}

void CacheWriter::writeSongs(size_t count) {
    numberLinks();
    const bool genresGrew = engine.genres.size() != genres;
    for (const size_t end = at + count; at < end; ++at) {
        const Song* song = songs[at];
        // A genre made since the first piece has an id past those written.
        if (genresGrew && song->genre != nullptr && song->genre->id >= static_cast<int32_t>(genres)) lost = true;
        song->writeExternal(out, static_cast<const SongRecordLinks&>(*links), strings);
    }
}

template <typename T>
bool CacheWriter::writeRecords(const std::vector<T*>& list, size_t most) {
    for (const size_t end = at + std::min(most, list.size() - at); at < end; ++at) list[at]->writeExternal(out);
    return at == list.size();
}

void CacheWriter::open(Section next, size_t count) {
    out.writeInt(static_cast<int32_t>(count));
    section = next;
    at = 0;
}

CacheWriter::Step CacheWriter::next(size_t records) {
    if (section == Section::start) {
        writeStart();
        if (records != 0) return Step::more;
    }
    if (libraryFreedSome()) return Step::changed;
    const size_t most = records == 0 ? std::numeric_limits<size_t>::max() : records;
    // Each call writes records of one section and the count that opens the
    // next; the whole rest when unbounded.
    do {
        switch (section) {
        case Section::artists:
            if (!writeRecords(artists, most)) return Step::more;
            open(Section::albums, albums.size());
            break;
        case Section::albums:
            if (!writeRecords(albums, most)) return Step::more;
            open(Section::songs, songs.size());
            break;
        case Section::songs:
            writeSongs(std::min(most, songs.size() - at));
            if (lost || links->lost) return Step::changed;
            if (at < songs.size()) return Step::more;
            section = version >= 20 ? Section::lyrics : Section::end;
            break;
        case Section::lyrics:
            out.writeBoolean(engine.lyrics != nullptr);
            if (engine.lyrics != nullptr) {
                // The index names songs by their position in the library's
                // list, which must still be the list noted.
                if (engine.songs != songs) return Step::changed;
                engine.lyrics->writeExternal(out, engine, strings);
            }
            section = Section::end;
            break;
        case Section::start:
        case Section::end:
            break;
        }
    } while (records == 0 && section != Section::end);
    return section == Section::end ? Step::done : Step::more;
}

}  // namespace Quillwater
