#include "library/distance/PackedPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "library/distance/PackedKernels.h"
#include "library/distance/PackedSlack.h"

namespace Quillwater {

using namespace packed;

namespace {

constexpr double estimateMargin = 1.5;
constexpr size_t smallestEstimate = 6;
// Rows between two questions whether the mix was cancelled.
constexpr size_t rowsPerQuestion = 1024;

// Keeps the `keep` smallest of the list (at least that many), in no order,
// and answers the largest of them.
template <typename Item>
Item keepSmallest(std::vector<Item>& list, size_t keep) {
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep - 1), list.end());
    list.resize(keep);
    return list[keep - 1];
}

// The best-first candidates of one seed while scoring: everything under the
// bound is appended, and when twice the limit piled up only
// the nearest `limit` stay, the worst of them the new bound. Cheaper than a
// heap, where every candidate under the bound costs a sift.
struct Selection {
    explicit Selection(std::vector<PackedRanking::Entry>& candidates) : candidates(candidates) {}

    std::vector<PackedRanking::Entry>& candidates;
    size_t limit = 0;
    double bound = mostExact(scoreCutoff);
    float boundAsFloat = floatAtOrAbove(mostExact(scoreCutoff));
    bool overflowed = false;

    void add(float score, uint32_t row) {
        candidates.push_back(PackedRanking::Entry::of(score, row));
        if (candidates.size() >= 2 * limit) shrink();
    }
    void shrink() {
        if (candidates.size() <= limit) return;
        bound = keepSmallest(candidates, limit).score();
        boundAsFloat = floatAtOrAbove(bound);
        overflowed = true;
    }
};

// Seeds weighing by a profile from which a task reads the profiles laid
// out dimension by dimension: laying them out once costs about what
// scoring this many seeds slot by slot does.
constexpr size_t seedsForColumns = 8;

// What a task works in. Each thread keeps its own from one task to the
// next: allocating and clearing it afresh for every few seeds costs more than
// scoring them.
struct Workspace {
    std::vector<float> scores;
    std::vector<uint16_t> masks;  // per seed of a group and lane: which rows are below its bound
    // A block's values side by side, for a task of several groups: in the
    // chunk, a row's dimensions lie a multiple of 4 KiB apart and crowd
    // into the same few sets of the nearest cache. Made floats once for
    // every group.
    std::vector<float> block;
    std::vector<float> parts;  // every copy's profile parts in turn
    std::vector<std::vector<float>> samples;
    std::vector<std::vector<PackedRanking::Entry>> candidates;
    // Per row of the block in hand: where its profile parts lie in its
    // copy's parts; and the rows picked so far, with scores.
    std::vector<uint32_t> slots;
    std::vector<uint8_t> picked;
    std::vector<float> pickedScores;
    // The task's own lists, kept for the next task as the rest.
    std::vector<SeedLanes> lanes;
    std::vector<const PackedSeed*> weighing;
    std::vector<Selection> selections;
    std::vector<size_t> partOffsets;
    std::vector<size_t> places;
    std::vector<float> bounds;
    void prepare(size_t seeds) {
        scores.resize(seedsPerGroup * blockRows);
        masks.resize(seedsPerGroup * blockLanes);
        block.resize(static_cast<size_t>(scoredDimensions) * blockRows);
        slots.resize(blockRows);
        // Rows are picked several at a time, written whole.
        picked.resize(blockRows + pickedSlack);
        pickedScores.resize(blockRows);
        parts.clear();
        if (samples.size() < seeds) samples.resize(seeds);
        for (auto& list : samples) list.clear();
        if (candidates.size() < seeds) candidates.resize(seeds);
        for (auto& list : candidates) list.clear();
        lanes.resize(seeds);
        weighing.clear();
        selections.clear();
        partOffsets.clear();
    }
};

thread_local Workspace workspace;

}  // namespace

// One task of a pass: a few seeds scored together over every row.
class PackedPass {
public:
    PackedPass(PackedRanking* const* rankings, size_t count)
        : rankings(rankings), count(count), rows(*rankings[0]->rows), work(workspace), seeds(work.lanes),
          weighing(work.weighing), selections(work.selections), partOffsets(work.partOffsets) {
        work.prepare(count);
        for (size_t k = 0; k < count; ++k) {
            const PackedSeed& seed = rankings[k]->seed;
            for (int d = 0; d < scoredDimensions; ++d) {
                seeds[k].seed[d] = seed.values[d];
                seeds[k].weight[d] = static_cast<float>(seed.weights()[d]);
            }
            selections.emplace_back(work.candidates[k]);
            selections[k].limit = rankings[k]->limit;
            anyProfile = anyProfile || seed.withProfile;
        }
        for (size_t k = 0; k < count; ++k) weighing.push_back(&rankings[k]->seed);
        // Each profile is read once for all the seeds, per copy.
        size_t weighingByProfile = 0;
        for (const PackedSeed* seed : weighing) weighingByProfile += seed->withProfile;
        const auto& copies = rows.copies();
        for (size_t source = 0; source < copies.size(); ++source) {
            partOffsets.push_back(work.parts.size());
            if (!anyProfile) continue;
            const size_t slots = copies[source]->profiles->size();
            work.parts.resize(partOffsets.back() + (slots + 1) * count);
            float* parts = work.parts.data() + partOffsets.back();
            if (weighingByProfile >= seedsForColumns)
                profilePartsByColumns(rows.profileColumns(source).data(), slots, weighing.data(), count, parts);
            else
                profileParts(copies[source]->profiles->data(), slots, weighing.data(), count, parts);
            // Rows without a profile come after the slots.
            for (size_t k = 0; k < count; ++k)
                if (weighing[k]->withProfile)
                    parts[slots * count + k] = static_cast<float>(missingSongProfileTerm * weighing[k]->factor);
        }
    }

    // False when cancelled: `cancel` asked on the calling thread, or
    // `stopped` by another task.
    bool run(const PackedRanking::Cancel* cancel, std::atomic<bool>& stopped) {
        estimateBounds();
        size_t sinceQuestion = 0;
        auto goOn = [&] {
            if (stopped.load(std::memory_order_relaxed)) return false;
            if (cancel != nullptr && (*cancel)()) {
                stopped = true;
                return false;
            }
            return true;
        };
        const bool finished = forEachBlock([&](const Block& block) {
            forEachGroup(
                block, [&](size_t k) { return selections[k].boundAsFloat; },
                [&](size_t k, const float* scores, const uint16_t* masks) { select(k, block, scores, masks); });
            sinceQuestion += block.rows;
            if (sinceQuestion < rowsPerQuestion) return true;
            sinceQuestion = 0;
            return goOn();
        });
        if (!finished || (sinceQuestion > 0 && !goOn())) return false;
        for (size_t k = 0; k < count; ++k) {
            // A seed's settling sorts and scores its candidates: a stop
            // between two is not kept waiting for the task's every seed.
            if (k > 0 && !goOn()) return false;
            selections[k].shrink();
            rankings[k]->settle(selections[k].candidates, selections[k].overflowed, selections[k].bound);
        }
        return true;
    }

private:
    // Rows of one chunk scored together.
    struct Block {
        size_t number;    // counted across the copies
        size_t source;
        const PackedChunk* chunk;
        size_t first;     // its first row in the chunk
        size_t rows;
        size_t lanes;     // rows rounded up to whole lanes
        uint32_t row;     // its first row, numbered across the copies
        uint32_t missing; // the profile slot of rows without a profile
    };

    // Every block of every copy in order, while `visit` answers true.
    template <typename Visit>
    bool forEachBlock(const Visit& visit) const {
        const auto& copies = rows.copies();
        size_t number = 0;
        for (size_t source = 0; source < copies.size(); ++source) {
            const PackedAnalysis& packed = *copies[source];
            const auto missing = static_cast<uint32_t>(packed.profiles->size());
            for (size_t c = 0; c < packed.chunks.size(); ++c) {
                const PackedChunk& chunk = *packed.chunks[c];
                const uint32_t chunkRow = rows.firstRow(source) + static_cast<uint32_t>(c * PackedChunk::capacity);
                for (size_t first = 0; first < chunk.rows; first += blockRows) {
                    const size_t size = std::min<size_t>(blockRows, chunk.rows - first);
                    const Block block{number++, source, &chunk, first, size, (size + lanes - 1) / lanes * lanes,
                                      chunkRow + static_cast<uint32_t>(first), missing};
                    if (!visit(block)) return false;
                }
            }
        }
        return true;
    }

    // Scores a block a group of seeds at a time, and hands each seed's
    // acoustic scores of the block's rows to `use(seed, scores, masks)`,
    // with which of them are below `boundOf(seed)` as it is when the group
    // is scored.
    template <typename BoundOf, typename Use>
    void forEachGroup(const Block& block, const BoundOf& boundOf, const Use& use) {
        if (anyProfile) {
            // The parts the rows need lie all over the copy's: they are
            // fetched while the block is scored, ready when rows are picked.
            const float* parts = work.parts.data() + partOffsets[block.source];
            const uint32_t* profileOf = block.chunk->profileOf + block.first;
            for (size_t i = 0; i < block.rows; ++i) {
                const size_t slot = profileOf[i] == PackedAnalysis::noProfile ? block.missing : profileOf[i];
                work.slots[i] = static_cast<uint32_t>(slot * count);
                for (size_t at = 0; at < count; at += cacheLineFloats) __builtin_prefetch(parts + work.slots[i] + at);
            }
        }
        const int16_t* values = block.chunk->values + block.first;
        const size_t stride = PackedChunk::capacity;
        if (count > seedsPerGroup) {
            widenBlock(values, stride, block.lanes, work.block.data());
            // The next block of the chunk is on its way from memory while
            // this one is scored.
            const size_t next = block.first + blockRows;
            if (next < block.chunk->rows) {
                const size_t nextRows = std::min(blockRows, block.chunk->rows - next);
                for (int d = 0; d < scoredDimensions; ++d)
                    for (size_t r = 0; r < nextRows; r += cacheLineShorts)
                        __builtin_prefetch(block.chunk->values + static_cast<size_t>(d) * stride + next + r);
            }
        }
        float bounds[seedsPerGroup];
        for (size_t group = 0; group < count; group += seedsPerGroup) {
            const size_t size = std::min(seedsPerGroup, count - group);
            for (size_t k = group; k < group + size; ++k) bounds[k - group] = boundOf(k);
            if (count > seedsPerGroup)
                scoreBlock(work.block.data(), blockRows, block.lanes, seeds.data() + group, size, bounds,
                           work.scores.data(), work.masks.data());
            else
                scoreBlock(values, stride, block.lanes, seeds.data() + group, size, bounds, work.scores.data(),
                           work.masks.data());
            for (size_t k = group; k < group + size; ++k)
                use(k, work.scores.data() + (k - group) * blockRows, work.masks.data() + (k - group) * blockLanes);
        }
    }

    // Seed k's profile parts of the block's copy, by the block's slot map;
    // null for a seed without a profile.
    const float* partsOf(size_t k, const Block& block) const {
        if (!rankings[k]->seed.withProfile) return nullptr;
        return work.parts.data() + partOffsets[block.source] + k;
    }

    // The rows of a block whose whole score for seed k is below `bound`,
    // in order: their numbers in the block to work.picked and their scores
    // to work.pickedScores; answers how many. Rows are picked without a
    // branch per row: which rows pass is data no predictor guesses, and a
    // wrong guess costs more than the row.
    size_t pickBelow(size_t k, const Block& block, const float* scores, const uint16_t* masks, float bound) {
        uint8_t* picked = work.picked.data();
        // The acoustic part alone first (as the scoring found it below the
        // bound): a row's profile part only adds to it.
        const size_t count = pickMarked(masks, block.rows, picked);
        float* pickedScores = work.pickedScores.data();
        const float* parts = partsOf(k, block);
        if (parts == nullptr) {
            for (size_t j = 0; j < count; ++j) pickedScores[j] = scores[picked[j]];
            return count;
        }
        const uint32_t* slots = work.slots.data();
        size_t kept = 0;
        for (size_t j = 0; j < count; ++j) {
            const uint8_t i = picked[j];
            const float score = scores[i] + parts[slots[i]];
            picked[kept] = i;
            pickedScores[kept] = score;
            kept += score < bound;
        }
        return kept;
    }

    void select(size_t k, const Block& block, const float* scores, const uint16_t* masks) {
        Selection& selection = selections[k];
        const size_t count = pickBelow(k, block, scores, masks, selection.boundAsFloat);
        for (size_t j = 0; j < count; ++j) offer(k, work.pickedScores[j], block.row + work.picked[j]);
    }

    // A scored row to its seed's selection. The bound may have come down
    // since the row was picked.
    void offer(size_t k, float score, uint32_t row) {
        Selection& selection = selections[k];
        if (score < selection.bound && rows.offered(row)) selection.add(score, row);
    }

    // In a library many times larger than a seed's limit, most rows would
    // be taken and dropped again while the bound comes down. A sample of the
    // blocks tells about where it will end, a little above, and the pass
    // starts with that: every row at or past it is left out.
    void estimateBounds() {
        const size_t sampled = rows.sampledCount();
        // Each seed's estimate is the sample at this place in score order
        // (0: none), found as a selection finds its bound.
        std::vector<size_t>& places = work.places;
        places.assign(count, 0);
        const size_t offered = std::max<size_t>(rows.offeredCount(), 1);
        for (size_t k = 0; k < count; ++k) {
            const double wanted = estimateMargin * static_cast<double>(selections[k].limit) *
                                  static_cast<double>(sampled) / static_cast<double>(offered);
            const auto place = static_cast<size_t>(std::ceil(wanted));
            if (place >= smallestEstimate && place < sampled) places[k] = place;
        }
        if (std::all_of(places.begin(), places.end(), [](size_t place) { return place == 0; })) return;
        // Per seed the place + 1 nearest samples so far, in order: a sample
        // at or past the last of them, once there are as many, cannot be at
        // the place, and neither can a score out of range (no number).
        std::vector<std::vector<float>>& nearest = work.samples;
        std::vector<float>& bounds = work.bounds;
        bounds.assign(count, std::numeric_limits<float>::infinity());
        auto sample = [&](size_t k, uint32_t row, float score) {
            if (!(score < bounds[k]) || !rows.offered(row)) return;
            const size_t place = places[k];
            std::vector<float>& near = nearest[k];
            near.insert(std::upper_bound(near.begin(), near.end(), score), score);
            if (near.size() > place + 1) near.pop_back();
            if (near.size() == place + 1) bounds[k] = near.back();
        };
        forEachBlock([&](const Block& block) {
            if (!sampledBlock(block.number)) return true;
            forEachGroup(block, [&](size_t k) { return bounds[k]; }, [&](size_t k, const float* scores, const uint16_t* masks) {
                if (places[k] == 0) return;
                const size_t picked = pickBelow(k, block, scores, masks, bounds[k]);
                for (size_t j = 0; j < picked; ++j) sample(k, block.row + work.picked[j], work.pickedScores[j]);
            });
            return true;
        });
        for (size_t k = 0; k < count; ++k) {
            const size_t place = places[k];
            std::vector<float>& near = nearest[k];
            if (place == 0 || near.size() <= place) continue;
            Selection& selection = selections[k];
            const double estimate = near[place];
            if (!(estimate < selection.bound)) continue;
            selection.bound = estimate;
            selection.boundAsFloat = floatAtOrAbove(estimate);
            selection.overflowed = true;
        }
    }

    PackedRanking* const* rankings;
    const size_t count;
    const PackedRows& rows;
    Workspace& work;
    std::vector<SeedLanes>& seeds;
    std::vector<const PackedSeed*>& weighing;
    std::vector<Selection>& selections;
    std::vector<size_t>& partOffsets;  // per copy, where its parts start
    bool anyProfile = false;
};

namespace packed {

bool runPass(PackedRanking* const* rankings, size_t count, const PackedRanking::Cancel* cancel,
             std::atomic<bool>& stopped) {
    PackedPass pass(rankings, count);
    return pass.run(cancel, stopped);
}

}  // namespace packed
}  // namespace Quillwater
