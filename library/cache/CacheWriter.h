// The library's cache stream written a piece at a time, so that a save can
// let the engine lock go between pieces: a change then waits for one piece,
// never for the whole save of a large library.
//
// The first piece writes everything before the artists and notes the lists
// that follow (artists, albums, songs); later pieces write the records of the
// objects noted, in the order noted, so the stream is byte for byte the one a
// write in one piece gives. Each record is read in one piece, so it is whole.
// Across a gap in the lock a noted object is followed only while the library
// freed none of its songs, albums, artists or genres (its generations, as a
// HeldSong is): a library changed in a way the noted positions cannot follow
// makes the write `changed`, and the save begins again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Song;

class CacheWriter {
public:
    // Room for the lists the first piece notes, made before its hold from
    // counts read under an earlier one: copying a million songs' list into
    // fresh memory under the hold kept a waiting change, and every read
    // behind it, out for the page faults of the copy.
    struct Room {
        // Counts read under the engine lock; the room is made here, without it.
        Room(size_t artists, size_t albums, size_t songs);
        Room() = default;
        std::vector<Artist*> artists;
        std::vector<Album*> albums;
        std::vector<Song*> songs;
    };

    // The layout of the given cache version, as Engine::writeExternal writes
    // it (no version byte). Nothing is written before the first piece.
    CacheWriter(const Engine& engine, DataOutput& out, int version, Room room = {});
    ~CacheWriter();
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    enum class Step {
        more,     // a piece is written and more follow
        done,     // the stream is whole
        changed,  // the library changed beyond what the noted lists follow
    };
    // Writes the next piece: at most `records` records of one section, or
    // the whole rest when 0. Called under the engine lock (shared is
    // enough), each piece its own hold or one hold for all. Throws a text
    // as the records do.
    Step next(size_t records);
    // Numbers the noted artists and albums for the song records, once the
    // first piece is written: work on the noted lists alone, which a save
    // does between pieces, without the lock. The first piece of the songs
    // does it otherwise.
    void numberLinks();

private:
    enum class Section { start, artists, albums, songs, lyrics, end };
    class Links;

    void writeStart();
    // Whether a noted object may have been freed since the first piece.
    bool libraryFreedSome() const;
    // Records of a noted list from `at`, at most `most`; whether the list is done.
    template <typename T>
    bool writeRecords(const std::vector<T*>& list, size_t most);
    // The count that opens a section, and the section.
    void open(Section next, size_t count);
    void writeSongs(size_t count);

    const Engine& engine;
    DataOutput& out;
    const int version;
    Section section = Section::start;
    size_t at = 0;  // the next record of the section
    std::vector<Artist*> artists;
    std::vector<Album*> albums;
    std::vector<Song*> songs;
    size_t genres = 0;
    uint64_t songGeneration = 0;
    uint64_t linkGeneration = 0;
    bool lost = false;  // a song named a genre the stream lacks
    std::unique_ptr<Links> links;
    std::map<std::wstring, int> strings;  // the song records' and lyrics' cached strings
};

}  // namespace Quillwater
