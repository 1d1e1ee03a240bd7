// Numbered extra fields of songs, albums, artists, libraries, playlists and
// filters, and their small record in the library cache.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Export.h"

namespace Quillwater {

// The value of a map-valued custom field: user key/value pairs.
using FieldMap = std::map<std::wstring, std::wstring>;

// A value of an owned field number, freed by the slot that knows its type.
template <typename T>
void deleteFieldObject(void* value) noexcept {
    // The slots carry values as void*, so the type is named only here.
    delete static_cast<T*>(value);
}

template <typename T>
void deleteFieldArray(void* value) noexcept {
    // The slots carry values as void*, so the type is named only here.
    delete[] static_cast<T*>(value);
}

// Holds (number, value) pairs in the order they were added. A value is one
// machine word: an int32 for numbers 0-99, an owned wide text (new[]) for
// 100-199, and whatever the subclass decides for 200 and above. A value of
// 0 (null) means absent.
class QW_EXPORT CustomFieldContainer {
public:
    static constexpr int firstTextField = 100;
    static constexpr int firstClassField = 200;
    static constexpr int maxFieldNumber = 255;  // numbers are stored as one byte
    static constexpr int maxFieldCount = 255;   // and so is the count

    CustomFieldContainer() = default;
    // Only the base slots run here: a subclass that owns values of its own
    // calls clearCustomFields() in its destructor.
    virtual ~CustomFieldContainer();
    CustomFieldContainer(const CustomFieldContainer&) = delete;
    CustomFieldContainer& operator=(const CustomFieldContainer&) = delete;

    // Slots that decide, number by number, what a value is. The context is
    // passed through unchanged from the record operations.
    virtual void deleteCustomField(int number, void* value);
    virtual void* readCustomField(DataInput& in, int number, void* context);
    virtual bool isCustomFieldSerialized(int number, void* value) const;
    virtual void writeCustomField(DataOutput& out, int number, void* value, void* context) const;

    // What the value of a number is. The base keeps 0-99 as ints and
    // 100-199 as owned texts; 200 and above are the subclass's. A subclass
    // answers for the numbers it keeps for itself, in either range, so the
    // typed operations below refuse a number whose value is of another
    // type: an int set where the class keeps a pointer would be freed or
    // followed as one.
    enum class FieldKind { integer, text, map, classOwned };
    virtual FieldKind customFieldKind(int number) const;

    void* getCustomField(int number) const;
    // A null value clears the field; a present one is replaced in place (the
    // old value goes to deleteCustomField); an absent one is appended. A
    // number outside 0-255 cannot be stored: false, and the value is not taken.
    bool setCustomField(int number, void* value);
    void clearCustomField(int number);
    // Passes every field to deleteCustomField and drops them all.
    void clearCustomFields();
    int getCustomFieldCount() const { return static_cast<int>(fields.size()); }

    // Integer fields travel in the value word. A number whose kind is not
    // an int reads as 0 and is refused (false, nothing changed).
    int32_t getIntField(int number) const;
    bool setIntField(int number, int32_t value);
    static void* fromInt(int32_t value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
    static int32_t toInt(const void* value) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(value)); }

    // The record: a count byte, then per stored field its number byte and
    // its value. Read fields are appended; a value read as 0 or a number read again is dropped.
    void readCustomFields(DataInput& in, void* context);
    void writeCustomFields(DataOutput& out, void* context) const;

    // Map-valued fields: only numbers whose kind is a map; any other number
    // has no map, and a set is refused (false, nothing changed).
    FieldMap* getMapField(int number) const;
    bool hasMapField(int number) const;
    // A non-empty value creates the map when needed and sets the key; an
    // empty value erases the key (the map stays, possibly empty).
    bool setMapField(int number, std::wstring key, std::wstring value);
    // The value under the key, or the empty text; never enters the key.
    std::wstring getMapField(int number, std::wstring key) const;
    // Map record: version byte 1, int count, then key and value per entry.
    static void writeMapField(DataOutput& out, const FieldMap* map);
    static FieldMap* readMapField(DataInput& in);
    static void deleteMapField(FieldMap* map);

private:
    // Empty when the object has no field; its storage is released with the last one.
    std::vector<std::pair<int, void*>> fields;
};

}  // namespace Quillwater
