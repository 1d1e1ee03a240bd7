// Duplicates by fingerprint: the library-wide groups, the best match of one
// fingerprint (with the archive beside the cache), and the same-song test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "library/scan/Duplicates.h"
#include "library/model/Fingerprint.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using enginetest::RecordingListener;
using qwtest::TempDir;
using qwtest::widen;

namespace {

// A print of values within ±20000 drawn from the seed.
Fingerprint basePrint(uint32_t seed, std::vector<uint8_t> pitches = {50, 40, 30, 20}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-20000, 20000);
    Fingerprint fp;
    for (auto& row : fp.print)
        for (int16_t& v : row) v = static_cast<int16_t>(value(random));
    std::memcpy(fp.pitch, pitches.data(), 4);
    fp.sortPitches();
    return fp;
}

// The same print with every value moved by `offset`: the row distances add
// up to about 44.3 × offset, against a budget of 7 × 327.67 per threshold point
// (114684 at 50.0).
Fingerprint shifted(const Fingerprint& original, int offset, std::vector<uint8_t> pitches = {}) {
    Fingerprint fp(&original);
    for (auto& row : fp.print)
        for (int16_t& v : row) v = static_cast<int16_t>(v + offset);
    if (!pitches.empty()) {
        std::memcpy(fp.pitch, pitches.data(), 4);
        fp.sortPitches();
    }
    return fp;
}

class Duplicates : public ::testing::Test {
protected:
    Song* add(const wchar_t* file, const wchar_t* artist, const wchar_t* title, const Fingerprint* fp,
              uint32_t flags = songProcessed | songHasData) {
        enginetest::NewSong what;
        what.fileName = file;
        what.artist = artist;
        what.title = title;
        what.album = std::wstring(artist) + L" Album";
        Song* song = enginetest::addSong(engine, what);
        song->flags = flags;
        if (fp != nullptr) {
            song->fingerprint = new Fingerprint(fp);
            song->flags |= songHasFingerprint;
        }
        return song;
    }

    std::vector<Song*> duplicates() {
        std::vector<Song*> out;
        DuplicateFinder(engine).getDuplicates(out, nullptr);
        return out;
    }

    Fingerprint a = basePrint(1);
    Fingerprint d = basePrint(2, {90, 80, 70, 60});
    RecordingListener listener;
    Engine engine{&listener, false, false};
};

}  // namespace

TEST_F(Duplicates, CopiesAndNearCopiesFormSortedGroups) {
    Fingerprint near = shifted(a, 1000);
    Fingerprint otherNear = shifted(d, 500);
    Fingerprint samePrintTwoPitches = shifted(a, 0, {50, 40, 11, 12});
    Fingerprint threePitchesMoved = shifted(a, 0, {60, 40, 30, 20});
    Song* original = add(L"1.mp3", L"Band", L"Song", &a);
    Song* copy = add(L"2.mp3", L"Band", L"Song (copy)", &a);
    Song* noisy = add(L"3.mp3", L"Another", L"Noisy", &near);
    Song* other = add(L"4.mp3", L"Zeta", L"Other", &d);
    Song* otherCopy = add(L"5.mp3", L"Alpha", L"Other again", &otherNear);
    Song* apart = add(L"6.mp3", L"Band", L"Apart", &samePrintTwoPitches);
    Song* moved = add(L"7.mp3", L"Band", L"Moved pitch", &threePitchesMoved);
    Song* hidden = add(L"8.mp3", L"Band", L"Hidden", &a, songProcessed | songHidden | songHasDuplicate);
    Song* plain = add(L"9.mp3", L"Band", L"No print", nullptr);
    engine.dirty = false;

    std::vector<Song*> out = duplicates();
    // Groups in list order (artist, album, title), the groups by their first songs.
    EXPECT_EQ(enginetest::titlesOf(out), (std::vector<std::wstring>{L"Other again", L"Other", L"Noisy", L"Moved pitch",
                                                                    L"Song", L"Song (copy)"}));
    for (Song* song : {original, copy, noisy, other, otherCopy, moved})
        EXPECT_NE(song->flags & songHasDuplicate, 0u) << song->title;
    for (Song* song : {apart, plain}) EXPECT_EQ(song->flags & songHasDuplicate, 0u) << song->title;
    // A hidden song is neither seed nor candidate, and keeps its old mark.
    EXPECT_NE(hidden->flags & songHasDuplicate, 0u);
    EXPECT_TRUE(engine.dirty);

    // The marks of the last search are cleared by the next one.
    apart->flags |= songHasDuplicate;
    duplicates();
    EXPECT_EQ(apart->flags & songHasDuplicate, 0u);
}

TEST_F(Duplicates, GroupsOfIgnoredSongsOnlyAreDropped) {
    Song* first = add(L"1.mp3", L"Band", L"One", &a);
    Song* second = add(L"2.mp3", L"Band", L"Two", &a);
    first->flags |= songIgnoreDuplicate;
    EXPECT_EQ(duplicates().size(), 2u);
    second->flags |= songIgnoreDuplicate;
    EXPECT_TRUE(duplicates().empty());
    EXPECT_NE(first->flags & songHasDuplicate, 0u);
}

TEST_F(Duplicates, TheScaledThresholdIsPassedAsAValue) {
    Fingerprint distant = shifted(a, 3500);  // about 155000: within the budget only when doubled
    add(L"1.mp3", L"Band", L"One", &a);
    add(L"2.mp3", L"Band", L"Two", &distant);

    class ThresholdWatcher : public RecordingListener {
    public:
        bool scanFile(const Engine*, bool, void*) override {
            seen.push_back(FingerprintThreshold);
            return true;
        }
        std::vector<double> seen;
    } watcher;
    Engine watched(&watcher, false, false);
    std::swap(watched.songs, engine.songs);

    std::vector<Song*> out;
    DuplicateFinder(watched).getDuplicates(out, nullptr);
    EXPECT_TRUE(out.empty());
    DuplicateThreshold = 2.0;
    DuplicateFinder(watched).getDuplicates(out, nullptr);
    DuplicateThreshold = 1.0;
    EXPECT_EQ(out.size(), 2u);
    // Whoever compares prints meanwhile still sees the process-wide value.
    ASSERT_FALSE(watcher.seen.empty());
    for (double value : watcher.seen) EXPECT_EQ(value, 50.0);
    EXPECT_EQ(FingerprintThreshold, 50.0);
    std::swap(watched.songs, engine.songs);
}

TEST_F(Duplicates, TheListenerCanEndTheSearchEarly) {
    add(L"1.mp3", L"Band", L"One", &a);
    add(L"2.mp3", L"Band", L"Two", &a);
    add(L"3.mp3", L"Other", L"Three", &d);
    add(L"4.mp3", L"Other", L"Four", &d);
    class Stopper : public RecordingListener {
    public:
        bool scanFile(const Engine*, bool, void*) override { return false; }
    } stopper;
    Engine stopped(&stopper, false, false);
    std::swap(stopped.songs, engine.songs);
    std::vector<Song*> out;
    DuplicateFinder(stopped).getDuplicates(out, nullptr);
    EXPECT_EQ(enginetest::titlesOf(out), (std::vector<std::wstring>{L"One", L"Two"}));
    std::swap(stopped.songs, engine.songs);
}

TEST_F(Duplicates, PrintMatchesWithAThresholdAgreesWithTheFingerprintsOwnTest) {
    for (int offset : {0, 500, 2500, 2590, 2595, 2600, 4000, 6000}) {
        Fingerprint other = shifted(a, offset);
        EXPECT_EQ(printMatches(&a, &other, FingerprintThreshold), a.printMatches(&other)) << offset;
        EXPECT_EQ(printMatches(&a, &other, 100.0), offset <= 5180) << offset;
    }
    EXPECT_FALSE(printMatches(&a, nullptr, 50.0));
}

TEST(PitchIndex, SongsStandUnderTheirFourThreeByteKeys) {
    Song first;
    Song second;
    Fingerprint fp = basePrint(3, {9, 7, 5, 3});
    first.fingerprint = new Fingerprint(&fp);
    Fingerprint other = basePrint(4, {9, 7, 5, 1});
    second.fingerprint = new Fingerprint(&other);
    PitchIndex index;
    addTo(index, &first);
    addTo(index, &second);
    addTo(index, &first);  // entered again, not looked for
    ASSERT_NE(lookup_helper(index, 9, 7, 5), nullptr);
    EXPECT_EQ(*lookup_helper(index, 9, 7, 5), (PitchBucket{&first, &second, &first}));
    EXPECT_EQ(*lookup_helper(index, 7, 5, 3), (PitchBucket{&first, &first}));
    EXPECT_EQ(lookup_helper(index, 5, 7, 9), nullptr);
    EXPECT_EQ(lookup_helper(index, 1, 2, 3), nullptr);

    std::vector<const PitchBucket*> buckets = lookup(index, first.fingerprint);
    ASSERT_EQ(buckets.size(), 4u);
    EXPECT_EQ(buckets[0], lookup_helper(index, 9, 7, 5));
    EXPECT_EQ(buckets[1], lookup_helper(index, 9, 7, 3));
    EXPECT_EQ(buckets[2], lookup_helper(index, 9, 5, 3));
    EXPECT_EQ(buckets[3], lookup_helper(index, 7, 5, 3));
    Fingerprint stranger = basePrint(5, {9, 7, 2, 1});
    EXPECT_EQ(lookup(index, &stranger).size(), 1u);  // only (9, 7, 1)
    cleanup(index);
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(lookup(index, first.fingerprint).empty());
}

TEST(SongsMatch, SameArtistObjectAndTitleApartFromPunctuation) {
    Engine engine(nullptr, false, false);
    Engine elsewhere(nullptr, false, false);
    Artist* artist = engine.createArtist(L"Band", nullptr);
    Artist* namesake = elsewhere.createArtist(L"Band", nullptr);
    auto song = [](Artist* by, const wchar_t* title) {
        auto made = std::make_unique<Song>();
        made->artist = by;
        made->title = title == nullptr ? nullptr : copyString(title);
        return made;
    };
    struct Case {
        Artist* artistA;
        const wchar_t* titleA;
        Artist* artistB;
        const wchar_t* titleB;
        bool match;
    };
    const Case cases[] = {
        {artist, L"Don't Stop", artist, L"dont stop!", true},
        {artist, L"Song", artist, L"Song", true},
        {artist, L"Song", namesake, L"Song", false},
        {artist, L"Song", artist, L"Other Song", false},
        {nullptr, L"Song", nullptr, L"Song", true},
        {artist, nullptr, artist, L"", true},
    };
    for (const Case& c : cases) {
        auto first = song(c.artistA, c.titleA);
        auto second = song(c.artistB, c.titleB);
        EXPECT_EQ(songsMatch(first.get(), second.get()), c.match)
            << (c.titleA ? std::string(c.titleA, c.titleA + wcslen(c.titleA)) : "(null)");
    }
    EXPECT_FALSE(songsMatch(nullptr, nullptr));
}

TEST(GetSongByFingerprint, PrefersAProcessedMatchThenTheArchive) {
    TempDir dir;
    Fingerprint fp = basePrint(7);
    Fingerprint near = shifted(fp, 800);
    Fingerprint farAway = basePrint(8);

    {
        Engine archive(nullptr, false, false);
        enginetest::NewSong what;
        what.title = L"Archived";
        Song* song = enginetest::addSong(archive, what);
        song->fingerprint = new Fingerprint(&near);
        song->flags = songProcessed | songHasFingerprint;
        ASSERT_TRUE(archive.save(widen(dir.file("archive.qwlib")).c_str()));
    }
    Engine engine(nullptr, false, false);
    engine.setFile(widen(dir.file("library.qwlib")).c_str());
    auto add = [&](const wchar_t* file, const wchar_t* title, const Fingerprint* print, uint32_t flags) {
        enginetest::NewSong what;
        what.fileName = file;
        what.title = title;
        Song* song = enginetest::addSong(engine, what);
        song->fingerprint = new Fingerprint(print);
        song->flags = flags | songHasFingerprint;
        return song;
    };
    Song* bare = add(L"1.mp3", L"Bare", &near, 0);
    Song* withData = add(L"2.mp3", L"With data", &fp, songHasData);
    add(L"3.mp3", L"Far", &farAway, songProcessed);

    // No processed match here: the archive's processed one wins.
    Song* found = engine.getSong(nullptr, &fp, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::wstring(found->title), L"Archived");
    EXPECT_NE(engine.archive, nullptr);

    // A processed match in the library wins, and the song itself is never its match.
    Song* processed = add(L"4.mp3", L"Processed", &near, songProcessed);
    EXPECT_EQ(engine.getSong(nullptr, &fp, nullptr), processed);
    EXPECT_EQ(engine.getSong(processed, &fp, nullptr)->title, std::wstring(L"Archived"));
    EXPECT_EQ(engine.getSong(nullptr, &farAway, nullptr)->title, std::wstring(L"Far"));
    EXPECT_EQ(engine.getSong(nullptr, nullptr, nullptr), nullptr);

    // Without an archive, a match with data is preferred over a bare one.
    Engine alone(nullptr, false, false);
    std::swap(alone.songs, engine.songs);
    processed->flags &= ~static_cast<uint32_t>(songProcessed);
    processed->flags |= songHasData;
    bare->flags = songHasFingerprint;
    Song* best = alone.getSong(nullptr, &fp, nullptr);
    EXPECT_TRUE(best == withData || best == processed);
    EXPECT_TRUE(best->hasData());
    Fingerprint unknown = basePrint(9, {1, 2, 3, 4});
    EXPECT_EQ(alone.getSong(nullptr, &unknown, nullptr), nullptr);
    std::swap(alone.songs, engine.songs);
}
