// Raw, aggregate and borrowed profiles against a calibration, and the
// weighted squared distance of two songs' raw values.
#pragma once

#include <cstdint>
#include <vector>

#include "library/Profile.h"

namespace Quillwater {

class MusicData;
class Song;

// Built-in calibration for small libraries, and the distance weights (the
// distance uses the first 33).
extern const double defaultMeans[analysisValueCount];
extern const double defaultStdDevs[analysisValueCount];
extern const double defaultScale[analysisValueCount];

// Per-dimension mean raw values (truncated to 16 bits) of the items with
// analysis data; false, `out` untouched, when fewer than minCount have data.
bool getRawProfile(int16_t* out, const std::vector<MusicData*>& items, int minCount);
bool getRawProfile(int16_t* out, const std::vector<Song*>& items, int minCount);
// A new profile of z-scores, or null (too few items, or all z-scores 0).
Profile* getAggregateProfile(const std::vector<MusicData*>& items, int minCount, const double* means,
                             const double* stdDevs);
Profile* getAggregateProfile(const std::vector<Song*>& items, int minCount, const double* means,
                             const double* stdDevs);
// A new profile of stored mean raw values against a calibration; null for null values.
Profile* getBorrowedProfile(const double* values, int count, const double* means, const double* stdDevs);
// Weighted squared difference over dimensions 0-32, stopping above 1.6e10.
long double distanceSquared(const MusicData* a, const MusicData* b);

}  // namespace Quillwater
