// The wide-vector kernels of the packed scoring, each beside the fallback a
// machine without the wider instructions takes: the acoustic scores of a
// few seeds over a block of rows, a block's rows made floats, the rows a
// mask marks, and the profile parts of every profile slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/distance/AnalysisIndex.h"
#include "library/distance/DistanceSums.h"
#include "library/distance/PackedMatrix.h"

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

// Whether passes of many seeds score by matrix products: on the
// processor's tiles, where it has them and the system lets the process use
// them (unless set otherwise below).
bool matrixScoring();

// How passes of many seeds may score, for tests and benchmarks: the fastest
// way the machine allows (the default: on the tiles where they are allowed,
// else without products), by products summed one at a time on any machine,
// or never by products.
enum class MatrixWay { fastestAllowed, byProducts, never };
void setMatrixWay(MatrixWay way);

// A hit names a row of the block and a seed of the task: row << 8 | seed.
inline uint32_t hitRow(uint32_t hit) { return hit >> 8; }
inline size_t hitSeed(uint32_t hit) { return hit & 0xff; }

// The products of rows [0, rows) of a block's records (padded to whole
// pairs of tiles) with `groups` groups of 16 seeds' coefficients
// (matrixSteps tiles a group, in step order): each product below its
// seed's limit (limits[group * 16 + seed in group]) as a hit, row << 8 |
// seed, and the product itself beside it. `hits` and `values` have room
// for every product and 16 more. Answers how many. On the tiles where
// matrixScoring() finds them, else summed one product at a time (as slow as
// it sounds).
size_t matrixHits(const MatrixRecord* records, size_t rows, const MatrixTile* tiles, size_t groups,
                  const float* limits, uint32_t* hits, float* values);

// What scoring a hit reads: per seed of the task its lanes and its terms;
// the copy's profiles, and per row of the block its profile's slot.
struct HitScoring {
    const SeedLanes* lanes;
    const PackedSeed* const* seeds;
    const Profile* profiles;
    const uint32_t* profileOf;
};

// The scores of hits from the terms the vector kernels and the profile
// parts sum (in another order, within the same slack): the acoustic sum
// from the row's values as they are, and the part of a seed that weighs by
// a profile.
void scoreHits(const MatrixRecord* records, const uint32_t* hits, size_t count, const HitScoring& with,
               float* scores);

}  // namespace packed
}  // namespace Quillwater
