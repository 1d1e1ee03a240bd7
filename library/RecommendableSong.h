// Songs offered by a recommendation source, with the link to buy them.
#pragma once

#include <string>

#include "library/Song.h"

namespace Quillwater {

class RecommendableSong : public Song {
public:
    explicit RecommendableSong(int sourceId);
    ~RecommendableSong() override;

    // Empty unless the source has a store.
    virtual std::wstring getBuyURL();

    wchar_t* storeCode = nullptr;  // owned, new[]; null when none
    int sourceId;
};

class CDBabySong : public RecommendableSong {
public:
    static constexpr int source = 1;
    CDBabySong() : RecommendableSong(source) {}

    // The album page of the store.
    std::wstring getBuyURL() override;
};

// The store's address; a setting so tests can point it elsewhere.
extern std::wstring cdBabyStoreAddress;

}  // namespace Quillwater
