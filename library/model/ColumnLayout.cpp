/*
 * Reads and writes the column layout as a small versioned record. Reading collects the pairs in
 * local lists and swaps them in at the end, so the two lists keep the same length.
 */
#include "library/model/ColumnLayout.h"

namespace Quillwater {

namespace {
// Bytes of one column in the record: two ints.
constexpr int64_t columnRecordSize = 8;
}  // namespace

void ColumnLayout::readExternal(DataInput& in) {
    if (in.readUnsignedByte() != 1) throw "Unsupported version (ColumnLayout)";
    int32_t columns = in.readCount();
    int64_t left = in.remaining();
    // Checked before memory is reserved for the count: with 20 bytes left two columns fit, so a
    // count of 3 fails. A negative remaining() skips the check.
    if (left >= 0 && columns > left / columnRecordSize) {
        in.setFailed("Bad count");
        columns = 0;
    }
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    first.reserve(static_cast<size_t>(columns));
    second.reserve(static_cast<size_t>(columns));
    for (int32_t i = 0; i < columns && !in.failed; ++i) {
        int32_t firstValue = in.readInt();
        int32_t secondValue = in.readInt();
        // A half-read pair is dropped.
        if (in.failed) break;
        first.push_back(firstValue);
        second.push_back(secondValue);
    }
    firstValues.swap(first);
    secondValues.swap(second);
    value = in.readInt();
    flag = in.readBoolean();
}

void ColumnLayout::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(1);
    int32_t columns = count();
    out.writeInt(columns);
    for (int32_t i = 0; i < columns; ++i) {
        out.writeInt(firstValues[static_cast<size_t>(i)]);
        // A missing second value is written as 0, because the reader expects two ints per column.
        out.writeInt(i < static_cast<int32_t>(secondValues.size()) ? secondValues[static_cast<size_t>(i)] : 0);
    }
    out.writeInt(value);
    out.writeBoolean(flag);
}

}  // namespace Quillwater
