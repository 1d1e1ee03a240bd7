/*
 * Handles two custom fields, the user map and the column layout, by casting the untyped value to
 * the type its number implies, so number and value must belong together.
 */
#include "library/LayoutFields.h"

#include <memory>

namespace Quillwater::LayoutFields {

void deleteField(int number, void* value) {
    if (number == userFields)
        CustomFieldContainer::deleteMapField(static_cast<FieldMap*>(value));
    else if (number == layoutField)
        delete static_cast<ColumnLayout*>(value);
}

void* readField(DataInput& in, int number) {
    if (number == userFields) return CustomFieldContainer::readMapField(in);
    // Held by a unique_ptr so that a throwing read frees the layout; release then hands ownership
    // to the caller.
    auto layout = std::make_unique<ColumnLayout>();
    layout->readExternal(in);
    return layout.release();
}

bool isSerialized(int number, void* value) {
    // A null or empty map is left out of the stored fields.
    if (number == userFields) return value != nullptr && !static_cast<FieldMap*>(value)->empty();
    return number == layoutField;
}

void writeField(DataOutput& out, int number, void* value) {
    if (number == userFields)
        CustomFieldContainer::writeMapField(out, static_cast<const FieldMap*>(value));
    else if (number == layoutField)
        static_cast<const ColumnLayout*>(value)->writeExternal(out);
}

}  // namespace Quillwater::LayoutFields
