// The lyrics index: indexing songs, finding them by their words, word
// counts, the plain word splitter, and the index and lyric records.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "library/lyrics/LyricStatistics.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Song.h"
#include "support/TestSupport.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;
using qwtest::Bytes;

namespace {

// Also lists words whose hits are all gone, so a test can tell an emptied entry from one that
// never existed. The order is that of the index, which the tests expect to be alphabetical.
std::vector<std::string> wordsOf(const Lyrics& index) {
    std::vector<std::string> words;
    for (const auto& [word, hits] : index.words) words.push_back(word);
    return words;
}

// Gives an empty list both for an unknown word and for a word without hits; wordsOf tells the two
// apart.
std::vector<Song*> songsWith(const Lyrics& index, const std::string& word) {
    std::vector<Song*> songs;
    auto found = index.words.find(word);
    if (found != index.words.end())
        for (const WordHits& hit : found->second) songs.push_back(hit.song);
    return songs;
}

// For results where only the set of songs matters, so that a test does not depend on the order in
// which a search returns them.
std::vector<std::wstring> sortedTitles(std::vector<Song*> songs) {
    std::vector<std::wstring> titles = titlesOf(songs);
    std::sort(titles.begin(), titles.end());
    return titles;
}

// The three songs start without lyrics. Each test indexes the ones it needs, and a song left alone
// has no lyrics record at all.
class LyricsIndex : public ::testing::Test {
protected:
    void SetUp() override {
        engine.lyrics = new Lyrics();
        a = addSong(engine, {.fileName = L"a.mp3", .title = L"A"});
        b = addSong(engine, {.fileName = L"b.mp3", .title = L"B"});
        c = addSong(engine, {.fileName = L"c.mp3", .title = L"C"});
    }

    Lyrics& index() { return *engine.lyrics; }

    Engine engine{nullptr, false, false};
    Song* a = nullptr;
    Song* b = nullptr;
    Song* c = nullptr;
};

TEST_F(LyricsIndex, IndexesEachDistinctWordWithItsCount) {
    index().addSong(a, L"Love, love, LOVE me do.\nYou know I love you.");
    SongLyrics* record = getSongLyrics(a);
    ASSERT_NE(record, nullptr);
    // The record holds each word once, in lower case and sorted. How often a word occurs is kept
    // in the index, which is why the counts below are asked of the index with the record as key.
    EXPECT_EQ(record->words, (std::vector<std::string>{"do", "i", "know", "love", "me", "you"}));
    EXPECT_EQ(index().getCount("love", record), 4);
    EXPECT_EQ(index().getCount("you", record), 2);
    // Counts every occurrence: five words on each line, against six distinct ones.
    EXPECT_EQ(record->statistics[SongLyrics::wordCountStatistic], 10);
}

TEST_F(LyricsIndex, IndexingAgainReplacesTheOldWords) {
    index().addSong(a, L"alpha beta");
    // Fetched before the second indexing on purpose: the record is changed in place, so a pointer
    // held from before must stay good.
    SongLyrics* record = getSongLyrics(a);
    index().addSong(a, L"beta gamma gamma");
    EXPECT_EQ(getSongLyrics(a), record) << "the record is reused";
    EXPECT_EQ(record->words, (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(wordsOf(index()), (std::vector<std::string>{"alpha", "beta", "gamma"})) << "emptied words stay";
    EXPECT_TRUE(songsWith(index(), "alpha").empty());
    // Beta is in both texts, yet the song must be listed once: the old hit is taken out before the
    // new one goes in.
    EXPECT_EQ(songsWith(index(), "beta"), std::vector<Song*>{a});
    EXPECT_EQ(index().getCount("gamma", record), 2);
}

TEST_F(LyricsIndex, RemovingASongKeepsItsStatistics) {
    index().addSong(a, L"one small step.");
    index().addSong(b, L"small world");
    SongLyrics* record = getSongLyrics(a);
    // Copied as a number because removeSong changes this same record, and comparing the record
    // with itself would prove nothing.
    int16_t words = record->statistics[SongLyrics::wordCountStatistic];
    index().removeSong(a);
    EXPECT_TRUE(record->words.empty());
    EXPECT_EQ(record->statistics[SongLyrics::wordCountStatistic], words);
    // Both songs have "small"; only the hit of the removed song may go.
    EXPECT_EQ(songsWith(index(), "small"), std::vector<Song*>{b});
    index().removeSong(c);  // no record: nothing happens
    index().removeWord(b, "never-indexed");
    EXPECT_EQ(getSongLyrics(c), nullptr);
}

// A count is tied to the record passed in. A word known only from another song, an unknown word
// and a null record all give 0.
TEST_F(LyricsIndex, CountsBelongToTheirSongOnly) {
    index().addSong(a, L"river");
    index().addSong(b, L"mountain");
    EXPECT_EQ(index().getCount("river", getSongLyrics(b)), 0);
    EXPECT_EQ(index().getCount("unknown", getSongLyrics(a)), 0);
    EXPECT_EQ(index().getCount("river", nullptr), 0);
}

TEST_F(LyricsIndex, FindsSongsHoldingAllKnownWords) {
    index().addSong(a, L"sun and rain");
    index().addSong(b, L"rain and snow");
    index().addSong(c, L"sun all day");
    struct Case {
        const wchar_t* query;
        std::vector<std::wstring> titles;
    };
    // A song must have all the words that the index knows, whatever their case: "Rain SUN" leaves
    // only A. When no known word remains, as with "zebra" or an empty query, the result is empty
    // and not the whole library. Repeating a word changes nothing.
    const Case cases[] = {
        {L"rain", {L"A", L"B"}},
        {L"Rain SUN", {L"A"}},
        {L"sun zebra", {L"A", L"C"}},  // words no song has are ignored
        {L"zebra", {}},
        {L"", {}},
        {L"sun sun sun", {L"A", L"C"}},
    };
    for (const Case& test : cases) {
        // Starts with a song in it, so the queries without a match show that old results are
        // cleared.
        std::vector<Song*> found{b};
        index().findSongs(found, test.query);
        // The loop variable is a reference into the array, so the subtraction gives the number of
        // the case.
        EXPECT_EQ(sortedTitles(found), test.titles) << "case " << (&test - cases);
    }
}

TEST(LyricWords, SplitsAtEveryNonLetter) {
    struct Case {
        const char* text;
        bool skipCommon;
        std::vector<std::string> words;
    };
    // This splitter is simpler than the lyrics parser: "Don't" becomes "don" and "t", where the
    // parser stores "do". Digits and the bytes of accented letters also separate words, so "4ever"
    // gives "ever". In the second case "water" is dropped as a common word along with "the" and
    // "is".
    const Case cases[] = {
        {"Don't STOP-believing", false, {"don", "t", "stop", "believing"}},
        {"the water is Blue, the sky", true, {"blue", "sky"}},
        {"caf\xc3\xa9 na\xc3\xafve", false, {"caf", "na", "ve"}},
        {"4ever 2gether", false, {"ever", "gether"}},
        {"", false, {}},
    };
    for (const Case& test : cases) {
        // Unlike findSongs, getWords appends, so the word already in the list must stay in front.
        std::vector<std::string> words{"kept"};
        getWords(test.text, words, test.skipCommon);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), test.words.begin(), test.words.end());
        EXPECT_EQ(words, expected) << test.text;
    }
}

// ---- records ----

TEST(LyricRecord, SongRecordByteForByte) {
    SongLyrics record;
    record.words = {"hi", "yo"};
    // The values run from -1 to 21, so the record shows how a negative statistic is stored: as FF
    // FF, two bytes.
    for (int i = 0; i < SongLyrics::statisticCount; ++i) record.statistics[i] = static_cast<int16_t>(i - 1);
    // "yo" counts as already written under number 1, so only its number goes out. "hi" is new: it
    // gets number 2, followed by its length and its text.
    std::map<std::wstring, int> written{{L"yo", 1}};
    BufferDataOutput out;
    record.writeExternal(out, written);
    std::string statistics;
    for (int i = 0; i < SongLyrics::statisticCount; ++i)
        statistics += i == 0 ? " FF FF" : " 00 " + qwtest::hex({static_cast<uint8_t>(i - 1)});
    // One version byte, then four-byte numbers with the high byte first: the word count 2, number
    // 2 with the text "hi", and number 1 for "yo". The statistics follow as two bytes each.
    EXPECT_EQ(qwtest::hex(out.getBytes()), "01 00 00 00 02 00 00 00 02 00 02 68 69 00 00 00 01" + statistics);

    // The reader must start with the same strings as the writer, or number 1 would not lead to
    // "yo".
    std::vector<const wchar_t*> table{L"yo"};
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<SongLyrics> copy(SongLyrics::readFrom(in, table));
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(copy->words, record.words);
    EXPECT_EQ(std::vector<int16_t>(copy->statistics, copy->statistics + 23),
              std::vector<int16_t>(record.statistics, record.statistics + 23));
    // The first entry is a literal and must not be deleted; the texts that the reader added are
    // freed here.
    for (const wchar_t* text : table)
        if (text != table[0]) delete[] text;
}

TEST(LyricRecord, WordsOutsideAsciiSurviveTheStringTable) {
    SongLyrics record;
    // The words are UTF-8 but pass through a table of wide strings. The second is a four-byte
    // character, which needs two units where wchar_t has 16 bits.
    record.words = {"na\xc3\xafve", "\xf0\x9f\x8e\xb5"};
    std::map<std::wstring, int> written;
    BufferDataOutput out;
    record.writeExternal(out, written);
    std::vector<const wchar_t*> table;
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<SongLyrics> copy(SongLyrics::readFrom(in, table));
    EXPECT_EQ(copy->words, record.words);
    for (const wchar_t* text : table) delete[] text;
}

TEST(LyricRecord, OtherVersionsThrow) {
    // Version 2 followed by a count of zero: apart from the version nothing is wrong with these
    // bytes, so the version must be what fails.
    Bytes bytes = qwtest::fromHex("02 00 00 00 00");
    std::vector<const wchar_t*> table;
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_THROW(delete SongLyrics::readFrom(in, table), const char*);
    Engine engine(nullptr, false, false);
    // A new input over the same bytes, since the first one has already been read from.
    BufferDataInput again(bytes.data(), static_cast<int>(bytes.size()));
    try {
        delete Lyrics::readFrom(again, engine, table);
        ADD_FAILURE();
    } catch (const char* message) {
        EXPECT_STREQ(message, "unsupported version");
    }
}

TEST_F(LyricsIndex, IndexRecordRoundTrip) {
    index().addSong(a, L"first words here");
    index().addSong(b, L"words words and more words");
    // The words of a are now "second" and "here". Six words remain in the index, but "first" has
    // no hits and is missing after reading, which leaves the five expected below.
    index().addSong(a, L"second here");  // "first" keeps an empty list
    index().removeSong(c);

    std::map<std::wstring, int> written;
    BufferDataOutput out;
    index().writeExternal(out, engine, written);
    Bytes bytes = out.getBytes();
    // Version, the word count ("first" counted though it lost its hits), the
    // first word as a new cached string and its hit count.
    EXPECT_EQ(qwtest::hex(Bytes(bytes.begin(), bytes.begin() + 20)),
              "01 00 00 00 06 00 00 00 01 00 03 61 6E 64 00 00 00 01 00 00");

    std::vector<const wchar_t*> table;
    engine.reading = true;
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<Lyrics> copy(Lyrics::readFrom(in, engine, table));
    engine.reading = false;
    ASSERT_FALSE(in.failed);
    EXPECT_EQ(wordsOf(*copy), (std::vector<std::string>{"and", "here", "more", "second", "words"}));
    for (const auto& [word, hits] : copy->words) {
        const auto& original = index().words.at(word);
        // Must be an assertion that stops the test, since the loop below indexes both lists by the
        // size of one.
        ASSERT_EQ(hits.size(), original.size()) << word;
        for (size_t i = 0; i < hits.size(); ++i) {
            // Pointers can be compared because the copy is read against the same engine, so each
            // hit must lead back to the same song object, in the same order.
            EXPECT_EQ(hits[i].song, original[i].song) << word;
            EXPECT_EQ(hits[i].count, original[i].count) << word;
        }
    }
    EXPECT_EQ(copy->getCount("words", getSongLyrics(b)), 3);
    for (const wchar_t* text : table) delete[] text;
}

// A hit whose song already left the library has no index to write; it must
// not make the whole cache unreadable.
TEST_F(LyricsIndex, HitsOfSongsOutsideTheLibraryAreLeftOut) {
    // This song is never added to the engine, so its hit has no song number to be written under.
    Song stray;
    index().addWord(&stray, "ghost", 1);
    index().addWord(a, "ghost", 2);
    std::map<std::wstring, int> written;
    BufferDataOutput out;
    index().writeExternal(out, engine, written);
    std::vector<const wchar_t*> table;
    engine.reading = true;
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<Lyrics> copy(Lyrics::readFrom(in, engine, table));
    engine.reading = false;
    ASSERT_EQ(copy->words.at("ghost").size(), 1u);
    EXPECT_EQ(copy->words.at("ghost")[0].song, a);
    // The index still points to the local song, so its hit is taken out before the song ends with
    // this test.
    index().removeWord(&stray, "ghost");
    for (const wchar_t* text : table) delete[] text;
}

TEST_F(LyricsIndex, HitNamingNoSongFailsTheRead) {
    // A single word "x" with one hit, which names song number 9 with a count of 1. The library has
    // three songs, so the number leads nowhere and the read must throw.
    Bytes bytes = qwtest::fromHex("01 00 00 00 01 00 00 00 01 00 01 78 00 00 00 01 00 00 00 09 00 00 00 01");
    std::vector<const wchar_t*> table;
    engine.reading = true;
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_THROW(delete Lyrics::readFrom(in, engine, table), const char*);
    // Reached even though the read throws, because EXPECT_THROW catches the exception.
    engine.reading = false;
    for (const wchar_t* text : table) delete[] text;
}

}  // namespace

namespace {

// The index sits at the end of the library cache. (The songs' own lyric
// records travel inside the song records.)
TEST_F(LyricsIndex, IndexTravelsInTheLibraryCache) {
    // B is added before A on purpose: the hits must come back in this order, not sorted by title.
    index().addWord(b, "moon", 2);
    index().addWord(a, "moon", 1);
    index().addWord(c, "sky", 4);
    BufferDataOutput out;
    ASSERT_TRUE(engine.writeOn(out, 32));
    BufferDataInput in(out.getStart(), out.getLength());
    std::unique_ptr<Engine> copy(readEngine(in, nullptr, false, false, nullptr, nullptr));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->lyrics, nullptr);
    EXPECT_EQ(wordsOf(*copy->lyrics), (std::vector<std::string>{"moon", "sky"}));
    const std::vector<WordHits>& moon = copy->lyrics->words.at("moon");
    ASSERT_EQ(moon.size(), 2u);
    // readEngine builds songs of its own, so titles are compared here; the pointers differ from
    // those of the fixture.
    EXPECT_STREQ(moon[0].song->title, L"B");
    EXPECT_EQ(moon[0].count, 2);
    EXPECT_STREQ(moon[1].song->title, L"A");
    EXPECT_STREQ(copy->lyrics->words.at("sky")[0].song->title, L"C");

    // An engine without an index must come back with null, not with an empty index.
    Engine without(nullptr, false, false);
    BufferDataOutput bare;
    ASSERT_TRUE(without.writeOn(bare, 32));
    BufferDataInput bareIn(bare.getStart(), bare.getLength());
    std::unique_ptr<Engine> bareCopy(readEngine(bareIn, nullptr, false, false, nullptr, nullptr));
    ASSERT_NE(bareCopy, nullptr);
    EXPECT_EQ(bareCopy->lyrics, nullptr);
}

}  // namespace
