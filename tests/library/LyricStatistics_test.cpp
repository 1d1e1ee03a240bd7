// Lyric statistics and lyric distances: the parser's counters and word
// forms, syllables, the 23 statistics, overlaps, the word profile, the
// similar-songs search and the two distances.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/model/Engine.h"
#include "library/lyrics/LyricStatistics.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;

namespace {

// Parsing needs no index or song, so tests of the raw counters can stop here. Turning the counters
// into statistics takes the further apply step.
LyricsParser parsed(const std::wstring& text) {
    LyricsParser parser;
    parser.parse(text);
    return parser;
}

// Runs the whole path from text to statistics: the parser counts, then apply converts the counters
// into the record. The numbers are copied out because the index, song and record all end with this
// function.
std::vector<int16_t> statisticsOf(const std::wstring& text) {
    Lyrics index;
    Song song;
    SongLyrics record;
    LyricsParser parser = parsed(text);
    parser.apply(index, &song, record);
    return std::vector<int16_t>(record.statistics, record.statistics + SongLyrics::statisticCount);
}

TEST(LyricsParser, SentencesTitlesAndCapitals) {
    LyricsParser parser = parsed(L"Mr. Smith sang.\nIt was loud.");
    EXPECT_EQ(parser.words, 6);
    // The full stop after Mr must not end a sentence, or there would be three.
    EXPECT_EQ(parser.sentences, 2);
    EXPECT_EQ(parser.wordsInSentences, 6);
    EXPECT_EQ(parser.capitalisedWords, 1) << "Smith; Mr and It start their sentences";
    EXPECT_EQ(parser.symbols, 2) << "the full stop after Mr is dropped";
    EXPECT_EQ(parser.stanzas, 1);
}

TEST(LyricsParser, CountsEveryStatistic) {
    // I love you. | You love me! | (two blank lines) We are 3 friends.
    LyricsParser parser = parsed(L"I love you. You love me!\n\n\nWe are 3 friends.");
    EXPECT_EQ(parser.wordMap, (std::map<std::string, int32_t>{
                                  {"3", 1}, {"are", 1}, {"friends", 1}, {"i", 1}, {"love", 2}, {"me", 1},
                                  {"we", 1}, {"you", 2}}));
    EXPECT_EQ(parser.words, 10);
    EXPECT_EQ(parser.sentences, 3) << "the stanza break ends the second sentence";
    EXPECT_EQ(parser.stanzas, 2);
    // The words have 8, 9 and 12 letters by sentence, which is 29 with the letters alone; the
    // digit 3 counts as the thirtieth.
    EXPECT_EQ(parser.letters, 30);
    // One syllable for each of the ten words, the number included.
    EXPECT_EQ(parser.syllables, 10);
    // I, you, you, me, we and are; love, friends and the number are not common words.
    EXPECT_EQ(parser.commonWords, 6);
    EXPECT_EQ(parser.firstPerson, 3);
    EXPECT_EQ(parser.secondPerson, 2);
    // The three first-person words (I, me, we) plus the two second-person ones.
    EXPECT_EQ(parser.referenceWords, 5);
    EXPECT_EQ(parser.numbers, 1);
    EXPECT_EQ(parser.longWords, 1);
    EXPECT_EQ(parser.symbols, 3);
    // Position 9 is the word count. The values are whole numbers and can be negative, as the -2 at
    // position 14 shows, so they need a signed type.
    EXPECT_EQ(statisticsOf(L"I love you. You love me!\n\n\nWe are 3 friends."),
              (std::vector<int16_t>{3, 1, 0, 0, 0, 0, 0, 0, 0, 10, 3, 3, 0, 1, -2, 0, 5, 0, 0, 0, 0, 0, 0}));
}

TEST(LyricsParser, QuotationMarks) {
    LyricsParser parser = parsed(L"He said \"go now\" then left.");
    EXPECT_EQ(parser.quotationMarks, 2);
    // Only "go" and "now" stand between the marks; the closing mark ends the count before "then
    // left".
    EXPECT_EQ(parser.wordsInQuotes, 2);
    std::vector<int16_t> statistics = statisticsOf(L"He said \"go now\" then left.");
    EXPECT_EQ(statistics[12], 1);
    EXPECT_EQ(statistics[15], 2);
}

// A line break alone does not end a sentence, so this text has words but no sentence. Positions 10
// to 14 then stay zero, and an empty text gives zero in all positions.
TEST(LyricsParser, TextWithoutSentencesHasNoSentenceStatistics) {
    std::vector<int16_t> statistics = statisticsOf(L"walking on\nand on and on");
    EXPECT_EQ(statistics[9], 6);
    for (int i = 10; i <= 14; ++i) EXPECT_EQ(statistics[i], 0) << i;
    EXPECT_EQ(statisticsOf(L""), std::vector<int16_t>(SongLyrics::statisticCount, 0));
}

TEST(LyricsParser, Contractions) {
    struct Case {
        const wchar_t* text;
        const char* word;
        int common;
        int firstPerson;
    };
    const Case cases[] = {
        {L"don't", "do", 1, 0},   {L"ain't", "ain't", 0, 0}, {L"I'm", "i", 1, 1},  {L"can't", "can", 1, 0},
        {L"won't", "will", 1, 0}, {L"rock'n'roll", "rock'n'roll", 0, 0}, {L"goin'", "goin", 0, 0},
        {L"dog's", "dog", 0, 0},  {L"we're", "we", 1, 1},     {L"shouldn't", "should", 1, 0},
    };
    for (const Case& test : cases) {
        LyricsParser parser = parsed(test.text);
        // The map must hold exactly this one entry: no stray "t" or "m" may be left over as a word
        // of its own.
        EXPECT_EQ(parser.wordMap, (std::map<std::string, int32_t>{{test.word, 1}})) << test.word;
        EXPECT_EQ(parser.commonWords, test.common) << test.word;
        EXPECT_EQ(parser.firstPerson, test.firstPerson) << test.word;
    }
}

// Two line breaks leave one empty line, which still belongs to the same stanza; it takes three
// breaks to start another.
TEST(LyricsParser, StanzaBreaksNeedTwoEmptyLines) {
    EXPECT_EQ(parsed(L"a\n\nb").stanzas, 1);
    EXPECT_EQ(parsed(L"a\n\n\nb").stanzas, 2);
    EXPECT_EQ(parsed(L"a b\nc").stanzas, 1);
}

TEST(LyricsParser, ClassesAndRepeats) {
    LyricsParser parser = parsed(L"damn damn damn, they said this");
    EXPECT_EQ(parser.wordMap.at("damn"), 3);
    // Each repeat counts, and the comma after the third one does not make it a different word.
    EXPECT_EQ(parser.swearWords, 3);
    EXPECT_EQ(parser.thirdPerson, 1);
    // "they" and "this": a word can be a reference without being counted as a person.
    EXPECT_EQ(parser.referenceWords, 2);
    Lyrics index;
    Song song;
    SongLyrics record;
    parser.apply(index, &song, record);
    // getSongLyrics finds the record through the song, so a heap copy of the local one is attached
    // before the index is asked for a count.
    song.setCustomField(SongCustomField::lyrics, new SongLyrics(record));
    EXPECT_EQ(index.getCount("damn", getSongLyrics(&song)), 3);
}

TEST(LyricsParser, Syllables) {
    struct Case {
        const char* word;
        int syllables;
    };
    // Each run of vowels counts once, y included, and a final e is not counted. So "queue" has
    // one, "beautiful" has three (eau, i, u), and "the" and "e" come out as zero; the parser
    // raises that to one for a whole word.
    const Case cases[] = {{"the", 0},    {"table", 1}, {"happy", 2},  {"You", 1},        {"idea", 2},
                          {"queue", 1},  {"beautiful", 3}, {"e", 0}, {"rhythm", 1}, {"strengths", 1}};
    for (const Case& test : cases) EXPECT_EQ(countSyllables(test.word), test.syllables) << test.word;
    EXPECT_EQ(parsed(L"the").syllables, 1) << "a word has at least one syllable";
    EXPECT_EQ(parsed(L"beautiful").complexWords, 1);
}

TEST(LyricOverlaps, CountsDistinctSharedWords) {
    // "the" stands twice but counts once, which leaves the, cat, and, hat. Without the common
    // words only cat and hat remain.
    EXPECT_EQ(overlaps("the cat and the hat", "the cat and the hat", false), 4);
    EXPECT_EQ(overlaps("the cat and the hat", "the cat and the hat", true), 2);
    EXPECT_EQ(overlaps("red blue", "blue blue red green", false), 2);
    EXPECT_EQ(overlaps("", "anything", false), 0);
    // In this form one shared word is enough. The hyphen splits "Sun-shine" and case is ignored,
    // so "sun" matches; inside the unbroken "sunshine" it does not.
    EXPECT_TRUE(overlaps(std::vector<std::string>{"rain", "sun"}, "Sun-shine", true));
    EXPECT_FALSE(overlaps(std::vector<std::string>{"rain", "sun"}, "sunshine", false));
}

// ---- distances over a library with a lyrics index ----

class LyricDistances : public ::testing::Test {
protected:
    void SetUp() override {
        // The index must exist before the first call of song(), which adds the lyrics through it.
        engine.lyrics = new Lyrics();
        seed = song(L"seed", L"red red blue");
        twin = song(L"twin", L"red red blue");
        other = song(L"other", L"green");
        echo = song(L"echo", L"blue blue x");
        silent = song(L"silent", L"");
        // removeSong goes first because it does nothing for a song without a record. Clearing the
        // record then leaves a song with no lyrics at all, which is not the same as one with empty
        // lyrics.
        engine.lyrics->removeSong(silent);
        silent->clearCustomField(SongCustomField::lyrics);
    }

    Song* song(const std::wstring& title, const std::wstring& lyrics) {
        Song* added = addSong(engine, {.fileName = title + L".mp3", .title = title});
        engine.lyrics->addSong(added, lyrics);
        return added;
    }

    Engine engine{nullptr, false, false};
    Song* seed = nullptr;
    Song* twin = nullptr;
    Song* other = nullptr;
    Song* echo = nullptr;
    Song* silent = nullptr;
};

TEST_F(LyricDistances, ProfileRatesWordsByShareAndFrequency) {
    std::vector<std::unique_ptr<WordRating>> ratings;
    engine.lyrics->getProfile({getSongLyrics(seed), getSongLyrics(other)}, ratings);
    ASSERT_EQ(ratings.size(), 3u);
    std::map<std::string, double> byWord;
    for (const auto& rating : ratings) byWord[rating->word] = rating->rating;
    // Blue is one of the seed's three words, giving 0.5 * 1/3 / 2 = 1/12. Red is two of the three,
    // so 1/6, and green is the other song's only word, so 1/4.
    EXPECT_DOUBLE_EQ(byWord.at("blue"), 0.5 * (1.0 / 3) / 2);
    EXPECT_DOUBLE_EQ(byWord.at("red"), 0.5 * (2.0 / 3) / 2);
    EXPECT_DOUBLE_EQ(byWord.at("green"), 0.5 * 1.0 / 2);
}

TEST_F(LyricDistances, SharedWordsMakeSongsClose) {
    std::unique_ptr<SongDistance> distance(createLyricDistance(&engine, seed));
    EXPECT_EQ(distance->debug(), "LyricDistance");
    EXPECT_NEAR(static_cast<double>((*distance)(seed)), 0.0, 1e-12);
    EXPECT_NEAR(static_cast<double>((*distance)(twin)), 0.0, 1e-12);
    EXPECT_NEAR(static_cast<double>((*distance)(other)), 1.0, 1e-12) << "shares nothing: the whole profile";
    // The seed's words are one third blue and two thirds red. Echo has more blue than needed, but
    // the surplus does not make up for the missing red, so 2/3 of the profile is left.
    EXPECT_NEAR(static_cast<double>((*distance)(echo)), 2.0 / 3, 1e-12) << "blue reaches its rating, red is missing";
    EXPECT_EQ((*distance)(silent), 1e12L);
}

TEST_F(LyricDistances, NumberWordsAreLeftOutWhenAsked) {
    Song* counted = song(L"counted", L"7 red");
    Song* reds = song(L"reds", L"red red");
    std::unique_ptr<SongDistance> skipping(createLyricDistance(&engine, counted));
    // With the 7 left out, red is the whole profile and the second song covers it fully. This
    // relies on skipNumbers being nonzero on entry.
    EXPECT_NEAR(static_cast<double>((*skipping)(reds)), 0.0, 1e-12);
    int saved = skipNumbers;
    // Once numbers count, 7 and red are half of the profile each, and only the red half is
    // covered. The setting is global and is put back below.
    skipNumbers = 0;
    std::unique_ptr<SongDistance> counting(createLyricDistance(&engine, counted));
    EXPECT_NEAR(static_cast<double>((*counting)(reds)), 0.5, 1e-12);
    skipNumbers = saved;
}

// Without an index the factory still returns a usable object, and even the seed is far from
// itself. The style distance behaves differently: it returns null when no seed has lyrics.
TEST_F(LyricDistances, WithoutAnIndexEverySongIsFarAway) {
    Engine bare(nullptr, false, false);
    std::unique_ptr<SongDistance> distance(createLyricDistance(&bare, seed));
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ((*distance)(twin), 1e12L);
    EXPECT_EQ((*distance)(seed), 1e12L);
    std::unique_ptr<SongDistance> noEngine(createLyricDistance(nullptr, std::vector<const MusicData*>{seed}));
    EXPECT_EQ((*noEngine)(twin), 1e12L);
}

TEST_F(LyricDistances, StyleDistanceComparesStatistics) {
    EXPECT_EQ(createLyricStyleDistance(&engine, silent), nullptr);
    std::unique_ptr<SongDistance> distance(
        createLyricStyleDistance(&engine, std::vector<const MusicData*>{silent, echo, seed}));
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ(distance->debug(), "LyricStyleDistance");
    EXPECT_EQ((*distance)(echo), 0.0L) << "the first seed with lyrics is used";
    EXPECT_EQ((*distance)(silent), 1e12L);
    // The distance is the sum of the squared differences, with no square root. These are whole
    // numbers, so comparing for exact equality is sound.
    long double expected = 0;
    for (int i = 0; i < SongLyrics::statisticCount; ++i) {
        long double d = getSongLyrics(echo)->statistics[i] - getSongLyrics(other)->statistics[i];
        expected += d * d;
    }
    // Guards the next check: two songs with equal statistics would make it pass with zero on both
    // sides.
    EXPECT_GT(expected, 0.0L);
    EXPECT_EQ((*distance)(other), expected);
    EXPECT_EQ(createLyricStyleDistance(&engine, std::vector<const MusicData*>{silent}), nullptr);
}

TEST_F(LyricDistances, SimilarSongsByAscendingScore) {
    // The leftover song must vanish from the result. Echo gets in through its double blue, the
    // seed and its twin through their double red; the seed itself is not left out.
    std::vector<Song*> result{other};
    engine.lyrics->findSimilar(result, {seed}, 10);
    // Hits of a single occurrence (blue in the seed and its twin, green) score nothing.
    EXPECT_EQ(titlesOf(result), (std::vector<std::wstring>{L"echo", L"seed", L"twin"}));
}

}  // namespace
