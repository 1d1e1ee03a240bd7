#include "library/distance/PackedScoring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "foundation/ParallelTasks.h"
#include "library/distance/CalibrationTable.h"
#include "library/distance/DistanceSums.h"
#include "library/distance/SongCollector.h"
#include "library/distance/SongDistance.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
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
// A seed's share of a mix is offered a few more than its songs, most of
// the time: sorting every candidate kept would cost more than scoring.
constexpr size_t firstSettled = 64;
// Rows scored together: a block of every dimension stays in the nearest
// cache while each seed of a task scores it.
constexpr size_t blockRows = 256;
static_assert(PackedChunk::capacity % blockRows == 0);
// One block in so many is scored first to estimate where each seed's bound
// will end; the estimate is the sample's score at this many times the
// seed's share of the rows, and made from this many sampled scores at least.
constexpr size_t sampleEvery = 16;
bool sampledBlock(size_t number) {
    return number % sampleEvery == sampleEvery / 2;
}
constexpr double estimateMargin = 1.5;
constexpr size_t smallestEstimate = 16;
// Rows between two questions whether the mix was cancelled.
constexpr size_t rowsPerQuestion = 1024;
// Seeds of one task: each block is read from memory once for all of them,
// while fewer make more tasks to share among the cores. They are scored a
// group at a time, so that the group's sums stay in registers and its
// scores in the nearest cache.
constexpr size_t mostSeedsPerTask = 32;
constexpr size_t seedsPerGroup = 8;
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
using Ints = int32_t __attribute__((vector_size(64)));
static_assert(blockRows % lanes == 0);
// What one line of the cache holds.
constexpr size_t cacheLineFloats = 64 / sizeof(float);
constexpr size_t cacheLineShorts = 64 / sizeof(int16_t);

// The machine this runs on may have wider vectors than the build assumes:
// the scoring loop is compiled for each and picked while the program loads.
// Sanitizer builds keep one copy: the picking runs before their run-time
// is ready and would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QW_SCORING_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#define QW_SCORING_VERSIONS
#else
#define QW_SCORING_CLONES
#endif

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

// Lanes of a block.
constexpr size_t blockLanes = blockRows / lanes;

// The values are the packed ones, or a block of them made floats already
// (exactly: every 16-bit value is a float).
template <typename Value>
__attribute__((always_inline)) inline void rowAt(const Value* values, Floats& row) {
    if constexpr (std::is_same_v<Value, float>) {
        std::memcpy(&row, values, sizeof row);
    } else {
        Shorts packed;
        std::memcpy(&packed, values, sizeof packed);
        // Widened to 32 bits first, so that the conversion to float takes the whole vector at once.
        row = __builtin_convertvector(__builtin_convertvector(packed, Ints), Floats);
    }
}

// The acoustic scores of `Seeds` seeds for `Lanes` lanes of rows from row
// `r` of one dimension-by-dimension block, a dimension every `stride`
// values: seed k's score of row r goes to scores[k * blockRows + r]. Each
// row's values are read once for all the seeds, which is what keeps the
// scoring busy computing rather than waiting for memory; each seed's value
// and weight once for all the lanes.
template <size_t Seeds, size_t Lanes, typename Value>
__attribute__((always_inline)) inline void scoreLanes(const Value* values, size_t stride, size_t r,
                                                      const SeedLanes* seeds, float* scores) {
    // Unrolled, so that the sums stay in registers.
    Floats sums[Seeds][Lanes] = {};
    for (int d = 0; d < scoredDimensions; ++d) {
        Floats row[Lanes];
#pragma GCC unroll 4
        for (size_t l = 0; l < Lanes; ++l) rowAt(values + static_cast<size_t>(d) * stride + r + l * lanes, row[l]);
#pragma GCC unroll 8
        for (size_t k = 0; k < Seeds; ++k) {
            const float seed = seeds[k].seed[d];
            const float weight = seeds[k].weight[d];
#pragma GCC unroll 4
            for (size_t l = 0; l < Lanes; ++l) {
                const Floats term = (seed - row[l]) * weight;
                sums[k][l] += term * term;
            }
        }
    }
#pragma GCC unroll 8
    for (size_t k = 0; k < Seeds; ++k)
#pragma GCC unroll 4
        for (size_t l = 0; l < Lanes; ++l)
            std::memcpy(scores + k * blockRows + r + l * lanes, &sums[k][l], sizeof sums[k][l]);
}

// The same for `rows` rows (a whole number of lanes), `Lanes` at a time.
template <size_t Seeds, size_t Lanes, typename Value>
__attribute__((always_inline)) inline void scoreSeeds(const Value* values, size_t stride, size_t rows,
                                                      const SeedLanes* seeds, float* scores) {
    size_t r = 0;
    for (; r + Lanes * lanes <= rows; r += Lanes * lanes) scoreLanes<Seeds, Lanes>(values, stride, r, seeds, scores);
    for (; r < rows; r += lanes) scoreLanes<Seeds, 1>(values, stride, r, seeds, scores);
}

// `count` seeds (up to seedsPerGroup), `Seeds` at a time: as many as keep
// their sums and the row in the machine's vector registers.
template <size_t Seeds, size_t Lanes, typename Value>
__attribute__((always_inline)) inline void scoreInGroupsOf(const Value* values, size_t stride, size_t rows,
                                                           const SeedLanes* seeds, size_t count, float* scores) {
    size_t k = 0;
    for (; k + Seeds <= count; k += Seeds)
        scoreSeeds<Seeds, Lanes>(values, stride, rows, seeds + k, scores + k * blockRows);
    const size_t left = count - k;
    [&]<size_t... Fewer>(std::index_sequence<Fewer...>) {
        ((left == Fewer + 1 ? scoreSeeds<Fewer + 1, Lanes>(values, stride, rows, seeds + k, scores + k * blockRows)
                            : void()),
         ...);
    }(std::make_index_sequence<Seeds - 1>());
}

// Which of the `count` seeds' scores are below bounds[k]: bit r % lanes of
// masks[k * blockLanes + r / lanes] for row r.
__attribute__((always_inline)) inline void markBelow(const float* scores, size_t rows, size_t count,
                                                     const float* bounds, uint16_t* masks) {
    for (size_t k = 0; k < count; ++k)
        for (size_t lane = 0; lane < rows / lanes; ++lane)
            masks[k * blockLanes + lane] =
                static_cast<uint16_t>(belowMask(scores + k * blockRows + lane * lanes, bounds[k]));
}

#if defined(QW_SCORING_VERSIONS)
// The scores and which are below the bounds, in one call. Thirty-two
// vector registers hold eight seeds' sums of two lanes: the row's values are
// read once for twice as many seeds, and each seed's value and weight for
// two lanes; and a lane's sixteen scores are compared at once, to a mask
// register (as markBelow does, which, not built for these vectors, cannot
// be handed the comparison).
#define QW_SCORE_BLOCK(Value)                                                                                   \
    __attribute__((target("arch=x86-64-v4"))) void scoreBlock(const Value* values, size_t stride, size_t rows, \
                                                             const SeedLanes* seeds, size_t count,            \
                                                             const float* bounds, float* scores,              \
                                                             uint16_t* masks) {                               \
        scoreInGroupsOf<8, 2>(values, stride, rows, seeds, count, scores);                                        \
        for (size_t k = 0; k < count; ++k)                                                                      \
            for (size_t lane = 0; lane < rows / lanes; ++lane)                                                  \
                masks[k * blockLanes + lane] = static_cast<uint16_t>(_mm512_cmp_ps_mask(                        \
                    _mm512_loadu_ps(scores + k * blockRows + lane * lanes), _mm512_set1_ps(bounds[k]), _CMP_LT_OQ)); \
    }                                                                                                           \
    __attribute__((target("arch=x86-64-v3"))) void scoreBlock(const Value* values, size_t stride, size_t rows, \
                                                             const SeedLanes* seeds, size_t count,            \
                                                             const float* bounds, float* scores,              \
                                                             uint16_t* masks) {                               \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                        \
        markBelow(scores, rows, count, bounds, masks);                                                          \
    }                                                                                                           \
    __attribute__((target("default"))) void scoreBlock(const Value* values, size_t stride, size_t rows,        \
                                                      const SeedLanes* seeds, size_t count, const float* bounds, \
                                                      float* scores, uint16_t* masks) {                        \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                        \
        markBelow(scores, rows, count, bounds, masks);                                                          \
    }
#else
#define QW_SCORE_BLOCK(Value)                                                                                  \
    void scoreBlock(const Value* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,     \
                    const float* bounds, float* scores, uint16_t* masks) {                                     \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                       \
        markBelow(scores, rows, count, bounds, masks);                                                         \
    }
#endif
QW_SCORE_BLOCK(int16_t)
QW_SCORE_BLOCK(float)
#undef QW_SCORE_BLOCK

// A block's `rows` (whole lanes) of every dimension, made floats side by
// side, a dimension every blockRows.
QW_SCORING_CLONES
void widenBlock(const int16_t* values, size_t stride, size_t rows, float* block) {
    for (int d = 0; d < scoredDimensions; ++d)
        for (size_t r = 0; r < rows; r += lanes) {
            Floats row;
            rowAt(values + static_cast<size_t>(d) * stride + r, row);
            std::memcpy(block + static_cast<size_t>(d) * blockRows + r, &row, sizeof row);
        }
}

// For each byte of bits, the numbers of its set bits in turn, a byte each,
// and how many there are (the build's instruction set may count bits only
// by a call).
struct PickedRows {
    uint64_t of[256] = {};
    uint8_t count[256] = {};
    constexpr PickedRows() {
        for (uint32_t bits = 0; bits < 256; ++bits) {
            uint32_t place = 0;
            for (uint32_t bit = 0; bit < 8; ++bit)
                if ((bits >> bit & 1) != 0) of[bits] |= static_cast<uint64_t>(bit) << (8 * place++);
            count[bits] = static_cast<uint8_t>(place);
        }
    }
};
constexpr PickedRows pickedRows;
static_assert(blockRows <= 256, "a block's rows are numbered in a byte");

// Room past the picked rows that picking may write.
constexpr size_t pickedSlack = 64;

// The numbers of a block's first `rows` rows whose bit is set in `marks` (a
// bit per row, a lane's to each mark), in order, to `picked`; answers how
// many. Without a branch per row: which rows are marked is data no
// predictor guesses. Eight rows at a time, by table.
size_t pickMarkedByTable(const uint16_t* marks, size_t rows, uint8_t* picked) {
    size_t count = 0;
    for (size_t lane = 0; lane < rows; lane += lanes) {
        uint32_t below = marks[lane / lanes];
        // A block's last lane may reach past its rows.
        if (rows - lane < lanes) below &= (1u << (rows - lane)) - 1;
        for (uint32_t half = 0; half < lanes; half += 8) {
            const uint32_t bits = (below >> half) & 0xff;
            const uint64_t numbers = pickedRows.of[bits] + (lane + half) * 0x0101010101010101u;
            std::memcpy(picked + count, &numbers, sizeof numbers);
            count += pickedRows.count[bits];
        }
    }
    return count;
}

#if defined(QW_SCORING_VERSIONS)
// The same sixty-four rows at a time, by one instruction that packs the
// marked bytes of a vector together; most rows of a block are not marked,
// and the table's work is per row, marked or not.
__attribute__((target("avx512vbmi2,avx512bw,popcnt"))) size_t pickMarkedPacked(const uint16_t* marks, size_t rows,
                                                                                uint8_t* picked) {
    alignas(64) static constexpr uint8_t firstNumbers[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    static_assert(pickedSlack >= sizeof firstNumbers);
    const __m512i numbers = _mm512_load_si512(firstNumbers);
    size_t count = 0;
    for (size_t first = 0; first < rows; first += 64) {
        // Four lanes' marks; those past the rows are masked off.
        uint64_t bits = 0;
        std::memcpy(&bits, marks + first / lanes, sizeof bits);
        if (rows - first < 64) bits &= (uint64_t{1} << (rows - first)) - 1;
        const __m512i at = _mm512_add_epi8(numbers, _mm512_set1_epi8(static_cast<char>(first)));
        _mm512_storeu_si512(picked + count, _mm512_maskz_compress_epi8(bits, at));
        count += static_cast<size_t>(_mm_popcnt_u64(bits));
    }
    return count;
}

using PickMarked = size_t (*)(const uint16_t*, size_t, uint8_t*);
PickMarked machinePickMarked() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi2") ? pickMarkedPacked : pickMarkedByTable;
}
const PickMarked pickMarked = machinePickMarked();
#else
constexpr auto pickMarked = pickMarkedByTable;
#endif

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
// row's score, per profile slot of a copy; slot by slot, the task's seeds
// side by side, so that the parts a block's rows need lie together. Each
// profile is read once for all the seeds.
QW_SCORING_CLONES
void profileParts(const Profile* profiles, size_t slots, const PackedSeed* const* seeds, size_t count,
                  float* parts) {
    for (size_t slot = 0; slot < slots; ++slot)
        for (size_t k = 0; k < count; ++k)
            if (seeds[k]->withProfile)
                parts[slot * count + k] =
                    static_cast<float>(profileSquares(seeds[k]->profile.values, profiles[slot].values) * seeds[k]->factor);
}

// The same parts from the profiles' values laid out dimension by dimension
// (PackedRows::profileColumns): a group of slots is scored for every seed
// while its values stay in the nearest cache, each dimension's values of
// the group side by side, with no sum across a vector's lanes.
QW_SCORING_CLONES
void profilePartsByColumns(const double* columns, size_t slots, const PackedSeed* const* seeds, size_t count,
                           float* parts) {
    constexpr size_t group = PackedRows::columnGroup;
    constexpr size_t vectors = group / doubleLanes;
    static_assert(group % doubleLanes == 0);
    const size_t padded = (slots + group - 1) / group * group;
    for (size_t first = 0; first < padded; first += group) {
        const size_t used = std::min(group, slots - first);
        for (size_t k = 0; k < count; ++k) {
            if (!seeds[k]->withProfile) continue;
            const double* seed = seeds[k]->profile.values;
            Doubles sums[vectors] = {};
            for (int d = 0; d < analysisValueCount; ++d) {
                const double* values = columns + static_cast<size_t>(d) * padded + first;
#pragma GCC unroll 4
                for (size_t v = 0; v < vectors; ++v) {
                    Doubles column;
                    std::memcpy(&column, values + v * doubleLanes, sizeof column);
                    const Doubles difference = seed[d] - column;
                    sums[v] += difference * difference;
                }
            }
            const double factor = seeds[k]->factor;
            for (size_t i = 0; i < used; ++i)
                parts[(first + i) * count + k] = static_cast<float>(sums[i / doubleLanes][i % doubleLanes] * factor);
        }
    }
}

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
                seeds[k].weight[d] = static_cast<float>(seed.weights()[d]);
            }
            selections.emplace_back(work.candidates[k]);
            selections[k].limit = rankings[k]->limit;
            anyProfile = anyProfile || seed.withProfile;
        }
        // Each profile is read once for all the seeds, per copy.
        std::vector<const PackedSeed*> weighing(count);
        size_t weighingByProfile = 0;
        for (size_t k = 0; k < count; ++k) {
            weighing[k] = &rankings[k]->seed;
            weighingByProfile += weighing[k]->withProfile;
        }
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
        for (size_t j = 0; j < count; ++j) {
            const float score = work.pickedScores[j];
            const auto row = block.row + work.picked[j];
            // The bound may have come down since the row was picked.
            if (score < selection.bound && rows.offered(row)) selection.add(score, row);
        }
    }

    // In a library many times larger than a seed's limit, most rows would
    // be taken and dropped again while the bound comes down. A sample of the
    // blocks tells about where it will end, a little above, and the pass
    // starts with that: every row at or past it is left out.
    void estimateBounds() {
        const size_t sampled = rows.sampledCount();
        // Each seed's estimate is the sample at this place in score order
        // (0: none), found as a selection finds its bound.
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
        // Samples at or past a seed's bound cannot be at its place: the
        // place + 1 nearest so far are all below it. An out-of-range score
        // (an overflow) is never below it, and orders last.
        std::vector<float> bounds(count, std::numeric_limits<float>::infinity());
        forEachBlock([&](const Block& block) {
            if (!sampledBlock(block.number)) return true;
            forEachGroup(block, [&](size_t k) { return bounds[k]; }, [&](size_t k, const float* scores, const uint16_t* masks) {
                const size_t place = places[k];
                if (place == 0) return;
                std::vector<float>& near = nearest[k];
                const size_t picked = pickBelow(k, block, scores, masks, bounds[k]);
                for (size_t j = 0; j < picked; ++j) {
                    if (!rows.offered(block.row + work.picked[j])) continue;
                    near.push_back(work.pickedScores[j]);
                    if (near.size() < 2 * (place + 1)) continue;
                    bounds[k] = keepSmallest(near, place + 1);
                }
            });
            return true;
        });
        for (size_t k = 0; k < count; ++k) {
            const size_t place = places[k];
            std::vector<float>& near = nearest[k];
            if (place == 0 || near.size() <= place) continue;
            Selection& selection = selections[k];
            const double estimate = keepSmallest(near, place + 1);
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
    bool anyProfile = false;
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
    terms.withProfile = seedProfile != nullptr;
    terms.factor = factor;
    terms.profile = seedProfile != nullptr ? *seedProfile : Profile();
    return true;
}

const double* PackedSeed::weights() const {
    return withProfile ? profile.values : defaultScale;
}

long double PackedSeed::exactScore(const PackedAnalysis& packed, uint32_t row) const {
    const PackedChunk& chunk = *packed.chunks[row / PackedChunk::capacity];
    const uint32_t r = row % PackedChunk::capacity;
    long double sum = weightedSquares(values, [&chunk, r](int d) { return chunk.value(r, d); }, weights());
    if (!withProfile || sum > mixScoreLimit) return sum;
    const uint32_t slot = chunk.profileOf[r];
    return sum + profilePart(profile, slot == PackedAnalysis::noProfile ? nullptr : &(*packed.profiles)[slot], factor);
}

PackedRows::PackedRows(const std::vector<Engine*>& of, const GenreFilter* filter) : libraries(of.begin(), of.end()) {
    for (Engine* library : of) {
        generations.push_back(library->generation.load(std::memory_order_acquire));
        sources.push_back(library->analysisIndex.snapshot(*library));
    }
    uint32_t next = 0;
    for (const auto& copy : sources) {
        firsts.push_back(next);
        next += copy->chunks.empty() ? 0
                                     : static_cast<uint32_t>((copy->chunks.size() - 1) * PackedChunk::capacity +
                                                             copy->chunks.back()->rows);
    }
    passes.reserve(next);
    // Blocks are numbered across the copies, as a pass numbers them.
    size_t nextBlock = 0;
    size_t block = 0;
    for (const auto& copy : sources)
        for (const auto& chunk : copy->chunks)
            for (uint32_t r = 0; r < chunk->rows; ++r) {
                if (r % blockRows == 0) block = nextBlock++;
                // A row left by a song that went has no song.
                const Song* song = chunk->songs[r];
                passes.push_back(song != nullptr && (filter == nullptr || filter->checkSong(*song)) ? 1 : 0);
                offers += passes.back();
                if (sampledBlock(block)) samples += passes.back();
            }
}

size_t PackedRows::sourceOf(uint32_t row) const {
    return static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), row) - firsts.begin()) - 1;
}

Song* PackedRows::songAt(uint32_t row) const {
    const size_t source = sourceOf(row);
    return sources[source]->songAt(row - firsts[source]);
}

Song* PackedRows::songAgain(uint32_t row) const {
    const size_t source = sourceOf(row);
    const uint32_t inCopy = row - firsts[source];
    const PackedChunk& chunk = *sources[source]->chunks[inCopy / PackedChunk::capacity];
    const uint32_t r = inCopy % PackedChunk::capacity;
    Song* song = libraries[source]->again(HeldSong{chunk.songs[r], chunk.folders[r], chunk.fileNames[r],
                                                   generations[source]});
    return song != nullptr && song->hasData() ? song : nullptr;
}

void PackedRows::fetchSongSlot(uint32_t row) const {
    const size_t source = sourceOf(row);
    const uint32_t inCopy = row - firsts[source];
    __builtin_prefetch(&sources[source]->chunks[inCopy / PackedChunk::capacity]->songs[inCopy % PackedChunk::capacity]);
}

long double PackedRows::exactScore(const PackedSeed& seed, uint32_t row) const {
    const size_t source = sourceOf(row);
    return seed.exactScore(*sources[source], row - firsts[source]);
}

namespace {

std::shared_ptr<const std::vector<double>> layOutColumns(const std::vector<Profile>& profiles) {
    const size_t padded = (profiles.size() + PackedRows::columnGroup - 1) / PackedRows::columnGroup *
                          PackedRows::columnGroup;
    auto laid = std::make_shared<std::vector<double>>(static_cast<size_t>(analysisValueCount) * padded, 0.0);
    for (size_t slot = 0; slot < profiles.size(); ++slot)
        for (int d = 0; d < analysisValueCount; ++d)
            (*laid)[static_cast<size_t>(d) * padded + slot] = profiles[slot].values[d];
    return laid;
}

// The columns of the last few profile lists, for as long as each list
// lives: a copy's profiles stay the same from one mix to the next until
// a profile changes, and laying out thousands of them (in fresh memory)
// costs what scoring a few hundred seeds does.
class ColumnCache {
public:
    std::shared_ptr<const std::vector<double>> of(const std::shared_ptr<const std::vector<Profile>>& profiles) {
        {
            std::lock_guard<std::mutex> hold(lock);
            std::erase_if(entries, [](const Entry& entry) { return entry.profiles.expired(); });
            for (const Entry& entry : entries)
                if (!entry.profiles.owner_before(profiles) && !profiles.owner_before(entry.profiles))
                    return entry.columns;
        }
        // Laid out without the lock: two mixes may both do it, and one copy stays.
        std::shared_ptr<const std::vector<double>> laid = layOutColumns(*profiles);
        std::lock_guard<std::mutex> hold(lock);
        if (entries.size() >= kept) entries.erase(entries.begin());
        entries.push_back(Entry{profiles, laid});
        return laid;
    }

private:
    static constexpr size_t kept = 4;
    struct Entry {
        std::weak_ptr<const std::vector<Profile>> profiles;
        std::shared_ptr<const std::vector<double>> columns;
    };
    std::mutex lock;
    std::vector<Entry> entries;  // oldest first
};

ColumnCache& columnCache() {
    // Never destroyed: a pool thread may still be scoring as the process ends.
    static ColumnCache& cache = *new ColumnCache();
    return cache;
}

}  // namespace

const std::vector<double>& PackedRows::profileColumns(size_t source) const {
    std::call_once(columnsMade, [this] {
        for (const auto& copy : sources) columns.push_back(columnCache().of(copy->profiles));
    });
    return *columns[source];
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
                                                             const std::vector<const PackedSeed*>& seeds,
                                                             size_t tasksAsFor) {
    // Both constructors are private to this class, where make_unique cannot reach them.
    std::unique_ptr<Started> started(new Started());
    for (const PackedSeed* seed : seeds) {
        // Private constructor, as above.
        started->rankings.emplace_back(new PackedRanking(rows, *seed));
        started->scanned.push_back(started->rankings.back().get());
    }
    const size_t count = seeds.size();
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

namespace {

// How far ahead of the candidate offered its place in the copy, and its
// song, are fetched: the rules read each candidate's song, which lies
// anywhere in the heap, and most candidates are turned away at once.
constexpr size_t slotsAhead = 16;
constexpr size_t songsAhead = 8;

}  // namespace

void PackedRanking::fetchSong(size_t at) const {
    // Only fetched, never read here: the song may have gone.
    const char* song = reinterpret_cast<const char*>(rows->songAt(kept[at].row()));
    for (size_t line = 0; line < sizeof(Song); line += 64) __builtin_prefetch(song + line);
    __builtin_prefetch(song + sizeof(Song) - 1);
}

void PackedRanking::fetchAhead(size_t at) const {
    if (at + slotsAhead < sure) rows->fetchSongSlot(kept[at + slotsAhead].row());
    if (at + songsAhead < sure) fetchSong(at + songsAhead);
}

void PackedRanking::offer(SongCollector& collector, std::vector<Offered>* offered) {
    size_t next = 0;
    // The candidate offered next when songs were last fetched ahead; from
    // anywhere else, the first few are fetched at once.
    size_t fetchedFor = SIZE_MAX;
    for (;;) {
        if (next >= sure) {
            // Sorted so far and certain: the next candidates may be too.
            if (sure == kept.size() && settled < pending.size()) {
                settleMore(std::max(kept.size(), firstSettled));
                continue;
            }
            if (complete) return;
            // The rest is not certain yet: keep more and score again, still
            // holding the lock, as the collector holds songs.
            limit *= limitGrowth;
            std::vector<PackedRanking*> one{this};
            scan(one, {});
            continue;
        }
        if (fetchedFor != next) {
            for (size_t at = next; at < std::min(sure, next + slotsAhead); ++at) rows->fetchSongSlot(kept[at].row());
            for (size_t at = next; at < std::min(sure, next + songsAhead); ++at) fetchSong(at);
        }
        fetchAhead(next);
        fetchedFor = next + 1;
        const uint32_t row = kept[next++].row();
        Song* song = rows->songAgain(row);
        if (song == nullptr) continue;
        if (offered != nullptr) offered->push_back({song, row});
        if (!collector.add(song)) return;
    }
}

}  // namespace Quillwater
