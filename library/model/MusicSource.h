// A named source of recommendations. Written as version 3; versions 1 and 2
// carry fewer fields, and the fields they lack keep their values.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

#include "foundation/DataStream.h"

namespace Quillwater {

class QW_EXPORT MusicSource {
public:
    static constexpr int recordVersion = 3;

    MusicSource() = default;
    MusicSource(std::wstring name, int key, bool flag) : name(std::move(name)), key(key), flag(flag) {}

    void writeExternal(DataOutput& out) const;
    // Throws "unsupported version" for a version outside 1..3.
    void readExternal(DataInput& in);

    std::wstring name;
    std::wstring textA;
    std::wstring textB;
    int32_t key = 0;
    bool flag = false;
};

}  // namespace Quillwater
