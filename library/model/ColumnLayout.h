// The desktop client's table layout of a library view, which the engine
// keeps (as custom field 201) and hands back unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class ColumnLayout {
public:
    ColumnLayout() = default;

    // Record: version byte 1, int count, per column the first and second
    // value, int value, boolean flag. Another version throws
    // "Unsupported version (ColumnLayout)"; an impossible count fails the stream.
    void readExternal(DataInput& in);
    void writeExternal(DataOutput& out) const;

    int32_t count() const { return static_cast<int32_t>(firstValues.size()); }

    // One pair per column; both always hold `count` entries.
    std::vector<int32_t> firstValues;
    std::vector<int32_t> secondValues;
    int32_t value = -1;
    bool flag = true;
};

// Libraries, user playlists and song filters keep their layout as custom
// field 201; set replaces (and frees) the old one.
class ColumnLayoutContainer {
public:
    virtual ~ColumnLayoutContainer() = default;
    virtual ColumnLayout* getColumnLayout() const = 0;
    virtual void setColumnLayout(ColumnLayout* layout) = 0;
};

// Custom-field number of the layout in every class that keeps one.
inline constexpr int columnLayoutField = 201;

}  // namespace Quillwater
