/*
 * Stores the source id and adds the songRecommendation flag to those already set.
 */
#include "library/RecommendableSong.h"

namespace Quillwater {

RecommendableSong::RecommendableSong(int sourceId) : sourceId(sourceId) {
    flags |= songRecommendation;
}

}  // namespace Quillwater
