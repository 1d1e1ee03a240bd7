// One task of a packed scoring pass: a few seeds scored together over
// every row of the copies, block by block on wide vectors, each keeping its
// nearest candidates below a bound that comes down as it goes.
#pragma once

#include <atomic>
#include <cstddef>

#include "library/distance/PackedScoring.h"

namespace Quillwater::packed {

// One block in so many is scored first to estimate where each seed's bound
// will end; the estimate is the sample's score at this many times the
// seed's share of the rows, and made from this many sampled scores at least.
constexpr size_t sampleEvery = 16;
inline bool sampledBlock(size_t number) {
    return number % sampleEvery == sampleEvery / 2;
}
// Seeds of one task: each block is read from memory once for all of them,
// while fewer make more tasks to share among the cores.
constexpr size_t mostSeedsPerTask = 32;
// Scores `count` rankings' seeds together and settles each ranking; false
// when cancelled: `cancel` asked on the calling thread (when given), or
// `stopped` by another task, which a cancelled task sets.
bool runPass(PackedRanking* const* rankings, size_t count, const PackedRanking::Cancel* cancel,
             std::atomic<bool>& stopped);

}  // namespace Quillwater::packed
