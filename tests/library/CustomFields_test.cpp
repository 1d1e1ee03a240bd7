// Custom fields, map fields and column layouts: the records byte for byte,
// and the faults of reading them.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "library/model/ColumnLayout.h"
#include "library/model/CustomFields.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"
#include "support/TestSupport.h"

using namespace Quillwater;
using qwtest::Bytes;
using qwtest::bytesOf;
using qwtest::fromHex;
using qwtest::hex;

namespace {

// A class that keeps field 201 in memory only, as the model classes do with
// their pointers, and counts what it frees.
class Holder : public CustomFieldContainer {
public:
    // The fields have to be cleared here. By the time the base destructor runs, virtual calls no
    // longer reach this class, and the int under 201 would not go through the override below.
    ~Holder() override { clearCustomFields(); }
    // A value is a bare void*, so the number alone tells which type to delete. Numbers this class
    // does not define must go on to the base class, which knows how their values were allocated.
    void deleteCustomField(int number, void* value) override {
        if (number == 201) {
            ++deletedObjects;
            delete static_cast<int*>(value);
        } else {
            CustomFieldContainer::deleteCustomField(number, value);
        }
    }
    bool isCustomFieldSerialized(int number, void* value) const override {
        return number == 201 ? false : CustomFieldContainer::isCustomFieldSerialized(number, value);
    }
    // Shared by all holders, so that it can be read after a holder is gone; a test has to reset it
    // before counting.
    static inline int deletedObjects = 0;
};

// Makes a heap copy with its terminator, since a container takes ownership of the value it is
// given and a string literal must not be freed.
wchar_t* text(const wchar_t* value) {
    wchar_t* copy = new wchar_t[wcslen(value) + 1];
    wcscpy(copy, value);
    return copy;
}

// Returns the bytes of the custom field record alone, so tests can compare them exactly.
Bytes writeFields(const CustomFieldContainer& container) {
    BufferDataOutput out;
    container.writeCustomFields(out, nullptr);
    return bytesOf(out);
}

}  // namespace

TEST(CustomFields, SetReplaceAndClearKeepOnePairPerNumber) {
    CustomFieldContainer fields;
    fields.setIntField(5, 3);
    fields.setIntField(5, 4);
    EXPECT_EQ(fields.getCustomFieldCount(), 1);
    EXPECT_EQ(fields.getIntField(5), 4);
    // Setting an int field to 0 removes the pair, so a stored 0 and a missing field cannot be told
    // apart.
    fields.setIntField(5, 0);
    EXPECT_EQ(fields.getCustomFieldCount(), 0);
    EXPECT_EQ(fields.getCustomField(5), nullptr);
}

TEST(CustomFields, ClearingKeepsTheOrderOfTheOthers) {
    CustomFieldContainer fields;
    fields.setIntField(1, 10);
    fields.setIntField(2, 20);
    fields.setIntField(3, 30);
    fields.clearCustomField(2);
    // The record is a count byte, then for each field a number byte and its value, with ints as
    // four bytes, high byte first: 0A is 10 and 1E is 30. Field 3 moves up behind field 1 and
    // keeps its place in the order.
    EXPECT_EQ(hex(writeFields(fields)), "02 01 00 00 00 0A 03 00 00 00 1E");
}

TEST(CustomFields, ReplacingAValueFreesTheOldOne) {
    Holder::deletedObjects = 0;
    {
        Holder holder;
        holder.setCustomField(201, new int(1));
        holder.setCustomField(201, new int(2));
        // One deletion so far: the first int went when the second replaced it. The second goes
        // with the holder.
        EXPECT_EQ(Holder::deletedObjects, 1);
        EXPECT_EQ(*static_cast<int*>(holder.getCustomField(201)), 2);
    }
    EXPECT_EQ(Holder::deletedObjects, 2);  // the destructor reached the subclass slot
}

TEST(CustomFields, NumbersOutsideOneByteAreRefused) {
    CustomFieldContainer fields;
    // The record has one byte for the number, so 255 is the highest that can be written and 256
    // would come back as 0.
    EXPECT_FALSE(fields.setIntField(256, 1));
    EXPECT_FALSE(fields.setCustomField(-1, CustomFieldContainer::fromInt(1)));
    EXPECT_TRUE(fields.setCustomField(255, CustomFieldContainer::fromInt(1)));
    EXPECT_EQ(fields.getCustomFieldCount(), 1);
}

TEST(CustomFields, OnlyStoredFieldsAreWritten) {
    Holder holder;
    holder.setCustomField(100, text(L"x"));
    holder.setCustomField(201, new int(7));
    // The leading count is 1 and not 2: it must leave out field 201, or a reader would look for a
    // second field that is not there. 64 is number 100, followed by the length 1 and the letter x.
    EXPECT_EQ(hex(writeFields(holder)), "01 64 00 01 78");
}

TEST(CustomFields, EmptyContainerWritesACountOfZero) {
    CustomFieldContainer fields;
    EXPECT_EQ(hex(writeFields(fields)), "00");
}

TEST(CustomFields, IntsAndTextsRoundTrip) {
    CustomFieldContainer fields;
    fields.setIntField(0, -2);
    fields.setIntField(99, 123456);
    fields.setCustomField(150, text(L"caf\u00e9"));
    Bytes bytes = writeFields(fields);
    // 63 is field 99 and 0001E240 is 123456. Under 96, field 150, the length is 5 for four
    // letters, because it counts UTF-8 bytes and the last letter takes two, C3 A9.
    EXPECT_EQ(hex(bytes), "03 00 FF FF FF FE 63 00 01 E2 40 96 00 05 63 61 66 C3 A9");

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    CustomFieldContainer back;
    back.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(back.getIntField(0), -2);
    EXPECT_EQ(back.getIntField(99), 123456);
    EXPECT_STREQ(static_cast<const wchar_t*>(back.getCustomField(150)), L"caf\u00e9");
    // Writing the copy again also checks the order and count of the fields, which the single
    // lookups above do not.
    EXPECT_EQ(hex(writeFields(back)), hex(bytes));
}

TEST(CustomFields, ZeroValuesAndEmptyTextsReadAsAbsent) {
    // Count 3: int 0 under 5, int 7 under 6, the empty text under 100.
    Bytes bytes = fromHex("03 05 00000000 06 00000007 64 0000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    CustomFieldContainer fields;
    fields.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed);
    // Only number 6 survives. All three values still have to be read in full, or the reader would
    // lose its place in the stream.
    EXPECT_EQ(fields.getCustomFieldCount(), 1);
    EXPECT_EQ(fields.getIntField(6), 7);
}

// A damaged record may name a number twice: the container keeps one pair,
// the first (the value lookups found), frees the other and writes one.
TEST(CustomFields, ANumberReadTwiceKeepsItsFirstValue) {
    // Field 100 is "a", field 5 is 7, then field 100 comes again as "b". Two pairs remain, and the
    // rewritten record says 02 where this one said 03.
    Bytes bytes = fromHex("03 64 0001 61 05 00000007 64 0001 62");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    CustomFieldContainer fields;
    fields.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(fields.getCustomFieldCount(), 2);
    EXPECT_STREQ(static_cast<const wchar_t*>(fields.getCustomField(100)), L"a");
    EXPECT_EQ(hex(writeFields(fields)), "02 64 00 01 61 05 00 00 00 07");
}

TEST(CustomFields, UnknownClassFieldThrowsAndKeepsWhatWasRead) {
    // C8 is 200, a number the plain container has no type for. It cannot tell how long the value
    // is, so it cannot skip it and throws instead.
    Bytes bytes = fromHex("02 64 0001 61 C8 00000001");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    CustomFieldContainer fields;
    try {
        fields.readCustomFields(in, nullptr);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Unsupported custom field");
    }
    EXPECT_STREQ(static_cast<const wchar_t*>(fields.getCustomField(100)), L"a");
}

TEST(CustomFields, ATruncatedRecordStopsAtTheFailure) {
    // Claims 255 fields but holds one whole field and half of the int under 6. Reading has to stop
    // when the stream fails rather than go on for the claimed count.
    Bytes bytes = fromHex("FF 05 00000001 06 0000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    CustomFieldContainer fields;
    fields.readCustomFields(in, nullptr);
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(fields.getIntField(5), 1);
    // Leaves open whether the half-read field 6 is kept; what matters is that no pairs follow it.
    EXPECT_LE(fields.getCustomFieldCount(), 2);
}

TEST(MapFields, AskingForAMissingKeyEntersNothing) {
    Engine engine(nullptr, false, false);
    // With no map at all, the lookup by key answers with an empty text while the lookup of the map
    // itself answers null, so callers of the second form must check for null.
    EXPECT_EQ(engine.getMapField(Engine::userFields, L"mood"), L"");
    EXPECT_EQ(engine.getMapField(Engine::userFields), nullptr);

    engine.setMapField(Engine::userFields, L"a", L"1");
    EXPECT_EQ(engine.getMapField(Engine::userFields, L"mood"), L"");
    // Asking must not insert: an entry made by a lookup would later be written out as if the user
    // had set it.
    EXPECT_EQ(engine.getMapField(Engine::userFields)->count(L"mood"), 0u);
    EXPECT_EQ(engine.getMapField(Engine::userFields, L"a"), L"1");
}

TEST(MapFields, ErasingTheOnlyKeyLeavesAnEmptyMapThatIsNotStored) {
    Engine engine(nullptr, false, false);
    engine.setMapField(Engine::userFields, L"k", L"v");
    EXPECT_TRUE(engine.hasMapField(Engine::userFields));
    // An empty value erases the key. The map object stays, now empty, so a pointer to it is not
    // null while hasMapField() is false.
    engine.setMapField(Engine::userFields, L"k", L"");
    ASSERT_NE(engine.getMapField(Engine::userFields), nullptr);
    EXPECT_TRUE(engine.getMapField(Engine::userFields)->empty());
    EXPECT_FALSE(engine.hasMapField(Engine::userFields));
    EXPECT_EQ(hex(writeFields(engine)), "00");
}

TEST(MapFields, RecordIsVersionCountThenSortedPairs) {
    FieldMap map{{L"b", L"2"}, {L"a", L"1"}};
    BufferDataOutput out;
    CustomFieldContainer::writeMapField(out, &map);
    // 01 is the version and 00000002 the count of pairs; each key and value then has a two-byte
    // length. The map is built with b first but written with a first.
    EXPECT_EQ(hex(bytesOf(out)), "01 00 00 00 02 00 01 61 00 01 31 00 01 62 00 01 32");
}

TEST(MapFields, RepeatedKeyKeepsTheLastValue) {
    Bytes bytes = fromHex("01 00000002 0001 6B 0001 31 0001 6B 0001 32");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    // readMapField() hands over a new map that the caller must delete.
    std::unique_ptr<FieldMap> map(CustomFieldContainer::readMapField(in));
    EXPECT_FALSE(in.failed);
    ASSERT_EQ(map->size(), 1u);
    // The later value wins here, unlike a repeated field number in a container, where the first is
    // kept.
    EXPECT_EQ(map->at(L"k"), L"2");
}

TEST(MapFields, OtherVersionThrows) {
    Bytes bytes = fromHex("02 00000000");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    try {
        // Deletes the result so that a map returned without an exception would not leak before the
        // failure is reported.
        delete CustomFieldContainer::readMapField(in);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Unsupported version");
    }
}

TEST(MapFields, ImpossibleCountsFailTheStream) {
    // The counts are 2147483647, -1 when read as signed, and 5, each followed by a single pair. A
    // huge count must not lead to a huge loop or allocation, and a negative one must not pass for
    // an empty map.
    for (const char* record : {"01 7FFFFFFF 0001 61 0001 31", "01 FFFFFFFF 0001 61 0001 31", "01 00000005 0001 61 0001 31"}) {
        SCOPED_TRACE(record);
        Bytes bytes = fromHex(record);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        std::unique_ptr<FieldMap> map(CustomFieldContainer::readMapField(in));
        EXPECT_TRUE(in.failed);
        // A map comes back even though the stream failed, holding at most the one complete pair,
        // so callers must look at in.failed and not at the pointer.
        EXPECT_LE(map->size(), 1u);
    }
}

TEST(MapFields, EngineFieldRoundTripsThroughTheCustomFieldRecord) {
    Engine engine(nullptr, false, false);
    engine.setMapField(Engine::userFields, L"genre", L"Jazz");
    Bytes bytes = writeFields(engine);
    // C8 is field 200, the number the plain container refuses; Engine supplies the type. The map's
    // own version and count follow, then genre with length 5 and Jazz with length 4.
    EXPECT_EQ(hex(bytes), "01 C8 01 00 00 00 01 00 05 67 65 6E 72 65 00 04 4A 61 7A 7A");

    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Engine back(nullptr, false, false);
    back.readCustomFields(in, nullptr);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(back.getMapField(Engine::userFields, L"genre"), L"Jazz");
}

TEST(ColumnLayouts, RecordIsByteExact) {
    ColumnLayout layout;
    layout.firstValues = {1, 3};
    layout.secondValues = {100, 80};
    BufferDataOutput out;
    layout.writeExternal(out);
    // The two lists are written in turn, one column at a time: 1 and 100 (hex 64), then 3 and 80
    // (hex 50). The value -1 and the flag close the record.
    EXPECT_EQ(hex(bytesOf(out)), hex(fromHex("01 00000002 00000001 00000064 00000003 00000050 FFFFFFFF 01")));
}

TEST(ColumnLayouts, RecordRoundTrips) {
    Bytes bytes = fromHex("01 00000003 00000001 00000002 00000003 00000004 00000005 00000006 0000002A 00");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    ColumnLayout layout;
    layout.readExternal(in);
    EXPECT_FALSE(in.failed);
    EXPECT_EQ(layout.count(), 3);
    // Reading undoes the interleaving: the six numbers 1 to 6 go alternately to the two lists.
    EXPECT_EQ(layout.firstValues, (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(layout.secondValues, (std::vector<int32_t>{2, 4, 6}));
    EXPECT_EQ(layout.value, 42);
    EXPECT_FALSE(layout.flag);
    BufferDataOutput out;
    layout.writeExternal(out);
    EXPECT_EQ(hex(bytesOf(out)), hex(bytes));
}

TEST(ColumnLayouts, NewLayoutHasNoColumnsValueMinusOneAndFlagSet) {
    ColumnLayout layout;
    BufferDataOutput out;
    layout.writeExternal(out);
    EXPECT_EQ(hex(bytesOf(out)), "01 00 00 00 00 FF FF FF FF 01");
}

TEST(ColumnLayouts, OtherVersionThrows) {
    // Apart from the leading 02 this is a complete layout without columns, so the version alone
    // causes the exception.
    Bytes bytes = fromHex("02 00000000 FFFFFFFF 01");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    ColumnLayout layout;
    try {
        layout.readExternal(in);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Unsupported version (ColumnLayout)");
    }
}

TEST(ColumnLayouts, ImpossibleCountsFailTheStreamWithoutAllocating) {
    // A count the remaining bytes cannot hold (8 bytes per column), a huge
    // one and a negative one.
    for (const char* record : {"01 00000002 00000001 00000002 FFFFFFFF 01", "01 7FFFFFFF 00000001 00000002 FFFFFFFF 01",
                               "01 80000000 FFFFFFFF 01"}) {
        SCOPED_TRACE(record);
        Bytes bytes = fromHex(record);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        ColumnLayout layout;
        layout.readExternal(in);
        EXPECT_TRUE(in.failed);
        EXPECT_EQ(in.failMessage, "Bad count");
        EXPECT_EQ(layout.count(), 0);
        // The lists are read as pairs by index, so they must stay equally long even after a failed
        // read.
        EXPECT_EQ(layout.firstValues.size(), layout.secondValues.size());
    }
}

TEST(ColumnLayouts, ContainersKeepTheLayoutAsField201) {
    auto layoutBytes = "01 00000001 00000007 00000008 FFFFFFFF 01";
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        // owner and container point to the same object, one for the custom field calls and for
        // deletion, the other for the layout calls. Only owner deletes it.
        std::unique_ptr<CustomFieldContainer> owner;
        ColumnLayoutContainer* container;
        if (kind == 0) {
            auto* engine = new Engine(nullptr, false, false);
            owner.reset(engine);
            container = engine;
        } else {
            auto* filter = new SongFilter(SongFilter::userType);
            owner.reset(filter);
            container = filter;
        }
        EXPECT_EQ(container->getColumnLayout(), nullptr);
        auto* first = new ColumnLayout();
        container->setColumnLayout(first);
        auto* layout = new ColumnLayout();  // replaces and frees the first
        layout->firstValues = {7};
        layout->secondValues = {8};
        container->setColumnLayout(layout);
        EXPECT_EQ(container->getColumnLayout(), layout);
        // The layout is kept as an ordinary custom field, so its own getter and the lookup by
        // number must give the same pointer.
        EXPECT_EQ(owner->getCustomField(201), layout);

        Bytes bytes = writeFields(*owner);
        // 01 is the count of fields and C9 is number 201; the layout's own record follows
        // unchanged, with its version byte.
        EXPECT_EQ(hex(bytes), hex(fromHex(std::string("01 C9 ") + layoutBytes)));

        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        std::unique_ptr<CustomFieldContainer> back;
        ColumnLayoutContainer* backContainer;
        if (kind == 0) {
            auto* engine = new Engine(nullptr, false, false);
            back.reset(engine);
            backContainer = engine;
        } else {
            auto* filter = new SongFilter(SongFilter::userType);
            back.reset(filter);
            backContainer = filter;
        }
        // The call goes through the base class, yet number 201 needs the type known to the
        // subclass, so this also covers its part in reading.
        back->readCustomFields(in, nullptr);
        EXPECT_FALSE(in.failed);
        ASSERT_NE(backContainer->getColumnLayout(), nullptr);
        EXPECT_EQ(backContainer->getColumnLayout()->firstValues, std::vector<int32_t>{7});
        EXPECT_EQ(backContainer->getColumnLayout()->value, -1);
    }
}

TEST(ColumnLayouts, ABadLayoutInsideAContainerFailsWithoutLeaking) {
    // Two fields: number 10 with the int 1, then C9 with a layout whose version is 02. The
    // exception starts inside the layout's reader and passes out through the container.
    Bytes bytes = fromHex("02 0A 00000001 C9 02 00000000 FFFFFFFF 01");
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    Engine engine(nullptr, false, false);
    EXPECT_THROW(engine.readCustomFields(in, nullptr), const char*);
    EXPECT_EQ(engine.getIntField(10), 1);
    // The half-made layout must not be left in the container, while field 10, read before the
    // fault, stays.
    EXPECT_EQ(engine.getColumnLayout(), nullptr);
}
