// The index of the words of a library's lyrics, and each song's own lyric
// record.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class Engine;
class MusicData;
class Song;
class SongLyrics;
struct WordRating;

// One song's share of one word.
struct WordHits {
    // Whether `record` is the lyric record of the hit's song.
    bool matches(const SongLyrics* record) const;

    Song* song;      // not owned
    int32_t count;
};

class QW_EXPORT Lyrics {
public:
    Lyrics() = default;
    Lyrics(const Lyrics&) = delete;
    Lyrics& operator=(const Lyrics&) = delete;

    void addWord(Song* song, const std::string& word, int32_t count);
    void removeWord(Song* song, const std::string& word);
    // Indexes a song's lyrics (wide text) and fills its lyric record.
    void addSong(Song* song, const std::wstring& text);
    void removeSong(Song* song);
    int32_t getCount(const std::string& word, const SongLyrics* record) const;
    // The songs containing all the query's words that the index knows.
    void findSongs(std::vector<Song*>& songs, const std::wstring& text) const;
    // Appends one new rating per word of the records, in word order: the
    // share of records holding the word times its mean frequency in them.
    void getProfile(const std::vector<const SongLyrics*>& records,
                    std::vector<std::unique_ptr<WordRating>>& ratings) const;
    // The songs sharing rated words with the seeds, by ascending score;
    // `count` has no effect.
    void findSimilar(std::vector<Song*>& result, const std::vector<const MusicData*>& seeds, int count) const;

    // Record: version 1, int word count, per word the cached word, int hit
    // count and per hit the song's index and the count. Hits of songs the
    // library does not hold are left out, so the record always reads back.
    void writeExternal(DataOutput& out, const Engine& engine, std::map<std::wstring, int>& cachedStrings) const;
    void readExternal(DataInput& in, Engine& engine, std::vector<const wchar_t*>& cachedStrings);
    static Lyrics* readFrom(DataInput& in, Engine& engine, std::vector<const wchar_t*>& cachedStrings);

    // UTF-8 lower-case words in byte order; a word whose list became empty stays.
    std::map<std::string, std::vector<WordHits>> words;
};

class SongLyrics {
public:
    static constexpr int statisticCount = 23;
    static constexpr int wordCountStatistic = 9;

    void setWords(std::vector<std::string> newWords) { words = std::move(newWords); }
    // Takes the words out of the index and empties the list; statistics stay.
    void remove(Song* song, Lyrics& index);

    // Record: version 1, int count, the cached words, 23 shorts.
    void writeExternal(DataOutput& out, std::map<std::wstring, int>& cachedStrings) const;
    void readExternal(DataInput& in, std::vector<const wchar_t*>& cachedStrings);
    static SongLyrics* readFrom(DataInput& in, std::vector<const wchar_t*>& cachedStrings);

    std::vector<std::string> words;  // distinct, in the index's order
    int16_t statistics[statisticCount] = {};
};

// The lyric record of a song (custom field 7), or null.
SongLyrics* getSongLyrics(const Song* song);
// The same for a seed that is a song; null for any other seed.
const SongLyrics* getSeedLyrics(const MusicData* seed);

// Splits UTF-8 text into lower-case ASCII words, appended in text order.
void getWords(const std::string& text, std::vector<std::string>& words, bool skipCommon);

}  // namespace Quillwater
