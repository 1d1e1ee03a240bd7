/*
 * Owns a filter's condition arrays and routes its custom fields two ways: numbers that
 * LayoutFields handles go there, the rest to the container. Deleting, reading, testing and writing
 * make the same choice, so a value is freed and stored by the code that knows its type.
 */
#include "library/SongFilter.h"

#include "library/LayoutFields.h"

namespace Quillwater {

SongFilter::SongFilter(int type) : type(type) {}

SongFilter::~SongFilter() {
    // Done in this destructor because a virtual call made later, from a base destructor, would no
    // longer reach this class's deleteCustomField.
    clearCustomFields();
    delete[] fieldIds;
    delete[] operators;
    delete[] firstValues;
    delete[] secondValues;
    delete[] firstCached;
    delete[] secondCached;
}

void SongFilter::deleteCustomField(int number, void* value) {
    if (LayoutFields::handles(number))
        LayoutFields::deleteField(number, value);
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

void* SongFilter::readCustomField(DataInput& in, int number, void* context) {
    if (LayoutFields::handles(number)) return LayoutFields::readField(in, number);
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool SongFilter::isCustomFieldSerialized(int number, void* value) const {
    if (LayoutFields::handles(number)) return LayoutFields::isSerialized(number, value);
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void SongFilter::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (LayoutFields::handles(number))
        LayoutFields::writeField(out, number, value);
    else
        CustomFieldContainer::writeCustomField(out, number, value, context);
}

ColumnLayout* SongFilter::getColumnLayout() const {
    // The container holds untyped pointers, so the cast is right only while nothing but a
    // ColumnLayout is stored under this number.
    return static_cast<ColumnLayout*>(getCustomField(columnLayoutField));
}

void SongFilter::setColumnLayout(ColumnLayout* layout) {
    setCustomField(columnLayoutField, layout);
}

// The condition-list test comes with the filter conditions.
bool SongFilter::_applyFilter(Engine*, const Song*) {
    throw "Song filter test not available";
}

}  // namespace Quillwater
