// The song record against a library: positions are the engine's lists, lyric
// records are the lyrics index's. Kept apart from the record itself, so that
// readers with links of their own do not link the engine's operations.
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

class EngineRecordLinks : public SongRecordLinks {
public:
    // Writing needs only the positions; reading may add to the engine.
    explicit EngineRecordLinks(const Engine& engine) : engine(engine) {}
    explicit EngineRecordLinks(Engine& engine) : engine(engine), reader(&engine) {}

    int indexOf(const Artist* artist) const override { return engine.indexOf(artist); }
    int indexOf(const Album* album) const override { return engine.indexOf(album); }
    void writeLyrics(DataOutput& out, const SongLyrics* record, std::map<std::wstring, int>& strings) const override {
        record->writeExternal(out, strings);
    }

    Genre* getSerializedGenre(int index) override { return reading().getSerializedGenre(index); }
    Artist* getSerializedArtist(int index) override { return reading().getSerializedArtist(index); }
    // Caches of version 4 and lower name albums by their old ids.
    Album* getSerializedAlbum(int index) override {
        if (readingOldAlbumIds()) return findOldAlbum(index);
        return reading().getSerializedAlbum(index);
    }
    Genre* createGenre(const wchar_t* name, void* ctx) override { return reading().createGenre(name, ctx); }
    Artist* createArtist(const wchar_t* name, void* ctx) override { return reading().createArtist(name, ctx); }
    Album* createAlbum(const wchar_t* name, Song* song, void* ctx) override {
        return reading().createAlbum(name, song, ctx);
    }
    SongLyrics* readLyrics(DataInput& in, std::vector<const wchar_t*>& table) override {
        return SongLyrics::readFrom(in, table);
    }

private:
    Engine& reading() const {
        if (reader == nullptr) throw "Song record: the library is read-only here";
        return *reader;
    }

    const Engine& engine;
    Engine* reader = nullptr;
};

}  // namespace

void Song::writeExternal(DataOutput& out, const Engine& engine, std::map<std::wstring, int>& cachedStrings) const {
    EngineRecordLinks links(engine);
    writeExternal(out, static_cast<const SongRecordLinks&>(links), cachedStrings);
}

void Song::readExternal(DataInput& in, int version, Engine& engine, std::vector<const wchar_t*>& cachedStrings,
                        void* ctx) {
    EngineRecordLinks links(engine);
    readExternal(in, version, static_cast<SongRecordLinks&>(links), cachedStrings, ctx);
}

}  // namespace Quillwater
