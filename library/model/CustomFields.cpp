/*
 * Keeps an object's numbered extra fields in one small list and reads and writes them as a record.
 * The number decides what the value word means, and the virtual slots act on that: they free,
 * read, write or skip a value. The typed int and map operations ask customFieldKind first and then
 * go through the same untyped get and set, so ownership is handled in one place.
 */
#include "library/model/CustomFields.h"

#include <memory>

#include "foundation/FileUtil.h"

namespace Quillwater {

CustomFieldContainer::~CustomFieldContainer() {
    clearCustomFields();
}

void CustomFieldContainer::clearCustomFields() {
    // Taken out first, so that a slot that looks at the container sees it empty.
    std::vector<std::pair<int, void*>> old;
    old.swap(fields);
    for (auto& [number, value] : old) deleteCustomField(number, value);
}

// Ints live in the word itself and need no freeing. Numbers from 200 are left alone here, so a
// subclass that keeps owned values there must free them in its own override.
void CustomFieldContainer::deleteCustomField(int number, void* value) {
    if (number >= firstTextField && number < firstClassField) deleteFieldArray<wchar_t>(value);
}

void* CustomFieldContainer::readCustomField(DataInput& in, int number, void*) {
    if (number >= 0 && number < firstTextField) return fromInt(in.readInt());
    if (number >= firstTextField && number < firstClassField) return FileUtil::readUTF(in);
    // Numbers from 200 have no base format, and their length is unknown, so the rest of the record
    // could not be read either.
    throw "Unsupported custom field";
}

// The base leaves out the numbers its own reader would throw on. A subclass that stores some of
// them overrides this together with the read and write slots.
bool CustomFieldContainer::isCustomFieldSerialized(int number, void*) const {
    return number < firstClassField;
}

void CustomFieldContainer::writeCustomField(DataOutput& out, int number, void* value, void*) const {
    if (number >= 0 && number < firstTextField)
        out.writeInt(toInt(value));
    else if (number >= firstTextField && number < firstClassField)
        FileUtil::writeUTF(out, static_cast<const wchar_t*>(value));
}

CustomFieldContainer::FieldKind CustomFieldContainer::customFieldKind(int number) const {
    if (number >= 0 && number < firstTextField) return FieldKind::integer;
    if (number >= firstTextField && number < firstClassField) return FieldKind::text;
    return FieldKind::classOwned;
}

int32_t CustomFieldContainer::getIntField(int number) const {
    return customFieldKind(number) == FieldKind::integer ? toInt(getCustomField(number)) : 0;
}

// Setting 0 clears the field, as the word for 0 is null; getIntField still answers 0 for it.
bool CustomFieldContainer::setIntField(int number, int32_t value) {
    if (customFieldKind(number) != FieldKind::integer) return false;
    return setCustomField(number, fromInt(value));
}

void* CustomFieldContainer::getCustomField(int number) const {
    for (const auto& [n, value] : fields)
        if (n == number) return value;
    return nullptr;
}

// On true the container has taken the value over; on false it still belongs to the caller.
bool CustomFieldContainer::setCustomField(int number, void* value) {
    if (number < 0 || number > maxFieldNumber) return false;
    if (value == nullptr) {
        clearCustomField(number);
        return true;
    }
    for (auto& field : fields) {
        if (field.first == number) {
            void* old = field.second;
            field.second = value;
            // Setting the pointer already held must not free it, or the field would point at freed
            // memory.
            if (old != value) deleteCustomField(number, old);
            return true;
        }
    }
    fields.emplace_back(number, value);
    return true;
}

void CustomFieldContainer::clearCustomField(int number) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->first == number) {
            void* value = it->second;
            fields.erase(it);
            // erase() keeps the vector's capacity; swapping with a new vector gives the memory
            // back.
            if (fields.empty()) std::vector<std::pair<int, void*>>().swap(fields);
            // Freed after the pair has left the list, so a slot that looks at the container no
            // longer finds it.
            deleteCustomField(number, value);
            return;
        }
    }
}

void CustomFieldContainer::readCustomFields(DataInput& in, void* context) {
    int count = in.readUnsignedByte();
    for (int i = 0; i < count && !in.failed; ++i) {
        int number = in.readUnsignedByte();
        void* value = readCustomField(in, number, context);
        // Null means absent, so a stored 0 adds no field. After a failed read the loop condition
        // ends the loop.
        if (value == nullptr) continue;
        if (in.failed) {
            deleteCustomField(number, value);
            break;
        }
        // A number named twice (a damaged record) keeps the value lookups
        // find, the first: a second pair nobody sees would still be written,
        // pointing at whatever it held, such as an artist dropped meanwhile.
        if (getCustomField(number) != nullptr) {
            deleteCustomField(number, value);
            continue;
        }
        // Kept at once, so that a later field that throws leaves nothing unowned.
        fields.emplace_back(number, value);
    }
}

void CustomFieldContainer::writeCustomFields(DataOutput& out, void* context) const {
    int count = 0;
    // Counted in advance because the count byte comes first in the record. The loop below must
    // apply the same test, or count and fields would disagree.
    for (const auto& [number, value] : fields)
        if (number >= 0 && number <= maxFieldNumber && isCustomFieldSerialized(number, value)) ++count;
    // The count is one byte: a 256th field would turn the record into garbage.
    if (count > maxFieldCount) count = maxFieldCount;
    out.writeUnsignedByte(static_cast<unsigned char>(count));
    int written = 0;
    for (const auto& [number, value] : fields) {
        // Stops at the announced count, so fields beyond the limit are left out whole, the last
        // added first.
        if (written == count) break;
        if (number < 0 || number > maxFieldNumber || !isCustomFieldSerialized(number, value)) continue;
        out.writeUnsignedByte(static_cast<unsigned char>(number));
        writeCustomField(out, number, value, context);
        ++written;
    }
}

FieldMap* CustomFieldContainer::getMapField(int number) const {
    if (customFieldKind(number) != FieldKind::map) return nullptr;
    return static_cast<FieldMap*>(getCustomField(number));
}

bool CustomFieldContainer::hasMapField(int number) const {
    const FieldMap* map = getMapField(number);
    return map != nullptr && !map->empty();
}

// True also when an empty value meets a missing map or key: the key is absent afterwards, as
// asked.
bool CustomFieldContainer::setMapField(int number, std::wstring key, std::wstring value) {
    if (customFieldKind(number) != FieldKind::map) return false;
    FieldMap* map = getMapField(number);
    if (value.empty()) {
        if (map != nullptr) map->erase(key);
        return true;
    }
    if (map == nullptr) {
        auto created = std::make_unique<FieldMap>();
        // The unique_ptr keeps the map until the container has accepted it, so a refusal frees it
        // here. Calling release() earlier would leak it.
        if (!setCustomField(number, created.get())) return false;
        map = created.release();
    }
    (*map)[key] = value;
    return true;
}

// Uses find() because operator[] would add an empty entry for an unknown key.
std::wstring CustomFieldContainer::getMapField(int number, std::wstring key) const {
    const FieldMap* map = getMapField(number);
    if (map == nullptr) return {};
    auto it = map->find(key);
    return it == map->end() ? std::wstring() : it->second;
}

void CustomFieldContainer::writeMapField(DataOutput& out, const FieldMap* map) {
    out.writeUnsignedByte(1);
    // A null map is written like an empty one, so the reader gets an empty map back for it.
    out.writeInt(map == nullptr ? 0 : static_cast<int32_t>(map->size()));
    if (map == nullptr) return;
    for (const auto& [key, value] : *map) {
        out.writeUTF(key.c_str());
        out.writeUTF(value.c_str());
    }
}

FieldMap* CustomFieldContainer::readMapField(DataInput& in) {
    if (in.readUnsignedByte() != 1) throw "Unsupported version";
    auto map = std::make_unique<FieldMap>();
    int32_t count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        std::unique_ptr<wchar_t[]> key(in.readUTF());
        std::unique_ptr<wchar_t[]> value(in.readUTF());
        if (in.failed) break;  // a half-read entry is not an entry
        (*map)[key.get()] = value.get();
    }
    // The caller owns the map. After a failed stream it holds the entries read whole, so in.failed
    // has to be checked as well; of two entries with the same key the later one stays.
    return map.release();
}

void CustomFieldContainer::deleteMapField(FieldMap* map) {
    deleteFieldObject<FieldMap>(map);
}

}  // namespace Quillwater
