// The duplicate relation a long many-seed mix works out once: its rule
// judges every song as comparing it with the mix's songs does, falls back
// to comparing once the relation cannot tell, and the mixes stay the same.
#include "mix/DuplicateRelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/distance/PackedScoring.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Fingerprint.h"
#include "mix/MixEngine.h"
#include "mix/MixMerge.h"
#include "mix/MixTestSupport.h"
#include "mix/Rejectors.h"

namespace {

using namespace Quillwater;
using namespace mixtest;

using Titles = std::vector<std::wstring>;

// A print of one of a few recordings (`recording`), with pitch values from
// a small range, so that many share three values and some all four.
Fingerprint* recordingPrint(int recording, std::array<uint8_t, 4> pitch) {
    auto* print = new Fingerprint();
    for (int row = 0; row < Fingerprint::rows; ++row)
        for (int column = 0; column < Fingerprint::columns; ++column)
            print->print[row][column] = static_cast<int16_t>((recording * 3001 + row * 37 + column * 101) % 20000);
    std::copy(pitch.begin(), pitch.end(), print->pitch);
    return print;
}

// Songs with copies by title (some punctuated, some by another artist) and
// by print, and a few prints whose three values are one.
struct CopiesLibrary {
    explicit CopiesLibrary(int count) {
        std::mt19937 random(21);
        std::uniform_int_distribution<int> value(0, 5);
        std::uniform_int_distribution<int> recording(0, 9);
        for (int k = 0; k < count; ++k) {
            const int original = k % 3 == 2 ? k / 7 : k;
            std::wstring title = L"s" + std::to_wstring(original);
            if (k % 5 == 2) title = L"s." + std::to_wstring(original);
            const std::wstring artist = L"Artist " + std::to_wstring((k % 11 == 3 ? original + 1 : original) % 13);
            Song* song = library.add({title, k, artist});
            if (k % 2 == 0) {
                std::array<uint8_t, 4> pitch{};
                for (uint8_t& p : pitch) p = static_cast<uint8_t>(value(random));
                if (k % 17 == 0) pitch = {4, 4, 4, static_cast<uint8_t>(value(random))};
                song->fingerprint = recordingPrint(recording(random), pitch);
            }
            songs.push_back(song);
        }
    }
    Library library;
    std::vector<Song*> songs;
};

std::shared_ptr<const DuplicateRelation> relationOf(Engine* engine) {
    const auto rows = std::make_shared<const PackedRows>(std::vector<Engine*>{engine}, nullptr);
    return DuplicateRelation::of(*rows, {engine});
}

// Every song offered in a random order to a collector judged by comparing
// and to one judged by the relation: the same songs are taken, many turned
// away; then every song of the library, and one the relation never saw, is
// judged alike by both against the full mixes, also once a song was freed.
TEST(DuplicateRelation, TheRuleJudgesEverySongAsComparingDoes) {
    CopiesLibrary fixture(400);
    Engine* engine = fixture.library.engine.get();
    std::shared_ptr<const DuplicateRelation> relation = relationOf(engine);
    ASSERT_NE(relation, nullptr);
    EXPECT_EQ(relation->size(), fixture.songs.size());

    SongCollector comparing(1000, sizeInSongs);
    SongCollector byRelation(1000, sizeInSongs);
    addDuplicateSongFilter(comparing);
    addDuplicateSongFilter(byRelation);
    auto& related = dynamic_cast<DuplicateSongRejector&>(*byRelation.rejectors.front());
    related.use(relation);
    std::vector<Song*> order = fixture.songs;
    std::shuffle(order.begin(), order.end(), std::mt19937(4));
    for (Song* song : order) {
        comparing.add(song);
        byRelation.add(song);
    }
    EXPECT_EQ(titlesOf(byRelation.songs), titlesOf(comparing.songs));
    EXPECT_GT(comparing.songs.size(), 60u);
    EXPECT_LT(comparing.songs.size(), 300u);

    SongRejector& compared = *comparing.rejectors.front();
    auto judgedAlike = [&](const char* when) {
        for (Song* song : engine->songs) {
            bool deferComparing = true;
            bool deferRelated = true;
            const bool expected = compared.reject(&comparing, song, deferComparing);
            EXPECT_EQ(related.reject(&byRelation, song, deferRelated), expected) << when << " " << toUTF8(song->title);
            EXPECT_EQ(deferRelated, deferComparing);
        }
    };
    judgedAlike("known songs");

    // Made with pauses that change nothing, the rule judges alike; a pause
    // in which a library frees a song leaves no relation.
    const auto rows = std::make_shared<const PackedRows>(std::vector<Engine*>{engine}, nullptr);
    int pauses = 0;
    DuplicateSongRejector paused;
    paused.use(DuplicateRelation::of(*rows, {engine}, [&] { ++pauses; }));
    EXPECT_GE(pauses, 3);
    auto judgesAsComparing = [&](DuplicateSongRejector& rule, const char* when) {
        for (Song* song : engine->songs) {
            bool defer = true;
            EXPECT_EQ(rule.reject(&byRelation, song, defer), compared.reject(&comparing, song, defer))
                << when << " " << toUTF8(song->title);
        }
    };
    judgesAsComparing(paused, "paused");
    Song* spare = qwtest::addSong(*engine, {L"/other", L"spare.mp3", L"spare", L"Spare", L"Other", L"Rock", 1});
    EXPECT_EQ(DuplicateRelation::of(*rows, {engine}, [&] { engine->remove(spare, nullptr); }), nullptr);

    // Its sorts run on its own keys without the hold: made so, the rule
    // judges alike; a song freed while it sorts leaves no relation.
    int sortedAway = 0;
    DuplicateSongRejector away;
    away.use(DuplicateRelation::of(*rows, {engine}, {}, [&](const std::function<void()>& work) {
        ++sortedAway;
        work();
    }));
    EXPECT_GE(sortedAway, 2);
    judgesAsComparing(away, "sorted without the hold");
    // A mix cancelled while the relation is made leaves none, asked early
    // and not again once it said so.
    for (int patience : {0, 2}) {
        int asked = 0;
        EXPECT_EQ(DuplicateRelation::of(*rows, {engine}, {}, {}, [&] { return ++asked > patience; }), nullptr);
        EXPECT_EQ(asked, patience + 1);
    }
    Song* another = qwtest::addSong(*engine, {L"/other", L"another.mp3", L"another", L"Another", L"Other", L"Rock", 1});
    EXPECT_EQ(DuplicateRelation::of(*rows, {engine}, {},
                                    [&](const std::function<void()>& work) {
                                        work();
                                        engine->remove(another, nullptr);
                                    }),
              nullptr);

    // Once a library freed a song, an address the relation knows may be
    // another song's: compared from then on.
    Song* rejected = nullptr;
    for (Song* song : fixture.songs)
        if (std::find(comparing.songs.begin(), comparing.songs.end(), song) == comparing.songs.end()) rejected = song;
    ASSERT_NE(rejected, nullptr);
    ASSERT_TRUE(engine->remove(rejected, nullptr));
    judgedAlike("after a song was freed");

    // A song the relation never saw, a copy of one in the mix, offered to
    // a rule whose relation is current.
    DuplicateSongRejector fresh;
    fresh.use(relationOf(engine));
    const Song* kept = comparing.songs.front();
    Song* later = qwtest::addSong(*engine, {L"/other", L"later.mp3", kept->title, kept->artist->name, L"Other",
                                            L"Rock", 1});
    bool defer = true;
    EXPECT_TRUE(compared.reject(&comparing, later, defer));
    EXPECT_TRUE(fresh.reject(&byRelation, later, defer));
    for (Song* song : engine->songs) {
        bool deferComparing = true;
        bool deferFresh = true;
        EXPECT_EQ(fresh.reject(&byRelation, song, deferFresh), compared.reject(&comparing, song, deferComparing))
            << "unknown song " << toUTF8(song->title);
    }
}

// Offers every `every`-th song of the library.
class EveryFew : public GenreFilter {
public:
    explicit EveryFew(int every) : every(every) {}
    bool checkSong(const Song& song) const override { return song.track % every == 0; }

private:
    const int every;
};

// Each walk over the songs pauses at least once per 512 songs, whatever
// the library: a filter that offers few of many rows, or one artist's many
// songs of one title. Told between the relation's steps away from the hold
// (its numbering, then its two sorts), in the order it takes them.
TEST(DuplicateRelation, EveryWalkPausesOncePerPieceOfSongs) {
    constexpr int songs = 4096;
    struct Case {
        const char* library;
        int offerEvery;
        bool oneTitle;
        size_t step;        // the pauses before this step away from the hold
        int leastPauses;
    } cases[] = {
        {"few rows offered", 16, false, 0, songs / 512},
        {"one title", 1, true, 2, 2 * songs / 512},
    };
    for (const Case& c : cases) {
        Library library;
        for (int k = 0; k < songs; ++k) {
            Song* song = library.add({c.oneTitle ? L"Same" : L"s" + std::to_wstring(k), k,
                                      c.oneTitle ? L"Artist" : L"Artist " + std::to_wstring(k)});
            song->track = k;
        }
        EveryFew filter(c.offerEvery);
        const auto rows = std::make_shared<const PackedRows>(std::vector<Engine*>{library.engine.get()}, &filter);
        std::vector<int> pausesBefore(1, 0);
        const auto relation = DuplicateRelation::of(
            *rows, {library.engine.get()}, [&] { ++pausesBefore.back(); },
            [&](const std::function<void()>& work) {
                work();
                pausesBefore.push_back(0);
            });
        ASSERT_NE(relation, nullptr) << c.library;
        EXPECT_EQ(relation->size(), static_cast<size_t>(songs / c.offerEvery)) << c.library;
        ASSERT_GT(pausesBefore.size(), c.step) << c.library;
        EXPECT_GE(pausesBefore[c.step], c.leastPauses) << c.library;
    }
}

// Long many-seed mixes over songs with copies by title and by print: the
// same mixes with the relation as comparing every offer, on one core or
// several, drawn lazily or every sub-mix made first.
TEST(DuplicateRelation, LongManySeedMixesAreTheMixesOfComparing) {
    CopiesLibrary fixture(600);
    std::vector<MusicData*> seeds;
    for (int k : {10, 61, 122, 180, 241, 40, 333, 512}) seeds.push_back(fixture.songs[static_cast<size_t>(k)]);
    struct Case {
        int variety;
        int rejectSize;
    };
    const uint64_t madeBefore = duplicateRelationsMade();
    std::mt19937_64 choices;
    setMergeChoice([&](uint64_t bound) { return std::uniform_int_distribution<uint64_t>(0, bound - 1)(choices); });
    for (const Case& c : {Case{0, 0}, Case{3, 0}, Case{0, 3}, Case{2, 5}})
        for (bool lazy : {true, false})
            for (size_t threads : {size_t{1}, size_t{4}}) {
                auto mixed = [&](bool relation) {
                    setDuplicateRelation(relation);
                    setScoringThreads(threads);
                    setLazyMerge(lazy);
                    choices.seed(11);
                    std::srand(5);
                    MixEngine mixer;
                    mixer.add(fixture.library.engine.get());
                    std::vector<MusicData*> these = seeds;
                    mixer.mix(these, nullptr, 0, c.variety, 150, sizeInSongs, false, c.rejectSize, sizeInSongs);
                    return titlesOf(mixer.collector.songs);
                };
                const Titles comparing = mixed(false);
                const Titles related = mixed(true);
                EXPECT_GT(comparing.size(), 100u);
                EXPECT_EQ(related, comparing) << "variety " << c.variety << ", spacing " << c.rejectSize << ", lazy "
                                              << lazy << ", threads " << threads;
            }
    setDuplicateRelation(true);
    setScoringThreads(0);
    setLazyMerge(true);
    setMergeChoice({});
    EXPECT_GT(duplicateRelationsMade(), madeBefore);
}

}  // namespace
