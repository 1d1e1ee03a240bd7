#include "library/SongDistance.h"

namespace Quillwater {

ModifierDistance::~ModifierDistance() {
    delete core;
}

void ModifierDistance::setCore(SongDistance* newCore) {
    if (newCore == core) return;
    delete core;
    core = newCore;
}

DistanceWithProfile::DistanceWithProfile(const Profile* seedProfile, int weight, const MusicData* seed)
    : weight(weight), seed(seed), seedProfile(seedProfile) {
    // The product is an integer before the division, as in the original.
    double scaled = static_cast<double>(static_cast<long long>(weight) * 652) / 14.0;
    factor = scaled * scaled;
}

}  // namespace Quillwater
