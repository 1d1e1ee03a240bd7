// Duplicates by fingerprint: the library-wide groups, the best match of one
// fingerprint (with the archive beside the cache), and the same-song test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <functional>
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

namespace {

// More songs than two pieces of the search in short holds: every seventh in
// one of thirty families of matching prints (the members of one family all
// alike in sort keys, of another all ignored, of another one ignored), a few
// with a print of their own, one hidden, and some marked by an earlier search.
class DuplicatesInPieces : public Duplicates {
protected:
    DuplicatesInPieces() {
        for (int k = 0; k < 2400; ++k) {
            wchar_t file[16];
            std::swprintf(file, 16, L"s%04d.mp3", k);
            const int family = k / 7 % 30;
            Fingerprint print;
            const Fingerprint* fp = nullptr;
            if (k % 7 == 0) {
                print = shifted(families[family], k % 3 * 300);
                fp = &print;
            } else if (k % 97 == 1) {
                print = basePrint(static_cast<uint32_t>(1000 + k), {static_cast<uint8_t>(k % 200), 201, 202, 203});
                fp = &print;
            }
            const std::wstring title = family == 5 ? L"Same" : L"Song " + std::to_wstring(k);
            const std::wstring artist = family == 5 ? L"Band" : L"Band " + std::to_wstring(k % 13);
            Song* song = add(file, artist.c_str(), title.c_str(), fp);
            if (k % 7 == 0 && (family == 3 || (family == 4 && k % 2 == 0))) song->flags |= songIgnoreDuplicate;
            if (k == 700) song->flags |= songHidden;
            if (k % 11 == 0) song->flags |= songHasDuplicate;
        }
    }

    // The song list and every song's flags after a search.
    struct Outcome {
        std::vector<Song*> songs;
        std::vector<uint32_t> flags;
    };
    Outcome outcome(std::vector<Song*> songs) const {
        Outcome result{std::move(songs), {}};
        for (const Song* song : engine.songs) result.flags.push_back(song->flags);
        return result;
    }
    std::vector<uint32_t> flags() const { return outcome({}).flags; }
    void restore(const std::vector<uint32_t>& flags) {
        for (size_t i = 0; i < flags.size(); ++i) engine.songs[i]->flags = flags[i];
    }

    // The search in pieces, `betweenReads` run in the first gap between
    // reads and `beforeMarks` before the marks; counts its pieces.
    Outcome inPieces(const std::function<void()>& betweenReads = {}, const std::function<void()>& beforeMarks = {}) {
        DuplicateSearch search(engine);
        reads = marks = 0;
        for (bool more = true; more; ++reads) {
            if (reads == 1 && betweenReads) betweenReads();
            more = search.readPiece();
        }
        search.find(nullptr, [](const std::function<void()>& step) { step(); });
        if (beforeMarks) beforeMarks();
        for (bool more = true; more; ++marks) more = search.markPiece();
        std::vector<Song*> found;
        for (const HeldSong& held : search.songs()) found.push_back(engine.findSongAgainOrNull(held));
        return outcome(found);
    }

    Outcome oneHold() { return outcome(duplicates()); }

    std::vector<Fingerprint> families = [] {
        std::vector<Fingerprint> made;
        for (int f = 0; f < 30; ++f)
            made.push_back(basePrint(static_cast<uint32_t>(f), {static_cast<uint8_t>(f + 1), 100, 110, 120}));
        return made;
    }();
    int reads = 0;
    int marks = 0;
};

}  // namespace

// With nothing changed between its holds, the search in pieces lists and
// marks exactly as the search under one hold, tied sort keys included.
TEST_F(DuplicatesInPieces, GivesTheOneHoldSongsAndMarks) {
    const std::vector<uint32_t> before = flags();
    engine.dirty = false;
    const Outcome pieces = inPieces();
    EXPECT_GE(reads, 3);
    EXPECT_GE(marks, 3);
    EXPECT_TRUE(engine.dirty);
    restore(before);
    const Outcome whole = oneHold();
    EXPECT_EQ(pieces.songs, whole.songs);
    EXPECT_EQ(pieces.flags, whole.flags);
    // Family 3's songs are marked, not listed.
    EXPECT_GT(whole.songs.size(), 250u);
    EXPECT_NE(engine.songs[3 * 7]->flags & songHasDuplicate, 0u);
    EXPECT_EQ(std::count(whole.songs.begin(), whole.songs.end(), engine.songs[3 * 7]), 0);
}

// Songs coming and going between the holds: one freed after its print was
// read, one before, or between the search and the marks is neither marked
// nor listed; one added ahead of the reads joins its family; the others
// answer as a search under one hold over the library as it ends.
TEST_F(DuplicatesInPieces, SongsFreedBetweenHoldsAreLeftOut) {
    const std::vector<uint32_t> before = flags();
    uint32_t lateFlags = 0;
    std::vector<std::wstring> freed;
    auto removeAt = [&](const wchar_t* file) {
        Song* song = engine.getSongByFile(L"/music", file);
        ASSERT_NE(song, nullptr);
        freed.push_back(song->title);
        engine.remove(song, nullptr);
    };
    const Outcome pieces = inPieces(
        [&] {
            removeAt(L"s0007.mp3");  // read already
            removeAt(L"s2100.mp3");  // ahead
            Song* late = add(L"s9999.mp3", L"Band 1", L"Late", &families[1]);
            late->flags |= songHasDuplicate;
            lateFlags = late->flags;
        },
        [&] { removeAt(L"s0014.mp3"); });
    ASSERT_EQ(freed.size(), 3u);
    const std::vector<std::wstring> titles = enginetest::titlesOf(pieces.songs);
    for (const std::wstring& title : freed) EXPECT_EQ(std::count(titles.begin(), titles.end(), title), 0) << title;
    EXPECT_EQ(std::count(titles.begin(), titles.end(), L"Late"), 1);
    const std::vector<uint32_t> after = pieces.flags;
    // The flags as they were before the search, for the songs still there.
    std::vector<uint32_t> kept;
    for (size_t i = 0, j = 0; i < before.size() && j < engine.songs.size(); ++i) {
        wchar_t file[16];
        std::swprintf(file, 16, L"s%04zu.mp3", i);
        if (engine.songs[j]->fileName == std::wstring(file)) kept.push_back(before[i]), ++j;
    }
    kept.push_back(lateFlags);
    ASSERT_EQ(kept.size(), engine.songs.size());
    restore(kept);
    const Outcome whole = oneHold();
    EXPECT_EQ(pieces.songs, whole.songs);
    EXPECT_EQ(after, whole.flags);
}

// Every print shares its pitch keys with 3,000 others, more than one hold
// copies: a seed is compared across several holds, and the groups, marks
// and order are those of the search under one hold. Songs freed while the
// prints are copied, before their copy, are left out as if never there.
TEST_F(Duplicates, ASeedComparedAcrossHoldsFindsTheOneHoldGroups) {
    std::vector<Fingerprint> families;
    for (uint32_t f = 0; f < 40; ++f) families.push_back(basePrint(100 + f, {7, 100, 110, 120}));
    for (int k = 0; k < 3000; ++k) {
        wchar_t file[16];
        std::swprintf(file, 16, L"s%04d.mp3", k);
        const int family = k % 40;
        const Fingerprint print = shifted(families[family], k / 40 % 3 * 300);
        Song* song = add(file, (L"Band " + std::to_wstring(k % 13)).c_str(), (L"Song " + std::to_wstring(k)).c_str(),
                         &print);
        if (family == 3 || (family == 4 && k / 40 % 2 == 0)) song->flags |= songIgnoreDuplicate;
    }
    struct Case {
        const char* name;
        std::vector<const wchar_t*> freed;  // at the second hold that copies prints
    } cases[] = {
        {"nothing changes", {}},
        {"songs are freed", {L"s2960.mp3", L"s2999.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DuplicateSearch search(engine);
        while (search.readPiece()) {
        }
        int holds = 0;
        search.find(nullptr, [&](const std::function<void()>& step) {
            if (++holds == 2)
                for (const wchar_t* file : c.freed) engine.remove(engine.getSongByFile(L"/music", file), nullptr);
            step();
        });
        while (search.markPiece()) {
        }
        std::vector<Song*> pieces;
        for (const HeldSong& held : search.songs()) pieces.push_back(engine.findSongAgainOrNull(held));
        std::vector<uint32_t> piecesFlags;
        for (const Song* song : engine.songs) piecesFlags.push_back(song->flags);
        EXPECT_GE(holds, 3 * 40) << "each family's seed needs three holds";
        ASSERT_EQ(engine.songs.size(), 3000 - c.freed.size());

        const std::vector<Song*> whole = duplicates();
        EXPECT_EQ(pieces, whole);
        std::vector<uint32_t> wholeFlags;
        for (const Song* song : engine.songs) wholeFlags.push_back(song->flags);
        EXPECT_EQ(piecesFlags, wholeFlags);
        // Family 3, all ignored, is marked, not listed; family 4, half ignored, is listed.
        EXPECT_EQ(whole.size(), 3000 - 75 - c.freed.size());
    }
}
