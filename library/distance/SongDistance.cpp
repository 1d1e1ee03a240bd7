#include "library/distance/SongDistance.h"

#include <algorithm>

#include "library/distance/Calibration.h"
#include "library/distance/DistanceSums.h"
#include "library/model/MusicData.h"
#include "library/distance/Profile.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {


bool isExcluded(const std::vector<const Song*>& excluded, const Song* song) {
    return std::find(excluded.begin(), excluded.end(), song) != excluded.end();
}

// Best over the seeds, ruled out by a closer avoided entry or by exclusion.
// Scores are compared as doubles, the first of equal scores kept.
template <typename Score>
long double closestSeed(const std::vector<const MusicData*>& seeds, const std::vector<const MusicData*>& avoid,
                        const std::vector<const Song*>& excluded, const Song* song, Score score) {
    // Nothing can be close to no seed at all.
    if (seeds.empty()) return ruledOutScore;
    double best = static_cast<double>(score(seeds.front()));
    for (size_t i = 1; i < seeds.size(); ++i) {
        double next = static_cast<double>(score(seeds[i]));
        if (next < best) best = next;
    }
    for (const MusicData* entry : avoid)
        if (static_cast<double>(score(entry)) < best) return ruledOutScore;
    if (isExcluded(excluded, song)) return ruledOutScore;
    return best;
}

}  // namespace

ModifierDistance::~ModifierDistance() = default;

void ModifierDistance::setCore(SongDistance* newCore) {
    if (newCore != core.get()) core.reset(newCore);
}

long double BasicSongDistance::operator()(const Song* song) {
    return distanceSquared(seed, song);
}

DistanceWithProfile::DistanceWithProfile(const Profile* seedProfile, int weight, const MusicData* seed)
    : weight(weight), seed(seed), seedProfile(seedProfile) {
    // Integer arithmetic throughout: style 20 scales by 931, not 931.43.
    long long scaled = static_cast<long long>(weight) * 652 / 14;
    factor = static_cast<double>(scaled) * static_cast<double>(scaled);
}

long double DistanceWithProfile::distanceSquared(const Song* song) const {
    // A seed without a profile has no per-dimension weights: plain distance.
    if (seedProfile == nullptr) return Quillwater::distanceSquared(seed, song);
    // The seed's profile values weigh the dimensions.
    long double sum = weightedSquares(seed->values, [song](int d) { return song->values[d]; }, seedProfile->values);
    if (sum > mixScoreLimit) return sum;
    return sum + profilePart(*seedProfile, song->getProfile(), factor);
}

long double MultiSongDistance::operator()(const Song* song) {
    return closestSeed(seeds, avoid, excluded, song,
                       [song](const MusicData* seed) { return Quillwater::distanceSquared(song, seed); });
}

long double MultiSongDistanceWithProfile::operator()(const Song* song) {
    return closestSeed(seeds, avoid, excluded, song, [this, song](const MusicData* entry) {
        seed = entry;
        seedProfile = entry->getProfile();
        return distanceSquared(song);
    });
}

}  // namespace Quillwater
