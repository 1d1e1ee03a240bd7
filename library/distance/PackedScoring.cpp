#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <typeinfo>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "foundation/ParallelTasks.h"
#include "library/distance/CalibrationTable.h"
#include "library/distance/DistanceSums.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// Candidates scoring this or more never reach a collector.
constexpr double scoreCutoff = static_cast<double>(mixScoreLimit);
// The single precision pass differs from the distance's own long double sum
// by less than this, relative to the score: a weight rounded to float, a
// product and its square each rounded (5 roundings of 2^-24 at most), 33
// positive terms summed (32 more) and the total kept as a float (one more):
// under 2.4e-6. Runs of scores closer than this are scored again exactly.
constexpr double relativeSlack = 1e-5;
// Besides, terms too small for float's normal range (a weight near 0) are
// off by at most its smallest normal number each.
constexpr double absoluteSlack = 1e-30;
// Weights whose products with a difference of two values stay finite in float.
constexpr double largestWeight = 1e30;
// Kept per seed in the first pass; a collector that refuses many asks again
// with this many times more. A profile puts whole albums and artists next
// to each other, so the collector's artist rules refuse more of them.
constexpr size_t firstLimit = 256;
constexpr size_t firstLimitWithProfile = 512;
constexpr size_t limitGrowth = 8;
// Candidates sorted at first; a mix that needs more sorts as many again.
constexpr size_t firstSettled = 256;
// Rows scored together: a block of every dimension stays in the nearest
// cache while each seed of a task scores it.
constexpr size_t blockRows = 256;
static_assert(PackedChunk::capacity % blockRows == 0);
// One block in so many is scored first to estimate where each seed's bound
// will end; the estimate is the sample's score at this many times the
// seed's share of the rows, and made from this many sampled scores at least.
constexpr size_t sampleEvery = 16;
constexpr double estimateMargin = 1.5;
constexpr size_t smallestEstimate = 16;
// Rows between two questions whether the mix was cancelled.
constexpr size_t rowsPerQuestion = 1024;
// Seeds of one task: each block is read from memory once for all of them,
// while fewer make more tasks to share among the cores. They are scored a
// group at a time, so that the group's sums stay in registers and its
// scores in the nearest cache.
constexpr size_t mostSeedsPerTask = 32;
constexpr size_t seedsPerGroup = 4;
constexpr size_t tasksPerThread = 2;

std::atomic<size_t> threadSetting{0};

bool allFinite(const double* values, int count) {
    for (int d = 0; d < count; ++d)
        if (!std::isfinite(values[d])) return false;
    return true;
}

bool singlePrecisionWeights(const double* weights) {
    for (int d = 0; d < scoredDimensions; ++d)
        if (!(std::fabs(weights[d]) <= largestWeight)) return false;
    return true;
}

// The most the distance's own score may be for a score of the pass, and the least.
double mostExact(double score) {
    return score * (1 + relativeSlack) + absoluteSlack;
}
double leastExact(double score) {
    return score * (1 - relativeSlack) - absoluteSlack;
}
// Whether two scores of the pass, a <= b, may be in the other order by the distance's own.
bool mayCross(double a, double b) {
    return b <= a * (1 + 2 * relativeSlack) + 2 * absoluteSlack;
}

// The smallest float at or above a bound: a float below it passes exactly
// when its value as a double is below the bound.
float floatAtOrAbove(double bound) {
    float rounded = static_cast<float>(bound);
    if (static_cast<double>(rounded) < bound) rounded = std::nextafter(rounded, INFINITY);
    return rounded;
}

// One seed's values and weights in single precision.
struct SeedLanes {
    float seed[scoredDimensions];
    float weight[scoredDimensions];
};

// Sixteen floats side by side, and the sixteen packed values they come from.
constexpr size_t lanes = 16;
using Floats = float __attribute__((vector_size(64)));
using Shorts = int16_t __attribute__((vector_size(32)));
static_assert(blockRows % lanes == 0);

// The machine this runs on may have wider vectors than the build assumes:
// the scoring loop is compiled for each and picked while the program loads.
// Sanitizer builds keep one copy: the picking runs before their run-time
// is ready and would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QW_SCORING_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QW_SCORING_CLONES
#endif

// The acoustic scores of `Seeds` seeds for `rows` rows (a whole number of
// lanes) of one dimension-by-dimension block, a dimension every `stride`
// values: seed k's score of row r goes to scores[k * blockRows + r]. Each
// row's values are read once for all the seeds, which is what keeps the
// scoring busy computing rather than waiting for memory.
template <size_t Seeds>
__attribute__((always_inline)) inline void scoreSeeds(const int16_t* values, size_t stride, size_t rows,
                                                      const SeedLanes* seeds, float* scores) {
    for (size_t r = 0; r < rows; r += lanes) {
        // Unrolled, so that the sums stay in registers.
        Floats sums[Seeds] = {};
        for (int d = 0; d < scoredDimensions; ++d) {
            Shorts packed;
            std::memcpy(&packed, values + static_cast<size_t>(d) * stride + r, sizeof packed);
            const Floats row = __builtin_convertvector(packed, Floats);
#pragma GCC unroll 8
            for (size_t k = 0; k < Seeds; ++k) {
                const Floats term = (seeds[k].seed[d] - row) * seeds[k].weight[d];
                sums[k] += term * term;
            }
        }
#pragma GCC unroll 8
        for (size_t k = 0; k < Seeds; ++k) std::memcpy(scores + k * blockRows + r, &sums[k], sizeof sums[k]);
    }
}

QW_SCORING_CLONES
void scoreBlock(const int16_t* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,
                float* scores) {
    size_t k = 0;
    for (; k + 4 <= count; k += 4) scoreSeeds<4>(values, stride, rows, seeds + k, scores + k * blockRows);
    switch (count - k) {
    case 3: scoreSeeds<3>(values, stride, rows, seeds + k, scores + k * blockRows); break;
    case 2: scoreSeeds<2>(values, stride, rows, seeds + k, scores + k * blockRows); break;
    case 1: scoreSeeds<1>(values, stride, rows, seeds + k, scores + k * blockRows); break;
    default: break;
    }
}

// Which of a lane's scores are below the bound, a bit per row.
inline uint32_t belowMask(const float* scores, float bound) {
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(bound);
    uint32_t mask = 0;
    for (size_t i = 0; i < lanes; i += 4)
        mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(scores + i), limit))) << i;
    return mask;
#else
    uint32_t mask = 0;
    for (size_t i = 0; i < lanes; ++i) mask |= static_cast<uint32_t>(scores[i] < bound) << i;
    return mask;
#endif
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
        std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                         candidates.end());
        bound = candidates[limit - 1].score();
        boundAsFloat = floatAtOrAbove(bound);
        candidates.resize(limit);
        overflowed = true;
    }
};

// Eight doubles side by side.
using Doubles = double __attribute__((vector_size(64)));
constexpr int doubleLanes = 8;
constexpr int wholeProfileLanes = analysisValueCount / doubleLanes;

// The squared distance of two profiles' values; double is close enough
// here, the slack covers it.
__attribute__((always_inline)) inline double profileSquares(const double* seed, const double* other) {
    Doubles sums = {};
    for (int lane = 0; lane < wholeProfileLanes; ++lane) {
        Doubles a;
        Doubles b;
        std::memcpy(&a, seed + lane * doubleLanes, sizeof a);
        std::memcpy(&b, other + lane * doubleLanes, sizeof b);
        const Doubles difference = a - b;
        sums += difference * difference;
    }
    double sum = 0;
    for (int i = 0; i < doubleLanes; ++i) sum += sums[i];
    for (int d = wholeProfileLanes * doubleLanes; d < analysisValueCount; ++d) {
        const double difference = seed[d] - other[d];
        sum += difference * difference;
    }
    return sum;
}

// For each of a task's seeds that weigh by a profile, the part it adds to a
// row's score, per profile slot of a copy; the part of rows without a
// profile last. Each profile is read once for all the seeds.
QW_SCORING_CLONES
void profileParts(const Profile* profiles, size_t slots, const PackedSeed* const* seeds, size_t count,
                  float* const* parts) {
    for (size_t slot = 0; slot < slots; ++slot)
        for (size_t k = 0; k < count; ++k)
            if (parts[k] != nullptr)
                parts[k][slot] =
                    static_cast<float>(profileSquares(seeds[k]->profile.values, profiles[slot].values) * seeds[k]->factor);
    for (size_t k = 0; k < count; ++k)
        if (parts[k] != nullptr) parts[k][slots] = static_cast<float>(missingSongProfileTerm * seeds[k]->factor);
}

// What a task works in. Each thread keeps its own from one task to the
// next: allocating and clearing it afresh for every few seeds costs more than
// scoring them.
struct Workspace {
    std::vector<float> scores;
    // A block's values side by side, for a task of several groups: in the
    // chunk, a row's dimensions lie a multiple of 4 KiB apart and crowd
    // into the same few sets of the nearest cache.
    std::vector<int16_t> block;
    std::vector<std::vector<float>> parts;  // per seed: every copy's profile parts in turn
    std::vector<std::vector<float>> samples;
    std::vector<std::vector<PackedRanking::Entry>> candidates;

    void prepare(size_t seeds) {
        scores.resize(seedsPerGroup * blockRows);
        block.resize(static_cast<size_t>(scoredDimensions) * blockRows);
        for (auto* lists : {&parts, &samples}) {
            if (lists->size() < seeds) lists->resize(seeds);
            for (auto& list : *lists) list.clear();
        }
        if (candidates.size() < seeds) candidates.resize(seeds);
        for (auto& list : candidates) list.clear();
    }
};

thread_local Workspace workspace;

}  // namespace

// One task of a pass: a few seeds scored together over every row.
class PackedPass {
public:
    PackedPass(PackedRanking* const* rankings, size_t count)
        : rankings(rankings), count(count), rows(*rankings[0]->rows), seeds(count), work(workspace) {
        work.prepare(count);
        for (size_t k = 0; k < count; ++k) {
            const PackedSeed& seed = rankings[k]->seed;
            for (int d = 0; d < scoredDimensions; ++d) {
                seeds[k].seed[d] = seed.values[d];
                seeds[k].weight[d] = static_cast<float>(seed.weights[d]);
            }
            selections.emplace_back(work.candidates[k]);
            selections[k].limit = rankings[k]->limit;
        }
        // Each profile is read once for all the seeds, per copy.
        std::vector<const PackedSeed*> weighing(count);
        for (size_t k = 0; k < count; ++k) weighing[k] = &rankings[k]->seed;
        std::vector<float*> partsOf(count, nullptr);
        for (const auto& copy : rows.copies()) {
            partOffsets.push_back(work.parts[0].size());
            const size_t slots = copy->profiles->size();
            for (size_t k = 0; k < count; ++k) {
                work.parts[k].resize(partOffsets.back() + slots + 1);
                partsOf[k] = weighing[k]->withProfile ? work.parts[k].data() + partOffsets.back() : nullptr;
            }
            profileParts(copy->profiles->data(), slots, weighing.data(), count, partsOf.data());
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
            forEachGroup(block, [&](size_t k, const float* scores) { select(k, block, scores); });
            sinceQuestion += block.rows;
            if (sinceQuestion < rowsPerQuestion) return true;
            sinceQuestion = 0;
            return goOn();
        });
        if (!finished || (sinceQuestion > 0 && !goOn())) return false;
        for (size_t k = 0; k < count; ++k) {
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
    // acoustic scores of the block's rows to `use(seed, scores)`.
    template <typename Use>
    void forEachGroup(const Block& block, const Use& use) {
        const int16_t* values = block.chunk->values + block.first;
        size_t stride = PackedChunk::capacity;
        if (count > seedsPerGroup) {
            for (int d = 0; d < scoredDimensions; ++d)
                std::memcpy(work.block.data() + static_cast<size_t>(d) * blockRows, values + static_cast<size_t>(d) * stride,
                            block.lanes * sizeof(int16_t));
            values = work.block.data();
            stride = blockRows;
        }
        for (size_t group = 0; group < count; group += seedsPerGroup) {
            const size_t size = std::min(seedsPerGroup, count - group);
            scoreBlock(values, stride, block.lanes, seeds.data() + group, size, work.scores.data());
            for (size_t k = group; k < group + size; ++k) use(k, work.scores.data() + (k - group) * blockRows);
        }
    }

    // Seed k's whole score of a block's row i, from its acoustic score.
    float scoreOf(size_t k, const Block& block, size_t i, float acoustic) const {
        if (!rankings[k]->seed.withProfile) return acoustic;
        const float* part = work.parts[k].data() + partOffsets[block.source];
        const uint32_t slot = block.chunk->profileOf[block.first + i];
        return acoustic + part[slot == PackedAnalysis::noProfile ? block.missing : slot];
    }

    void select(size_t k, const Block& block, const float* scores) {
        Selection& selection = selections[k];
        for (size_t lane = 0; lane < block.rows; lane += lanes) {
            // The acoustic part alone first: a row's profile part only adds to it.
            uint32_t below = belowMask(scores + lane, selection.boundAsFloat);
            // A block's last lane may reach past its rows.
            if (block.rows - lane < lanes) below &= (1u << (block.rows - lane)) - 1;
            while (below != 0) {
                const auto i = lane + static_cast<size_t>(__builtin_ctz(below));
                below &= below - 1;
                const float score = scoreOf(k, block, i, scores[i]);
                const auto row = block.row + static_cast<uint32_t>(i);
                if (score < selection.bound && rows.offered(row)) selection.add(score, row);
            }
        }
    }

    // In a library many times larger than a seed's limit, most rows would
    // be taken and dropped again while the bound comes down. A sample of the
    // blocks tells about where it will end, a little above, and the pass
    // starts with that: every row at or past it is left out.
    void estimateBounds() {
        auto sampledBlock = [](const Block& block) { return block.number % sampleEvery == sampleEvery / 2; };
        size_t sampled = 0;
        forEachBlock([&](const Block& block) {
            if (sampledBlock(block))
                for (size_t i = 0; i < block.rows; ++i) sampled += rows.offered(block.row + static_cast<uint32_t>(i));
            return true;
        });
        // Each seed's estimate is the sample at this place in score order
        // (0: none): the largest of the place + 1 nearest, which a heap keeps.
        std::vector<size_t> places(count, 0);
        const size_t offered = std::max<size_t>(rows.offeredCount(), 1);
        for (size_t k = 0; k < count; ++k) {
            const double wanted = estimateMargin * static_cast<double>(selections[k].limit) *
                                  static_cast<double>(sampled) / static_cast<double>(offered);
            const auto place = static_cast<size_t>(std::ceil(wanted));
            if (place >= smallestEstimate && place < sampled) places[k] = place;
        }
        if (std::all_of(places.begin(), places.end(), [](size_t place) { return place == 0; })) return;
        std::vector<std::vector<float>>& nearest = work.samples;
        const float everything = std::numeric_limits<float>::infinity();
        forEachBlock([&](const Block& block) {
            if (!sampledBlock(block)) return true;
            forEachGroup(block, [&](size_t k, const float* scores) {
                if (places[k] == 0) return;
                std::vector<float>& heap = nearest[k];
                for (size_t i = 0; i < block.rows; ++i) {
                    if (!rows.offered(block.row + static_cast<uint32_t>(i))) continue;
                    // Out of range (an overflow) samples as the farthest, which orders.
                    float score = scoreOf(k, block, i, scores[i]);
                    score = score < everything ? score : everything;
                    if (heap.size() <= places[k]) {
                        heap.push_back(score);
                        std::push_heap(heap.begin(), heap.end());
                    } else if (score < heap.front()) {
                        std::pop_heap(heap.begin(), heap.end());
                        heap.back() = score;
                        std::push_heap(heap.begin(), heap.end());
                    }
                }
            });
            return true;
        });
        for (size_t k = 0; k < count; ++k) {
            if (places[k] == 0) continue;
            Selection& selection = selections[k];
            const double estimate = nearest[k].front();
            if (!(estimate < selection.bound)) continue;
            selection.bound = estimate;
            selection.boundAsFloat = floatAtOrAbove(estimate);
            selection.overflowed = true;
        }
    }

    PackedRanking* const* rankings;
    const size_t count;
    const PackedRows& rows;
    std::vector<SeedLanes> seeds;
    Workspace& work;
    std::vector<Selection> selections;
    std::vector<size_t> partOffsets;  // per copy, where its parts start
};

bool PackedSeed::of(const SongDistance& distance, PackedSeed& terms) {
    const std::type_info& type = typeid(distance);
    const MusicData* seed = nullptr;
    const Profile* seedProfile = nullptr;
    double factor = 0;
    if (type == typeid(BasicSongDistance)) {
        seed = static_cast<const BasicSongDistance&>(distance).seed;
    } else if (type == typeid(DistanceWithProfile)) {
        const auto& weighted = static_cast<const DistanceWithProfile&>(distance);
        seed = weighted.seed;
        seedProfile = weighted.seedProfile;
        factor = weighted.factor;
    }
    if (seed == nullptr) return false;
    // A seed without a profile has the plain acoustic distance.
    const double* weights = seedProfile != nullptr ? seedProfile->values : defaultScale;
    if (seedProfile != nullptr && !(std::isfinite(factor) && allFinite(seedProfile->values, analysisValueCount)))
        return false;
    if (!singlePrecisionWeights(weights)) return false;
    std::copy(seed->values, seed->values + scoredDimensions, terms.values);
    std::copy(weights, weights + scoredDimensions, terms.weights);
    terms.withProfile = seedProfile != nullptr;
    terms.factor = factor;
    terms.profile = seedProfile != nullptr ? *seedProfile : Profile();
    return true;
}

long double PackedSeed::exactScore(const PackedAnalysis& packed, uint32_t row) const {
    const PackedChunk& chunk = *packed.chunks[row / PackedChunk::capacity];
    const uint32_t r = row % PackedChunk::capacity;
    long double sum = weightedSquares(values, [&chunk, r](int d) { return chunk.value(r, d); }, weights);
    if (!withProfile || sum > mixScoreLimit) return sum;
    const uint32_t slot = chunk.profileOf[r];
    return sum + profilePart(profile, slot == PackedAnalysis::noProfile ? nullptr : &(*packed.profiles)[slot], factor);
}

PackedRows::PackedRows(std::vector<std::shared_ptr<const PackedAnalysis>> copies, const GenreFilter* filter)
    : sources(std::move(copies)) {
    uint32_t next = 0;
    for (const auto& copy : sources) {
        firsts.push_back(next);
        next += copy->chunks.empty() ? 0
                                     : static_cast<uint32_t>((copy->chunks.size() - 1) * PackedChunk::capacity +
                                                             copy->chunks.back()->rows);
    }
    passes.reserve(next);
    for (const auto& copy : sources)
        for (const auto& chunk : copy->chunks)
            for (uint32_t r = 0; r < chunk->rows; ++r) {
                // A row left by a song that went has no song.
                const Song* song = chunk->songs[r];
                passes.push_back(song != nullptr && (filter == nullptr || filter->checkSong(*song)) ? 1 : 0);
                offers += passes.back();
            }
}

size_t PackedRows::sourceOf(uint32_t row) const {
    return static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), row) - firsts.begin()) - 1;
}

Song* PackedRows::songAt(uint32_t row) const {
    const size_t source = sourceOf(row);
    return sources[source]->songAt(row - firsts[source]);
}

long double PackedRows::exactScore(const PackedSeed& seed, uint32_t row) const {
    const size_t source = sourceOf(row);
    return seed.exactScore(*sources[source], row - firsts[source]);
}

void setScoringThreads(size_t threads) {
    threadSetting.store(threads);
}

size_t scoringThreads() {
    const size_t set = threadSetting.load();
    return set != 0 ? set : processorCount();
}

PackedRanking::PackedRanking(std::shared_ptr<const PackedRows> rows, const PackedSeed& seed)
    : rows(std::move(rows)), seed(seed), limit(seed.withProfile ? firstLimitWithProfile : firstLimit) {}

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
    PackedPass pass(rankings + first, std::min(perTask, count - first));
    pass.run(cancel, stopped);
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
                                                             const std::vector<const PackedSeed*>& seeds) {
    // Both constructors are private to this class, where make_unique cannot reach them.
    std::unique_ptr<Started> started(new Started());
    for (const PackedSeed* seed : seeds) {
        // Private constructor, as above.
        started->rankings.emplace_back(new PackedRanking(rows, *seed));
        started->scanned.push_back(started->rankings.back().get());
    }
    const size_t count = seeds.size();
    const size_t perTask = seedsPerTask(count);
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
    tasks->wait();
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
    settleMore(firstSettled);
}

void PackedRanking::settleMore(size_t wanted) {
    // The nearest `wanted` of the candidates not settled yet are sorted; more
    // when a run of nearly equal scores would be cut in two.
    const auto begin = pending.begin();
    const size_t count = pending.size();
    size_t end = std::min(count, settled + wanted);
    for (;;) {
        if (end < count)
            std::nth_element(begin + static_cast<std::ptrdiff_t>(settled), begin + static_cast<std::ptrdiff_t>(end),
                             pending.end());
        std::sort(begin + static_cast<std::ptrdiff_t>(settled), begin + static_cast<std::ptrdiff_t>(end));
        if (end == count || end == settled || !mayCross(pending[end - 1].score(), pending[end].score())) break;
        end = std::min(count, end + (end - settled));
    }

    // Scores further apart than the slack are in the distance's own order;
    // only runs of nearly equal ones, and those near the cut-off, are scored
    // again as the distance itself scores them.
    const double nearCutoff = leastExact(scoreCutoff);
    std::vector<std::pair<double, Entry>> run;
    auto flush = [&] {
        if (run.size() > 1)
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                return a.second < b.second;
            });
        for (auto& [exact, entry] : run)
            if (exact < scoreCutoff) kept.push_back(entry);
        run.clear();
    };
    for (size_t i = settled; i < end; ++i) {
        const Entry& entry = pending[i];
        const bool joinsRun = i > settled && mayCross(pending[i - 1].score(), entry.score());
        const bool nextJoins = i + 1 < end && mayCross(entry.score(), pending[i + 1].score());
        if (!joinsRun) flush();
        if (joinsRun || nextJoins || entry.score() >= nearCutoff)
            run.emplace_back(static_cast<double>(rows->exactScore(seed, entry.row())), entry);
        else
            run.emplace_back(entry.score(), entry);
    }
    flush();
    settled = end;
    if (complete) {
        sure = kept.size();
        return;
    }
    while (sure < kept.size() && mostExact(kept[sure].score()) < leftOut) ++sure;
}

void PackedRanking::offer(SongCollector& collector, const std::function<bool(const Song*)>& gone,
                          const Rescan& rescan) {
    size_t next = 0;
    for (;;) {
        if (next >= sure) {
            // Sorted so far and certain: the next candidates may be too.
            if (sure == kept.size() && settled < pending.size()) {
                settleMore(std::max(kept.size(), firstSettled));
                continue;
            }
            if (complete) return;
            // The rest is not certain yet: keep more and score again.
            limit *= limitGrowth;
            auto again = [this] {
                std::vector<PackedRanking*> one{this};
                scan(one, {});
            };
            if (rescan)
                rescan(again);
            else
                again();
            continue;
        }
        Song* song = rows->songAt(kept[next++].row());
        if (gone && gone(song)) continue;
        if (!collector.add(song)) return;
    }
}

}  // namespace Quillwater
