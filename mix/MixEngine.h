// The mix engine: scores every analysed candidate of its libraries against
// the seeds, keeps those under the cut-off, and offers them nearest first to
// a collector until it refuses one. The profile mix engine does the same
// over artists, albums and playlists.
#pragma once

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
class ScoringGap;
class Song;
class SongDistance;

// Off, every mix scores song by song through the distance objects, as the
// packed scoring must match; tests compare the two.
void setPackedScoring(bool on);
bool packedScoringEnabled();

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

class MixEngine {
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
    // With a gap, a distance the packed scoring reproduces is scored
    // without the engine lock.
    void createMix(const GenreFilter* filter, SongDistance& distance, SongCollector& collector);
    // The same, song by song through the distance object.
    void createMixOneByOne(const GenreFilter* filter, SongDistance& distance, SongCollector& collector);
    // Scores every distance in one pass ahead of their createMix calls with
    // the same filter.
    void prepare(const GenreFilter* filter, const std::vector<SongDistance*>& distances);
    // Mixes each of `count` seeds on its own into a collector of its own,
    // which setUp fills with rules, and appends each sub-mix's songs to
    // merged in seed order. distanceOf(i) makes seed i's distance (owned by
    // the caller; null leaves the seed out); each is read once before the
    // scoring starts, so a seed the library frees meanwhile still counts.
    void mixEach(const GenreFilter* filter, size_t count, const std::function<SongDistance*(size_t)>& distanceOf,
                 const std::function<void(SongCollector&)>& setUp, int amount, int unit,
                 std::vector<Song*>& merged);

    // Mix into the engine's own collector: by the settings' recipe, with
    // `engine` the library handed to it, or without one by style and
    // variety (the legacy mix). Exceptions are logged, keeping what was
    // collected. The settings' store is not consulted here.
    void mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings);
    void mix(Engine* engine, std::vector<MusicData*>& seeds, GenreFilter* filter, Recipe* recipe, int amount,
             int unit, bool keepSeeds, int rejectSize, int rejectUnit);
    void mix(std::vector<MusicData*>& seeds, GenreFilter* filter, int style, int variety, int amount, int unit,
             bool keepSeeds, int rejectSize, int rejectUnit);

    std::vector<Engine*> sources;    // not owned
    int sourceCursor = 0;
    int songCursor = 0;
    std::vector<Song*> candidates;   // when not empty, the only candidates; not owned
    SongCollector collector;         // its songs are the mix
    std::unique_ptr<ExpressionContext> context;
    EngineListener* listener = nullptr;    // asked whether the user cancelled
    void* cancelContext = nullptr;
    // What the recipe's spices work out during this mix; outlives its distances.
    RecipeMixState recipeState;
    // When set, scoring lets go of the engine lock; see MixSettings.
    ScoringGap* gap = nullptr;

private:
    void recipeMix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings);
    void legacyMix(std::vector<MusicData*>& seeds, const MixSettings& settings);
    // The rows of the libraries' packed copies the filter lets through, or
    // null when the candidates are not every library's songs.
    std::shared_ptr<const PackedRows> packedRows(const GenreFilter* filter);
    PackedRanking::Cancel cancelCheck() const;
    // Scores through the gap when there is one, then forgets what went.
    void score(const std::function<void()>& scoring);
    // Leaves out of what the mix holds (its collector, its context's seeds,
    // the songs merged so far and the collector being filled) everything
    // freed during a gap.
    void forgetFreed(SongCollector* target);
    // Lets waiting changes through when the hold has lasted long enough.
    void pauseIfDue(SongCollector* target);
    // Whether the library freed the seed during a gap.
    bool seedGone(const MusicData* seed) const;
    void offerRanking(PackedRanking& ranking, SongCollector& target);
    // While a per-seed mix runs: the songs merged so far.
    std::vector<Song*>* mergedSongs = nullptr;
    struct Prepared {
        const GenreFilter* filter;
        std::unique_ptr<PackedRanking> ranking;
    };
    std::map<const SongDistance*, Prepared> prepared;
};

class ProfileMixEngine {
public:
    ProfileMixEngine() = default;
    ~ProfileMixEngine() = default;
    ProfileMixEngine(const ProfileMixEngine&) = delete;
    ProfileMixEngine& operator=(const ProfileMixEngine&) = delete;

    void add(Engine* engine);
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
