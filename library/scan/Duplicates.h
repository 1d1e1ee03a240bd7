// Finding songs that are the same recording: by fingerprint across a whole
// library, by fingerprint for one song, and by artist and title.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/model/Fingerprint.h"
#include "library/model/HeldSong.h"
#include "library/model/SongWalk.h"

namespace Quillwater {

class Engine;
class Song;

// 1.0 at load (the desktop option fpMultiplier sets it): scales the print
// budget of the library-wide duplicate search.
extern QW_EXPORT double DuplicateThreshold;

class DuplicateFinder {
public:
    explicit DuplicateFinder(Engine& engine) : engine(engine) {}

    // Every group of songs whose fingerprints match, group after group.
    // Marks the songs it groups.
    void getDuplicates(std::vector<Song*>& out, void* ctx);

private:
    Engine& engine;
};

// What sorts a song in a list of duplicates (SomeAlgorithm): its artist's,
// album's and own sort names and its folder.
struct ListKeys {
    std::wstring artist;
    std::wstring album;
    std::wstring title;
    std::wstring folder;
};

// The search of getDuplicates for a caller that lets go of the engine lock
// between its steps, so that no change waits for a search over the whole
// library: the songs' pitch keys are read a piece of songs per hold, the
// prints each seed is compared with copied a bounded piece per hold and
// compared with no lock, and the marks set a piece per hold, each song found
// again by identity. With nothing changed meanwhile it marks and answers as
// getDuplicates; a song freed meanwhile is left out.
class DuplicateSearch {
public:
    explicit DuplicateSearch(Engine& engine) : engine(engine) {}

    // Runs a step of the search under the engine lock, held as the runner holds it.
    using HoldRunner = std::function<void(const std::function<void()>& step)>;

    // Under the engine lock (shared is enough): reads the next piece of the
    // library's songs; false once every song was read.
    bool readPiece();
    // Once read, with no lock: finds the groups, the prints copied a piece
    // per hold under `shared`, `betweenHolds` run in each gap. The listener
    // may end the search early, as it may end getDuplicates.
    void find(void* ctx, const HoldRunner& shared, const std::function<void()>& betweenHolds = {});
    // Under the engine lock held alone, once found: marks the next piece of
    // the songs read; false once every one was marked.
    bool markPiece();
    // With no lock, once marked: the songs of the groups in getDuplicates'
    // order, kept by identity.
    std::vector<HeldSong> songs() const;

    // The whole search, each piece in a hold of its own: the songs and
    // prints read under `shared`, compared with no lock, the marks set under
    // `alone` (the lock held alone). `betweenHolds` runs in each gap, the
    // lock let go. The songs of the groups, as songs() gives them.
    std::vector<HeldSong> inShortHolds(void* ctx, const HoldRunner& shared, const HoldRunner& alone,
                                       const std::function<void()>& betweenHolds = {});

private:
    struct ReadSong {
        HeldSong held;
        size_t print;  // its place in `pitches`, or noPrint
        bool ignored;  // songIgnoreDuplicate when read
    };
    static constexpr size_t noPrint = static_cast<size_t>(-1);

    Engine& engine;
    SongWalkPlace place;
    std::vector<ReadSong> read;         // the songs not hidden, in list order
    std::vector<uint32_t> pitches;      // by print: its pitch bytes, packed
    std::vector<size_t> printOwners;    // each print's place in `read`
    std::vector<std::vector<size_t>> groups;  // kept groups, of prints
    std::vector<char> marked;           // by print: in a group, kept or not
    std::map<size_t, ListKeys> keys;    // by print, of group members marked
    std::vector<char> stillThere;       // by print: found again when marked
    size_t nextMark = 0;
};

// Songs by three of their four pitch bytes: byte, byte, byte → bucket.
// Inner maps and buckets come with their first song and go with cleanup.
using PitchBucket = std::vector<Song*>;
using PitchIndex = std::map<uint8_t, std::map<uint8_t, std::map<uint8_t, PitchBucket>>>;

// Enters a fingerprinted song under its four three-byte keys.
void addTo(PitchIndex& index, Song* song);
// The buckets of the four keys of fp that exist, in key order.
std::vector<const PitchBucket*> lookup(const PitchIndex& index, const Fingerprint* fp);
const PitchBucket* lookup_helper(const PitchIndex& index, uint8_t k1, uint8_t k2, uint8_t k3);
void cleanup(PitchIndex& index);

// printMatches with the threshold given, so a search can scale it without
// changing FingerprintThreshold under other threads.
bool printMatches(const Fingerprint* a, const Fingerprint* b, double threshold);

// The same artist object and titles equal apart from punctuation.
bool songsMatch(const Song* a, const Song* b);
bool contains(const std::vector<std::vector<Song*>>& groups, const Song* song);

// Artist sort name, album sort name, song sort name, then folder, each
// ignoring punctuation.
struct SomeAlgorithm {
    bool operator()(const Song* a, const Song* b) const;
};
// Groups by their first songs, in the same order.
struct SomeAlgorithm2 {
    bool operator()(const std::vector<Song*>& a, const std::vector<Song*>& b) const;
};

}  // namespace Quillwater
