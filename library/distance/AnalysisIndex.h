// A packed copy of a library's analysis values for scoring mixes: the
// analysed songs' first 33 values side by side, each song's profile as an
// index into the distinct profiles. The rows live in chunks that successive
// copies share: a change to a few songs copies only the chunks that hold
// them, and a song newly analysed gets a row at the end.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/distance/DistanceSums.h"
#include "library/distance/Profile.h"
#include "library/model/HeldSong.h"

namespace Quillwater {

class Engine;
class Genre;
class Song;


// Writers note every change to a song's values, analysis flag, album,
// artist or genre, and songs that come or go, naming the song; the next mix
// then updates only that song's row. A new album or artist profile names the
// songs that take their profile from it. A change that reaches songs the
// writer does not name (the whole library recalibrated, say) is noted
// without one, and the next mix builds the copy anew.
void noteAnalysisChange();
void noteAnalysisChange(const Song* song);
void noteAnalysisChange(const std::vector<Song*>& songs);
uint64_t analysisGeneration();

// Rows of the packed copy, a fixed number to a chunk.
struct PackedChunk {
    static constexpr uint32_t capacity = 4096;

    // Rows in use. A row whose song is null belonged to a song that went or
    // lost its analysis; it is scored but never offered.
    uint32_t rows = 0;
    // Dimension by dimension: the value of dimension d of row r is
    // values[d * capacity + r], so a mix scores many rows of one dimension
    // at once.
    alignas(64) int16_t values[scoredDimensions * capacity];
    Song* songs[capacity];
    // Per row: its song's file, the texts pooled by the library, so that the
    // song is found again after the library freed others.
    const wchar_t* folders[capacity];
    const wchar_t* fileNames[capacity];
    // Per row: its song's profile's index in `profiles`, or noProfile.
    uint32_t profileOf[capacity];
    const Genre* genreOf[capacity];

    int16_t value(uint32_t row, int dimension) const { return values[dimension * capacity + row]; }
};

struct PackedAnalysis {
    static constexpr uint32_t noProfile = UINT32_MAX;

    uint64_t generation = 0;
    // Every song of the library in its order, to notice a list that changed
    // without a note.
    std::shared_ptr<const std::vector<const Song*>> allSongs;
    // Row r is row r % capacity of chunk r / capacity.
    std::vector<std::shared_ptr<const PackedChunk>> chunks;
    std::shared_ptr<const std::vector<Profile>> profiles;
    // The rows of the analysed songs in library order.
    std::shared_ptr<const std::vector<uint32_t>> libraryOrder;

    Song* songAt(uint32_t row) const { return chunks[row / PackedChunk::capacity]->songs[row % PackedChunk::capacity]; }
    const Genre* genreAt(uint32_t row) const {
        return chunks[row / PackedChunk::capacity]->genreOf[row % PackedChunk::capacity];
    }
};

// Every song of a library in its order (by file), with each song's file as
// the library pools it: a song is found by its path with no look at the
// songs themselves, so without the engine lock, and kept by identity.
class SongFiles {
public:
    // The songs at these full paths, those the library holds, in the order
    // given; an identity each, for Engine::again under the lock. Needs no
    // lock while the library lives.
    std::vector<HeldSong> find(const std::vector<std::wstring>& paths) const;

private:
    friend class AnalysisIndex;
    // The place of the first song at that path in any letter case, or none.
    static constexpr size_t notFound = SIZE_MAX;
    size_t searchSorted(const wchar_t* folder, const wchar_t* fileName) const;
    size_t lookUpHashed(const wchar_t* folder, const wchar_t* fileName) const;
    void makeTable() const;

    std::shared_ptr<const PackedAnalysis> packed;  // made for this copy
    uint64_t generation = 0;                       // the library's then
    std::vector<const wchar_t*> folders;           // per song of packed->allSongs
    std::vector<const wchar_t*> fileNames;
    // Places by a hash of the path folded to one case, open addressing,
    // made once a lookup of many paths asks: a playlist of thousands of
    // lines then costs a probe a line rather than a search of the library.
    mutable std::once_flag tableMade;
    mutable std::atomic<bool> tableReady{false};
    mutable std::vector<uint64_t> table;
};

class AnalysisIndex {
public:
    AnalysisIndex();
    ~AnalysisIndex();
    AnalysisIndex(const AnalysisIndex&) = delete;
    AnalysisIndex& operator=(const AnalysisIndex&) = delete;

    // The current packed copy of the engine's songs, brought up to date
    // first. Callers hold the engine lock (shared is enough); a copy handed
    // out never changes.
    std::shared_ptr<const PackedAnalysis> snapshot(const Engine& engine);
    // Under the engine lock (shared is enough): brings the copy up to date
    // when the changes since can be followed; false when it must be made
    // anew, which prepare() does without keeping anybody waiting.
    bool upToDateWithoutBuilding(const Engine& engine);
    // Ahead of a mix, the caller holding no lock: a copy that must be made
    // anew is made a piece per shared hold of the engine lock, so no read
    // or change waits for the whole of it; the changes made meanwhile are
    // followed as any change is, by the next snapshot. Ends early once
    // `cancelled` says so.
    void prepare(const Engine& engine, const std::function<bool()>& cancelled = {});
    // The library's songs by file as they are now, kept until they change.
    // Callers hold the engine lock (shared is enough).
    std::shared_ptr<const SongFiles> songFiles(const Engine& engine);

private:
    class Update;
    class Made;
    void build(const Engine& engine, uint64_t stamp);
    // The copy brought up to date; null, when !mayBuild, where it must be made anew.
    std::shared_ptr<const PackedAnalysis> upToDate(const Engine& engine, bool mayBuild);

    std::mutex building;
    std::shared_ptr<const PackedAnalysis> current;
    // Guarded by `building`, and in step with `current`: per song of
    // allSongs its row or none, and the row of every profile copied.
    std::vector<uint32_t> rowAt;
    std::unordered_map<const Profile*, uint32_t> profileSlots;
    // Per profile slot: the rows that use it and the profile it was copied
    // from. A slot no row uses takes the next new profile, so profiles
    // replaced one by one do not pile up.
    std::vector<uint32_t> slotUses;
    std::vector<const Profile*> slotKeys;
    // Rows whose song went; past a share of all rows the copy is built anew.
    size_t deadRows = 0;
    // Guarded by `building`: the songs by file last asked for.
    std::shared_ptr<const SongFiles> files;
};

}  // namespace Quillwater
