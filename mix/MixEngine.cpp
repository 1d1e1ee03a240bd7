#include "mix/MixEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "expression/ExpressionContext.h"
#include "foundation/Log.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/distance/ProfileDistance.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixMerge.h"
#include "mix/RecipeSteps.h"
#include "mix/Rejectors.h"

namespace Quillwater {

namespace {

std::atomic<bool> packedScoring{true};

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// Most mixes take a few dozen songs of many thousand candidates: the sorted
// front grows in doubling steps, starting here, as the collector asks.
constexpr size_t firstSortedRun = 64;
// Seeds of a many-seed mix scored in one pass and held at once.
constexpr size_t seedsScoredTogether = 32;

// Offers the candidates nearest first until the collector refuses one.
// Equal scores come out in no particular order.
template <typename Item, typename Collector>
void offerNearestFirst(std::vector<Score<Item>>& retained, Collector& collector) {
    size_t sorted = 0;
    for (size_t i = 0; i < retained.size(); ++i) {
        if (i == sorted) {
            sorted = std::min(retained.size(), std::max(firstSortedRun, 2 * sorted));
            std::partial_sort(retained.begin() + static_cast<std::ptrdiff_t>(i),
                              retained.begin() + static_cast<std::ptrdiff_t>(sorted), retained.end(),
                              BasicScoreLesser());
        }
        if (!collector.add(retained[i].item)) break;
    }
}

// Scores every candidate that next() yields; those under the cutoff are
// offered to the collector nearest first, unless the listener cancels on
// the way, which offers none.
template <typename Item, typename Next, typename Distance, typename Collector>
void scoreAndOffer(Next next, Distance& distance, Collector& collector, EngineListener* listener,
                   void* cancelContext) {
    std::vector<Score<Item>> retained;
    while (Item* item = next()) {
        double score = static_cast<double>(distance(item));
        if (score < scoreCutoff) retained.push_back({score, item});
        if (listener != nullptr && listener->isCanceled(cancelContext)) return;
    }
    offerNearestFirst(retained, collector);
}

std::vector<Song*> seedSongs(const std::vector<MusicData*>& seeds) {
    std::vector<Song*> songs;
    for (MusicData* seed : seeds)
        if (seed != nullptr && seed->getMusicDataType() == MusicData::songData) songs.push_back(static_cast<Song*>(seed));
    return songs;
}

// Points the context at the collector being filled for one createMix.
class CollectorInContext {
public:
    CollectorInContext(ExpressionContext* context, SongCollector& collector) : context(context) {
        if (context != nullptr) context->collector = &collector;
    }
    ~CollectorInContext() {
        if (context != nullptr) context->collector = nullptr;
    }
    CollectorInContext(const CollectorInContext&) = delete;
    CollectorInContext& operator=(const CollectorInContext&) = delete;

private:
    ExpressionContext* context;
};

}  // namespace

void setPackedScoring(bool on) {
    packedScoring.store(on);
}

bool packedScoringEnabled() {
    return packedScoring.load();
}

MixEngine::MixEngine(int amount, int unit) : collector(amount, unit) {}

MixEngine::MixEngine() = default;

MixEngine::~MixEngine() = default;

void MixEngine::add(Engine* engine) {
    sources.push_back(engine);
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
}

void MixEngine::use(Recipe* recipe) {
    context = std::make_unique<ExpressionContext>(sources.empty() ? nullptr : sources.front(), nullptr, recipe);
}

void MixEngine::setSeed(std::vector<MusicData*>& seeds) {
    if (context != nullptr) context->seeds = seeds;
}

void MixEngine::setSeed(MusicData* seed) {
    if (context != nullptr) context->seeds.assign(1, seed);
}

void MixEngine::resetSongs() {
    sourceCursor = 0;
    songCursor = 0;
}

Song* MixEngine::nextSong() {
    if (!candidates.empty()) {
        if (static_cast<size_t>(songCursor) >= candidates.size()) return nullptr;
        return candidates[static_cast<size_t>(songCursor++)];
    }
    while (static_cast<size_t>(sourceCursor) < sources.size()) {
        const Engine* library = sources[static_cast<size_t>(sourceCursor)];
        if (library != nullptr && static_cast<size_t>(songCursor) < library->songs.size())
            return library->songs[static_cast<size_t>(songCursor++)];
        songCursor = 0;
        ++sourceCursor;
    }
    return nullptr;
}

Song* MixEngine::nextValidSong(const GenreFilter* filter) {
    while (Song* song = nextSong())
        if (song->hasData() && (filter == nullptr || filter->checkSong(*song))) return song;
    return nullptr;
}

void MixEngine::createMixOneByOne(const GenreFilter* filter, SongDistance& distance, SongCollector& target) {
    CollectorInContext inContext(context.get(), target);
    resetSongs();
    scoreAndOffer<Song>([&] { return nextValidSong(filter); }, distance, target, listener, cancelContext);
}

bool MixEngine::packedSources(std::vector<std::shared_ptr<const PackedAnalysis>>& out) {
    if (!packedScoring.load() || !candidates.empty()) return false;
    out.clear();
    for (Engine* library : sources)
        if (library != nullptr) out.push_back(library->analysisIndex.snapshot(*library));
    return true;
}

void MixEngine::prepare(const GenreFilter* filter, const std::vector<SongDistance*>& distances) {
    std::vector<std::shared_ptr<const PackedAnalysis>> packed;
    if (!packedSources(packed)) return;
    auto rankings = PackedRanking::rank(packed, filter, distances, cancelCheck());
    for (size_t i = 0; i < distances.size(); ++i)
        if (rankings[i] != nullptr) prepared[distances[i]] = Prepared{filter, std::move(rankings[i])};
}

PackedRanking::Cancel MixEngine::cancelCheck() const {
    if (listener == nullptr) return {};
    return [this] { return listener->isCanceled(cancelContext); };
}

bool MixEngine::stopsToGiveWay(const MixSettings& settings) {
    if (settings.giveWay == nullptr || !settings.giveWay()) return false;
    abandoned = true;
    return true;
}

void MixEngine::createMix(const GenreFilter* filter, SongDistance& distance, SongCollector& target) {
    std::unique_ptr<PackedRanking> ranking;
    auto found = prepared.find(&distance);
    if (found != prepared.end()) {
        if (found->second.filter == filter) ranking = std::move(found->second.ranking);
        prepared.erase(found);
        // Scored earlier: this mix asks again whether it was cancelled since.
        if (ranking != nullptr && listener != nullptr && listener->isCanceled(cancelContext)) return;
    }
    if (ranking == nullptr && PackedRanking::supports(distance)) {
        std::vector<std::shared_ptr<const PackedAnalysis>> packed;
        if (packedSources(packed)) {
            std::vector<SongDistance*> one{&distance};
            ranking = std::move(PackedRanking::rank(packed, filter, one, cancelCheck()).front());
            // A cancelled walk offers nothing.
            if (ranking == nullptr) return;
        }
    }
    if (ranking == nullptr) {
        createMixOneByOne(filter, distance, target);
        return;
    }
    CollectorInContext inContext(context.get(), target);
    ranking->offer(target);
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings) {
    if (settings.byRecipe)
        recipeMix(engine, seeds, settings);
    else
        legacyMix(seeds, settings);
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, GenreFilter* filter, Recipe* recipe, int amount,
                    int unit, bool keepSeeds, int rejectSize, int rejectUnit) {
    MixSettings settings{filter, true, recipe, 0, 0, amount, unit, keepSeeds, false, rejectSize, rejectUnit, {}};
    recipeMix(engine, seeds, settings);
}

void MixEngine::mix(std::vector<MusicData*>& seeds, GenreFilter* filter, int style, int variety, int amount, int unit,
                    bool keepSeeds, int rejectSize, int rejectUnit) {
    MixSettings settings{filter, false, nullptr, style, variety, amount, unit, keepSeeds, false, rejectSize,
                         rejectUnit, {}};
    legacyMix(seeds, settings);
}

void MixEngine::recipeMix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings) {
    GenreFilter* filter = settings.filter;
    Recipe* recipe = settings.recipe;
    const int amount = settings.size;
    const int unit = settings.unit;
    const bool keepSeeds = settings.keepSeeds;
    const int rejectSize = settings.rejectSize;
    const int rejectUnit = settings.rejectUnit;
    try {
        use(recipe);
        std::vector<Song*> kept = seedSongs(seeds);
        setSeed(seeds);
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.empty()) return;
        applyRecipeSetup(recipe, *this, engine, MixType::mix, seeds);
        collector.setCapacity(amount, unit);
        const bool aggregate = seeds.size() > 1 && recipeAggregates(recipe);
        applyRecipeSpices(recipe, *this, engine, collector, MixType::mix,
                          aggregate ? MixLevel::merged : MixLevel::single, seeds);
        addReject(collector, rejectSize, rejectUnit);
        addDuplicateSongFilter(collector);
        if (keepSeeds) collector.preserved = kept;

        if (!aggregate) {
            std::unique_ptr<SongDistance> distance(createRecipeDistance(recipe, *this, engine, seeds, nullptr));
            if (distance != nullptr) createMix(filter, *distance, collector);
            return;
        }
        std::vector<Song*> merged;
        for (MusicData* seed : seeds) {
            // Each seed scores every song: a piece of work of its own.
            if (seed != seeds.front() && stopsToGiveWay(settings)) return;
            SongCollector perSeed(amount, unit);
            applyRecipeSpices(recipe, *this, engine, perSeed, MixType::mix, MixLevel::perSeed, seeds);
            addReject(perSeed, rejectSize, rejectUnit);
            addDuplicateSongFilter(perSeed);
            if (keepSeeds) perSeed.preserved = kept;
            std::unique_ptr<SongDistance> distance(createRecipeDistance(recipe, *this, engine, seed, nullptr));
            if (distance != nullptr) createMix(filter, *distance, perSeed);
            merged.insert(merged.end(), perSeed.songs.begin(), perSeed.songs.end());
        }
        shuffleMerged(merged);
        offerInOrder(merged, collector);
    } catch (...) {
        logcrash(L"MixEngine::mix (recipe)");
    }
}

void MixEngine::legacyMix(std::vector<MusicData*>& seeds, const MixSettings& settings) {
    GenreFilter* filter = settings.filter;
    const int style = settings.style;
    const int variety = settings.variety;
    const int amount = settings.size;
    const int unit = settings.unit;
    const bool keepSeeds = settings.keepSeeds;
    const int rejectSize = settings.rejectSize;
    const int rejectUnit = settings.rejectUnit;
    try {
        std::vector<Song*> kept = seedSongs(seeds);
        collector.setCapacity(amount, unit);
        if (seeds.size() == 1) addVariety(collector, variety);
        addReject(collector, rejectSize, rejectUnit);
        addDuplicateSongFilter(collector);
        if (keepSeeds) collector.preserved = kept;
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.empty()) return;

        if (seeds.size() == 1) {
            std::unique_ptr<SongDistance> distance(createDistance(seeds.front(), style, nullptr));
            createMix(filter, *distance, collector);
            return;
        }
        // A few seeds' distances are scored in one pass over the songs, and
        // each seed's ranking is let go once its songs are merged: what a mix
        // holds does not grow with its seeds.
        std::vector<Song*> merged;
        for (size_t first = 0; first < seeds.size(); first += seedsScoredTogether) {
            if (first > 0 && stopsToGiveWay(settings)) return;
            const size_t end = std::min(seeds.size(), first + seedsScoredTogether);
            std::vector<std::unique_ptr<SongDistance>> distances;
            std::vector<SongDistance*> pending;
            for (size_t i = first; i < end; ++i) {
                distances.emplace_back(createDistance(seeds[i], style, nullptr));
                pending.push_back(distances.back().get());
            }
            prepare(filter, pending);
            for (const auto& distance : distances) {
                SongCollector perSeed(amount, unit);
                addDefaultSpices(perSeed, variety, rejectSize, rejectUnit);
                if (keepSeeds) perSeed.preserved = kept;
                createMix(filter, *distance, perSeed);
                merged.insert(merged.end(), perSeed.songs.begin(), perSeed.songs.end());
            }
        }
        shuffleMerged(merged);
        offerInOrder(merged, collector);
    } catch (...) {
        logcrash(L"MixEngine::mix (legacy)");
    }
}

void ProfileMixEngine::add(Engine* engine) {
    sources.push_back(engine);
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
}

void ProfileMixEngine::addSource(int kind) {
    sourceKinds.push_back(kind);
}

void ProfileMixEngine::resetProfiles() {
    sourceCursor = 0;
    itemCursor = 0;
    kindCursor = 0;
}

namespace {

// The item at a position of one list of a library, or null past its end.
ProfileProvider* providerAt(const Engine& library, int kind, size_t index, bool& known) {
    known = true;
    switch (kind) {
    case Profile::artistType:
        return index < library.artists.size() ? library.artists[index] : nullptr;
    case Profile::albumType:
        return index < library.albums.size() ? library.albums[index] : nullptr;
    case Profile::playlistType:
        return index < library.playlists.size() ? library.playlists[index] : nullptr;
    default:
        known = false;
        return nullptr;
    }
}

}  // namespace

ProfileProvider* ProfileMixEngine::nextProfile() {
    if (!candidates.empty()) {
        if (static_cast<size_t>(itemCursor) >= candidates.size()) return nullptr;
        return candidates[static_cast<size_t>(itemCursor++)];
    }
    while (static_cast<size_t>(sourceCursor) < sources.size()) {
        const Engine* library = sources[static_cast<size_t>(sourceCursor)];
        while (library != nullptr && static_cast<size_t>(kindCursor) < sourceKinds.size()) {
            bool known = false;
            ProfileProvider* item = providerAt(*library, sourceKinds[static_cast<size_t>(kindCursor)],
                                               static_cast<size_t>(itemCursor), known);
            if (item != nullptr) {
                ++itemCursor;
                return item;
            }
            // The end of this list (or a kind that names no list).
            itemCursor = 0;
            ++kindCursor;
        }
        kindCursor = 0;
        ++sourceCursor;
    }
    return nullptr;
}

ProfileProvider* ProfileMixEngine::nextValidProfile(const GenreFilter*) {
    while (ProfileProvider* provider = nextProfile())
        if (provider->getProfile() != nullptr) return provider;
    return nullptr;
}

void ProfileMixEngine::createMix(const GenreFilter* filter, ProfileProviderDistance& distance,
                                 ProfileCollector& target) {
    resetProfiles();
    scoreAndOffer<ProfileProvider>([&] { return nextValidProfile(filter); }, distance, target, listener,
                                   cancelContext);
}

void ProfileMixEngine::mix(std::vector<ProfileProvider*>& seeds, GenreFilter* filter, int variety, int capacity,
                           bool keepSeeds) {
    collector.setCapacity(capacity);
    if (seeds.size() == 1) addVariety(collector, variety);
    if (keepSeeds) collector.preserved = seeds;
    if (seeds.empty()) return;
    if (seeds.size() == 1) {
        std::unique_ptr<ProfileProviderDistance> distance(createDistance(seeds.front()));
        createMix(filter, *distance, collector);
        return;
    }
    std::vector<ProfileProvider*> merged;
    for (ProfileProvider* seed : seeds) {
        ProfileCollector perSeed(capacity);
        if (keepSeeds) perSeed.preserved = seeds;
        std::unique_ptr<ProfileProviderDistance> distance(createDistance(seed));
        createMix(filter, *distance, perSeed);
        merged.insert(merged.end(), perSeed.providers.begin(), perSeed.providers.end());
    }
    shuffleMerged(merged);
    offerInOrder(merged, collector);
}

SongDistance* createDistance(MusicData* seed, int style, const Profile* profile) {
    if (style >= 1) {
        const Profile* weights = profile != nullptr ? profile : seed->getProfile();
        // Raw by the fixed signature; the caller deletes it.
        if (weights != nullptr) return new DistanceWithProfile(weights, style, seed);
    }
    return new BasicSongDistance(seed);  // fixed signature; the caller deletes it
}

ProfileProviderDistance* createDistance(ProfileProvider* seed) {
    return new BasicProfileDistance(seed->getProfile());  // fixed signature; the caller deletes it
}

bool testCondition(MixEngine& mix, Expression* condition, std::vector<MusicData*>& seeds, bool any) {
    return testCondition(mix.context.get(), condition, seeds, any);
}

}  // namespace Quillwater
