// The batches of a many-seed mix over packed rows: read under the hold,
// scored on every core (without the hold when the mix may let go of it),
// and offered to their sub-mixes under it.
#include "mix/MixEngine.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/ParallelTasks.h"
#include "library/model/Engine.h"
#include "library/model/RandomStream.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"
#include "mix/MixEngineParts.h"
#include "mix/Rejectors.h"

namespace Quillwater {

namespace {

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
// Sub-mixes of this many songs or more are made several at once, one a
// core: each then costs far more than handing it to another thread.
constexpr int leastSongsMadeTogether = 64;
// Candidates those sub-mixes look at between two chances to let waiting
// changes through: their offers, under the hold, cost a few microseconds each.
constexpr size_t candidatesPerSlice = 512;
// A seed's candidates put in order in its pass, per song of its sub-mix:
// a sub-mix's rules turn some away, and what offering must order beyond
// these it orders holding the lock.
constexpr size_t orderedPerSubMixSong = 3;
constexpr size_t orderedPerSubMixSongOf = 2;

// The candidates a seed's pass puts in order for a sub-mix of `amount`
// songs: 0, the pass's default.
size_t orderedInPass(int amount, int unit) {
    if (unit != sizeInSongs || amount <= 0) return 0;
    return static_cast<size_t>(amount) * orderedPerSubMixSong / orderedPerSubMixSongOf;
}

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

}  // namespace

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

void MixEngine::makePacked(Lists& lists, const std::vector<size_t>& seeds) {
    Unlocked* gapOrNull = lists.gapOrNull;
    const size_t count = seeds.size();
    if (count >= manySeedsReturningMemory) scoredManySeeds = true;
    // A seed's candidates put in order in its pass wait beside those it keeps.
    const size_t offers = lists.rows->offeredCount();
    const Batches batches(count, std::min(lists.keeping, offers) +
                                     std::min(orderedInPass(lists.subMixes.amount, lists.subMixes.unit), offers));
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
        // A cancelled mix reads and scores no further batch: its sub-mixes
        // stay empty, and the batch scoring beside this one stops as it goes.
        if (cancelled()) return;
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
    // Started at once, so that the pool scores while this thread goes on;
    // without the hold when the mix may let go of it, as the rankings' room
    // is made then. Only there is the listener asked while the room is
    // made: without a gap, finishing the batch asks it soon after.
    auto startScoring = [&](const PackedRanking::Cancel& cancel) {
        batch.scoring = PackedRanking::start(lists.rows, seeds, tasksAsFor, keeping,
                                             orderedInPass(lists.subMixes.amount, lists.subMixes.unit), cancel);
    };
    if (gapOrNull != nullptr)
        outside(*gapOrNull, [&] { startScoring(cancelCheck()); });
    else
        startScoring({});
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
    // A sub-mix's collector with its rules, made with its random stream in place.
    auto collectorOf = [&] {
        auto perSeed = std::make_unique<SongCollector>(subMixes.amount, subMixes.unit);
        subMixes.setUp(*perSeed);
        if (lists.duplicates != nullptr)
            for (SongRejector* rule : perSeed->rejectors)
                if (auto* duplicates = dynamic_cast<DuplicateSongRejector*>(rule)) duplicates->use(lists.duplicates);
        return perSeed;
    };
    // One sub-mix, on whichever thread: its own collector, rules and
    // random stream, the rows it keeps its own.
    auto makeOne = [&](size_t k) {
        const size_t seed = batch.seeds[k];
        RandomStream stream(lists.draw.streamOf(seed));
        std::unique_ptr<SongCollector> perSeed = collectorOf();
        PackedRanking::TakenRows taken;
        if (bySeed[k] != nullptr) {
            offerRanking(*bySeed[k], *perSeed, &taken);
            keptBy[k] = bySeed[k]->keptPerPass();
            // Its candidates are not needed again: a batch holds one seed's at a time per thread.
            bySeed[k].reset();
        } else if (!batch.packed[k]) {
            std::unique_ptr<SongDistance> distance(subMixes.distanceOf(seed));
            if (distance != nullptr) createMixOverRows(*lists.rows, *distance, *perSeed, taken);
        }
        lists.keep(seed, std::move(taken.rows));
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
        if (together && !songBySong)
            makeInSlices(gapOrNull, lists, batch, bySeed, keptBy, k, end, collectorOf);
        else if (end - k == 1 || songBySong)
            for (size_t j = k; j < end; ++j) makeOne(j);
        else
            runTasks(end - k, end - k - 1, [&](size_t i) { makeOne(k + i); });
        k = end;
    }
    return keptBy.empty() ? 0 : *std::max_element(keptBy.begin(), keptBy.end());
}

void MixEngine::makeInSlices(Unlocked* gapOrNull, Lists& lists, Batch& batch,
                             std::vector<std::unique_ptr<PackedRanking>>& bySeed, std::vector<size_t>& keptBy,
                             size_t from, size_t to, const std::function<std::unique_ptr<SongCollector>()>& collectorOf) {
    // A sub-mix between slices: its collector, where its random stream is,
    // and the rows of its songs so far; its songs are valid while no library
    // freed a song, album, artist or genre.
    struct Making {
        size_t k;
        uint64_t stream;
        std::unique_ptr<SongCollector> perSeed;
        PackedRanking::TakenRows taken;
        bool done;
    };
    std::vector<Making> making;
    // Collectors and their room made on this thread, not the pool's.
    auto begin = [&](Making& one) {
        RandomStream stream(lists.draw.streamOf(batch.seeds[one.k]));
        one.perSeed = collectorOf();
        one.stream = stream.position();
        one.perSeed->songs.reserve(static_cast<size_t>(lists.subMixes.amount));
        one.taken.clear();
        one.taken.rows.reserve(static_cast<size_t>(lists.subMixes.amount));
    };
    for (size_t k = from; k < to; ++k) {
        making.push_back(Making{k, 0, nullptr, {}, bySeed[k] == nullptr});
        if (!making.back().done) begin(making.back());
    }
    size_t slices = candidatesPerSlice;
    auto slice = [&](Making& one) {
        RandomStream stream(one.stream);
        PackedRanking& ranking = *bySeed[one.k];
        one.done = ranking.offerSome(*one.perSeed, &one.taken, slices);
        one.stream = stream.position();
        if (!one.done) return;
        keptBy[one.k] = ranking.keptPerPass();
        lists.keep(batch.seeds[one.k], std::move(one.taken.rows));
        bySeed[one.k].reset();
        one.perSeed.reset();
        one.taken = {};
    };
    auto changes = [this] {
        std::vector<uint64_t> now;
        for (const Engine* library : sources)
            if (library != nullptr) {
                now.push_back(library->generation.load(std::memory_order_acquire));
                now.push_back(library->linkGeneration.load(std::memory_order_acquire));
            }
        return now;
    };
    std::vector<Making*> open;
    for (;;) {
        open.clear();
        for (Making& one : making)
            if (!one.done) open.push_back(&one);
        if (open.empty()) return;
        if (open.size() == 1)
            slice(*open.front());
        else
            runTasks(open.size(), open.size() - 1, [&](size_t i) { slice(*open[i]); });
        if (gapOrNull == nullptr) continue;
        const std::vector<uint64_t> before = changes();
        pauseIfDue(gapOrNull);
        if (cancelled()) {
            // Cut short, they stay empty, as those after them.
            for (Making& one : making)
                if (!one.done) {
                    bySeed[one.k].reset();
                    one.done = true;
                }
            return;
        }
        if (changes() == before) continue;
        // A song, album, artist or genre the sub-mixes' collectors and rules
        // may hold went in the gap: those not done start again, and end
        // holding the lock, so that changes coming often cannot keep them
        // starting over.
        for (Making& one : making)
            if (!one.done) {
                bySeed[one.k]->offerFromStart();
                begin(one);
            }
        slices = SIZE_MAX;
    }
}

}  // namespace Quillwater
