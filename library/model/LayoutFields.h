// Custom fields 200 (user map) and 201 (column layout), kept the same way
// by libraries, user playlists and song filters.
#pragma once

#include "library/model/ColumnLayout.h"
#include "library/model/CustomFields.h"

namespace Quillwater::LayoutFields {

inline constexpr int userFields = 200;
inline constexpr int layoutField = columnLayoutField;

// Whether the number is one of the two; the slot functions below answer
// only for them.
inline bool handles(int number) { return number == userFields || number == layoutField; }

void deleteField(int number, void* value);
// The map or a new layout read from the stream.
void* readField(DataInput& in, int number);
// The map only when it is not empty; the layout always.
bool isSerialized(int number, void* value);
void writeField(DataOutput& out, int number, void* value);

}  // namespace Quillwater::LayoutFields

namespace Quillwater {

// A container whose fields 200 and 201 are the map and the layout above;
// every other number goes to the plain container.
class QW_EXPORT LayoutFieldContainer : public CustomFieldContainer {
public:
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;
    FieldKind customFieldKind(int number) const override;
};

}  // namespace Quillwater
