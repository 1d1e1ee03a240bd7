/*
 * Maps each song field number to its value type and keeps the expression fields in parallel arrays
 * that share one slot index. A null expression marks a slot as inactive.
 */
#include "library/SongFields.h"

#include "expression/Expression.h"

namespace Quillwater {

// The position is the field number, so entries can't be reordered or inserted midway: field 10 is
// a date because the eleventh entry says so.
int fieldTypes[songFieldCount] = {
    textFieldType,   textFieldType,   numberFieldType, textFieldType,   numberFieldType,  // 0-4
    numberFieldType, textFieldType,   numberFieldType, textFieldType,   textFieldType,    // 5-9
    dateFieldType,   textFieldType,   filterFieldType, numberFieldType, textFieldType,    // 10-14
    textFieldType,   textFieldType,   textFieldType,   numberFieldType, numberFieldType,  // 15-19
    flagFieldType,   flagFieldType,   flagFieldType,   dateFieldType,   flagFieldType,    // 20-24
    numberFieldType, numberFieldType, flagFieldType,   dateFieldType,   numberFieldType,  // 25-29
    textFieldType,   flagFieldType,   numberFieldType, textFieldType,   textFieldType,    // 30-34
    textFieldType,   textFieldType,   textFieldType,   textFieldType,   textFieldType,    // 35-39
    textFieldType,   textFieldType,   textFieldType,   numberFieldType, textFieldType,    // 40-44
};

Expression* exprFieldExpression[exprFieldCount] = {};
std::wstring exprFieldLabel[exprFieldCount];
int exprFieldType[exprFieldCount] = {};

bool showAverageBitrate = false;

// Gives -1 for a number outside the table, expression fields included if they are numbered past
// it.
int getFieldType(int field) {
    if (field < 0 || field >= songFieldCount) return -1;
    return fieldTypes[field];
}

bool isDateField(int op) {
    return op != 4 && op != 5;
}

bool isExprFieldActive(int field) {
    // Field firstExprField + 2 is slot 2; a lower field number gives a negative slot, refused
    // before the array is read.
    int slot = field - firstExprField;
    return slot >= 0 && slot < exprFieldCount && exprFieldExpression[slot] != nullptr;
}

}  // namespace Quillwater
