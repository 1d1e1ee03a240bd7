// The wide-vector kernels of the packed scoring, each beside the fallback a
// machine without the wider instructions takes: the acoustic scores of a
// few seeds over a block of rows, a block's rows made floats, the rows a
// mask marks, and the profile parts of every profile slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/distance/AnalysisIndex.h"
#include "library/distance/DistanceSums.h"

namespace Quillwater {

class Profile;
struct PackedSeed;

namespace packed {

// Rows scored together: a block of every dimension stays in the nearest
// cache while each seed of a task scores it.
constexpr size_t blockRows = 256;
static_assert(PackedChunk::capacity % blockRows == 0);
// Sixteen rows of a block side by side, a lane.
constexpr size_t lanes = 16;
static_assert(blockRows % lanes == 0);
// Lanes of a block.
constexpr size_t blockLanes = blockRows / lanes;
// What one line of the cache holds.
constexpr size_t cacheLineFloats = 64 / sizeof(float);
constexpr size_t cacheLineShorts = 64 / sizeof(int16_t);
// Seeds scored together against a block, their sums kept in registers.
constexpr size_t seedsPerGroup = 8;

// One seed's values and weights in single precision.
struct SeedLanes {
    float seed[scoredDimensions];
    float weight[scoredDimensions];
};

// The acoustic scores of `count` seeds (up to seedsPerGroup) for `rows`
// rows (a whole number of lanes) of a block laid out dimension by
// dimension, a dimension every `stride` values: seed k's score of row r to
// scores[k * blockRows + r]. And which of them are below bounds[k]: bit
// r % lanes of masks[k * blockLanes + r / lanes]. The values are the packed
// ones of a chunk, or a block made floats by widenBlock.
void scoreBlock(const int16_t* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,
                const float* bounds, float* scores, uint16_t* masks);
void scoreBlock(const float* values, size_t stride, size_t rows, const SeedLanes* seeds, size_t count,
                const float* bounds, float* scores, uint16_t* masks);

// A block's `rows` (whole lanes) of every dimension, made floats side by
// side, a dimension every blockRows.
void widenBlock(const int16_t* values, size_t stride, size_t rows, float* block);

// Room past the picked rows that picking may write.
constexpr size_t pickedSlack = 64;
// The numbers of a block's first `rows` rows whose bit is set in `marks` (a
// bit per row, a lane's to each mark), in order, to `picked`, which has
// pickedSlack bytes of room past the rows; answers how many.
using PickMarked = size_t (*)(const uint16_t* marks, size_t rows, uint8_t* picked);
extern const PickMarked pickMarked;

// For each of a task's seeds that weigh by a profile, the part it adds to a
// row's score, per profile slot of a copy; slot by slot, the task's seeds
// side by side (parts[slot * count + k]), so that the parts a block's rows
// need lie together. From the profiles themselves, or from their values
// laid out dimension by dimension (PackedRows::profileColumns) in groups
// of `columnGroup` slots.
void profileParts(const Profile* profiles, size_t slots, const PackedSeed* const* seeds, size_t count,
                  float* parts);
void profilePartsByColumns(const double* columns, size_t slots, const PackedSeed* const* seeds, size_t count,
                           float* parts);

}  // namespace packed
}  // namespace Quillwater
