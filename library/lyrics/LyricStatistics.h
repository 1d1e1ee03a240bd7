// Words and style statistics of lyrics, and the song distances built on them.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/distance/SongDistance.h"

namespace Quillwater {

class Engine;
class Lyrics;
class MusicData;
class Song;
class SongLyrics;

// One word of a lyric profile; whoever receives ratings owns them.
struct WordRating {
    std::string word;
    double rating = 0;
};

// Fills the six English word lists once; later calls do nothing.
void loadLyricWordLists();
bool isCommonWord(const std::string& word);
// Only digits and - . , + (an empty word too).
bool isNumberWord(const std::string& word);
// Groups of lower-case vowels (a e i o u y), a final 'e' left out.
int countSyllables(const std::string& word);

// Distinct words of `b` that also occur in `a`; common words of `a` are left
// out with skipCommon.
int overlaps(const std::string& a, const std::string& b, bool skipCommon);
// Whether a word of `text` equals an entry of `list`; loadLists only loads the lists.
bool overlaps(const std::vector<std::string>& list, const std::string& text, bool loadLists);

// Leave number words out of lyric profiles; 1 at load.
extern QW_EXPORT int skipNumbers;

class LyricsParser {
public:
    LyricsParser();

    void parse(const std::wstring& text);
    void doWord(const std::wstring& word, int line);
    void doWord(const std::string& word, int line);
    void doSymbol(const std::wstring& token);
    void doSymbol(const std::string& token);
    // Hands each word with its occurrences to the index and fills in the
    // record's words and statistics.
    void apply(Lyrics& index, Song* song, SongLyrics& record) const;

    // Occurrences of each (lower-cased, contraction-folded) word.
    std::map<std::string, int32_t> wordMap;

    int32_t words = 0;
    int32_t wordsInQuotes = 0;
    int32_t commonWords = 0;
    int32_t letters = 0;
    int32_t sentences = 0;
    int32_t syllables = 0;
    int32_t currentSentence = 0;
    int32_t complexWords = 0;
    int32_t longWords = 0;
    int32_t quotationMarks = 0;
    int32_t capitalisedWords = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    int32_t symbols = 0;
    int32_t numbers = 0;
    int32_t referenceWords = 0;
    int32_t swearWords = 0;
    int32_t wordsInSentences = 0;
    int32_t stanzas = 0;
    int32_t firstPerson = 0;
    int32_t secondPerson = 0;
    int32_t thirdPerson = 0;
    int32_t lastLine = -2;

private:
    void reset();
    void endSentence();
};

// By the 23 statistics: the sum of squared differences to the seed.
class QW_EXPORT LyricStyleDistance : public SongDistance {
public:
    explicit LyricStyleDistance(const SongLyrics* seed) : seed(seed) {}
    long double operator()(const Song* song) override;
    std::string debug() override { return "LyricStyleDistance"; }

    const SongLyrics* seed;  // not owned
};

// By shared words: how far the song's word frequencies fall short of the
// seeds' word profile.
class QW_EXPORT LyricDistance : public SongDistance {
public:
    LyricDistance(Engine* engine, const std::vector<const MusicData*>& seeds);
    ~LyricDistance() override;
    LyricDistance(const LyricDistance&) = delete;
    LyricDistance& operator=(const LyricDistance&) = delete;

    long double operator()(const Song* song) override;
    std::string debug() override { return "LyricDistance"; }

    const Lyrics* index;                        // not owned; null when the library keeps none
    double maxScore = 0;
    std::vector<const SongLyrics*> records;     // not owned
    std::vector<std::unique_ptr<WordRating>> ratings;
};

// Null unless the seed is a song with a lyric record.
std::unique_ptr<SongDistance> createLyricStyleDistance(Engine* engine, const MusicData* seed);
// For the first seed that is a song with a lyric record; null when none is.
std::unique_ptr<SongDistance> createLyricStyleDistance(Engine* engine,
                                                       const std::vector<const MusicData*>& seeds);
QW_EXPORT std::unique_ptr<SongDistance> createLyricDistance(Engine* engine, const MusicData* seed);
QW_EXPORT std::unique_ptr<SongDistance> createLyricDistance(Engine* engine, const std::vector<const MusicData*>& seeds);

// The score of a song that shares nothing measurable with the seeds.
inline constexpr long double lyricFarScore = 1e12L;

}  // namespace Quillwater
