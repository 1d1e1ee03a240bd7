/*
 * Fills a profile from raw scores; the array must hold analysisValueCount entries.
 */
#include "library/Profile.h"

namespace Quillwater {

Profile::Profile(const RawStyleScore* scores, int samples) : samples(samples) {
    for (int i = 0; i < analysisValueCount; ++i) values[i] = scores[i];
}

}  // namespace Quillwater
