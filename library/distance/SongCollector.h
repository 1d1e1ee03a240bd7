// The mix being built: candidates are offered nearest first until the
// collector is full or has refused too many for lack of room.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quillwater {

class PlaylistModifier;
class Song;
class SongRejector;

// Size units of mixes and collectors; inside, sizes count songs, seconds or bytes.
enum SizeUnit : int {
    sizeInSongs = 0,
    sizeInMinutes = 1,
    sizeInMegabytes = 2,
};

class QW_EXPORT SongCollector {
public:
    // Deferred songs kept at most (insertDeferred at the front is not limited).
    static constexpr std::size_t maxDeferred = 100;
    // add() answers false from this many refusals for lack of room on.
    static constexpr int maxOverflows = 10;

    SongCollector() = default;
    // With a unit other than 0, 1 or 2 the collector accepts nothing.
    SongCollector(int amount, int unit);
    // Calls every modifier's and rejector's selfDestruct(null), then deletes
    // them: the collector owns both lists' entries. Songs are never owned.
    virtual ~SongCollector();
    SongCollector(const SongCollector&) = delete;
    SongCollector& operator=(const SongCollector&) = delete;

    // Offers a song; true asks for the next candidate, false ends the offering.
    virtual bool add(Song* song);
    // The random rule must not drop the song.
    virtual bool preserve(Song* song) const;
    // Whether add() reads the song offered (a rule, the size in time or
    // bytes, a modifier), beyond its address: an offer fetches it ahead then.
    virtual bool readsOfferedSongs() const;

    // New room and a new count of refusals; the lists stay as they are. An
    // unknown unit leaves the room as it was.
    void setCapacity(int amount, int unit);
    // Asks the rules in order; true at the first that rejects.
    bool reject(Song* song, bool& defer);
    // False when the song is collected or deferred already.
    bool insertDeferred(Song* song, bool atFront);

    int64_t remaining = 0;   // songs, seconds or bytes
    int unit = sizeInSongs;
    int overflows = 0;
    std::vector<SongRejector*> rejectors;      // owned
    std::vector<PlaylistModifier*> modifiers;  // owned
    std::vector<Song*> preserved;
    std::vector<Song*> deferred;               // oldest first
    std::vector<Song*> songs;                  // the result, in mix order
    // Songs offered with add(), taken or not.
    std::size_t offered = 0;
    // While the rules are asked about a song offered from packed rows, its
    // row there: a rule that keeps facts per row finds them without
    // looking the song up. A song asked about otherwise (a deferred one)
    // is another than the row's.
    static constexpr uint32_t noRow = UINT32_MAX;
    uint32_t offeredRow = noRow;

private:
    // The song's size in the unit; false for an unknown unit.
    bool sizeOf(const Song* song, int64_t& size) const;
    // How many deferred songs at the front the rules are sure to turn away
    // again: 0 unless every rule judges by the mix alone and the mix, the
    // rules and the deferred songs are as they were when last asked.
    size_t knownRefused() const;
    void rememberRefused(size_t count);

    struct RefusedDeferred {
        size_t count = 0;
        size_t songCount = 0;
        const Song* lastSong = nullptr;
        size_t ruleCount = 0;
        const Song* firstDeferred = nullptr;
    };
    RefusedDeferred refused;
};

}  // namespace Quillwater
