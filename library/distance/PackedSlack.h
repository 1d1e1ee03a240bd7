// How far the packed scoring's single precision may stray from the
// distance's own long double sum, and the bounds drawn from that.
#pragma once

#include <cmath>

#include "library/distance/SongDistance.h"

namespace Quillwater::packed {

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

// A score worked out in double precision (PackedSeed::nearScore) differs
// from the distance's own long double sum rounded to double by less than
// this, relative to the score: 33 positive terms of two roundings each,
// summed (32 more), a profile part rounded and added, and the own score
// rounded: about 40 roundings of 2^-53, under 5e-15.
constexpr double nearRelativeSlack = 1e-12;
// Besides, squares too small for double's normal range (a weight near 0)
// are off by at most its smallest normal number each.
constexpr double nearAbsoluteSlack = 1e-300;

// Whether two near scores, a <= b, may be in the other order by the distance's own.
inline bool nearMayCross(double a, double b) {
    return b <= a * (1 + 2 * nearRelativeSlack) + 2 * nearAbsoluteSlack;
}
// Whether a near score may lie on the other side of `bound` than the distance's own.
inline bool nearMayStraddle(double score, double bound) {
    return std::fabs(score - bound) <= std::fmax(std::fabs(score), std::fabs(bound)) * nearRelativeSlack + nearAbsoluteSlack;
}

// The most the distance's own score may be for a score of the pass, and the least.
inline double mostExact(double score) {
    return score * (1 + relativeSlack) + absoluteSlack;
}
inline double leastExact(double score) {
    return score * (1 - relativeSlack) - absoluteSlack;
}
// Whether two scores of the pass, a <= b, may be in the other order by the distance's own.
inline bool mayCross(double a, double b) {
    return b <= a * (1 + 2 * relativeSlack) + 2 * absoluteSlack;
}

// The smallest float at or above a bound: a float below it passes exactly
// when its value as a double is below the bound.
inline float floatAtOrAbove(double bound) {
    float rounded = static_cast<float>(bound);
    if (static_cast<double>(rounded) < bound) rounded = std::nextafter(rounded, INFINITY);
    return rounded;
}

}  // namespace Quillwater::packed
