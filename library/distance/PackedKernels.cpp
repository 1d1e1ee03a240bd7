#include "library/distance/PackedKernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

}  // namespace Quillwater::packed
