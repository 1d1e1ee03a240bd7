// A genre of a library.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

#include "foundation/DataStream.h"

namespace Quillwater {

class QW_EXPORT Genre {
public:
    explicit Genre(int id);
    // Logs "Invalid delete of Genre" when the peer was not released.
    ~Genre();
    Genre(const Genre&) = delete;
    Genre& operator=(const Genre&) = delete;

    void selfDestruct(void* ctx);

    // Record: long lookupTime, int serviceValue, int coreGenre (v >= 25), UTF name.
    void readExternal(DataInput& in, int version);
    void writeExternal(DataOutput& out) const;

    wchar_t* name = nullptr;      // owned, never null once named
    int32_t id;                   // index in its library
    uint8_t hidden = 0;
    int64_t lookupTime = 0;       // seconds since 1970
    int32_t serviceValue = 0;
    int32_t coreGenre = 0;
    void* peer = nullptr;
};

}  // namespace Quillwater
