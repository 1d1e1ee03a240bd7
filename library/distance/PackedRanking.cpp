#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

#include "foundation/ParallelTasks.h"
#include "library/distance/PackedKernels.h"
#include "library/distance/PackedPass.h"
#include "library/distance/PackedSlack.h"
#include "library/distance/SongCollector.h"
#include "library/model/Song.h"

namespace Quillwater {

using namespace packed;

namespace {

// Kept per seed in the first pass; a collector that refuses many asks again
// with this many times more. A profile puts whole albums and artists next
// to each other, so the collector's artist rules refuse more of them.
constexpr size_t firstLimit = 256;
constexpr size_t firstLimitWithProfile = 512;
constexpr size_t limitGrowth = 8;
// Candidates sorted at first; a mix that needs more sorts as many again.
// A seed's share of a mix is offered a few more than its songs, most of
// the time: sorting every candidate kept would cost more than scoring.
constexpr size_t firstSettled = 64;
// Beyond those, a mix that needs more sorts a sixteenth more of them.
constexpr size_t settledGrowth = 16;
// Candidates settled before the exact scores keep each profile's part: a
// table per profile costs more than the few exact scores of a short mix.
constexpr size_t profilePartsFrom = 4096;
// Candidates one step of settling sorts at least, when it cannot stop
// between two runs of nearly equal scores (above profilePartsFrom, so that
// a cut step scores as the whole run would).
constexpr size_t leastSettledStep = 8192;
// Entries ahead whose values the exact scores fetch.
constexpr size_t valuesAhead = 4;
// Tasks a pass of many seeds makes per thread, so that a thread done with
// its share goes on with another's.
constexpr size_t tasksPerThread = 2;

std::atomic<size_t> threadSetting{0};

// Ranges shorter than this are sorted by comparison: a radix sort's
// counting passes cost more than they save on a few entries.
constexpr size_t leastRadixSorted = 512;

// Sorts the entries by key, as std::sort would: the keys are distinct, so
// any sort gives the one order. A long ranking sorts most of its
// candidates, tens of thousands per seed; eight counting passes of a byte
// each, skipping a byte all the keys share (the rows' high bytes, most
// scores' exponent), cost a fraction of comparing them.
void radixSortEntries(PackedRanking::Entry* first, PackedRanking::Entry* last) {
    const auto count = static_cast<size_t>(last - first);
    if (count < leastRadixSorted) {
        std::sort(first, last);
        return;
    }
    constexpr size_t digits = sizeof(uint64_t);
    constexpr size_t buckets = 256;
    static thread_local std::vector<size_t> counts;
    counts.assign(digits * buckets, 0);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t key = first[i].key;
        for (size_t digit = 0; digit < digits; ++digit) ++counts[digit * buckets + ((key >> (8 * digit)) & 0xff)];
    }
    // Kept by the thread, as the runs' room is.
    static thread_local std::vector<PackedRanking::Entry> otherRoom;
    if (otherRoom.size() < count) otherRoom.resize(count);
    PackedRanking::Entry* from = first;
    PackedRanking::Entry* to = otherRoom.data();
    for (size_t digit = 0; digit < digits; ++digit) {
        size_t* histogram = counts.data() + digit * buckets;
        const uint64_t shared = (from->key >> (8 * digit)) & 0xff;
        if (histogram[shared] == count) continue;
        size_t offset = 0;
        for (size_t bucket = 0; bucket < buckets; ++bucket) offset += std::exchange(histogram[bucket], offset);
        for (size_t i = 0; i < count; ++i) {
            const PackedRanking::Entry entry = from[i];
            to[histogram[(entry.key >> (8 * digit)) & 0xff]++] = entry;
        }
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + count, first);
}

}  // namespace

void setScoringThreads(size_t threads) {
    threadSetting.store(threads);
}

size_t scoringThreads() {
    const size_t set = threadSetting.load();
    return set != 0 ? set : processorCount();
}

PackedRanking::PackedRanking(std::shared_ptr<const PackedRows> rows, const PackedSeed& seed, size_t keeping,
                             size_t ordering)
    : rows(std::move(rows)),
      seed(seed),
      limit(keeping != 0 ? keeping : defaultKept(seed)),
      orderedInPass(std::max(ordering, firstSettled)) {
    // The ranking's room is made here, on the thread that starts the pass,
    // not on the pool's: each pool thread's allocator would keep as much
    // again for itself, and a machine of more cores would hold more.
    const size_t offers = this->rows->offeredCount();
    pending.reserve(std::min(limit, offers));
    kept.reserve(std::min(orderedInPass, offers));
    // A ranking whose pass settles that far scores exactly with each profile's part.
    if (seed.withProfile && std::min({limit, orderedInPass, offers}) >= profilePartsFrom)
        this->rows->makeRoomForParts(profileParts);
}

size_t PackedRanking::defaultKept(const PackedSeed& seed) {
    return seed.withProfile ? firstLimitWithProfile : firstLimit;
}

PackedRanking::~PackedRanking() = default;

bool PackedRanking::supports(const SongDistance& distance) {
    PackedSeed terms;
    return PackedSeed::of(distance, terms);
}

std::vector<std::unique_ptr<PackedRanking>> PackedRanking::rank(const std::shared_ptr<const PackedRows>& rows,
                                                                const std::vector<const PackedSeed*>& seeds,
                                                                const Cancel& cancel) {
    std::vector<std::unique_ptr<PackedRanking>> rankings;
    std::vector<PackedRanking*> scanned;
    for (const PackedSeed* seed : seeds) {
        // The constructor is private to rank(), where make_unique cannot reach it.
        rankings.emplace_back(new PackedRanking(rows, *seed));
        scanned.push_back(rankings.back().get());
    }
    if (!scanned.empty() && !scan(scanned, cancel))
        for (auto& ranking : rankings) ranking.reset();
    return rankings;
}

namespace {

// Seeds a task of a pass over `count` seeds scores.
size_t seedsPerTask(size_t count) {
    const size_t threads = std::max<size_t>(1, scoringThreads());
    return std::clamp<size_t>(count / (threads * tasksPerThread), 1, mostSeedsPerTask);
}

}  // namespace

void PackedRanking::scanTask(PackedRanking* const* rankings, size_t count, size_t perTask, size_t task,
                             const Cancel* cancel, std::atomic<bool>& stopped) {
    // A stopped pass starts no more.
    if (stopped.load(std::memory_order_relaxed)) return;
    const size_t first = task * perTask;
    runPass(rankings + first, std::min(perTask, count - first), cancel, stopped);
}

bool PackedRanking::scan(std::vector<PackedRanking*>& rankings, const Cancel& cancel) {
    const size_t threads = std::max<size_t>(1, scoringThreads());
    const size_t count = rankings.size();
    const size_t perTask = seedsPerTask(count);
    // Asked before the pass too: helpers may take every task, and the
    // calling thread asks only within the ones it takes.
    if (cancel && cancel()) return false;
    std::atomic<bool> stopped{false};
    const std::thread::id caller = std::this_thread::get_id();
    runTasks((count + perTask - 1) / perTask, threads - 1, [&](size_t task) {
        scanTask(rankings.data(), count, perTask, task,
                 cancel && std::this_thread::get_id() == caller ? &cancel : nullptr, stopped);
    });
    return !stopped.load();
}

std::unique_ptr<PackedRanking::Started> PackedRanking::start(const std::shared_ptr<const PackedRows>& rows,
                                                             const std::vector<const PackedSeed*>& seeds,
                                                             size_t tasksAsFor, size_t keeping,
                                                             size_t ordering, const Cancel& cancel) {
    // Both constructors are private to this class, where make_unique cannot reach them.
    std::unique_ptr<Started> started(new Started());
    for (const PackedSeed* seed : seeds) {
        // Each ranking's room is a seed's worth of fresh memory: a batch of
        // them takes long on a loaded machine, and a cancel need not wait for it.
        if (cancel && cancel()) {
            started->stopped = true;
            started->rankings.resize(seeds.size());
            started->scanned.clear();
            break;
        }
        // Private constructor, as above.
        started->rankings.emplace_back(new PackedRanking(rows, *seed, keeping, ordering));
        started->scanned.push_back(started->rankings.back().get());
    }
    const size_t count = started->scanned.size();
    const size_t perTask = seedsPerTask(std::max(count, tasksAsFor));
    // Every core's thread of the pool: the caller does other work meanwhile.
    Started* pass = started.get();
    started->tasks = std::make_unique<StartedTasks>(
        (count + perTask - 1) / perTask, std::max<size_t>(1, scoringThreads()), [pass, count, perTask](size_t task) {
            const bool asking = std::this_thread::get_id() == pass->caller.load();
            scanTask(pass->scanned.data(), count, perTask, task, asking ? pass->cancel.load() : nullptr,
                     pass->stopped);
        });
    return started;
}

std::vector<std::unique_ptr<PackedRanking>> PackedRanking::Started::finish(const Cancel& asked) {
    if (asked) {
        if (asked()) stopped = true;
        cancel = &asked;
        caller = std::this_thread::get_id();
    }
    struct Clear {
        Started& pass;
        ~Clear() {
            pass.caller = std::thread::id();
            pass.cancel = nullptr;
        }
    } clear{*this};
    // A task on this thread asks `asked` itself; while helpers run them, it is asked here.
    tasks->wait([this, &asked] {
        if (asked && !stopped.load() && asked()) stopped = true;
    });
    if (stopped.load())
        for (auto& ranking : rankings) ranking.reset();
    return std::move(rankings);
}

PackedRanking::Started::~Started() {
    stopped = true;
}

void PackedRanking::settle(std::vector<Entry>& candidates, bool overflowed, double bound) {
    // A copy of its own size: the candidates' room goes on to the next task.
    pending.assign(candidates.begin(), candidates.end());
    settled = 0;
    kept.clear();
    sure = 0;
    complete = !overflowed;
    // Every song left out scored the bound or more.
    leftOut = overflowed ? leastExact(bound) : 0;
    settleMore(orderedInPass);
}

void PackedRanking::settleMore(size_t wanted) {
    // Each step sorts a bounded share: a dense ranking's nearly equal
    // scores run on through every candidate, and sorting them all at once
    // held the lock for a whole sub-mix's worth.
    const size_t step = std::max(2 * wanted, leastSettledStep);
    for (size_t most = step;; most *= 2) {
        const size_t before = settled;
        settleStep(wanted, most);
        if (settled != before || settled == pending.size()) return;
    }
}

void PackedRanking::settleNearScores(std::vector<Scored>& run, double past,
                                     std::vector<std::vector<long double>>* parts) const {
    // Sorted by score, then entry. A near score is the exact one within the
    // near slack: where the gap to both neighbours is wider, it stands where
    // the exact one would, and only neighbours that may cross, and scores
    // that may lie on the other side of a bound the caller compares with,
    // are scored exactly.
    auto exactly = [&](Scored& scored) {
        scored.score = static_cast<double>(rows->exactScore(seed, scored.entry.row(), parts));
        scored.near = false;
    };
    // Past the cut-off the exact score stops summing early, far below the near one.
    auto nearBound = [past](double score) {
        return score >= scoreCutoff || nearMayStraddle(score, scoreCutoff) || nearMayStraddle(score, past);
    };
    bool moved = false;
    for (size_t first = 0; first < run.size();) {
        size_t last = first + 1;
        while (last < run.size() && nearMayCross(run[last - 1].score, run[last].score)) ++last;
        bool scored = false;
        for (size_t k = first; k < last; ++k) {
            if (!run[k].near || (last - first == 1 && !nearBound(run[k].score))) continue;
            moved = moved || run[k].score >= scoreCutoff || nearMayStraddle(run[k].score, scoreCutoff);
            exactly(run[k]);
            scored = true;
        }
        if (scored && last - first > 1)
            std::sort(run.begin() + static_cast<std::ptrdiff_t>(first), run.begin() + static_cast<std::ptrdiff_t>(last));
        first = last;
    }
    for (Scored& scored : run) scored.near = false;
    // An exact score past the cut-off may fall anywhere among those there.
    if (moved) std::sort(run.begin(), run.end());
}

void PackedRanking::settleStep(size_t wanted, size_t most) {
    // The nearest `wanted` of the candidates not settled yet are sorted; more
    // when a run of nearly equal scores would be cut in two, up to `most`.
    const auto begin = pending.begin();
    const size_t count = pending.size();
    size_t end = std::min(count, settled + wanted);
    for (;;) {
        if (end < count)
            std::nth_element(begin + static_cast<std::ptrdiff_t>(settled), begin + static_cast<std::ptrdiff_t>(end),
                             pending.end());
        radixSortEntries(pending.data() + settled, pending.data() + end);
        if (end == count || end == settled || !mayCross(pending[end - 1].score(), pending[end].score())) break;
        if (end - settled >= most) break;
        end = std::min({count, end + (end - settled), settled + most});
    }
    // Cut inside a run: its entries beyond the cut may come before some of it.
    const bool cut = end < count && mayCross(pending[end - 1].score(), pending[end].score());

    // Scores further apart than the slack are in the distance's own order;
    // only runs of nearly equal ones, and those near the cut-off, are scored
    // again as the distance itself scores them.
    const double nearCutoff = leastExact(scoreCutoff);
    // A ranking offered this far goes on long: worth a profile part per profile.
    auto* partsOrNull = end >= profilePartsFrom ? &profileParts : nullptr;
    // Kept by the thread from one ranking to the next: settling runs on the
    // pool's threads, and a run's room taken afresh for every seed left each
    // thread's allocator a heap of its own to grow.
    thread_local std::vector<Scored> runRoom;
    std::vector<Scored>& run = runRoom;
    run.clear();
    // Of the run cut, those scoring this or more wait for the next step.
    const double past = cut ? leastExact(pending[end].score()) : -1;
    auto sortRun = [&] {
        if (run.size() > 1) std::sort(run.begin(), run.end());
        settleNearScores(run, past, partsOrNull);
    };
    auto flush = [&] {
        sortRun();
        for (const Scored& scored : run)
            if (scored.score < scoreCutoff) kept.push_back(scored.entry);
        run.clear();
    };
    size_t runStart = settled;
    for (size_t i = settled; i < end; ++i) {
        // A row's values lie a column apart each: fetched a few entries
        // ahead where most rows are scored again, as deep in a long ranking.
        if (partsOrNull != nullptr && i + valuesAhead < end) rows->fetchValues(pending[i + valuesAhead].row());
        const Entry& entry = pending[i];
        const bool joinsRun = i > settled && mayCross(pending[i - 1].score(), entry.score());
        const bool nextJoins = i + 1 < count && mayCross(entry.score(), pending[i + 1].score());
        if (!joinsRun) {
            flush();
            runStart = i;
        }
        if (joinsRun || nextJoins) {
            // Nearly all of a dense ranking: scored near first, and exactly
            // only where the near score cannot tell (settleNearScores).
            const double near = rows->nearScore(seed, entry.row(), partsOrNull);
            if (!std::isnan(near))
                run.push_back({near, entry, true});
            else
                run.push_back({static_cast<double>(rows->exactScore(seed, entry.row(), partsOrNull)), entry, false});
        } else if (entry.score() >= nearCutoff) {
            run.push_back({static_cast<double>(rows->exactScore(seed, entry.row(), partsOrNull)), entry, false});
        } else {
            run.push_back({entry.score(), entry, false});
        }
    }
    if (!cut) {
        flush();
        settled = end;
    } else {
        // Of the run cut, only those nearer than anything past the cut may
        // be kept now; the others wait for the next step, in their order.
        sortRun();
        size_t taken = 0;
        while (taken < run.size() && run[taken].score < past) {
            if (run[taken].score < scoreCutoff) kept.push_back(run[taken].entry);
            ++taken;
        }
        std::vector<Entry> waiting;
        for (size_t k = taken; k < run.size(); ++k) waiting.push_back(run[k].entry);
        std::sort(waiting.begin(), waiting.end());
        settled = runStart + taken;
        std::copy(waiting.begin(), waiting.end(), begin + static_cast<std::ptrdiff_t>(settled));
    }
    if (complete) {
        sure = kept.size();
        return;
    }
    while (sure < kept.size() && mostExact(kept[sure].score()) < leftOut) ++sure;
}

namespace {

// How far ahead of the candidate offered its place in the copy, and its
// song, are fetched: the rules read each candidate's song, which lies
// anywhere in the heap, and most candidates are turned away at once.
constexpr size_t slotsAhead = 48;
constexpr size_t songsAhead = 8;

}  // namespace

void PackedRanking::fetchSong(size_t at) const {
    // Only fetched, never read here: the song may have gone.
    const char* song = reinterpret_cast<const char*>(rows->songAt(kept[at].row()));
    for (size_t line = 0; line < sizeof(Song); line += 64) __builtin_prefetch(song + line);
    __builtin_prefetch(song + sizeof(Song) - 1);
}

void PackedRanking::fetchAhead(size_t at, bool songs) const {
    if (at + slotsAhead < sure) rows->fetchSongSlot(kept[at + slotsAhead].row());
    if (songs && at + songsAhead < sure) fetchSong(at + songsAhead);
}

void PackedRanking::offer(SongCollector& collector, TakenRows* taken) {
    offerFromStart();
    offerSome(collector, taken, SIZE_MAX);
}

bool PackedRanking::offerSome(SongCollector& collector, TakenRows* taken, size_t most) {
    size_t& next = nextOffered;
    // The candidate offered next when songs were last fetched ahead; from
    // anywhere else, the first few are fetched at once.
    size_t fetchedFor = SIZE_MAX;
    // Most rules of a long mix judge by the row alone: a song fetched
    // ahead for nothing stalled the offers as long as reading it would.
    const bool songs = collector.readsOfferedSongs();
    for (size_t looked = 0;; ++looked) {
        if (looked >= most) return false;
        if (next >= sure) {
            // Sorted so far and certain: the next candidates may be too.
            if (sure == kept.size() && settled < pending.size()) {
                // A sixteenth more at a time: what this sorts, it sorts holding the lock.
                settleMore(std::max(kept.size() / settledGrowth, firstSettled));
                continue;
            }
            if (complete) return true;
            // The rest is not certain yet: keep more and score again, still
            // holding the lock, as the collector holds songs.
            limit *= limitGrowth;
            std::vector<PackedRanking*> one{this};
            scan(one, {});
            continue;
        }
        if (fetchedFor != next) {
            for (size_t at = next; at < std::min(sure, next + slotsAhead); ++at) rows->fetchSongSlot(kept[at].row());
            if (songs)
                for (size_t at = next; at < std::min(sure, next + songsAhead); ++at) fetchSong(at);
        }
        fetchAhead(next, songs);
        fetchedFor = next + 1;
        const uint32_t row = kept[next++].row();
        Song* song = rows->findSongAgainOrNull(row);
        if (song == nullptr) continue;
        if (!(taken != nullptr ? taken->offer(collector, song, row) : collector.add(song))) return true;
    }
}

bool PackedRanking::TakenRows::offer(SongCollector& collector, Song* song, uint32_t row) {
    const size_t had = collector.songs.size();
    const size_t hadDeferred = collector.deferred.size();
    collector.offeredRow = row;
    const bool more = collector.add(song);
    collector.offeredRow = SongCollector::noRow;
    if (collector.deferred.size() > hadDeferred && collector.deferred.back() == song) deferred.push_back({song, row});
    if (collector.songs.size() > had) {
        const Song* in = collector.songs.back();
        if (in == song) {
            rows.push_back(row);
        } else {
            auto found = std::find_if(deferred.begin(), deferred.end(),
                                      [in](const Offered& waiting) { return waiting.song == in; });
            if (found != deferred.end()) rows.push_back(found->row);
        }
    }
    return more;
}

void PackedRanking::TakenRows::clear() {
    rows.clear();
    deferred.clear();
}

}  // namespace Quillwater
