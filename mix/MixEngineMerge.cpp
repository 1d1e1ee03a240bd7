// The merge of a many-seed mix: each seed's sub-mix made once the merge
// draws one of its places, song by song or in batches over packed rows.
#include "mix/MixEngine.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <numeric>

#include "library/distance/SongDistance.h"
#include "library/model/Engine.h"
#include "library/model/RandomStream.h"
#include "mix/DuplicateRelation.h"
#include "mix/MixEngineParts.h"
#include "mix/MixMerge.h"

namespace Quillwater {

namespace {

std::atomic<bool> duplicateRelation{true};
std::atomic<uint64_t> relationsMade{0};
std::atomic<uint64_t> remadeSubMixes{0};

// Seeds of a many-seed mix scored in one pass and held at once, when some
// are scored song by song.
constexpr size_t seedsScoredTogether = 32;
// Candidates each seed of a many-seed mix keeps in its pass, per song of
// its sub-mix and at least: a sub-mix takes a few songs, and a pass keeping
// fewer draws its bound closer, so that fewer rows are scored in full. A
// seed whose rules turn more away scores again keeping more (under the
// hold), and the batches after keep as many.
constexpr size_t keptPerSubMixSong = 3;
constexpr size_t leastKeptPerSubMix = 64;

// Sub-mixes of this many songs or more judge duplicates by a relation
// worked out once for the mix, when they offer more songs in all than the
// rows hold: a sub-mix's rule otherwise files and compares every song it
// takes, which made a long mix of many seeds take minutes.
constexpr int leastSongsJudgedByRelation = 64;
// Places drawn ahead whose rows a sparse sub-mix keeps, per song of a
// sub-mix, and at least as many as drawn so far: a mix turning most songs
// away then makes few sub-mixes again.
constexpr uint64_t keptAheadPerSubMixSong = 4;
// Slots drawn ahead between two looks at the clock: a long mix draws
// hundreds of thousands at a window.
constexpr size_t drawsBetweenPauses = 4096;
// Sub-mixes of this many songs or more score most rows again exactly, each
// reading its row's values: laid out row by row first, two cache lines a
// row rather than one a dimension.
constexpr int leastSongsScoredByRow = 1024;

// What each seed of a many-seed mix keeps at first: per song asked for, or
// the pass's default for a sub-mix measured in time or bytes.
size_t firstKeptPerSubMix(int amount, int unit) {
    if (unit != sizeInSongs || amount <= 0) return 0;
    return std::max(leastKeptPerSubMix, keptPerSubMixSong * static_cast<size_t>(amount));
}

}  // namespace

void setDuplicateRelation(bool on) {
    duplicateRelation.store(on);
}

uint64_t duplicateRelationsMade() {
    return relationsMade.load(std::memory_order_relaxed);
}

uint64_t subMixesMadeAgain() {
    return remadeSubMixes.load(std::memory_order_relaxed);
}

void MixEngine::mergeSubMixes(const SubMixes& subMixes) {
    noteScoring();
    const size_t count = subMixes.count;
    // Made first: the sub-mixes' own random streams come from its choices.
    SlotDraw draw(0);
    Lists lists{subMixes, draw, unlocked, nullptr, 0, {}, nullptr, 0, std::vector<uint8_t>(count, 0), {}, {}, nullptr,
                false, {}, {}, {}};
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
    if (lists.rows != nullptr && subMixes.unit == sizeInSongs && subMixes.amount >= leastSongsScoredByRow) {
        // It reads the copies alone: without the hold when the mix may let go of it.
        auto layOut = [&] { lists.rows->layOutByRow(); };
        if (lists.gapOrNull != nullptr)
            outside(*lists.gapOrNull, layOut);
        else
            layOut();
    }
    if (lists.rows != nullptr && duplicateRelation.load() && subMixes.unit == sizeInSongs &&
        subMixes.amount >= leastSongsJudgedByRelation &&
        count * static_cast<size_t>(subMixes.amount) >= lists.rows->offeredCount()) {
        std::vector<const Engine*> libraries;
        for (const Engine* library : sources)
            if (library != nullptr) libraries.push_back(library);
        lists.duplicates =
            DuplicateRelation::of(*lists.rows, libraries, [&] { pauseIfDue(lists.gapOrNull); },
                                  [&](const std::function<void()>& work) {
                                      if (lists.gapOrNull != nullptr)
                                          outside(*lists.gapOrNull, work);
                                      else
                                          work();
                                  },
                                  [this] { return cancelled(); });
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
    // Drawn lazily, sub-mixes of rows keep the rows at the places drawn.
    lists.sparse = lists.rows != nullptr && bounded && lazyMergeEnabled();
    if (lists.sparse) {
        lists.lengthOf.assign(count, 0);
        lists.rowsAt.resize(count);
    }
    uint64_t drawnSoFar = 0;
    // The draw's slots in the order it gives them either way: drawn ahead a
    // piece at a time, pausing between pieces when due.
    auto drawAhead = [&](uint64_t slots) -> const std::deque<uint64_t>& {
        for (size_t had = draw.drawAhead(0).size(); had < slots;) {
            const size_t now = draw.drawAhead(std::min<uint64_t>(slots, had + drawsBetweenPauses)).size();
            if (now == had) break;
            had = now;
            pauseIfDue(lists.gapOrNull);
        }
        return draw.drawAhead(slots);
    };
    auto make = [&](const std::vector<size_t>& seeds, const std::vector<uint64_t>& window = {}) {
        if (laterWindow && lists.rows != nullptr) pauseIfDue(lists.gapOrNull);
        laterWindow = true;
        if (lists.sparse) {
            drawnSoFar += window.size();
            planSparse(lists, window, drawAhead(std::max<uint64_t>(keptAheadPerSubMixSong * perSeed, drawnSoFar)),
                       perSeed);
        }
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
    // The first window's slots, and those its lists keep ahead, drawn before
    // it, as the later windows' are.
    if (lists.sparse) drawAhead(firstWindow + std::max<uint64_t>(keptAheadPerSubMixSong * perSeed, firstWindow));
    // A window's songs are offered to the mix's rules under the hold, which
    // a long window would keep for seconds: it pauses too when due, before
    // the next song is found again. Late in a long mix an offer to its rules
    // over tens of thousands of songs takes a millisecond or more: the clock
    // is looked at before every one.
    offerDrawnAllTaken(
        draw, perSeed, firstWindow, collector, make, [&](size_t seed) { return lists.length(seed); },
        [&](size_t seed, size_t i) {
            if (lists.rows != nullptr) pauseIfDue(lists.gapOrNull);
            return lists.at(seed, i);
        });
    // What a long merge kept (its draws, the rows at the places drawn, the
    // relation) takes a while to free: without the hold when it may let go.
    if (lists.rows != nullptr && lists.gapOrNull != nullptr)
        outside(*lists.gapOrNull, [&] {
            const SlotDraw spent = std::move(draw);
            const auto rowsAt = std::move(lists.rowsAt);
            const auto wanted = std::move(lists.wanted);
            const auto rowsOf = std::move(lists.rowsOf);
            const auto duplicates = std::move(lists.duplicates);
        });
}

void MixEngine::planSparse(Lists& lists, const std::vector<uint64_t>& window, const std::deque<uint64_t>& ahead,
                           uint64_t perSeed) {
    lists.wanted.clear();
    auto want = [&](uint64_t slot) {
        lists.wanted[static_cast<size_t>(slot / perSeed)].push_back(static_cast<uint32_t>(slot % perSeed));
    };
    for (uint64_t slot : window) want(slot);
    for (uint64_t slot : ahead) want(slot);
    for (auto& [seed, places] : lists.wanted) std::sort(places.begin(), places.end());
    // A sub-mix made before whose row at a place of this window was not
    // kept (drawn past what was drawn ahead then) is made again.
    for (uint64_t slot : window) {
        const auto seed = static_cast<size_t>(slot / perSeed);
        const auto place = static_cast<size_t>(slot % perSeed);
        uint32_t row = 0;
        if (lists.made[seed] != 0 && place < lists.lengthOf[seed] && !lists.rowAt(seed, place, row)) {
            lists.made[seed] = 0;
            remadeSubMixes.fetch_add(1, std::memory_order_relaxed);
        }
    }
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

}  // namespace Quillwater
