// How far the packed scoring's single precision may stray from the
// distance's own long double sum, and the bounds drawn from that.
#pragma once

#include <cmath>
#include <limits>

#include "library/distance/PackedMatrix.h"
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

// The matrix product (PackedMatrix) rounds each input and coefficient to
// bfloat16, each within this of its value relatively (a step through
// single precision included), and multiplies the seed's weights and factor
// as rounded: the score it stands for is within this of the distance's own.
constexpr double brainRounding = 0x1p-8 + 0x1p-22;
// Its sum runs in single precision over every input, the terms of either
// sign; and a term too small for single precision's normal range counts as 0.
constexpr double productSumRounding = static_cast<double>(matrixInputs) * 0x1p-24 * 1.01;
constexpr double productAbsolute = 1e-25;
// Slack for the double arithmetic of the limit itself.
constexpr double limitMargin = 1e-12;

// How far a seed's product of a row may stray from the score it stands
// for, T (the seed's weights and factor as rounded, the distance's terms
// otherwise), for rows scoring T: `own` is the seed's own part c (sum W t^2
// over the chunk's centres plus f|p|^2), `profileOwn` f|p|^2 alone. With s
// = sqrt(T) + sqrt(c), the row's inputs weigh |u|^2 + f|q|^2 <= s^2 (a
// triangle), a row without a profile T more (its fixed term), and the
// cross terms 2 sqrt(c) s at most (Cauchy-Schwarz); a term with both sides
// rounded strays by two roundings, one with one side rounded by one.
inline double matrixError(double score, double own, double profileOwn) {
    const double cross = 2 * std::sqrt(own) * (std::sqrt(score) + std::sqrt(own));
    const double squares = std::pow(std::sqrt(score) + std::sqrt(own), 2) + score;
    const double bothRounded = 2 * brainRounding + brainRounding * brainRounding;
    const double terms = bothRounded * cross + brainRounding * (squares + profileOwn);
    const double magnitude = (1 + bothRounded) * (cross + squares + profileOwn);
    return terms + productSumRounding * magnitude + productAbsolute;
}

// The least product of a row at which the row is left out of a ranking
// whose bound is `bound`: a row whose product reaches it scores `bound` or
// more in single precision (mostExact), so its own score, and every row the
// pass scores less than the bound is left in. `constant` is the seed's part
// the product leaves out (sum W t^2 over the chunk's centres). As a float
// at or above the exact limit; infinite past float's range.
inline float matrixLimit(double bound, double constant, double profileOwn) {
    // The distance's own score of a row left out is at least this...
    const double least = (bound + absoluteSlack) / (1 - relativeSlack);
    // ...and the score with the weights as rounded at least this.
    const double score = least * (1 + brainRounding + limitMargin);
    const double own = constant + profileOwn;
    const double limit =
        (score + matrixError(score, own, profileOwn)) * (1 + limitMargin) + limitMargin * constant - constant;
    if (!(limit < static_cast<double>(std::numeric_limits<float>::max()))) return INFINITY;
    return floatAtOrAbove(limit);
}

}  // namespace Quillwater::packed
