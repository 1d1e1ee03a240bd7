// A song offered by a recommendation source rather than found in the library.
#pragma once

#include <string>

#include "library/model/Song.h"

namespace Quillwater {

class RecommendableSong : public Song {
public:
    // Carries the recommendation flag, so every writer treats it as one.
    explicit RecommendableSong(int sourceId);

    virtual std::wstring getBuyURL() const { return {}; }

    std::wstring storeCode;  // the item at its store; empty when none
    int sourceId = 0;        // the MusicSource key
};

}  // namespace Quillwater
