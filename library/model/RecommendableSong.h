// Songs offered by a recommendation source rather than found in the library,
// with the link to buy them.
#pragma once

#include <string>

#include "foundation/Export.h"
#include "library/model/Song.h"

namespace Quillwater {

class QW_EXPORT RecommendableSong : public Song {
public:
    // Carries the recommendation flag, so every writer treats it as one.
    explicit RecommendableSong(int sourceId);

    // Empty unless the source has a store.
    virtual std::wstring getBuyURL() const;

    std::wstring storeCode;  // the item at its store; empty when none
    int sourceId = 0;        // the MusicSource key
};

class QW_EXPORT CDBabySong : public RecommendableSong {
public:
    static constexpr int source = 1;
    CDBabySong() : RecommendableSong(source) {}

    // The album page of the store.
    std::wstring getBuyURL() const override;
};

// The store's address; a setting so tests can point it elsewhere.
extern std::wstring& cdBabyStoreAddress;

}  // namespace Quillwater
