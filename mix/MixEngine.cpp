#include "mix/MixEngine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "expression/ExpressionContext.h"
#include "foundation/Threads.h"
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
// A distance scored song by song over the packed rows asks whether to pause
// once per this many rows, and starts over at most this many times after a
// pause in which a song went; then it holds the lock to its end.
constexpr size_t rowsBetweenPauses = 256;
constexpr int mostScoringRestarts = 3;
// Candidates a long offer looks at between two questions whether the mix was cancelled.
constexpr size_t offersPerQuestion = 1024;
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
    // A song by identity, and what it took of its collector's room.
    struct Kept {
        const Engine* library;
        HeldSong held;
        int64_t seconds;
        int64_t bytes;
    };
    // The mix's songs so far by identity, in its order: those the library
    // frees in a gap leave the mix.
    std::vector<Kept> mixed;
    // Collectors and lists a LettingGo keeps besides the mix's own.
    struct KeptCollector {
        SongCollector* collector;
        std::vector<Kept> mixed;
    };
    std::vector<KeptCollector> collectors;
    std::vector<std::vector<Song*>*> songLists;
    std::vector<std::vector<MusicData*>*> dataLists;
    // A LettingGo's calls read their filter before the first gap only: the
    // rows made then serve every later call with that filter.
    bool keepsRows;
    std::shared_ptr<const PackedRows> rows;
    const GenreFilter* rowsFilter;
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

MixEngine::~MixEngine() {
    // Each seed's ranking and sub-mix came and went while it scored: their
    // room goes back now rather than staying with the process.
    if (scoredManySeeds && !sawCancel) returnFreeMemory();
}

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

void MixEngine::offerSeedsFirst(const GenreFilter* filter, const std::vector<Song*>& seeds, SongCollector& target) {
    CollectorInContext inContext(context.get(), target);
    for (Song* seed : seeds) {
        if (!seed->hasData() || (filter != nullptr && !filter->checkSong(*seed))) continue;
        const bool more = target.add(seed);
        // Counted where the candidates offer it again.
        --target.offered;
        if (!more) return;
    }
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
    if (unlocked != nullptr && unlocked->rows != nullptr && unlocked->rowsFilter == filter) return unlocked->rows;
    std::vector<Engine*> libraries;
    for (Engine* library : sources)
        if (library != nullptr) libraries.push_back(library);
    // A copy that must be made anew is made without the hold, a piece per
    // hold of its own: a mix that may let go never keeps others waiting for it.
    if (unlocked != nullptr &&
        std::any_of(libraries.begin(), libraries.end(),
                    [](Engine* library) { return !library->analysisIndex.upToDateWithoutBuilding(*library); }))
        outside(*unlocked, [&] {
            for (Engine* library : libraries) library->analysisIndex.prepare(*library, [this] { return cancelled(); });
        });
    auto rows = std::make_shared<const PackedRows>(libraries, filter);
    if (unlocked != nullptr && unlocked->keepsRows) {
        unlocked->rows = rows;
        unlocked->rowsFilter = filter;
    }
    return rows;
}

PackedRanking::Cancel MixEngine::cancelCheck() const {
    if (listener == nullptr) return {};
    return [this] {
        const bool asked = listener->isCanceled(cancelContext);
        if (asked) sawCancel = true;
        return asked;
    };
}

bool MixEngine::cancelled() const {
    const bool asked = listener != nullptr && listener->isCanceled(cancelContext);
    if (asked) sawCancel = true;
    return asked;
}

void MixEngine::outside(Unlocked& held, const std::function<void()>& work) {
    using Kept = Unlocked::Kept;
    // The song the rules judged last stays the context's song, which a seed
    // condition of the next sub-mix may read: kept by identity through the
    // gap, as the seeds are, and found again in the library that held it.
    const Engine* songLibrary = nullptr;
    HeldSong judged;
    if (context != nullptr && context->song != nullptr) {
        songLibrary = libraryHolding(sources, context->song);
        if (songLibrary != nullptr) judged = songLibrary->hold(context->song);
    }
    auto keep = [this](Song* song) {
        const Engine* library = libraryHolding(sources, song);
        return Kept{library, library != nullptr ? library->hold(song) : HeldSong{song, nullptr, nullptr, 0},
                    song->seconds, song->size};
    };
    // A collector's songs, those taken since the last gap held now, and
    // those waiting.
    auto keepCollected = [&](SongCollector& target, std::vector<Kept>& mixed) {
        if (mixed.size() > target.songs.size() ||
            (!mixed.empty() && mixed.back().held.song != target.songs[mixed.size() - 1]))
            mixed.clear();
        for (size_t i = mixed.size(); i < target.songs.size(); ++i) mixed.push_back(keep(target.songs[i]));
        std::vector<Kept> waiting;
        for (Song* song : target.deferred) waiting.push_back(keep(song));
        return waiting;
    };
    std::vector<std::vector<Kept>> waiting{keepCollected(collector, held.mixed)};
    for (Unlocked::KeptCollector& other : held.collectors)
        waiting.push_back(keepCollected(*other.collector, other.mixed));
    auto keepList = [&](const auto& list) {
        std::vector<Kept> kept;
        for (auto* song : list) kept.push_back(keep(static_cast<Song*>(song)));
        return kept;
    };
    std::vector<std::vector<Kept>> songLists;
    for (const std::vector<Song*>* list : held.songLists) songLists.push_back(keepList(*list));
    std::vector<std::vector<Kept>> dataLists;
    for (const std::vector<MusicData*>* list : held.dataLists) dataLists.push_back(keepList(*list));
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
        // leaves the mix and gives its room back; so for those waiting, and
        // for the lists kept.
        auto still = [](const Kept& kept) {
            return kept.library != nullptr && kept.library->findSongAgainOrNull(kept.held) == kept.held.song;
        };
        auto findCollectedAgain = [&](SongCollector& target, std::vector<Kept>& mixed,
                                      const std::vector<Kept>& waitingThere) {
            size_t to = 0;
            for (const Kept& kept : mixed) {
                if (still(kept)) {
                    target.songs[to] = kept.held.song;
                    mixed[to++] = kept;
                } else if (target.unit == sizeInSongs) {
                    target.remaining += 1;
                } else {
                    target.remaining += target.unit == sizeInMinutes ? kept.seconds : kept.bytes;
                }
            }
            target.songs.resize(to);
            mixed.resize(to);
            target.deferred.clear();
            for (const Kept& kept : waitingThere)
                if (still(kept)) target.deferred.push_back(kept.held.song);
        };
        findCollectedAgain(collector, held.mixed, waiting[0]);
        for (size_t i = 0; i < held.collectors.size(); ++i)
            findCollectedAgain(*held.collectors[i].collector, held.collectors[i].mixed, waiting[i + 1]);
        auto findListAgain = [&](auto& list, const std::vector<Kept>& kept) {
            list.clear();
            for (const Kept& song : kept)
                if (still(song)) list.push_back(song.held.song);
        };
        for (size_t i = 0; i < held.songLists.size(); ++i) findListAgain(*held.songLists[i], songLists[i]);
        for (size_t i = 0; i < held.dataLists.size(); ++i) findListAgain(*held.dataLists[i], dataLists[i]);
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

void MixEngine::offerAsking(PackedRanking& ranking, SongCollector& target) {
    // A mix that lets go of the lock asks the listener, outside code, only
    // in its gaps: it offers holding the lock, so it does not ask here.
    if (unlocked != nullptr) {
        offerRanking(ranking, target);
        return;
    }
    CollectorInContext inContext(context.get(), target);
    ranking.offerFromStart();
    // A long mix offers the whole library: a cancel cuts it short within a slice.
    while (!ranking.offerSome(target, nullptr, offersPerQuestion))
        if (cancelled()) return;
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
    if (!cancelled()) offerAsking(*ranking, target);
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
    if (ranking != nullptr) offerAsking(*ranking, target);
}

void MixEngine::createMix(const GenreFilter* filter, const std::function<std::unique_ptr<SongDistance>()>& make,
                          SongCollector& target) {
    auto generations = [this] {
        std::vector<uint64_t> now;
        for (const Engine* library : sources)
            now.push_back(library != nullptr ? library->generation.load(std::memory_order_acquire) : 0);
        return now;
    };
    std::unique_ptr<SongDistance> distance = make();
    if (distance == nullptr) return;
    const std::vector<uint64_t> made = generations();
    PackedSeed terms;
    std::shared_ptr<const PackedRows> rows;
    const bool oneByOne =
        unlocked == nullptr || PackedSeed::of(*distance, terms) || (rows = packedRows(filter)) == nullptr;
    // Making the packed copy may have let the libraries go: the distance's
    // seeds may be gone, so it is made anew from the songs found again.
    if (generations() != made) {
        distance = make();
        if (distance == nullptr) return;
    }
    if (oneByOne) {
        createMix(filter, *distance, target);
        return;
    }
    noteScoring();
    CollectorInContext inContext(context.get(), target);
    // Rows, not songs, are kept across a gap: each is found again by identity.
    struct Retained {
        double score;
        uint32_t row;
    };
    std::vector<Retained> retained;
    int restarts = 0;
    size_t sincePause = 0;
    const auto& copies = rows->copies();
    size_t source = 0;
    size_t at = 0;
    while (source < copies.size()) {
        if (at >= copies[source]->libraryOrder->size()) {
            ++source;
            at = 0;
            continue;
        }
        if (restarts < mostScoringRestarts && ++sincePause >= rowsBetweenPauses) {
            sincePause = 0;
            const std::vector<uint64_t> before = generations();
            pauseIfDue(unlocked);
            if (generations() != before) {
                // The distance's songs may be gone: made anew, and every row
                // scored again by it.
                distance = make();
                if (distance == nullptr) return;
                retained.clear();
                ++restarts;
                source = 0;
                at = 0;
                continue;
            }
        }
        const uint32_t row = rows->firstRow(source) + (*copies[source]->libraryOrder)[at++];
        if (!rows->offered(row)) continue;
        Song* song = rows->findSongAgainOrNull(row);
        if (song == nullptr) continue;
        const auto score = static_cast<double>((*distance)(song));
        if (score < scoreCutoff) retained.push_back({score, row});
        if (cancelled()) return;
    }
    offerNearestFirst(retained, [&](const Retained& kept) {
        Song* song = rows->findSongAgainOrNull(kept.row);
        return song == nullptr || target.add(song);
    });
}

MixEngine::LettingGo::LettingGo(MixEngine& mixer, ScoringGap* gapOrNull) : mixer(mixer) {
    if (gapOrNull == nullptr || mixer.unlocked != nullptr) return;
    seeds = std::make_unique<MixSeeds>(nullptr, noSeeds);
    unlocked = std::make_unique<Unlocked>(Unlocked{*gapOrNull, *seeds, false, {}, {}, {}, {}, true, nullptr, nullptr});
    mixer.unlocked = unlocked.get();
}

MixEngine::LettingGo::~LettingGo() {
    if (unlocked != nullptr) mixer.unlocked = nullptr;
}

void MixEngine::LettingGo::keep(SongCollector& collector) {
    if (unlocked == nullptr) return;
    unlocked->collectors.push_back({&collector, {}});
    unlocked->songLists.push_back(&collector.preserved);
}

void MixEngine::LettingGo::forget(const SongCollector& collector) {
    if (unlocked == nullptr) return;
    std::erase_if(unlocked->collectors,
                  [&](const Unlocked::KeptCollector& kept) { return kept.collector == &collector; });
    std::erase(unlocked->songLists, &collector.preserved);
}

void MixEngine::LettingGo::keep(std::vector<Song*>& songs) {
    if (unlocked != nullptr) unlocked->songLists.push_back(&songs);
}

void MixEngine::LettingGo::keep(std::vector<MusicData*>& songs) {
    if (unlocked != nullptr) unlocked->dataLists.push_back(&songs);
}

void MixEngine::LettingGo::pauseIfDue() {
    mixer.pauseIfDue(unlocked.get());
}

void MixEngine::mix(Engine* engine, std::vector<MusicData*>& seeds, const MixSettings& settings) {
    MixSeeds held(engine != nullptr || sources.empty() ? engine : sources.front(), seeds);
    std::optional<Unlocked> gapOrNull;
    if (settings.gap != nullptr) gapOrNull.emplace(Unlocked{*settings.gap, held, settings.keepSeeds, {}, {}, {}, {}, false, nullptr, nullptr});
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
    mix(engine, seeds, MixSettings{filter, true, recipe, 0, 0, amount, unit, keepSeeds, false, rejectSize, rejectUnit, {}, {}});
}

void MixEngine::mix(std::vector<MusicData*>& seeds, GenreFilter* filter, int style, int variety, int amount, int unit,
                    bool keepSeeds, int rejectSize, int rejectUnit) {
    mix(nullptr, seeds,
        MixSettings{filter, false, nullptr, style, variety, amount, unit, keepSeeds, false, rejectSize, rejectUnit, {}, {}});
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
