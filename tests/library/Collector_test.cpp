// Song and profile collectors: room in songs, minutes and megabytes, the
// ten-refusal limit, deferred songs, and ownership of the rules.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/ProfileCollector.h"
#include "library/distance/Rejector.h"
#include "library/model/Song.h"
#include "library/distance/SongCollector.h"

using namespace Quillwater;

namespace {

// What a rule saw and how it was released, shared with the test after the
// collector has deleted the rule.
struct RuleLog {
    // Counts selfDestruct() calls, while destroyed counts destructor runs. Keeping them apart lets
    // a test show that an owner both released a rule and deleted it, once each.
    int released = 0;
    int destroyed = 0;
    // Pointers in the order the rule was asked, held as const void* so that one log type serves
    // songs and profile providers alike. They are compared and not dereferenced.
    std::vector<const void*> asked;
};

// Rejects the songs in its set; clears the defer flag when told to.
class SetRejector : public SongRejector {
public:
    // With forGood set, a rejection also clears the caller's defer flag. Without it the flag stays
    // as the caller passed it, which leaves the song open to being deferred.
    SetRejector(RuleLog& log, bool forGood) : log(log), forGood(forGood) {}
    ~SetRejector() override { ++log.destroyed; }
    bool reject(SongCollector*, Song* song, bool& defer) override {
        // Logged before the verdict, so asked also holds the songs that passed. An empty log
        // therefore means that the rule was not consulted at all.
        log.asked.push_back(song);
        if (rejected.count(song) == 0) return false;
        if (forGood) defer = false;
        return true;
    }
    std::wstring getDescription() override { return L"SetRejector"; }
    // Counts and does not delete: the collector deletes the rule itself, and deleting here as well
    // would free it twice.
    void selfDestruct(void*) const override { ++log.released; }

    // A reference, because the log has to outlive the rule. Tests declare the log before the
    // collector, so the collector, destroyed first, can still count into it.
    RuleLog& log;
    bool forGood;
    // Tests change this set between calls to add(), which makes the rule one whose verdict can
    // change while the mix stays the same.
    std::set<const Song*> rejected;
};

class SetProfileRejector : public ProfileRejector {
public:
    explicit SetProfileRejector(RuleLog& log) : log(log) {}
    ~SetProfileRejector() override { ++log.destroyed; }
    // Leaves the defer flag alone, so a provider turned away here can still be deferred.
    bool reject(ProfileCollector*, ProfileProvider* provider, bool&) override {
        log.asked.push_back(provider);
        return rejected.count(provider) != 0;
    }
    std::wstring getDescription() override { return L"SetProfileRejector"; }
    void selfDestruct(void*) const override { ++log.released; }

    RuleLog& log;
    std::set<const ProfileProvider*> rejected;
};

class CountingModifier : public PlaylistModifier {
public:
    explicit CountingModifier(RuleLog& log) : log(log) {}
    ~CountingModifier() override { ++log.destroyed; }
    // Logs each song it is told about and checks the order of steps: the collector must have
    // appended the song to songs before it informs its modifiers.
    void songAdded(SongCollector* collector, Song* song) override {
        log.asked.push_back(song);
        EXPECT_EQ(collector->songs.back(), song);  // told after the song is in
    }
    // Adding songs must not produce a removal notice; a call here fails the running test instead
    // of passing unnoticed.
    void songRemoved(SongCollector*, Song*) override { ADD_FAILURE() << "never called"; }
    void selfDestruct(void*) override { ++log.released; }

    RuleLog& log;
};

// Turns a song away while an artist of the last `window` collected songs is
// its own; says whether it judges by the mix alone as told.
class ArtistSpacingRule : public SongRejector {
public:
    ArtistSpacingRule(size_t window, bool byMixAlone, int& asked) : window(window), byMixAlone(byMixAlone), asked(asked) {}
    bool reject(SongCollector* collector, Song* song, bool&) override {
        // Counted on entry, whatever the verdict, because the tests compare how often the rule was
        // asked and not how often it rejected.
        ++asked;
        const std::vector<Song*>& mix = collector->songs;
        // Walks back from the newest song. The second condition keeps the index from wrapping
        // below zero when the mix is shorter than the window: with window 3 and 2 songs it
        // compares entries 1 and 0, then stops.
        for (size_t i = 0; i < window && i < mix.size(); ++i)
            if (mix[mix.size() - 1 - i]->artist == song->artist) return true;
        return false;
    }
    std::wstring getDescription() override { return L"ArtistSpacingRule"; }
    // Nothing to count or free here; the tests using this rule look at the asked counter alone.
    void selfDestruct(void*) const override {}
    // True promises that the same song gets the same verdict until the mix changes, which allows a
    // collector to skip repeated questions. The value is a constructor argument, so the same logic
    // can run with and without the promise.
    bool judgesByMixAlone() const override { return byMixAlone; }

    size_t window;
    bool byMixAlone;
    // Lives in the test, since the rule belongs to the collector; the counter must be declared
    // before that collector.
    int& asked;
};

class Songs {
public:
    // Makes a song of the given length and size and keeps ownership of it. The length is narrowed
    // to 16 bits, so seconds must not exceed 32767.
    Song* make(int seconds = 200, int64_t size = 4000000) {
        auto& song = store.emplace_back(std::make_unique<Song>());
        song->seconds = static_cast<int16_t>(seconds);
        song->size = size;
        return song.get();
    }
    Song* by(Artist& artist) {
        Song* song = make();
        song->artist = &artist;
        return song;
    }

private:
    // Owns the songs that the collectors refer to by raw pointer. Each song is its own heap
    // object, so those pointers stay valid as the store grows. Declare it before the collector, so
    // that the songs are destroyed after it.
    std::deque<std::unique_ptr<Song>> store;
};

}  // namespace

TEST(SongCollector, StopsWhenFullAndAfterTenRefusals) {
    struct Case {
        const char* what;
        int amount;
        int unit;
        std::vector<std::pair<int, int64_t>> offers;  // seconds, bytes
        // Expected results of add(): true asks for further offers, false ends the offering. A
        // refused song can still answer true, so the number collected is checked separately.
        std::vector<bool> answers;
        size_t collected;
    };
    const int64_t megabyte = 1048576;
    // In the minutes case 10 minutes are 600 seconds: 300 and 200 leave 100, and 150 is refused,
    // yet add() answers true because that is only the first refusal. In the songs case the third
    // song brings the room to 0 and answers false at once, and the fourth counts as a refusal and
    // answers true.
    const Case cases[] = {
        {"3 songs, then the first overflow", 3, sizeInSongs, {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
         {true, true, false, true}, 3},
        {"10 minutes: 300 and 200 fit, 150 does not", 10, sizeInMinutes, {{300, 1}, {200, 1}, {150, 1}},
         {true, true, true}, 2},
        {"exactly 2 megabytes fills the room", 2, sizeInMegabytes, {{1, 2 * megabyte}}, {false}, 1},
        {"one byte over 2 megabytes is refused", 2, sizeInMegabytes, {{1, 2 * megabyte + 1}, {1, megabyte}},
         {true, true}, 1},
        {"a song of 0 seconds always fits", 1, sizeInMinutes, {{0, 1}, {60, 1}}, {true, false}, 2},
        {"an unknown unit accepts nothing", 5, 3, {{1, 1}}, {false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Songs songs;
        SongCollector collector(c.amount, c.unit);
        std::vector<bool> answers;
        // A song is made for each offer, so no offer repeats an earlier one and room alone decides
        // the answers.
        for (auto [seconds, bytes] : c.offers) answers.push_back(collector.add(songs.make(seconds, bytes)));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(collector.songs.size(), c.collected);
    }
}

TEST(SongCollector, TheTenthRefusalForLackOfRoomEndsTheOffering) {
    Songs songs;
    SongCollector collector(1, sizeInMinutes);
    // One minute is 60 seconds, so 30 remain after this song and each later one of 31 seconds is a
    // single second too long.
    EXPECT_TRUE(collector.add(songs.make(30)));
    // Refusals 1 to 9 still answer true, since a shorter song might yet fit; the tenth, below,
    // answers false.
    for (int i = 1; i <= 9; ++i) EXPECT_TRUE(collector.add(songs.make(31))) << i;
    EXPECT_FALSE(collector.add(songs.make(31)));
    EXPECT_EQ(collector.overflows, 10);
    // A new capacity starts a new count but keeps what was collected.
    collector.setCapacity(1, sizeInMinutes);
    EXPECT_EQ(collector.overflows, 0);
    // The full 60 seconds again: the 30 seconds already collected are not charged against the new
    // capacity.
    EXPECT_EQ(collector.remaining, 60);
    EXPECT_EQ(collector.songs.size(), 1u);
}

TEST(SongCollector, CapacityIsSixtyFourBit) {
    SongCollector minutes(50000000, sizeInMinutes);  // 3e9 seconds: past 32 bits
    // 50000000 * 60 = 3000000000, above the signed 32-bit maximum of 2147483647, so the product
    // has to be formed in 64 bits and not merely stored in them.
    EXPECT_EQ(minutes.remaining, int64_t{3000000000});
    SongCollector megabytes(4096, sizeInMegabytes);
    // 4096 * 1048576 is 2 to the power of 32, which would be cut to 0 in 32 bits.
    EXPECT_EQ(megabytes.remaining, int64_t{4096} * 1048576);
    SongCollector songs;
    // A collector built without arguments has no room until setCapacity() gives it some.
    EXPECT_EQ(songs.remaining, 0);
    EXPECT_EQ(songs.unit, sizeInSongs);
    // An unknown unit leaves the room as it was.
    megabytes.setCapacity(7, 9);
    // The unit is stored even though it is unknown; the amount of 7 has no effect on the room.
    EXPECT_EQ(megabytes.unit, 9);
    EXPECT_EQ(megabytes.remaining, int64_t{4096} * 1048576);
}

TEST(SongCollector, ADeferredSongTakesTheTurnOfALaterRejectedOne) {
    Songs songs;
    RuleLog log;
    // Allocated with new because the collector takes ownership once the rule is in rejectors. The
    // raw pointer kept here serves to change the rule's set and is valid as long as the collector
    // lives.
    auto* rule = new SetRejector(log, false);
    SongCollector collector(10, sizeInSongs);
    collector.rejectors.push_back(rule);
    Song* early = songs.make();
    Song* accepted = songs.make();
    Song* later = songs.make();
    rule->rejected = {early, later};

    EXPECT_TRUE(collector.add(early));  // rejected, no replacement yet
    EXPECT_EQ(collector.deferred, std::vector<Song*>{early});
    EXPECT_TRUE(collector.add(accepted));
    rule->rejected = {later};  // the early song passes the rules now
    // The rules reject this song, so the collector looks through the deferred ones, finds that
    // early passes now and collects it in its place.
    EXPECT_TRUE(collector.add(later));
    EXPECT_EQ(collector.songs, (std::vector<Song*>{accepted, early}));
    // The replacement stays deferred; the rejected song joins it.
    EXPECT_EQ(collector.deferred, (std::vector<Song*>{early, later}));
}

TEST(SongCollector, ASongRejectedForGoodIsNeverDeferred) {
    Songs songs;
    RuleLog log;
    auto* rule = new SetRejector(log, true);
    SongCollector collector(10, sizeInSongs);
    collector.rejectors.push_back(rule);
    Song* song = songs.make();
    rule->rejected = {song};
    // The answer is true although nothing was collected or deferred: a rejection by a rule uses no
    // room and does not end the offering.
    EXPECT_TRUE(collector.add(song));
    EXPECT_TRUE(collector.deferred.empty());
    EXPECT_TRUE(collector.songs.empty());
}

TEST(SongCollector, RulesAreAskedInOrderUntilOneRejects) {
    Songs songs;
    RuleLog first, second;
    auto* dropping = new SetRejector(first, true);
    auto* spacing = new SetRejector(second, false);
    SongCollector collector(10, sizeInSongs);
    // The order matters: the rule that drops songs for good stands first, so its cleared defer
    // flag decides before the deferring rule is reached.
    collector.rejectors = {dropping, spacing};
    Song* song = songs.make();
    dropping->rejected = {song};
    spacing->rejected = {song};
    // Starts as true because a rule can only clear it; the false seen after the call then has to
    // come from the first rule.
    bool defer = true;
    EXPECT_TRUE(collector.reject(song, defer));
    EXPECT_FALSE(defer);
    EXPECT_EQ(first.asked.size(), 1u);
    EXPECT_TRUE(second.asked.empty());
    // Dropped by the first rule, so never deferred although the second would defer it.
    EXPECT_TRUE(collector.add(song));
    EXPECT_TRUE(collector.deferred.empty());
}

TEST(SongCollector, DeferredListHoldsAHundred) {
    Songs songs;
    RuleLog log;
    auto* rule = new SetRejector(log, false);
    SongCollector collector(10, sizeInSongs);
    collector.rejectors.push_back(rule);
    for (int i = 0; i < 101; ++i) {
        Song* song = songs.make();
        // Each song joins the rejected set and stays there, so no deferred song can pass as a
        // replacement and the list just grows. The 101st is turned away and not kept, yet add()
        // still answers true.
        rule->rejected.insert(song);
        EXPECT_TRUE(collector.add(song));
    }
    EXPECT_EQ(collector.deferred.size(), 100u);

    Song* front = songs.make();
    // Inserting at the front passes the limit of a hundred, which holds for insertion at the back.
    EXPECT_TRUE(collector.insertDeferred(front, true));
    EXPECT_EQ(collector.deferred.front(), front);
    EXPECT_EQ(collector.deferred.size(), 101u);
    EXPECT_FALSE(collector.insertDeferred(front, false));  // already deferred
    Song* back = songs.make();
    EXPECT_TRUE(collector.insertDeferred(back, false));    // full: answered, not kept
    EXPECT_EQ(collector.deferred.size(), 101u);

    // A second collector without rules separates the two reasons for answering false: the song is
    // already deferred, or it is already collected.
    SongCollector plain(10, sizeInSongs);
    Song* taken = songs.make();
    plain.add(taken);
    EXPECT_FALSE(plain.insertDeferred(taken, true));       // already collected
    EXPECT_TRUE(plain.insertDeferred(back, false));
    EXPECT_EQ(plain.deferred, std::vector<Song*>{back});
}

TEST(SongCollector, RulesJudgingByTheMixAloneAreNotAskedAgainUntilTheMixChanges) {
    // Long runs of one artist, as a profile-weighted mix offers whole albums:
    // most offers are turned away and many songs wait deferred.
    Songs songs;
    std::vector<std::unique_ptr<Artist>> artists;
    for (int a = 0; a < 6; ++a) artists.push_back(std::make_unique<Artist>());
    std::vector<Song*> offers;
    for (int i = 0; i < 600; ++i) {
        // Lengths run from 60 to 359 seconds; for i = 10, 370 % 300 = 70 gives 130 seconds. The
        // variety makes the minutes case refuse some songs for room while others still fit.
        Song* song = songs.make(60 + (i * 37) % 300);
        // i / 30 makes runs of thirty songs, and i % 7 / 6 is 1 for each seventh song and 0
        // otherwise, moving it on to the next artist. So songs 0 to 5 have artist 0, song 6 has
        // artist 1, and song 7 has artist 0 again.
        song->artist = artists[static_cast<size_t>((i / 30 + i % 7 / 6) % 6)].get();
        offers.push_back(song);
    }
    struct Case {
        const char* what;
        int amount;
        int unit;
    };
    const Case cases[] = {
        {"40 songs", 40, sizeInSongs},
        {"90 minutes: refusals for lack of room too", 90, sizeInMinutes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int askedEveryTime = 0;
        int askedOnce = 0;
        // Two collectors get the same offers under the same spacing logic and differ only in what
        // the rule says of itself. Skipping questions must change the count of questions and
        // nothing else.
        SongCollector everyTime(c.amount, c.unit);
        SongCollector once(c.amount, c.unit);
        everyTime.rejectors.push_back(new ArtistSpacingRule(3, false, askedEveryTime));
        once.rejectors.push_back(new ArtistSpacingRule(3, true, askedOnce));
        std::vector<bool> answersEveryTime;
        std::vector<bool> answersOnce;
        for (Song* song : offers) {
            answersEveryTime.push_back(everyTime.add(song));
            answersOnce.push_back(once.add(song));
        }
        EXPECT_EQ(answersOnce, answersEveryTime);
        EXPECT_EQ(once.songs, everyTime.songs);
        EXPECT_EQ(once.deferred, everyTime.deferred);
        // Guards the comparisons above against passing on nearly empty mixes.
        EXPECT_GE(once.songs.size(), 10u);
        // The promise has to save more than three quarters of the questions.
        EXPECT_LT(askedOnce * 4, askedEveryTime);
    }
}

TEST(SongCollector, DeferredSongsAreAskedAgainWhenARuleMayChangeItsMind) {
    Songs songs;
    Artist artist;
    Song* last = songs.by(artist);
    Song* waiting = songs.by(artist);
    Song* another = songs.by(artist);
    Song* offered = songs.by(artist);

    // Only the spacing rule judges by the mix; the other one may change.
    int asked = 0;
    RuleLog log;
    auto* changing = new SetRejector(log, false);
    SongCollector collector(10, sizeInSongs);
    // SetRejector does not claim to judge by the mix alone. One such rule in the list is enough to
    // make remembered verdicts unreliable, so the deferred songs must be asked about again
    // although the mix is unchanged.
    collector.rejectors = {new ArtistSpacingRule(1, true, asked), changing};
    EXPECT_TRUE(collector.add(last));
    EXPECT_TRUE(collector.add(waiting));
    EXPECT_TRUE(collector.add(another));
    EXPECT_EQ(collector.deferred, (std::vector<Song*>{waiting, another}));
    // The spacing rule would let a song of another artist through now...
    Artist other;
    another->artist = &other;
    changing->rejected = {another};
    // The offered song shares its artist with last and is rejected. Of the deferred songs, waiting
    // fails the spacing rule and another passes it but fails the changing rule, so nobody takes
    // the turn.
    EXPECT_TRUE(collector.add(offered));
    EXPECT_EQ(collector.songs, std::vector<Song*>{last});
    // ...and once the other rule changes its mind, that song takes the next turn.
    changing->rejected.clear();
    EXPECT_TRUE(collector.add(offered));
    EXPECT_EQ(collector.songs, (std::vector<Song*>{last, another}));

    // A song put at the front of the deferred ones is asked about at once.
    int spacingAsked = 0;
    SongCollector spaced(10, sizeInSongs);
    spaced.rejectors.push_back(new ArtistSpacingRule(1, true, spacingAsked));
    Song* first = songs.by(artist);
    Song* second = songs.by(artist);
    Song* third = songs.by(artist);
    EXPECT_TRUE(spaced.add(first));
    EXPECT_TRUE(spaced.add(second));
    EXPECT_TRUE(spaced.add(third));
    Song* elsewhere = songs.by(other);
    EXPECT_TRUE(spaced.insertDeferred(elsewhere, true));
    // The mix has not changed since third was rejected, so its verdict still stands; elsewhere is
    // new to the deferred list and must be asked about, or it would miss this turn.
    EXPECT_TRUE(spaced.add(third));
    EXPECT_EQ(spaced.songs, (std::vector<Song*>{first, elsewhere}));
}

TEST(SongCollector, PreservedSongsAndModifiers) {
    Songs songs;
    RuleLog modifierLog;
    // Held by pointer so that the collector can be destroyed in the middle of the test, while the
    // log is still there to be read.
    auto collector = std::make_unique<SongCollector>(2, sizeInSongs);
    collector->modifiers.push_back(new CountingModifier(modifierLog));
    Song* a = songs.make();
    Song* b = songs.make();
    collector->preserved.push_back(a);
    // Answers whether the song is in the preserved list, and does so before anything has been
    // collected.
    EXPECT_TRUE(collector->preserve(a));
    EXPECT_FALSE(collector->preserve(b));
    collector->add(a);
    collector->add(b);
    collector->add(songs.make());  // refused: no modifier call
    EXPECT_EQ(modifierLog.asked, (std::vector<const void*>{a, b}));
    collector.reset();
    EXPECT_EQ(modifierLog.released, 1);
    EXPECT_EQ(modifierLog.destroyed, 1);
}

TEST(SongCollector, DestructionReleasesAndDeletesEveryRule) {
    RuleLog log;
    {
        // The inner scope ends the collector's life before the counts are read.
        SongCollector collector(3, sizeInSongs);
        for (int i = 0; i < 3; ++i) collector.rejectors.push_back(new SetRejector(log, false));
    }
    EXPECT_EQ(log.released, 3);
    EXPECT_EQ(log.destroyed, 3);
}

TEST(ProfileCollector, CountsItemsAndDefersLikeTheSongCollector) {
    // Albums serve as profile providers here. They live on the stack, so the collectors must not
    // delete what they collect.
    Album a, b, c, d;
    RuleLog log;
    {
        ProfileCollector collector(2);
        auto* rule = new SetProfileRejector(log);
        collector.rejectors.push_back(rule);
        rule->rejected = {&a};
        EXPECT_TRUE(collector.add(&a));
        EXPECT_EQ(collector.deferred, std::vector<ProfileProvider*>{&a});
        rule->rejected = {&b};
        EXPECT_TRUE(collector.add(&b));  // a takes b's turn: one of two places used
        EXPECT_EQ(collector.providers, std::vector<ProfileProvider*>{&a});
        EXPECT_EQ(collector.deferred, (std::vector<ProfileProvider*>{&a, &b}));
    }
    EXPECT_EQ(log.released, 1);
    EXPECT_EQ(log.destroyed, 1);

    ProfileCollector collector(2);
    // A fresh collector without rules and with two places: c leaves one, d takes the last and
    // answers false. The ten offers of a that follow are refused for lack of room, and the tenth
    // ends the offering.
    EXPECT_TRUE(collector.add(&c));
    EXPECT_FALSE(collector.add(&d));
    for (int i = 1; i <= 9; ++i) EXPECT_TRUE(collector.add(&a)) << i;
    EXPECT_FALSE(collector.add(&a));
    collector.setCapacity(1);
    EXPECT_EQ(collector.overflows, 0);
    // Fills the single new place and so answers false, but b is collected behind c and d, which
    // the new capacity left in the list.
    EXPECT_FALSE(collector.add(&b));
    EXPECT_EQ(collector.providers, (std::vector<ProfileProvider*>{&c, &d, &b}));
    collector.preserved.push_back(&c);
    EXPECT_TRUE(collector.preserve(&c));
    EXPECT_FALSE(collector.preserve(&d));
    EXPECT_EQ(ProfileCollector().remaining, 0);
}
