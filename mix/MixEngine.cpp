#include "mix/MixEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>

#include "expression/ExpressionContext.h"
#include "foundation/Log.h"
#include "foundation/ParallelTasks.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/HeldSong.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/model/RandomStream.h"
#include "library/distance/ProfileDistance.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/DuplicateRelation.h"
#include "mix/MixMerge.h"
#include "mix/MixSeeds.h"
#include "mix/RecipeSteps.h"
#include "mix/Rejectors.h"
#include "mix/ScoringGap.h"

namespace Quillwater {

namespace {

std::atomic<bool> packedScoring{true};
std::atomic<bool> duplicateRelation{true};
std::atomic<uint64_t> relationsMade{0};
std::atomic<uint64_t> scoredHoldingTheLockAlone{0};

// Notes a mix that begins to score while this thread holds the lock alone.
void noteScoring() {
    if (innerLock.ownedByThisThread()) scoredHoldingTheLockAlone.fetch_add(1, std::memory_order_relaxed);
}

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// Most mixes take a few dozen songs of many thousand candidates: the sorted
// front grows in doubling steps, starting here, as the collector asks.
constexpr size_t firstSortedRun = 64;
// Seeds of a many-seed mix scored in one pass and held at once, when some
// are scored song by song.
constexpr size_t seedsScoredTogether = 32;
// Seeds of a many-seed mix scored in one go, per core: each waits with its
// candidates until the batch is offered. And at least: on few cores, a
// batch of fewer gives each task so few seeds that every few of them read
// the whole library from memory again.
constexpr size_t seedsPerBatch = 64;
constexpr size_t leastSeedsPerBatch = 512;
// Unless the candidates the seeds of a batch keep would take more than this:
// a long sub-mix keeps most of the library's rows, and three batches wait
// at once.
constexpr size_t batchCandidateBytes = size_t{64} << 20;
// Candidates each seed of a many-seed mix keeps in its pass, per song of
// its sub-mix and at least: a sub-mix takes a few songs, and a pass keeping
// fewer draws its bound closer, so that fewer rows are scored in full. A
// seed whose rules turn more away scores again keeping more (under the
// hold), and the batches after keep as many.
constexpr size_t keptPerSubMixSong = 3;
constexpr size_t leastKeptPerSubMix = 64;
// Sub-mixes of this many songs or more are made several at once, one a
// core: each then costs far more than handing it to another thread.
constexpr int leastSongsMadeTogether = 64;

// Sub-mixes of this many songs or more judge duplicates by a relation
// worked out once for the mix, when they offer more songs in all than the
// rows hold: a sub-mix's rule otherwise files and compares every song it
// takes, which made a long mix of many seeds take minutes.
constexpr int leastSongsJudgedByRelation = 64;

// What each seed of a many-seed mix keeps at first: per song asked for, or
// the pass's default for a sub-mix measured in time or bytes.
size_t firstKeptPerSubMix(int amount, int unit) {
    if (unit != sizeInSongs || amount <= 0) return 0;
    return std::max(leastKeptPerSubMix, keptPerSubMixSong * static_cast<size_t>(amount));
}

// Offers the candidates nearest first (offer(candidate) false: refused)
// until the collector refuses one. Equal scores come out in no particular
// order.
template <typename Candidate, typename Offer>
void offerNearestFirst(std::vector<Candidate>& retained, const Offer& offer) {
    size_t sorted = 0;
    auto nearer = [](const Candidate& a, const Candidate& b) { return a.score < b.score; };
    for (size_t i = 0; i < retained.size(); ++i) {
        if (i == sorted) {
            sorted = std::min(retained.size(), std::max(firstSortedRun, 2 * sorted));
            std::partial_sort(retained.begin() + static_cast<std::ptrdiff_t>(i),
                              retained.begin() + static_cast<std::ptrdiff_t>(sorted), retained.end(), nearer);
        }
        if (!offer(retained[i])) break;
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
    offerNearestFirst(retained, [&collector](const Score<Item>& kept) { return collector.add(kept.item); });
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

// How a many-seed mix splits its seeds into batches. A batch is scored at
// once on every core, then offered under the hold while the pool scores the
// next two; what a batch holds does not grow with the mix's seeds. With two
// batches waiting, a core done with its share of one goes on with the next
// rather than wait for the rest of the batch. The first and the last batch
// are small ones: nothing is offered while the first is scored, and nothing
// scores while the last is offered.
class Batches {
public:
    // Each seed keeping about `kept` candidates while its batch waits.
    Batches(size_t count, size_t kept)
        : count(count),
          size(std::max(std::min(std::max(seedsPerBatch * std::max<size_t>(1, scoringThreads()), leastSeedsPerBatch),
                                 batchCandidateBytes / (std::max<size_t>(kept, 1) * sizeof(PackedRanking::Entry))),
                        std::max<size_t>(4, scoringThreads()))),
          small(std::max<size_t>(1, size / 4)) {}

    // Seeds of a full batch: a small one beside it shares its seeds into
    // tasks as a full one would.
    size_t full() const { return size; }
    // Where the batch starting at `start` ends.
    size_t endOf(size_t start) const {
        const size_t left = count - start;
        if (left <= size) return left > 2 * small ? count - small : count;
        if (start == 0) return small;
        return left <= size + small ? count - small : start + size;
    }

private:
    const size_t count;
    const size_t size;
    const size_t small;
};

// The rows of a sub-mix's songs, found among the songs offered to it.
void appendRows(const std::vector<Song*>& songs, std::vector<PackedRanking::Offered>& offered,
                std::vector<uint32_t>& rows) {
    auto bySong = [](const PackedRanking::Offered& a, const PackedRanking::Offered& b) {
        return std::less<const Song*>()(a.song, b.song);
    };
    std::sort(offered.begin(), offered.end(), bySong);
    for (Song* song : songs) {
        auto found = std::lower_bound(offered.begin(), offered.end(), PackedRanking::Offered{song, 0}, bySong);
        if (found != offered.end() && found->song == song) rows.push_back(found->row);
    }
}

// The library among them that holds the song, or null.
const Engine* libraryHolding(const std::vector<Engine*>& libraries, const Song* song) {
    for (const Engine* library : libraries)
        if (library != nullptr && library->getSongByFile(song->folder, song->fileName) == song) return library;
    return nullptr;
}

}  // namespace

// A mix seeded seed by seed: how many seeds, seed i's distance (owned by
// the caller; null leaves the seed out), the rules of each sub-mix's
// collector, and its capacity.
struct MixEngine::SubMixes {
    const GenreFilter* filter;
    size_t count;
    std::function<SongDistance*(size_t)> distanceOf;
    std::function<void(SongCollector&)> setUp;
    int amount;
    int unit;
    // Whether setUp's rules read nothing but their own collector and the
    // library, so that sub-mixes may be made on several threads at once.
    bool rulesStandAlone = false;
};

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

// One batch of a many-seed mix: its seeds' terms, read under the hold, and
// their scoring, begun on the pool.
struct MixEngine::Batch {
    size_t start = 0;
    size_t end = 0;
    std::vector<size_t> seeds;
    // Per seed of the batch: whether it is scored packed; one that is not
    // (no distance, or weights out of the packed range) is left out or
    // scored song by song when its turn comes.
    std::vector<bool> packed;
    std::unique_ptr<PackedRanking::Started> scoring;
};

void setPackedScoring(bool on) {
    packedScoring.store(on);
}

uint64_t mixesScoredHoldingTheLockAlone() {
    return scoredHoldingTheLockAlone.load(std::memory_order_relaxed);
}

void setDuplicateRelation(bool on) {
    duplicateRelation.store(on);
}

uint64_t duplicateRelationsMade() {
    return relationsMade.load(std::memory_order_relaxed);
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
                                  std::vector<PackedRanking::Offered>& offered) {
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
        offered.push_back(kept.candidate);
        return target.add(kept.candidate.song);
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

void MixEngine::offerRanking(PackedRanking& ranking, SongCollector& target,
                             std::vector<PackedRanking::Offered>* offered) {
    CollectorInContext inContext(context.get(), target);
    ranking.offer(target, offered);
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

// The sub-mixes of a many-seed mix, made as the merge draws them.
struct MixEngine::Lists {
    const SubMixes& subMixes;
    SlotDraw& draw;
    // Null when the mix holds the caller's hold throughout.
    Unlocked* gapOrNull;
    // The packed copies; null: song by song, holding the caller's hold.
    std::shared_ptr<const PackedRows> rows;
    // The first seed with a distance, read while the way was chosen.
    size_t first = 0;
    PackedSeed firstTerms;
    std::unique_ptr<SongDistance> firstDistance;
    size_t keeping = 0;
    std::vector<uint8_t> made;
    // Per seed: its sub-mix as rows of the copies (packed), or as songs.
    std::vector<std::vector<uint32_t>> rowsOf;
    std::vector<std::vector<Song*>> songsOf;
    // With the rows, for long sub-mixes: their duplicate rule's relation.
    std::shared_ptr<const DuplicateRelation> duplicates;

    size_t length(size_t seed) const { return rows != nullptr ? rowsOf[seed].size() : songsOf[seed].size(); }
    // Under the hold: the song now, null when the library freed it.
    Song* at(size_t seed, size_t i) const {
        return rows != nullptr ? rows->findSongAgainOrNull(rowsOf[seed][i]) : songsOf[seed][i];
    }
};

void MixEngine::mergeSubMixes(const SubMixes& subMixes) {
    noteScoring();
    const size_t count = subMixes.count;
    // Made first: the sub-mixes' own random streams come from its choices.
    SlotDraw draw(0);
    Lists lists{subMixes, draw, unlocked, nullptr, 0, {}, nullptr, 0, std::vector<uint8_t>(count, 0), {}, {}, nullptr};
    // Whether the mix may let go of the lock at all is seen at the first
    // distance: one the packed scoring cannot reproduce scores song by
    // song, and may hold anything of the library.
    std::unique_ptr<SongDistance> first;
    size_t next = 0;
    while (next < count && first == nullptr) first.reset(subMixes.distanceOf(next++));
    if (first == nullptr) return;
    lists.first = next - 1;
    // The seeds before it have no distance, and no sub-mix.
    std::fill(lists.made.begin(), lists.made.begin() + static_cast<std::ptrdiff_t>(lists.first), 1);
    if (PackedSeed::of(*first, lists.firstTerms)) lists.rows = packedRows(subMixes.filter);
    if (lists.rows != nullptr)
        lists.rowsOf.resize(count);
    else {
        lists.songsOf.resize(count);
        lists.firstDistance = std::move(first);
    }
    lists.keeping = firstKeptPerSubMix(subMixes.amount, subMixes.unit);
    if (lists.rows != nullptr && duplicateRelation.load() && subMixes.unit == sizeInSongs &&
        subMixes.amount >= leastSongsJudgedByRelation &&
        count * static_cast<size_t>(subMixes.amount) >= lists.rows->offeredCount()) {
        std::vector<const Engine*> libraries;
        for (const Engine* library : sources)
            if (library != nullptr) libraries.push_back(library);
        lists.duplicates =
            DuplicateRelation::of(*lists.rows, libraries, [&] { pauseIfDue(lists.gapOrNull); });
        if (lists.duplicates != nullptr) relationsMade.fetch_add(1, std::memory_order_relaxed);
    }

    // A sub-mix counted in songs holds at most its amount; one counted in
    // time or bytes has no bound known before it is made.
    const bool bounded = subMixes.unit == sizeInSongs;
    uint64_t perSeed = bounded ? static_cast<uint64_t>(std::max(subMixes.amount, 0)) : 0;
    // Between windows a mix over packed rows lets waiting changes through
    // when due: its sub-mixes are rows, its songs so far kept by identity
    // across every gap (outside()). Sub-mixes of songs hold the lock.
    bool laterWindow = false;
    auto make = [&](const std::vector<size_t>& seeds) {
        if (laterWindow && lists.rows != nullptr) pauseIfDue(lists.gapOrNull);
        laterWindow = true;
        makeLists(lists, seeds);
        // A cancelled mix ends at the next window: the draw of a many-seed
        // mix goes on long after its lists are made.
        return !cancelled();
    };
    if (!bounded || !lazyMergeEnabled()) {
        std::vector<size_t> all(count);
        std::iota(all.begin(), all.end(), size_t{0});
        make(all);
        if (!bounded)
            for (size_t seed = 0; seed < count; ++seed) perSeed = std::max<uint64_t>(perSeed, lists.length(seed));
    }
    // The draw's choices stay below 2^62.
    perSeed = std::min<uint64_t>(perSeed, (uint64_t{1} << 62) / std::max<size_t>(count, 1));
    draw.resize(count * perSeed);
    // Enough places for the mix when few are turned away.
    const size_t firstWindow = bounded ? static_cast<size_t>(perSeed + perSeed / 2) + 8 : 64;
    offerDrawnAllTaken(
        draw, perSeed, firstWindow, collector, make, [&](size_t seed) { return lists.length(seed); },
        [&](size_t seed, size_t i) { return lists.at(seed, i); });
}

void MixEngine::makeLists(Lists& lists, const std::vector<size_t>& seeds) {
    std::vector<size_t> fresh;
    for (size_t seed : seeds)
        if (lists.made[seed] == 0) {
            lists.made[seed] = 1;
            fresh.push_back(seed);
        }
    if (fresh.empty()) return;
    if (lists.rows != nullptr)
        makePacked(lists, fresh);
    else
        makeHolding(lists, fresh);
}

void MixEngine::makeHolding(Lists& lists, const std::vector<size_t>& seeds) {
    const SubMixes& subMixes = lists.subMixes;
    // A few distances scored in one pass at a time, each made when its turn comes.
    std::vector<std::unique_ptr<SongDistance>> distances;
    for (size_t done = 0; done < seeds.size();) {
        const size_t end = std::min(seeds.size(), done + seedsScoredTogether);
        for (size_t k = done; k < end; ++k)
            if (seeds[k] == lists.first && lists.firstDistance != nullptr)
                distances.push_back(std::move(lists.firstDistance));
            else
                distances.emplace_back(subMixes.distanceOf(seeds[k]));
        std::vector<SongDistance*> pending;
        for (const auto& distance : distances) pending.push_back(distance.get());
        prepare(subMixes.filter, pending);
        for (size_t k = done; k < end; ++k) {
            const std::unique_ptr<SongDistance>& distance = distances[k - done];
            RandomStream stream(lists.draw.streamOf(seeds[k]));
            SongCollector perSeed(subMixes.amount, subMixes.unit);
            subMixes.setUp(perSeed);
            if (distance != nullptr && !offerPrepared(subMixes.filter, *distance, perSeed))
                createMixOneByOne(subMixes.filter, *distance, perSeed);
            lists.songsOf[seeds[k]] = std::move(perSeed.songs);
        }
        done = end;
        distances.clear();
    }
}

void MixEngine::makePacked(Lists& lists, const std::vector<size_t>& seeds) {
    Unlocked* gapOrNull = lists.gapOrNull;
    const size_t count = seeds.size();
    const Batches batches(count, std::min(lists.keeping, lists.rows->offeredCount()));
    // Two batches are read and scoring before the first is offered; what
    // each seed keeps is raised for the batches read after one of whose
    // seeds asked for more.
    auto read = [&](size_t start) {
        return start < count ? readBatch(gapOrNull, lists, seeds, start, batches.endOf(start), batches.full(),
                                         lists.keeping)
                             : Batch{};
    };
    Batch scoring = read(0);
    Batch following = read(scoring.end);
    while (scoring.start < scoring.end) {
        std::vector<std::unique_ptr<PackedRanking>> rankings = scoreBatch(gapOrNull, scoring);
        Batch offering = std::move(scoring);
        scoring = std::move(following);
        following = read(scoring.start < scoring.end ? scoring.end : count);
        const size_t mostKept = offerBatchMostKept(gapOrNull, lists, offering, rankings);
        if (lists.keeping != 0 && mostKept > lists.keeping) lists.keeping = mostKept;
    }
}

MixEngine::Batch MixEngine::readBatch(Unlocked* gapOrNull, Lists& lists, const std::vector<size_t>& order,
                                      size_t start, size_t end, size_t tasksAsFor, size_t keeping) {
    Batch batch;
    batch.start = start;
    batch.end = end;
    batch.seeds.assign(order.begin() + static_cast<std::ptrdiff_t>(start),
                       order.begin() + static_cast<std::ptrdiff_t>(end));
    batch.packed.assign(end - start, false);
    // Only this batch's terms: a ranking keeps its own copy, and fresh
    // memory for every seed's would cost the mix's first milliseconds in
    // page faults before anything is scored.
    std::vector<PackedSeed> terms(end - start);
    std::vector<const PackedSeed*> seeds;
    for (size_t k = 0; k < batch.seeds.size(); ++k) {
        const size_t seed = batch.seeds[k];
        if (seed == lists.first) {
            terms[k] = lists.firstTerms;
        } else {
            pauseIfDue(gapOrNull);
            std::unique_ptr<SongDistance> distance(lists.subMixes.distanceOf(seed));
            if (distance == nullptr || !PackedSeed::of(*distance, terms[k])) continue;
        }
        batch.packed[k] = true;
        seeds.push_back(&terms[k]);
    }
    // Started at once, so that the pool scores while this thread goes on.
    batch.scoring = PackedRanking::start(lists.rows, seeds, tasksAsFor, keeping);
    return batch;
}

std::vector<std::unique_ptr<PackedRanking>> MixEngine::scoreBatch(Unlocked* gapOrNull, Batch& batch) {
    std::vector<std::unique_ptr<PackedRanking>> rankings;
    auto finish = [&] { rankings = batch.scoring->finish(cancelCheck()); };
    if (gapOrNull != nullptr)
        outside(*gapOrNull, finish);
    else
        finish();
    return rankings;
}

size_t MixEngine::offerBatchMostKept(Unlocked* gapOrNull, Lists& lists, Batch& batch,
                                     std::vector<std::unique_ptr<PackedRanking>>& rankings) {
    const SubMixes& subMixes = lists.subMixes;
    const size_t count = batch.seeds.size();
    std::vector<std::unique_ptr<PackedRanking>> bySeed(count);
    for (size_t k = 0, r = 0; k < count; ++k)
        if (batch.packed[k]) bySeed[k] = std::move(rankings[r++]);
    std::vector<size_t> keptBy(count, 0);
    // One sub-mix, on whichever thread: its own collector, rules and
    // random stream, the rows it keeps its own.
    auto makeOne = [&](size_t k) {
        const size_t seed = batch.seeds[k];
        RandomStream stream(lists.draw.streamOf(seed));
        SongCollector perSeed(subMixes.amount, subMixes.unit);
        subMixes.setUp(perSeed);
        if (lists.duplicates != nullptr)
            for (SongRejector* rule : perSeed.rejectors)
                if (auto* duplicates = dynamic_cast<DuplicateSongRejector*>(rule)) duplicates->use(lists.duplicates);
        std::vector<PackedRanking::Offered> offered;
        if (bySeed[k] != nullptr) {
            offerRanking(*bySeed[k], perSeed, &offered);
            keptBy[k] = bySeed[k]->keptPerPass();
            // Its candidates are not needed again: a batch holds one seed's at a time per thread.
            bySeed[k].reset();
        } else if (!batch.packed[k]) {
            std::unique_ptr<SongDistance> distance(subMixes.distanceOf(seed));
            if (distance != nullptr) createMixOverRows(*lists.rows, *distance, perSeed, offered);
        }
        appendRows(perSeed.songs, offered, lists.rowsOf[seed]);
    };
    // Long sub-mixes whose rules stand alone are made a core's worth at a
    // time, under this thread's hold; the listener is asked here only.
    const bool together = subMixes.rulesStandAlone && context == nullptr && subMixes.unit == sizeInSongs &&
                          subMixes.amount >= leastSongsMadeTogether;
    const size_t group = together ? std::max<size_t>(1, scoringThreads()) : 1;
    for (size_t k = 0; k < count;) {
        pauseIfDue(gapOrNull);
        const size_t end = std::min(count, k + group);
        // Each group asks whether the mix was cancelled since: then its
        // sub-mixes, and every one after, stay empty.
        for (size_t j = k; j < end; ++j)
            if (bySeed[j] != nullptr && cancelled()) bySeed[j].reset();
        bool songBySong = false;
        for (size_t j = k; j < end; ++j) songBySong = songBySong || !batch.packed[j];
        if (end - k == 1 || songBySong)
            for (size_t j = k; j < end; ++j) makeOne(j);
        else
            runTasks(end - k, end - k - 1, [&](size_t i) { makeOne(k + i); });
        k = end;
    }
    return keptBy.empty() ? 0 : *std::max_element(keptBy.begin(), keptBy.end());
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

void MixEngine::recipeMix(Engine* engine, MixSeeds& seeds, const MixSettings& settings) {
    GenreFilter* filter = settings.filter;
    Recipe* recipe = settings.recipe;
    const int amount = settings.size;
    const int unit = settings.unit;
    const bool keepSeeds = settings.keepSeeds;
    const int rejectSize = settings.rejectSize;
    const int rejectUnit = settings.rejectUnit;
    try {
        use(recipe);
        setSeed(seeds.present());
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.size() == 0) return;
        applyRecipeSetup(recipe, *this, engine, MixType::mix, seeds.present());
        collector.setCapacity(amount, unit);
        const bool aggregate = seeds.size() > 1 && recipeAggregates(recipe);
        applyRecipeSpices(recipe, *this, engine, collector, MixType::mix,
                          aggregate ? MixLevel::merged : MixLevel::single, seeds.present());
        addReject(collector, rejectSize, rejectUnit);
        addDuplicateSongFilter(collector);
        if (keepSeeds) collector.preserved = seeds.songs();

        if (!aggregate) {
            std::unique_ptr<SongDistance> distance(
                createRecipeDistance(recipe, *this, engine, seeds.present(), nullptr));
            if (distance != nullptr) createMix(filter, *distance, collector);
            return;
        }
        SubMixes subMixes{filter, seeds.size(),
                          [&](size_t i) -> SongDistance* {
                              MusicData* seed = seeds.at(i);
                              return seed == nullptr ? nullptr
                                                     : createRecipeDistance(recipe, *this, engine, seed, nullptr);
                          },
                          [&](SongCollector& perSeed) {
                              applyRecipeSpices(recipe, *this, engine, perSeed, MixType::mix, MixLevel::perSeed,
                                                seeds.present());
                              addReject(perSeed, rejectSize, rejectUnit);
                              addDuplicateSongFilter(perSeed);
                              if (keepSeeds) perSeed.preserved = seeds.songs();
                          },
                          amount, unit};
        mergeSubMixes(subMixes);
    } catch (...) {
        logcrash(L"MixEngine::mix (recipe)");
    }
}

void MixEngine::legacyMix(MixSeeds& seeds, const MixSettings& settings) {
    GenreFilter* filter = settings.filter;
    const int style = settings.style;
    const int variety = settings.variety;
    const int amount = settings.size;
    const int unit = settings.unit;
    const bool keepSeeds = settings.keepSeeds;
    const int rejectSize = settings.rejectSize;
    const int rejectUnit = settings.rejectUnit;
    try {
        collector.setCapacity(amount, unit);
        if (seeds.size() == 1) addVariety(collector, variety);
        addReject(collector, rejectSize, rejectUnit);
        addDuplicateSongFilter(collector);
        if (keepSeeds) collector.preserved = seeds.songs();
        // Without a seed nothing is near anything: the mix stays empty.
        if (seeds.size() == 0) return;

        if (seeds.size() == 1) {
            std::unique_ptr<SongDistance> distance(createDistance(seeds.at(0), style, nullptr));
            createMix(filter, *distance, collector);
            return;
        }
        SubMixes subMixes{filter, seeds.size(),
                          [&](size_t i) -> SongDistance* {
                              MusicData* seed = seeds.at(i);
                              return seed == nullptr ? nullptr : createDistance(seed, style, nullptr);
                          },
                          [&](SongCollector& perSeed) {
                              addDefaultSpices(perSeed, variety, rejectSize, rejectUnit);
                              if (keepSeeds) perSeed.preserved = seeds.songs();
                          },
                          amount, unit, true};
        mergeSubMixes(subMixes);
    } catch (...) {
        logcrash(L"MixEngine::mix (legacy)");
    }
}

void ProfileMixEngine::add(Engine* engine) {
    sources.push_back(engine);
    if (listener == nullptr && engine != nullptr) listener = engine->engineListener;
}

void ProfileMixEngine::add(std::shared_ptr<Engine> engine) {
    if (engine == nullptr) return;
    add(engine.get());
    lent.push_back(std::move(engine));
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
    // Each seed's sub-mix, made once the merge draws one of its places.
    SlotDraw draw(0);
    std::vector<std::vector<ProfileProvider*>> lists(seeds.size());
    std::vector<uint8_t> made(seeds.size(), 0);
    auto makeOne = [&](size_t i) {
        if (made[i] != 0) return;
        made[i] = 1;
        ProfileCollector perSeed(capacity);
        if (keepSeeds) perSeed.preserved = seeds;
        std::unique_ptr<ProfileProviderDistance> distance(createDistance(seeds[i]));
        createMix(filter, *distance, perSeed);
        lists[i] = std::move(perSeed.providers);
    };
    auto make = [&](const std::vector<size_t>& wanted) {
        for (size_t i : wanted) makeOne(i);
        return listener == nullptr || !listener->isCanceled(cancelContext);
    };
    if (!lazyMergeEnabled())
        for (size_t i = 0; i < seeds.size(); ++i) makeOne(i);
    // A sub-mix holds at most `capacity` items.
    const auto perSeed = static_cast<uint64_t>(std::max(capacity, 0));
    draw.resize(seeds.size() * perSeed);
    offerDrawnAllTaken(
        draw, perSeed, perSeed + perSeed / 2 + 8, collector, make, [&](size_t i) { return lists[i].size(); },
        [&](size_t i, size_t position) { return lists[i][position]; });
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
