// Which songs of a mix's packed rows the duplicate rule counts as copies of
// one another, worked out once for a many-seed mix of long sub-mixes and
// shared by all of them: a sub-mix then asks a few flags per offer rather
// than comparing fingerprints with the songs it holds.
//
// Made under the engine lock from the songs as they are then. Across a gap
// it is kept while no library freed a song (a freed song's address may be
// another's since); a song whose title or print changes meanwhile is judged
// as it was, as its packed values are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Quillwater {

class Engine;
class PackedRows;
class Song;

class DuplicateRelation {
public:
    static constexpr uint32_t unknown = UINT32_MAX;

    // Under the engine lock: over the rows offered, `libraries` those the
    // rows were made of. Null when the relation would hold more pairs than
    // is worth keeping (a library of many untold copies), or when a library
    // freed a song while `pause` (when given, called now and then) or
    // `outside` let go of the lock. `outside`, when given, runs work on the
    // relation's own copies (its sorts, its numbering) without the hold.
    // Null too once `cancelled`, asked at every pause and between pieces of
    // the print matching, says the mix was cancelled.
    using Outside = std::function<void(const std::function<void()>& work)>;
    static std::shared_ptr<const DuplicateRelation> of(const PackedRows& rows,
                                                       const std::vector<const Engine*>& libraries,
                                                       const std::function<void()>& pause = {},
                                                       const Outside& outside = {},
                                                       const std::function<bool()>& cancelled = {});

    // Songs the relation knows, numbered from 0.
    size_t size() const { return songs.size(); }
    // The song's number, or unknown.
    uint32_t numberOf(const Song* song) const;
    // The same for a song offered from a row of the rows (or noRow): found
    // by the row when the row's song is the one known there.
    uint32_t numberOf(const Song* song, uint32_t row) const {
        if (row < byRow.size()) {
            const uint32_t number = byRow[row];
            if (number != unknown && songs[number] == song) return number;
        }
        return numberOf(song);
    }
    // Songs of one artist and title (songsMatch) share a class number, below size().
    uint32_t titleClassOf(uint32_t number) const { return titleClass[number]; }
    // The songs whose print the song's print matches, when it has one.
    std::pair<const uint32_t*, const uint32_t*> printMatchesOf(uint32_t number) const {
        return {printMatches.data() + printStart[number], printMatches.data() + printStart[number + 1]};
    }
    // False once a library freed a song since the relation was made.
    bool current() const;

private:
    DuplicateRelation() = default;
    // The songs known, each with its row.
    void number(const std::vector<std::pair<const Song*, uint32_t>>& known, size_t rowCount);

    std::vector<const Song*> songs;
    // Open addressing by song, a power of two in size: number + 1, 0 empty.
    std::vector<std::pair<const Song*, uint32_t>> table;
    // Per row of the rows: its song's number, or unknown.
    std::vector<uint32_t> byRow;
    std::vector<uint32_t> titleClass;
    std::vector<uint32_t> printStart;  // size() + 1
    std::vector<uint32_t> printMatches;
    std::vector<std::pair<const Engine*, uint64_t>> generations;
};

}  // namespace Quillwater
