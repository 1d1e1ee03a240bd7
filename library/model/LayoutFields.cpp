/*
 * Gives the user map and the column layout their own free, read, test and write steps, chosen by
 * field number. The container's overrides send those two numbers here and pass every other number
 * to CustomFieldContainer. Values travel as void*, so the number alone decides the cast, and a
 * value stored under the wrong number would be misread.
 */
#include "library/model/LayoutFields.h"

#include <memory>

namespace Quillwater::LayoutFields {

void deleteField(int number, void* value) {
    if (number == userFields)
        CustomFieldContainer::deleteMapField(static_cast<FieldMap*>(value));
    else if (number == layoutField)
        deleteFieldObject<ColumnLayout>(value);
}

// Every number but userFields is read as a layout, so callers check handles() first, as
// readCustomField does.
void* readField(DataInput& in, int number) {
    if (number == userFields) return CustomFieldContainer::readMapField(in);
    // Held by the unique_ptr while reading, so that a throw from readExternal frees it; the caller
    // owns the released pointer.
    auto layout = std::make_unique<ColumnLayout>();
    layout->readExternal(in);
    return layout.release();
}

bool isSerialized(int number, void* value) {
    // A null map and an empty one are both left out.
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

namespace Quillwater {

void LayoutFieldContainer::deleteCustomField(int number, void* value) {
    if (LayoutFields::handles(number))
        LayoutFields::deleteField(number, value);
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

void* LayoutFieldContainer::readCustomField(DataInput& in, int number, void* context) {
    if (LayoutFields::handles(number)) return LayoutFields::readField(in, number);
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool LayoutFieldContainer::isCustomFieldSerialized(int number, void* value) const {
    if (LayoutFields::handles(number)) return LayoutFields::isSerialized(number, value);
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void LayoutFieldContainer::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (LayoutFields::handles(number))
        LayoutFields::writeField(out, number, value);
    else
        CustomFieldContainer::writeCustomField(out, number, value, context);
}

// Only the map's kind is decided here; the layout's number goes to the base as well.
CustomFieldContainer::FieldKind LayoutFieldContainer::customFieldKind(int number) const {
    if (number == LayoutFields::userFields) return FieldKind::map;
    return CustomFieldContainer::customFieldKind(number);
}

}  // namespace Quillwater
