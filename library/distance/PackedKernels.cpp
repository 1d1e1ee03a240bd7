#include "library/distance/PackedKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "foundation/ParallelTasks.h"
#include "library/distance/PackedScoring.h"

namespace Quillwater::packed {

namespace {

using Floats = float __attribute__((vector_size(64)));
using Shorts = int16_t __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(64)));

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
    __attribute__((target("arch=x86-64-v4"))) void scoreVersioned(const Value* values, size_t stride, size_t rows, \
                                                             const SeedLanes* seeds, size_t count,            \
                                                             const float* bounds, float* scores,              \
                                                             uint16_t* masks) {                               \
        scoreInGroupsOf<8, 2>(values, stride, rows, seeds, count, scores);                                        \
        for (size_t k = 0; k < count; ++k)                                                                      \
            for (size_t lane = 0; lane < rows / lanes; ++lane)                                                  \
                masks[k * blockLanes + lane] = static_cast<uint16_t>(_mm512_cmp_ps_mask(                        \
                    _mm512_loadu_ps(scores + k * blockRows + lane * lanes), _mm512_set1_ps(bounds[k]), _CMP_LT_OQ)); \
    }                                                                                                           \
    __attribute__((target("arch=x86-64-v3"))) void scoreVersioned(const Value* values, size_t stride, size_t rows, \
                                                             const SeedLanes* seeds, size_t count,            \
                                                             const float* bounds, float* scores,              \
                                                             uint16_t* masks) {                               \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                        \
        markBelow(scores, rows, count, bounds, masks);                                                          \
    }                                                                                                           \
    __attribute__((target("default"))) void scoreVersioned(const Value* values, size_t stride, size_t rows,        \
                                                      const SeedLanes* seeds, size_t count, const float* bounds, \
                                                      float* scores, uint16_t* masks) {                        \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                        \
        markBelow(scores, rows, count, bounds, masks);                                                          \
    }
#else
#define QW_SCORE_BLOCK(Value)                                                                                  \
    void scoreVersioned(const Value* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,     \
                    const float* bounds, float* scores, uint16_t* masks) {                                     \
        scoreInGroupsOf<4, 1>(values, stride, rows, seeds, count, scores);                                       \
        markBelow(scores, rows, count, bounds, masks);                                                         \
    }
#endif
QW_SCORE_BLOCK(int16_t)
QW_SCORE_BLOCK(float)
#undef QW_SCORE_BLOCK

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

PickMarked machinePickMarked() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi2") ? pickMarkedPacked : pickMarkedByTable;
}
#endif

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

// A block's `rows` (whole lanes) of every dimension, made floats side by
// side, a dimension every blockRows.
QW_SCORING_CLONES
void widenVersioned(const int16_t* values, size_t stride, size_t rows, float* block) {
    for (int d = 0; d < scoredDimensions; ++d)
        for (size_t r = 0; r < rows; r += lanes) {
            Floats row;
            rowAt(values + static_cast<size_t>(d) * stride + r, row);
            std::memcpy(block + static_cast<size_t>(d) * blockRows + r, &row, sizeof row);
        }
}

// For each of a task's seeds that weigh by a profile, the part it adds to a
// row's score, per profile slot of a copy; slot by slot, the task's seeds
// side by side, so that the parts a block's rows need lie together. Each
// profile is read once for all the seeds.
QW_SCORING_CLONES
void profilePartsVersioned(const Profile* profiles, size_t slots, const PackedSeed* const* seeds, size_t count,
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
void profilePartsByColumnsVersioned(const double* columns, size_t slots, const PackedSeed* const* seeds, size_t count,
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

// The scores of hits (matrixHits) from the terms scoreBlock and the profile
// parts sum: the acoustic sum from the row's values as they are, then the
// part. Summed in another order, within the same slack of the distance.
QW_SCORING_CLONES
void scoreHitsVersioned(const MatrixRecord* records, const uint32_t* hits, size_t count, const HitScoring& with,
                        float* scores) {
    constexpr int halves = keptValues / static_cast<int>(lanes);
    for (size_t h = 0; h < count; ++h) {
        const uint32_t row = hitRow(hits[h]);
        const size_t k = hitSeed(hits[h]);
        const MatrixRecord& record = records[row];
        const SeedLanes& seed = with.lanes[k];
        Floats sums = {};
        for (int half = 0; half < halves; ++half) {
            Floats values;
            rowAt(record.values + half * static_cast<int>(lanes), values);
            Floats values0;
            Floats weights;
            std::memcpy(&values0, seed.seed + half * static_cast<int>(lanes), sizeof values0);
            std::memcpy(&weights, seed.weight + half * static_cast<int>(lanes), sizeof weights);
            const Floats term = (values0 - values) * weights;
            sums += term * term;
        }
        const float last = (seed.seed[keptValues] - static_cast<float>(record.value(keptValues))) *
                           seed.weight[keptValues];
        float score = last * last;
        for (size_t i = 0; i < lanes; ++i) score += sums[i];
        const PackedSeed& terms = *with.seeds[k];
        if (terms.withProfile) {
            const uint32_t slot = with.profileOf[row];
            score += slot == PackedAnalysis::noProfile
                         ? static_cast<float>(missingSongProfileTerm * terms.factor)
                         : static_cast<float>(profileSquares(terms.profile.values, with.profiles[slot].values) *
                                              terms.factor);
        }
        scores[h] = score;
    }
}

// A seed's coefficient of an input, in its group's tiles.
inline uint16_t coefficientOf(const MatrixTile* group, size_t input, size_t seed) {
    const size_t within = input % matrixStepInputs;
    return group[input / matrixStepInputs].values[(within / 2) * 2 * matrixTileSeeds + seed * 2 + within % 2];
}

// The products one at a time, each summed in single precision: what the
// tiles work out, for a machine without them.
size_t matrixHitsByProducts(const MatrixRecord* records, size_t rows, const MatrixTile* tiles, size_t groups,
                            const float* limits, uint32_t* hits, float* values) {
    size_t count = 0;
    for (size_t r = 0; r < rows; ++r)
        for (size_t group = 0; group < groups; ++group)
            for (size_t n = 0; n < matrixTileSeeds; ++n) {
                float product = 0;
                for (size_t input = 0; input < matrixInputs; ++input)
                    product += fromBrainFloat(records[r].inputs[input]) *
                               fromBrainFloat(coefficientOf(tiles + group * matrixSteps, input, n));
                const size_t seed = group * matrixTileSeeds + n;
                if (!(product < limits[seed])) continue;
                hits[count] = static_cast<uint32_t>(r << 8 | seed);
                values[count++] = product;
            }
    return count;
}

#if defined(QW_SCORING_VERSIONS)
// What the tiles' products are taken with, and the tiles on top.
#define QW_HITS_TARGET "avx512f,avx512bw,avx512dq,avx512vl,avx2,fma,popcnt,bmi,bmi2"
#define QW_MATRIX_TARGET QW_HITS_TARGET ",amx-tile,amx-bf16"

// The hits among one row's products with 16 seeds from firstSeed, appended
// at `count` without a branch.
__attribute__((target(QW_HITS_TARGET))) inline size_t takeRow(__m512 product, size_t row, size_t firstSeed,
                                                               const float* limits, uint32_t* hits, float* values,
                                                               size_t count) {
    const __m512i seeds = _mm512_add_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                           _mm512_set1_epi32(static_cast<int>(firstSeed)));
    const __mmask16 below = _mm512_cmp_ps_mask(product, _mm512_loadu_ps(limits + firstSeed), _CMP_LT_OQ);
    const __m512i hit = _mm512_or_si512(seeds, _mm512_set1_epi32(static_cast<int>(row << 8)));
    _mm512_storeu_ps(values + count, _mm512_maskz_compress_ps(below, product));
    _mm512_storeu_si512(hits + count, _mm512_maskz_compress_epi32(below, hit));
    return count + static_cast<size_t>(_mm_popcnt_u32(below));
}

// The tiles' shapes as the processor reads them (palette 1): every one 16
// rows of 64 bytes.
struct TileShapes {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t bytesPerRow[16] = {};
    uint8_t rows[16] = {};
};

// The hits of one tile of products: rows firstRow.. (up to `rows` in all)
// by 16 seeds from firstSeed.
__attribute__((target(QW_MATRIX_TARGET))) inline size_t takeHits(const float* products, size_t firstRow,
                                                                 size_t rows, size_t firstSeed, const float* limits,
                                                                 uint32_t* hits, float* values, size_t count) {
    const size_t last = std::min(matrixTileRows, rows - firstRow);
    // Hits are rare: whether the tile has one at all is asked first, and
    // only a tile that has is taken row by row.
    const __m512 limit = _mm512_loadu_ps(limits + firstSeed);
    __mmask16 any = 0;
    for (size_t m = 0; m < last; ++m)
        any |= _mm512_cmp_ps_mask(_mm512_load_ps(products + m * matrixTileSeeds), limit, _CMP_LT_OQ);
    if (any == 0) return count;
    for (size_t m = 0; m < last; ++m)
        count = takeRow(_mm512_load_ps(products + m * matrixTileSeeds), firstRow + m, firstSeed, limits, hits,
                        values, count);
    return count;
}

// Two tiles of rows by two groups of seeds at a time: four tiles of
// products, each row tile read once for two groups and each group's tile
// once for two row tiles.
__attribute__((target(QW_MATRIX_TARGET))) size_t matrixHitsOnTiles(const MatrixRecord* records, size_t rows,
                                                                   const MatrixTile* tiles, size_t groups,
                                                                   const float* limits, uint32_t* hits,
                                                                   float* values) {
    TileShapes shapes;
    for (int t = 0; t < 8; ++t) {
        shapes.rows[t] = matrixTileRows;
        shapes.bytesPerRow[t] = 64;
    }
    _tile_loadconfig(&shapes);
    alignas(64) float products[4][matrixTileRows * matrixTileSeeds];
    constexpr size_t stride = sizeof(MatrixRecord);
    constexpr size_t stepBytes = matrixStepInputs * sizeof(uint16_t);
    size_t count = 0;
    for (size_t first = 0; first < rows; first += matrixRowsTogether) {
        const auto* upper = reinterpret_cast<const char*>(records + first);
        const auto* lower = reinterpret_cast<const char*>(records + first + matrixTileRows);
        for (size_t group = 0; group < groups; group += 2) {
            const MatrixTile* left = tiles + group * matrixSteps;
            const MatrixTile* right = left + matrixSteps;
            const bool pair = group + 1 < groups;
            _tile_zero(0);
            _tile_zero(1);
            _tile_zero(2);
            _tile_zero(3);
            for (size_t step = 0; step < matrixSteps; ++step) {
                _tile_loadd(4, upper + step * stepBytes, stride);
                _tile_loadd(6, left[step].values, 64);
                _tile_dpbf16ps(0, 4, 6);
                _tile_loadd(5, lower + step * stepBytes, stride);
                _tile_dpbf16ps(2, 5, 6);
                if (pair) {
                    _tile_loadd(7, right[step].values, 64);
                    _tile_dpbf16ps(1, 4, 7);
                    _tile_dpbf16ps(3, 5, 7);
                }
            }
            _tile_stored(0, products[0], 64);
            _tile_stored(2, products[2], 64);
            if (pair) {
                _tile_stored(1, products[1], 64);
                _tile_stored(3, products[3], 64);
            }
            const size_t seed = group * matrixTileSeeds;
            count = takeHits(products[0], first, rows, seed, limits, hits, values, count);
            if (pair) count = takeHits(products[1], first, rows, seed + matrixTileSeeds, limits, hits, values, count);
            if (first + matrixTileRows >= rows) continue;
            count = takeHits(products[2], first + matrixTileRows, rows, seed, limits, hits, values, count);
            if (pair)
                count = takeHits(products[3], first + matrixTileRows, rows, seed + matrixTileSeeds, limits, hits,
                                 values, count);
        }
    }
    _tile_release();
    return count;
}

bool machineScoresByTiles() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("amx-bf16") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") && matrixTilesAllowed();
}

#undef QW_MATRIX_TARGET
#undef QW_HITS_TARGET
#endif

}  // namespace

// The versions of each kernel are picked here, where they are made.
void scoreBlock(const int16_t* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,
                const float* bounds, float* scores, uint16_t* masks) {
    scoreVersioned(values, stride, rows, seeds, count, bounds, scores, masks);
}

void scoreBlock(const float* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,
                const float* bounds, float* scores, uint16_t* masks) {
    scoreVersioned(values, stride, rows, seeds, count, bounds, scores, masks);
}

void widenBlock(const int16_t* values, size_t stride, size_t rows, float* block) {
    widenVersioned(values, stride, rows, block);
}

void profileParts(const Profile* profiles, size_t slots, const PackedSeed* const* seeds, size_t count,
                  float* parts) {
    profilePartsVersioned(profiles, slots, seeds, count, parts);
}

void profilePartsByColumns(const double* columns, size_t slots, const PackedSeed* const* seeds, size_t count,
                           float* parts) {
    profilePartsByColumnsVersioned(columns, slots, seeds, count, parts);
}

#if defined(QW_SCORING_VERSIONS)
const PickMarked pickMarked = machinePickMarked();
#else
const PickMarked pickMarked = pickMarkedByTable;
#endif

namespace {

std::atomic<MatrixWay> matrixWay{MatrixWay::fastestAllowed};

// Asked on first use: the system is asked for the tiles only by a process
// that scores many seeds.
bool onTiles() {
#if defined(QW_SCORING_VERSIONS)
    static const bool allowed = machineScoresByTiles();
    return allowed;
#else
    return false;
#endif
}

}  // namespace

void setMatrixWay(MatrixWay way) {
    matrixWay.store(way);
}

bool matrixScoring() {
    switch (matrixWay.load()) {
        case MatrixWay::fastestAllowed: return onTiles();
        case MatrixWay::byProducts: return true;
        case MatrixWay::never: return false;
    }
    return false;
}

size_t matrixHits(const MatrixRecord* records, size_t rows, const MatrixTile* tiles, size_t groups,
                  const float* limits, uint32_t* hits, float* values) {
#if defined(QW_SCORING_VERSIONS)
    const MatrixWay way = matrixWay.load();
    if (way == MatrixWay::fastestAllowed && onTiles())
        return matrixHitsOnTiles(records, rows, tiles, groups, limits, hits, values);
#endif
    return matrixHitsByProducts(records, rows, tiles, groups, limits, hits, values);
}

void scoreHits(const MatrixRecord* records, const uint32_t* hits, size_t count, const HitScoring& with,
               float* scores) {
    scoreHitsVersioned(records, hits, count, with, scores);
}

}  // namespace Quillwater::packed
