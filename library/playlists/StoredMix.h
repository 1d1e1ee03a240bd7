// A stored mix: the songs a mix gave, with everything needed to make it
// again (seeds, liked, disliked and excluded songs, genres, filter, style).
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "library/playlists/ListGenerator.h"

namespace Quillwater {

class Engine;
class Genre;
class GenreFilter;
class MultiSongDistance;
class MultiSongDistanceWithProfile;
class MusicData;
class Song;

class QW_EXPORT BySongs : public Playlist {
public:
    static constexpr int recordVersion = 3;
    // Bits of the record's list flags.
    static constexpr int seedsPresent = 1;
    static constexpr int positivePresent = 2;
    static constexpr int negativePresent = 4;
    static constexpr int excludedPresent = 8;

    BySongs() = default;
    // Described by the numbered text iMix, loaded through the context.
    BySongs(std::vector<MusicData*>& seeds, std::vector<Song*>& songs, std::wstring filterName, int style,
            void* context);

    bool removeGenre(const Genre* genre) override;
    // Erases the first genre name equal to name; true when one went.
    bool removeGenre(std::wstring name);
    // Every occurrence in the songs, seeds, liked, disliked and excluded
    // lists: the song is about to be freed.
    void removeSong(const Song* song) override;
    BySongs* copy() override;
    int getType() const override { return bySongsType; }
    // Replaces the song positions of the record just read by the library's
    // songs; positions that name no song vanish.
    void resolve(Engine* engine) override;
    void updateReferences(std::wstring oldName, std::wstring newName) override;
    bool removeReferencesTo(std::wstring name) override;
    // Puts the same songs of another library in place of this one's, found
    // by their paths; songs it lacks and seeds that are not songs are let go.
    void findAgainIn(const Engine& library);

    // A "tvl://" URL of the seeds (acoustic identifiers or analysis data)
    // and, for "mix" and "createMix", the style; empty when a seed has none.
    std::string generateTVLURL(const std::string& verb, bool useIdentifiers) const;

    // None appends an item its list holds already.
    void addSeed(MusicData* seed);
    void addPositive(Song* song);
    // Each moves the song out of the liked songs first.
    void addNegative(Song* song);
    void addExclusion(Song* song);
    bool containsSeed(MusicData* seed) const;
    bool containsPositive(Song* song) const;

    void setGenres(std::vector<std::wstring>& names);
    // Appends the genres' names.
    void setGenres(std::vector<const Genre*>& list);
    bool contains(const Genre* genre) const;
    // Sets the filter's genres to the named genres the library knows; false,
    // filter untouched, when it knows none.
    bool setupFilter(Engine* engine, GenreFilter* filter);

    // Seeds and liked songs become the distance's seeds, disliked songs its
    // songs to avoid, excluded songs its exclusions.
    void update(MultiSongDistance& distance);
    void update(MultiSongDistanceWithProfile& distance);
    // The same with one seed in place of the stored seeds.
    void update(MusicData* seed, MultiSongDistance& distance);
    void update(MusicData* seed, MultiSongDistanceWithProfile& distance);

    // The record: songs as positions in the engine's song list; of the
    // seeds only songs are kept.
    void writeExternal(DataOutput& out, Engine* engine) const;
    // Throws "Unsupported BySongs version" for a version other than 1-3.
    void readExternal(DataInput& in);
    // A new stored mix owned by the caller.
    static BySongs* readFrom(DataInput& in);

    std::wstring filterName;
    std::vector<std::wstring> genreNames;
    std::vector<MusicData*> seeds;   // songs, albums or artists; not owned
    std::vector<Song*> positive;     // liked: further seeds
    std::vector<Song*> negative;     // disliked: the mix moves away from them
    std::vector<Song*> excluded;     // never chosen again
    int style = 0;

private:
    // Song positions read from a record, until resolve.
    struct Positions {
        std::vector<int32_t> songs;
        std::vector<int32_t> seeds;
        std::vector<int32_t> positive;
        std::vector<int32_t> negative;
        std::vector<int32_t> excluded;
    };
    Positions pending;
    bool unresolved = false;  // a record was read and not yet resolved
};

}  // namespace Quillwater
