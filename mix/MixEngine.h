// The mix engine: scores every analysed candidate of its libraries against
// the seeds, keeps those under the cut-off, and offers them nearest first to
// a collector until it refuses one. The profile mix engine does the same
// over artists, albums and playlists.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "library/distance/AnalysisIndex.h"
#include "library/distance/PackedScoring.h"
#include "library/distance/ProfileCollector.h"
#include "library/distance/SongCollector.h"
#include "mix/MixSettings.h"
#include "mix/RecipeMixState.h"

namespace Quillwater {

class Engine;
class EngineListener;
class ExpressionContext;
class GenreFilter;
class MusicData;
class Profile;
class ProfileProvider;
class ProfileProviderDistance;
class Recipe;
class MixSeeds;
class ScoringGap;
class Song;
class SongDistance;

// Off, every mix scores song by song through the distance objects, as the
// packed scoring must match; tests compare the two.
void setPackedScoring(bool on);
bool packedScoringEnabled();
// Off, the sub-mixes of a long many-seed mix compare songs for duplicates
// as they are offered, as the relation must match; tests compare the two.
void setDuplicateRelation(bool on);
// How many such relations mixes made, since the process began.
uint64_t duplicateRelationsMade();
// How many sub-mixes of rows mixes made again, drawn at a place whose row
// was not kept, since the process began.
uint64_t subMixesMadeAgain();
// How many times a mix began scoring while its thread held the engine lock
// alone, since the process began. Every change of the library waits while
// one does; the servers' menus mix holding it shared, and tests count here
// that none slips back under the exclusive hold.
uint64_t mixesScoredHoldingTheLockAlone();

// One retained candidate of a mix.
template <typename Item>
struct Score {
    double score;
    Item* item;
};

// Nearest first.
struct BasicScoreLesser {
    template <typename Item>
    bool operator()(const Score<Item>& a, const Score<Item>& b) const {
        return a.score < b.score;
    }
};

class QW_EXPORT MixEngine {
public:
    // A collector of that capacity (0 songs, 1 minutes, 2 megabytes).
    MixEngine(int amount, int unit);
    // A collector without capacity; a mix sets it.
    MixEngine();
    // The collector deletes its rules.
    ~MixEngine();
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;

    // A further library of candidates; the first listener found is kept.
    void add(Engine* engine);
    // The same for a library lent to the mix (a peer's), which its owner may
    // let go of meanwhile: the mix keeps it alive until it ends.
    void add(std::shared_ptr<Engine> engine);
    // The evaluation context for the first library and the recipe (may be null).
    void use(Recipe* recipe);
    // The context's seeds; nothing without a context.
    void setSeed(std::vector<MusicData*>& seeds);
    void setSeed(MusicData* seed);

    void resetSongs();
    // The explicit candidates when there are any, else every library's songs
    // in order; null at the end.
    Song* nextSong();
    // The next candidate with analysis data that passes the filter (when given).
    Song* nextValidSong(const GenreFilter* filter);
    // Scores every valid candidate and offers those under the cut-off,
    // nearest first, until the collector refuses one. A cancelled walk
    // offers nothing; the listener is asked now and then while scoring.
    // Within a mix that may let go of the engine lock (MixSettings::gap), a
    // distance the packed scoring reproduces is scored without it.
    void createMix(const GenreFilter* filter, SongDistance& distance, SongCollector& collector);
    // The same with the distance `make` gives (under the lock; null offers
    // nothing). While a LettingGo lives, a distance the packed scoring does
    // not reproduce is scored song by song over the packed rows, a piece at
    // a time, the lock given up between pieces; after a piece in which the
    // library freed a song the distance is made again and the scoring starts
    // over (a few times at most, then it holds the lock to its end).
    void createMix(const GenreFilter* filter, const std::function<std::unique_ptr<SongDistance>()>& make,
                   SongCollector& collector);
    // The same, song by song through the distance object.
    void createMixOneByOne(const GenreFilter* filter, SongDistance& distance, SongCollector& collector);
    // Scores every distance in one pass ahead of their createMix calls with
    // the same filter, holding whatever the caller holds.
    void prepare(const GenreFilter* filter, const std::vector<SongDistance*>& distances);

    // Mix into the engine's own collector: by the settings' recipe, with
    // `engine` the library handed to it, or without one by style and
    // variety (the legacy mix). Exceptions are logged, keeping what was
    // collected. The settings' store is not consulted here. With the
    // settings' gap, the seeds are songs of `engine` (or other seeds), and
    // those the library frees while the mix lets go of the lock leave the
    // list.
    void mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings);
    void mix(Engine* engine, std::vector<MusicData*>& seeds, GenreFilter* filter, Recipe* recipe, int amount,
             int unit, bool keepSeeds, int rejectSize, int rejectUnit);
    void mix(std::vector<MusicData*>& seeds, GenreFilter* filter, int style, int variety, int amount, int unit,
             bool keepSeeds, int rejectSize, int rejectUnit);

    // Lets the createMix calls made while it lives give the caller's shared
    // hold of the engine lock up, through the gap when one is given, as mix()
    // does with the settings' gap. Across every gap the songs of the
    // collectors and lists it keeps are kept by identity: those the library
    // freed leave them (a collector gets their room back). The lists are the
    // caller's, changed in place; those of MusicData hold songs only. Its
    // calls with one filter score the rows made at the first of them: the
    // filter is read before the first gap only.
    class LettingGo;

    std::vector<Engine*> sources;    // not owned
    // The libraries added lent (peers'), kept until the mix engine goes.
    std::vector<std::shared_ptr<Engine>> lent;
    int sourceCursor = 0;
    int songCursor = 0;
    std::vector<Song*> candidates;   // when not empty, the only candidates; not owned
    SongCollector collector;         // its songs are the mix
    std::unique_ptr<ExpressionContext> context;
    EngineListener* listener = nullptr;    // asked whether the user cancelled
    void* cancelContext = nullptr;
    // What the recipe's spices work out during this mix; outlives its distances.
    RecipeMixState recipeState;

private:
    // A mix of at least this many seeds, scored batch by batch, gives back
    // the free room it left when it ends.
    static constexpr size_t manySeedsReturningMemory = 100;
    bool scoredManySeeds = false;
    // Once a cancel was seen, the room is left for the next mix: giving it
    // back holds up the caller, who is waiting to say the mix was cancelled.
    mutable bool sawCancel = false;
    struct SubMixes;
    struct Unlocked;
    struct Batch;
    struct Lists;

    void recipeMix(Engine* engine, MixSeeds& seeds, const MixSettings& settings);
    void legacyMix(MixSeeds& seeds, const MixSettings& settings);
    // The seed songs a mix keeps lead it: offered before any candidate, so
    // that a song of the same audio (a second copy, nearer in no way) never
    // takes a seed's place. Those the filter or the lack of analysis keeps
    // out of the mix stay out.
    void offerSeedsFirst(const GenreFilter* filter, const std::vector<Song*>& seeds, SongCollector& target);
    // The rows of the libraries' packed copies the filter lets through, or
    // null when the candidates are not every library's songs.
    std::shared_ptr<const PackedRows> packedRows(const GenreFilter* filter);
    PackedRanking::Cancel cancelCheck() const;
    bool cancelled() const;
    // The ranking prepare() made for the distance, offered: false when
    // there is none.
    bool offerPrepared(const GenreFilter* filter, const SongDistance& distance, SongCollector& target);
    void offerRanking(PackedRanking& ranking, SongCollector& target, PackedRanking::TakenRows* taken = nullptr);
    // As offerRanking, on the mixing thread: a mix that never lets go of
    // the lock asks between slices of the candidates whether it was
    // cancelled, and stops offering if so.
    void offerAsking(PackedRanking& ranking, SongCollector& target);

    // Runs the work without this thread's shared holds of the engine lock,
    // then finds the seeds again: the one way a mix lets go of the lock.
    void outside(Unlocked& unlocked, const std::function<void()>& work);
    // Lets waiting changes through when the hold has lasted long enough;
    // nothing for a mix that does not let go (null).
    void pauseIfDue(Unlocked* gapOrNull);

    // Mixes each seed on its own into a collector of its own and offers
    // their songs, merged in a uniformly random order, to the mix's
    // collector until it refuses one. A seed's sub-mix is made once the
    // merge draws one of its places (every one first, with the lazy merge
    // off or a capacity in time or bytes).
    void mergeSubMixes(const SubMixes& subMixes);
    // Before a window's sub-mixes are made, with the lists sparse: the
    // places of the window and of the slots drawn ahead, wanted kept, and
    // the sub-mixes to make again.
    void planSparse(Lists& lists, const std::vector<uint64_t>& window, const std::deque<uint64_t>& ahead,
                    uint64_t perSeed);
    // The sub-mixes of those seeds not made yet.
    void makeLists(Lists& lists, const std::vector<size_t>& seeds);
    // Song by song, holding the caller's hold throughout.
    void makeHolding(Lists& lists, const std::vector<size_t>& seeds);
    // Over packed rows, a batch of seeds at a time; with the lists' gap,
    // letting go of the lock while they are scored, and pausing now and
    // then while holding it. The sub-mixes' songs are kept as rows.
    void makePacked(Lists& lists, const std::vector<size_t>& seeds);
    // The three phases of a batch: its seeds read under the hold, scored
    // (without it, with `gapOrNull`), their rows kept under it.
    // Each seed keeps `keeping` candidates in its pass (0: the default).
    Batch readBatch(Unlocked* gapOrNull, Lists& lists, const std::vector<size_t>& order, size_t start, size_t end,
                    size_t tasksAsFor, size_t keeping);
    std::vector<std::unique_ptr<PackedRanking>> scoreBatch(Unlocked* gapOrNull, Batch& batch);
    // Offers the batch; answers the most candidates a seed of it kept per pass in the end.
    size_t offerBatchMostKept(Unlocked* gapOrNull, Lists& lists, Batch& batch,
                              std::vector<std::unique_ptr<PackedRanking>>& rankings);
    // The batch's sub-mixes from `from` to `to`, on every core, a slice of
    // their offers at a time, letting waiting changes through between slices.
    void makeInSlices(Unlocked* gapOrNull, Lists& lists, Batch& batch,
                      std::vector<std::unique_ptr<PackedRanking>>& bySeed, std::vector<size_t>& keptBy, size_t from,
                      size_t to, const std::function<std::unique_ptr<SongCollector>()>& collectorOf);
    // Song by song over the rows of the copies rather than the libraries'
    // lists, noting the row of each song taken.
    void createMixOverRows(const PackedRows& rows, SongDistance& distance, SongCollector& target,
                           PackedRanking::TakenRows& taken);

    // While a mix that may let go of the lock runs: its gap and seeds.
    Unlocked* unlocked = nullptr;
    struct Prepared {
        const GenreFilter* filter;
        std::unique_ptr<PackedRanking> ranking;
    };
    std::map<const SongDistance*, Prepared> prepared;
};

class QW_EXPORT MixEngine::LettingGo {
public:
    LettingGo(MixEngine& mixer, ScoringGap* gapOrNull);
    ~LettingGo();
    LettingGo(const LettingGo&) = delete;
    LettingGo& operator=(const LettingGo&) = delete;
    // Until forgotten: the collector's songs, waiting songs and
    // preserved songs; the list.
    void keep(SongCollector& collector);
    void forget(const SongCollector& collector);
    void keep(std::vector<Song*>& songs);
    void keep(std::vector<MusicData*>& songs);
    // Lets waiting changes through when the hold lasted long enough.
    void pauseIfDue();

private:
    MixEngine& mixer;
    std::vector<MusicData*> noSeeds;
    std::unique_ptr<MixSeeds> seeds;
    std::unique_ptr<Unlocked> unlocked;
};

class ProfileMixEngine {
public:
    ProfileMixEngine() = default;
    ~ProfileMixEngine() = default;
    ProfileMixEngine(const ProfileMixEngine&) = delete;
    ProfileMixEngine& operator=(const ProfileMixEngine&) = delete;

    void add(Engine* engine);
    // A library lent to the mix (a peer's), kept alive until the mix engine goes.
    void add(std::shared_ptr<Engine> engine);
    // Which list of each library to walk: 1 artists, 2 albums, 5 playlists.
    void addSource(int kind);
    void resetProfiles();
    ProfileProvider* nextProfile();
    // The next candidate with a profile; the filter is not consulted.
    ProfileProvider* nextValidProfile(const GenreFilter* filter);
    void createMix(const GenreFilter* filter, ProfileProviderDistance& distance, ProfileCollector& collector);
    // Profile mix into the engine's own collector, `capacity` items.
    void mix(std::vector<ProfileProvider*>& seeds, GenreFilter* filter, int variety, int capacity, bool keepSeeds);

    std::vector<Engine*> sources;  // not owned
    std::vector<std::shared_ptr<Engine>> lent;
    int sourceCursor = 0;
    int itemCursor = 0;
    std::vector<int> sourceKinds;
    int kindCursor = 0;
    std::vector<ProfileProvider*> candidates;  // when not empty, the only candidates
    ProfileCollector collector;
    EngineListener* listener = nullptr;
    void* cancelContext = nullptr;
};

// The built-in song distance of a seed: weighted by a profile (the one given,
// else the seed's own) when the style is 1 or more and there is one, else
// the plain acoustic distance. The caller deletes it.
SongDistance* createDistance(MusicData* seed, int style, const Profile* profile);
// The distance to the provider's profile (which may be null). The caller deletes it.
ProfileProviderDistance* createDistance(ProfileProvider* seed);

}  // namespace Quillwater
