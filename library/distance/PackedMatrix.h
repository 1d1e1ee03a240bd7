// A packed copy's rows laid out for scoring many seeds at once as a matrix
// product on the processor's tiles (PackedKernels: matrixHits). A seed's
// weighted squared distance to a row, with its profile part, is
//   sum_d W_d (t_d - u_d)^2 + f |p - q|^2
//     = c + sum_d (-2 W_d t_d) u_d + sum_d W_d u_d^2 + sum_j (-2 f p_j) q_j + f |q|^2,
// with t and u the seed's and the row's values less a centre per chunk and
// dimension, and c the seed's own part: a product of the seed's
// coefficients and the row's inputs (u, u^2, q, |q|^2), in bfloat16. The
// product is rough (a few per cent, PackedSlack: matrixLimit); it only
// leaves out rows certainly at or past a seed's bound, and the rows it
// leaves in are scored as the vector kernels score them, from the row's
// values as they are, which the record keeps beside the inputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "library/distance/AnalysisIndex.h"

namespace Quillwater::packed {

// The product's inputs, in steps of a tile's width.
constexpr size_t matrixStepInputs = 32;
constexpr size_t matrixSteps = 4;
constexpr size_t matrixInputs = matrixStepInputs * matrixSteps;
// Rows of a tile; a record's rows are padded to whole pairs of tiles.
constexpr size_t matrixTileRows = 16;
constexpr size_t matrixRowsTogether = 2 * matrixTileRows;
// Where each input lies in a record, and the seed's coefficient in its tile.
constexpr size_t centredAt = 0;   // u_d, d < 32
constexpr size_t squaredAt = 32;  // u_d^2, d < 32
constexpr size_t profileAt = 64;  // q_j, j < 32
constexpr size_t lastCentredAt = 96;
constexpr size_t lastSquaredAt = 97;
constexpr size_t lastProfileAt = 98;  // q_32 .. q_34
constexpr size_t profileNormAt = 101;
constexpr size_t hasProfileAt = 102;
// Past the inputs a seed weighs (its coefficients there are 0): the last
// value as it is, a byte to each input, each a tiny number, never one the
// product could not multiply by 0.
constexpr size_t lastValueAt = 104;
// Values kept as they are in their own line.
constexpr int keptValues = 32;

struct alignas(64) MatrixRecord {
    uint16_t inputs[matrixInputs];  // bfloat16
    int16_t values[keptValues];

    // The row's value of dimension d as it is.
    int16_t value(int d) const {
        if (d < keptValues) return values[d];
        return static_cast<int16_t>(static_cast<uint16_t>(inputs[lastValueAt] | inputs[lastValueAt + 1] << 8));
    }
};
static_assert(sizeof(MatrixRecord) % 64 == 0, "records start on cache lines, as tiles load them");
static_assert(scoredDimensions == keptValues + 1, "one value past the kept line");

// A seed group's coefficients for one step: the tile's 16 rows each hold
// a pair of inputs' coefficients for each of 16 seeds side by side.
constexpr size_t matrixTileSeeds = 16;
struct alignas(64) MatrixTile {
    uint16_t values[matrixStepInputs * matrixTileSeeds];

    void set(size_t input, size_t seed, uint16_t coefficient) {
        values[(input / 2) * 2 * matrixTileSeeds + seed * 2 + input % 2] = coefficient;
    }
};

// Rounded to the nearest bfloat16 (ties to even); finite in, finite or
// infinite out.
inline uint16_t toBrainFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    bits += 0x7fff + ((bits >> 16) & 1);
    return static_cast<uint16_t>(bits >> 16);
}
inline float fromBrainFloat(uint16_t value) {
    const uint32_t bits = static_cast<uint32_t>(value) << 16;
    float result = 0;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// The largest a row's profile input may be: its square summed stays far
// inside single precision.
constexpr double largestProfileInput = 1e15;
// The least an input or coefficient other than 0 may be: the tiles take a
// number past single precision's normal range as 0, an error their bound
// leaves out. Products of two normal numbers may still underflow, which it
// counts.
constexpr double smallestMatrixTerm = 1e-30;
inline bool usableMatrixTerm(double value) {
    return value == 0 || std::fabs(value) >= smallestMatrixTerm;
}

// One chunk's rows as records, for one list of profiles.
struct MatrixChunk {
    // Per dimension: the chunk's rounded mean, taken from every value.
    int32_t centres[scoredDimensions] = {};
    // The largest |q|^2 of a row (the fixed term of a row without a profile included).
    double largestProfileNorm = 0;
    std::vector<MatrixRecord> records;  // rows padded to whole pairs of tiles
};

// The records of a chunk with its profiles, kept for the next mixes while
// both stay as they are. Null when a profile's value is too large or too
// small to be an input.
std::shared_ptr<const MatrixChunk> matrixChunk(const std::shared_ptr<const PackedChunk>& chunk,
                                               const std::shared_ptr<const std::vector<Profile>>& profiles);
// The same, made afresh.
std::shared_ptr<const MatrixChunk> makeMatrixChunk(const PackedChunk& chunk, const std::vector<Profile>& profiles);

}  // namespace Quillwater::packed
