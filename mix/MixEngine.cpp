#include "mix/MixEngine.h"

#include <atomic>
#include <memory>
#include <optional>

#include "expression/ExpressionContext.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/HeldSong.h"
#include "library/model/MusicData.h"
#include "library/distance/ProfileDistance.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"
#include "mix/MixEngineParts.h"
#include "mix/MixSeeds.h"
#include "mix/ScoringGap.h"

namespace Quillwater {

namespace {

std::atomic<bool> packedScoring{true};
std::atomic<uint64_t> scoredHoldingTheLockAlone{0};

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

// The library among them that holds the song, or null.
const Engine* libraryHolding(const std::vector<Engine*>& libraries, const Song* song) {
    for (const Engine* library : libraries)
        if (library != nullptr && library->getSongByFile(song->folder, song->fileName) == song) return library;
    return nullptr;
}

}  // namespace

void noteScoring() {
    if (innerLock.ownedByThisThread()) scoredHoldingTheLockAlone.fetch_add(1, std::memory_order_relaxed);
}

// A mix that may let go of the engine lock: the gap it lets go through, and
// its seeds, found again after each gap.
struct MixEngine::Unlocked {
    ScoringGap& gap;
    MixSeeds& seeds;
    bool keepSeeds;
    // The mix's songs so far by identity, in its order, and what each took
    // of its room: those the library frees in a gap leave the mix.
    struct Kept {
        const Engine* library;
        HeldSong held;
        int64_t seconds;
        int64_t bytes;
    };
    std::vector<Kept> mixed;
};

void setPackedScoring(bool on) {
    packedScoring.store(on);
}

uint64_t mixesScoredHoldingTheLockAlone() {
    return scoredHoldingTheLockAlone.load(std::memory_order_relaxed);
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

void MixEngine::add(std::shared_ptr<Engine> engine) {
    if (engine == nullptr) return;
    add(engine.get());
    lent.push_back(std::move(engine));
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
    noteScoring();
    CollectorInContext inContext(context.get(), target);
    resetSongs();
    scoreAndOffer<Song>([&] { return nextValidSong(filter); }, distance, target, listener, cancelContext);
}

void MixEngine::createMixOverRows(const PackedRows& rows, SongDistance& distance, SongCollector& target,
                                  PackedRanking::TakenRows& taken) {
    CollectorInContext inContext(context.get(), target);
    struct Retained {
        double score;
        PackedRanking::Offered candidate;
    };
    std::vector<Retained> retained;
    const auto& copies = rows.copies();
    for (size_t source = 0; source < copies.size(); ++source)
        for (uint32_t inCopy : *copies[source]->libraryOrder) {
            const uint32_t row = rows.firstRow(source) + inCopy;
            if (!rows.offered(row)) continue;
            Song* song = rows.findSongAgainOrNull(row);
            if (song == nullptr) continue;
            const auto score = static_cast<double>(distance(song));
            if (score < scoreCutoff) retained.push_back({score, {song, row}});
            if (cancelled()) return;
        }
    offerNearestFirst(retained, [&](const Retained& kept) {
        return taken.offer(target, kept.candidate.song, kept.candidate.row);
    });
}

std::shared_ptr<const PackedRows> MixEngine::packedRows(const GenreFilter* filter) {
    if (!packedScoring.load() || !candidates.empty()) return nullptr;
    std::vector<Engine*> libraries;
    for (Engine* library : sources)
        if (library != nullptr) libraries.push_back(library);
    return std::make_shared<const PackedRows>(libraries, filter);
}

PackedRanking::Cancel MixEngine::cancelCheck() const {
    if (listener == nullptr) return {};
    return [this] { return listener->isCanceled(cancelContext); };
}

bool MixEngine::cancelled() const {
    return listener != nullptr && listener->isCanceled(cancelContext);
}

void MixEngine::outside(Unlocked& held, const std::function<void()>& work) {
    // The song the rules judged last stays the context's song, which a seed
    // condition of the next sub-mix may read: kept by identity through the
    // gap, as the seeds are, and found again in the library that held it.
    const Engine* songLibrary = nullptr;
    HeldSong judged;
    if (context != nullptr && context->song != nullptr) {
        songLibrary = libraryHolding(sources, context->song);
        if (songLibrary != nullptr) judged = songLibrary->hold(context->song);
    }
    // The mix's own songs, those taken since the last gap held now, and
    // those waiting.
    std::vector<Unlocked::Kept>& mixed = held.mixed;
    if (mixed.size() > collector.songs.size() ||
        (!mixed.empty() && mixed.back().held.song != collector.songs[mixed.size() - 1]))
        mixed.clear();
    auto keep = [this](Song* song) {
        const Engine* library = libraryHolding(sources, song);
        return Unlocked::Kept{library, library != nullptr ? library->hold(song) : HeldSong{song, nullptr, nullptr, 0},
                              song->seconds, song->size};
    };
    for (size_t i = mixed.size(); i < collector.songs.size(); ++i) mixed.push_back(keep(collector.songs[i]));
    std::vector<Unlocked::Kept> waiting;
    for (Song* song : collector.deferred) waiting.push_back(keep(song));
    std::vector<uint64_t> generations;
    for (const Engine* library : sources)
        generations.push_back(library != nullptr ? library->generation.load(std::memory_order_acquire) : 0);

    held.gap.outside(work);

    if (context != nullptr && context->song != nullptr)
        context->song = songLibrary != nullptr ? songLibrary->findSongAgainOrNull(judged) : nullptr;
    bool freed = false;
    for (size_t i = 0; i < sources.size(); ++i)
        freed = freed || (sources[i] != nullptr &&
                          sources[i]->generation.load(std::memory_order_acquire) != generations[i]);
    if (freed) {
        // A song the library freed, or whose file another song has now,
        // leaves the mix and gives its room back; so for those waiting.
        auto still = [](const Unlocked::Kept& kept) {
            return kept.library != nullptr && kept.library->findSongAgainOrNull(kept.held) == kept.held.song;
        };
        size_t to = 0;
        for (const Unlocked::Kept& kept : mixed) {
            if (still(kept)) {
                collector.songs[to] = kept.held.song;
                mixed[to++] = kept;
            } else if (collector.unit == sizeInSongs) {
                collector.remaining += 1;
            } else {
                collector.remaining += collector.unit == sizeInMinutes ? kept.seconds : kept.bytes;
            }
        }
        collector.songs.resize(to);
        mixed.resize(to);
        collector.deferred.clear();
        for (const Unlocked::Kept& kept : waiting)
            if (still(kept)) collector.deferred.push_back(kept.held.song);
    }
    if (!held.seeds.findAgainIfSongsFreed()) return;
    if (context != nullptr) context->seeds = held.seeds.present();
    if (held.keepSeeds) collector.preserved = held.seeds.songs();
}

void MixEngine::pauseIfDue(Unlocked* gapOrNull) {
    if (gapOrNull != nullptr && gapOrNull->gap.due()) outside(*gapOrNull, [] {});
}

void MixEngine::offerRanking(PackedRanking& ranking, SongCollector& target, PackedRanking::TakenRows* taken) {
    CollectorInContext inContext(context.get(), target);
    ranking.offer(target, taken);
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
    std::vector<std::unique_ptr<PackedRanking>> rankings = PackedRanking::rank(rows, seeds, cancelCheck());
    for (size_t i = 0; i < scored.size(); ++i)
        if (rankings[i] != nullptr) prepared[scored[i]] = Prepared{filter, std::move(rankings[i])};
}

bool MixEngine::offerPrepared(const GenreFilter* filter, const SongDistance& distance, SongCollector& target) {
    auto found = prepared.find(&distance);
    if (found == prepared.end()) return false;
    std::unique_ptr<PackedRanking> ranking;
    if (found->second.filter == filter) ranking = std::move(found->second.ranking);
    prepared.erase(found);
    if (ranking == nullptr) return false;
    // Scored earlier: this mix asks again whether it was cancelled since.
    if (!cancelled()) offerRanking(*ranking, target);
    return true;
}

void MixEngine::createMix(const GenreFilter* filter, SongDistance& distance, SongCollector& target) {
    noteScoring();
    if (offerPrepared(filter, distance, target)) return;
    PackedSeed terms;
    std::shared_ptr<const PackedRows> rows;
    if (!PackedSeed::of(distance, terms) || (rows = packedRows(filter)) == nullptr) {
        createMixOneByOne(filter, distance, target);
        return;
    }
    std::unique_ptr<PackedRanking> ranking;
    auto score = [&] {
        std::vector<const PackedSeed*> one{&terms};
        ranking = std::move(PackedRanking::rank(rows, one, cancelCheck()).front());
    };
    if (unlocked != nullptr)
        outside(*unlocked, score);
    else
        score();
    // A cancelled walk offers nothing.
    if (ranking != nullptr) offerRanking(*ranking, target);
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings) {
    MixSeeds held(engine != nullptr || sources.empty() ? engine : sources.front(), seeds);
    std::optional<Unlocked> gapOrNull;
    if (settings.gap != nullptr) gapOrNull.emplace(Unlocked{*settings.gap, held, settings.keepSeeds, {}});
    unlocked = gapOrNull ? &*gapOrNull : nullptr;
    if (settings.byRecipe)
        recipeMix(engine, held, settings);
    else
        legacyMix(held, settings);
    unlocked = nullptr;
    // The caller keeps the seeds (to store them with the mix): those gone go.
    held.leaveOutFreed();
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, GenreFilter* filter, Recipe* recipe, int amount,
                    int unit, bool keepSeeds, int rejectSize, int rejectUnit) {
    mix(engine, seeds, MixSettings{filter, true, recipe, 0, 0, amount, unit, keepSeeds, false, rejectSize, rejectUnit, {}});
}

void MixEngine::mix(std::vector<MusicData*>& seeds, GenreFilter* filter, int style, int variety, int amount, int unit,
                    bool keepSeeds, int rejectSize, int rejectUnit) {
    mix(nullptr, seeds,
        MixSettings{filter, false, nullptr, style, variety, amount, unit, keepSeeds, false, rejectSize, rejectUnit, {}});
}

SongDistance* createDistance(MusicData* seed, int style, const Profile* profile) {
    if (style >= 1) {
        const Profile* weights = profile != nullptr ? profile : seed->getProfile();
        // Raw by the fixed signature; the caller deletes it.
        if (weights != nullptr) return new DistanceWithProfile(weights, style, seed);
    }
    return new BasicSongDistance(seed);  // fixed signature; the caller deletes it
}

bool testCondition(MixEngine& mix, Expression* condition, std::vector<MusicData*>& seeds, bool any) {
    return testCondition(mix.context.get(), condition, seeds, any);
}

}  // namespace Quillwater
