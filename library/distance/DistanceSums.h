// The sums the built-in song distances are made of, written once: the
// distance objects and the packed scoring work out the very same long double
// with them, the one from a song, the other from a packed copy of it.
#pragma once

#include <cstdint>

#include "library/distance/Profile.h"
#include "library/distance/SongDistance.h"

namespace Quillwater {

// Dimensions a song distance weighs; 33 and 34 never count.
inline constexpr int scoredDimensions = 33;
// The profile term of a song whose album and artist have no profile.
inline constexpr long double missingSongProfileTerm = 196;

// The squared differences of seed and song, each times its dimension's
// weight, summed over the scored dimensions. Stops as soon as the sum passes
// the mix cut-off: such songs are dropped anyway.
template <typename SongValue>
long double weightedSquares(const int16_t* seed, const SongValue& songValue, const double* weights) {
    long double sum = 0;
    for (int d = 0; d < scoredDimensions; ++d) {
        long double term = (static_cast<long double>(seed[d]) - songValue(d)) * weights[d];
        sum += term * term;
        if (sum > mixScoreLimit) return sum;
    }
    return sum;
}

// The profile part of a profile-weighted distance: the squared distance of
// the profiles times the factor.
inline long double profilePart(const Profile& seedProfile, const Profile* songProfile, double factor) {
    long double term = songProfile == nullptr ? missingSongProfileTerm : seedProfile.distanceSq(*songProfile);
    return term * factor;
}

}  // namespace Quillwater
