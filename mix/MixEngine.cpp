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
#include "mix/ScoringGap.h"

namespace Quillwater {

namespace {

std::atomic<bool> packedScoring{true};

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// Most mixes take a few dozen songs of many thousand candidates: the sorted
// front grows in doubling steps, starting here, as the collector asks.
constexpr size_t firstSortedRun = 64;
// Seeds of a many-seed mix scored in one pass and held at once, when some
// are scored song by song.
constexpr size_t seedsScoredTogether = 32;
// Seeds of a many-seed mix scored in one go, per core: each waits with its
// candidates until the batch is offered.
constexpr size_t seedsPerBatch = 64;
// Songs a many-seed mix makes room for at most before it has any.
constexpr size_t mostReserved = size_t{1} << 20;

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

std::shared_ptr<const PackedRows> MixEngine::packedRows(const GenreFilter* filter) {
    if (!packedScoring.load() || !candidates.empty()) return nullptr;
    std::vector<std::shared_ptr<const PackedAnalysis>> copies;
    for (Engine* library : sources)
        if (library != nullptr) copies.push_back(library->analysisIndex.snapshot(*library));
    return std::make_shared<const PackedRows>(std::move(copies), filter);
}

PackedRanking::Cancel MixEngine::cancelCheck() const {
    if (listener == nullptr) return {};
    return [this] { return listener->isCanceled(cancelContext); };
}

void MixEngine::score(const std::function<void()>& scoring) {
    if (gap == nullptr) {
        scoring();
        return;
    }
    gap->outside(scoring);
    forgetFreed(nullptr);
}

void MixEngine::forgetFreed(SongCollector* target) {
    if (gap == nullptr) return;
    const FreedWatch& watch = gap->freed();
    for (SongCollector* held : {&collector, target}) {
        if (held == nullptr) continue;
        watch.forget(held->songs);
        watch.forget(held->deferred);
    }
    if (context != nullptr) watch.forget(context->seeds);
    if (mergedSongs != nullptr) watch.forget(*mergedSongs);
}

void MixEngine::offerRanking(PackedRanking& ranking, SongCollector& target) {
    CollectorInContext inContext(context.get(), target);
    if (gap == nullptr) {
        ranking.offer(target);
        return;
    }
    const FreedWatch& watch = gap->freed();
    ranking.offer(
        target, [&watch](const Song* song) { return watch.freed(song); },
        [this, &target](const std::function<void()>& scan) {
            gap->outside(scan);
            forgetFreed(&target);
        });
}

void MixEngine::prepare(const GenreFilter* filter, const std::vector<SongDistance*>& distances) {
    std::shared_ptr<const PackedRows> rows = packedRows(filter);
    if (rows == nullptr) return;
    std::vector<PackedSeed> terms(distances.size());
    std::vector<const PackedSeed*> seeds;
    std::vector<const SongDistance*> scored;
    for (size_t i = 0; i < distances.size(); ++i)
        if (distances[i] != nullptr && PackedSeed::of(*distances[i], terms[i])) {
            seeds.push_back(&terms[i]);
            scored.push_back(distances[i]);
        }
    std::vector<std::unique_ptr<PackedRanking>> rankings;
    score([&] { rankings = PackedRanking::rank(rows, seeds, cancelCheck()); });
    for (size_t i = 0; i < scored.size(); ++i)
        if (rankings[i] != nullptr) prepared[scored[i]] = Prepared{filter, std::move(rankings[i])};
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
    PackedSeed terms;
    if (ranking == nullptr && PackedSeed::of(distance, terms)) {
        if (std::shared_ptr<const PackedRows> rows = packedRows(filter)) {
            std::vector<const PackedSeed*> one{&terms};
            score([&] { ranking = std::move(PackedRanking::rank(rows, one, cancelCheck()).front()); });
            forgetFreed(&target);
            // A cancelled walk offers nothing.
            if (ranking == nullptr) return;
        }
    }
    if (ranking == nullptr) {
        createMixOneByOne(filter, distance, target);
        return;
    }
    offerRanking(*ranking, target);
}

void MixEngine::pauseIfDue(SongCollector* target) {
    if (gap == nullptr || !gap->due()) return;
    gap->pause();
    forgetFreed(target);
}

bool MixEngine::seedGone(const MusicData* seed) const {
    return gap != nullptr && gap->freed().freed(seed);
}

void MixEngine::mixEach(const GenreFilter* filter, size_t count, const std::function<SongDistance*(size_t)>& distanceOf,
                        const std::function<void(SongCollector&)>& setUp, int amount, int unit,
                        std::vector<Song*>& merged) {
    std::vector<Song*>* outerMerged = mergedSongs;
    mergedSongs = &merged;
    struct Restore {
        MixEngine& mix;
        std::vector<Song*>* merged;
        ~Restore() { mix.mergedSongs = merged; }
    } restore{*this, outerMerged};
    auto mixOne = [&](const std::function<void(SongCollector&)>& fill) {
        SongCollector perSeed(amount, unit);
        setUp(perSeed);
        fill(perSeed);
        merged.insert(merged.end(), perSeed.songs.begin(), perSeed.songs.end());
    };

    // What each distance reads is copied first, a slice at a time. Whether
    // the mix may let go of the lock at all is seen at the first distance:
    // one the packed scoring cannot reproduce scores song by song, and may
    // hold anything of the library.
    std::shared_ptr<const PackedRows> rows = packedRows(filter);
    // The terms of the batch being started only: a ranking keeps its own
    // copy, and fresh memory for every seed's would cost the mix's first
    // milliseconds in page faults before anything is scored.
    std::vector<PackedSeed> terms;
    PackedSeed firstTerms;
    std::vector<bool> packed(count, false);
    size_t next = 0;
    std::unique_ptr<SongDistance> first;
    while (next < count && first == nullptr) first.reset(distanceOf(next++));
    if (first == nullptr) return;
    const size_t firstIndex = next - 1;
    if (rows == nullptr || !PackedSeed::of(*first, firstTerms)) {
        // Song by song, keeping the caller's hold throughout: a few distances
        // scored in one pass at a time, each made when its turn comes.
        ScoringGap* held = gap;
        gap = nullptr;
        struct Reopen {
            MixEngine& mix;
            ScoringGap* gap;
            ~Reopen() { mix.gap = gap; }
        } reopen{*this, held};
        std::vector<std::unique_ptr<SongDistance>> distances;
        distances.push_back(std::move(first));
        for (size_t done = firstIndex; done < count;) {
            while (distances.size() < seedsScoredTogether && done + distances.size() < count)
                distances.emplace_back(distanceOf(done + distances.size()));
            std::vector<SongDistance*> pending;
            for (const auto& distance : distances) pending.push_back(distance.get());
            prepare(filter, pending);
            for (const auto& distance : distances)
                mixOne([&](SongCollector& perSeed) {
                    if (distance != nullptr) createMix(filter, *distance, perSeed);
                });
            done += distances.size();
            distances.clear();
        }
        return;
    }
    packed[firstIndex] = true;
    first.reset();
    // Each batch's distances are made when it is started, so that the pool
    // starts scoring without waiting for the rest.
    auto prepareTerms = [&](size_t start, size_t end) {
        terms.resize(end - start);
        if (start <= firstIndex && firstIndex < end) terms[firstIndex - start] = firstTerms;
        for (size_t i = std::max(start, next); i < end; ++i) {
            pauseIfDue(nullptr);
            std::unique_ptr<SongDistance> distance(distanceOf(i));
            // One the packed scoring cannot reproduce (weights out of its range)
            // is made again when its turn comes, and scored song by song.
            if (distance != nullptr) packed[i] = PackedSeed::of(*distance, terms[i - start]);
        }
    };

    // Each seed adds at most `amount` songs: room for them all at once
    // rather than grown by copying.
    if (unit == sizeInSongs && amount > 0)
        merged.reserve(merged.size() + std::min(count * static_cast<size_t>(amount), mostReserved));
    // A batch of seeds is scored at once on every core, then offered under
    // the hold while the pool scores the next two; what a batch holds does
    // not grow with the mix's seeds. With two batches waiting, a core done
    // with its share of one goes on with the next rather than wait for the
    // rest of the batch. The first and the last batch are small ones:
    // nothing is offered while the first is scored, and nothing scores while
    // the last is offered.
    const size_t batch = seedsPerBatch * std::max<size_t>(1, scoringThreads());
    const size_t smallBatch = batch / 4;
    auto endOf = [&](size_t start) {
        const size_t left = count - start;
        if (left <= batch) return left > 2 * smallBatch ? count - smallBatch : count;
        if (start == firstIndex) return start + smallBatch;
        return left <= batch + smallBatch ? count - smallBatch : start + batch;
    };
    auto startBatch = [&](size_t start) -> std::unique_ptr<PackedRanking::Started> {
        if (start >= count) return nullptr;
        const size_t end = endOf(start);
        prepareTerms(start, end);
        std::vector<const PackedSeed*> seeds;
        for (size_t i = start; i < end; ++i)
            if (packed[i]) seeds.push_back(&terms[i - start]);
        return PackedRanking::start(rows, seeds, batch);
    };
    std::unique_ptr<PackedRanking::Started> scoring = startBatch(firstIndex);
    std::unique_ptr<PackedRanking::Started> following = startBatch(endOf(firstIndex));
    for (size_t start = firstIndex; start < count; start = endOf(start)) {
        const size_t end = endOf(start);
        std::vector<std::unique_ptr<PackedRanking>> rankings;
        score([&] { rankings = scoring->finish(cancelCheck()); });
        scoring = std::move(following);
        following = end < count ? startBatch(endOf(end)) : nullptr;
        size_t k = 0;
        for (size_t i = start; i < end; ++i) {
            pauseIfDue(nullptr);
            std::unique_ptr<PackedRanking> ranking;
            if (packed[i]) ranking = std::move(rankings[k++]);
            // Each sub-mix asks whether the mix was cancelled since: then
            // it, and every one after, stays empty.
            if (ranking != nullptr && listener != nullptr && listener->isCanceled(cancelContext)) ranking.reset();
            mixOne([&](SongCollector& perSeed) {
                if (ranking != nullptr) {
                    offerRanking(*ranking, perSeed);
                    return;
                }
                if (packed[i]) return;  // cancelled
                std::unique_ptr<SongDistance> distance(distanceOf(i));
                if (distance != nullptr) createMixOneByOne(filter, *distance, perSeed);
            });
        }
    }
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings) {
    gap = settings.gap;
    if (settings.byRecipe)
        recipeMix(engine, seeds, settings);
    else
        legacyMix(seeds, settings);
    // The caller keeps the seeds (to store them with the mix): those gone go.
    if (gap != nullptr) gap->freed().forget(seeds);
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
        mixEach(
            filter, seeds.size(),
            [&](size_t i) {
                return seedGone(seeds[i]) ? nullptr : createRecipeDistance(recipe, *this, engine, seeds[i], nullptr);
            },
                [&](SongCollector& perSeed) {
                    applyRecipeSpices(recipe, *this, engine, perSeed, MixType::mix, MixLevel::perSeed, seeds);
                    addReject(perSeed, rejectSize, rejectUnit);
                    addDuplicateSongFilter(perSeed);
                    if (keepSeeds) perSeed.preserved = kept;
                },
                amount, unit, merged);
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
        std::vector<Song*> merged;
        mixEach(
            filter, seeds.size(),
            [&](size_t i) { return seedGone(seeds[i]) ? nullptr : createDistance(seeds[i], style, nullptr); },
                [&](SongCollector& perSeed) {
                    addDefaultSpices(perSeed, variety, rejectSize, rejectUnit);
                    if (keepSeeds) perSeed.preserved = kept;
                },
                amount, unit, merged);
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
