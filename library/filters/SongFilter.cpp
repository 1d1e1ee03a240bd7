/*
 * Tests songs, or files described by path, time and size, against a list of conditions held in
 * parallel arrays. setData() or readExternal() fills the arrays and then has the date operands
 * parsed into a cache, which the date test relies on. applyFilter() runs the conditions until one
 * decides, picks the comparison by the field's type, and then asks the nested filter. Conditions
 * can also name other filters of the engine, so a per-thread list of the filters being tested
 * stops cycles.
 */
#include "library/filters/SongFilter.h"
#include "library/model/RemovalListener.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <limits>
#include <vector>

#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/LayoutFields.h"
#include "library/model/SongFields.h"

namespace Quillwater {

namespace {

constexpr int64_t secondsPerDay = 86400;
// Day windows include both ends: midnight plus 86399 seconds is 23:59:59.
constexpr int64_t lastSecondOfDay = secondsPerDay - 1;

// Filters being tested on this thread, innermost last: a filter met again
// on the way down closes a cycle of references or nested filters.
thread_local std::vector<const SongFilter*> filtersUnderTest;

bool isUnderTest(const SongFilter* filter) {
    return std::find(filtersUnderTest.begin(), filtersUnderTest.end(), filter) != filtersUnderTest.end();
}

// Keeps a filter on the thread's list for the length of one test. The destructor takes it off on
// every way out, exceptions included, and because scopes nest, the last entry is the one this
// scope added.
class TestScope {
public:
    explicit TestScope(const SongFilter* filter) { filtersUnderTest.push_back(filter); }
    ~TestScope() { filtersUnderTest.pop_back(); }
    TestScope(const TestScope&) = delete;
    TestScope& operator=(const TestScope&) = delete;
};

// The conditions 0..count-1 taken together: all of them must pass (matchAll)
// or any one; the first that decides ends the test, and negate turns the
// answer round.
template <typename Check>
bool combineConditions(int count, bool matchAll, bool negate, Check check) {
    // Starting from matchAll means that running out of conditions gives true for all-of and false
    // for any-of. With all-of and the answers pass, fail, pass, the third is not asked and the
    // result is false, or true when negated.
    bool result = matchAll;
    for (int i = 0; i < count; ++i) {
        bool passed = check(i);
        if (matchAll && !passed) {
            result = false;
            break;
        }
        if (!matchAll && passed) {
            result = true;
            break;
        }
    }
    return negate ? !result : result;
}

// Names are compared exactly, case included, and the first filter of that name in the engine's
// order wins.
SongFilter* findFilter(const Engine* engine, const std::wstring& name) {
    if (engine == nullptr) return nullptr;
    for (SongFilter* filter : engine->filters)
        if (filter != nullptr && filter->name == name) return filter;
    return nullptr;
}

// A number operand as wcstol reads it; a rating may be written as asterisks.
int64_t parseNumber(int field, const std::wstring& text) {
    // The leading asterisks are counted: "***" gives 3, and so does "***x". Text without a leading
    // number gives 0 below.
    if (field == SongFieldId::rating && !text.empty() && text[0] == L'*') {
        size_t stars = text.find_first_not_of(L'*');
        return static_cast<int64_t>(stars == std::wstring::npos ? text.size() : stars);
    }
    return wcstoll(text.c_str(), nullptr, 10);
}

// A day written month/day/year at the given local clock time; 0 when the
// text is not such a date or the time cannot be represented.
int64_t parseDay(const std::wstring& text, int hour, int minute, int second) {
    std::string utf8 = toUTF8(text.c_str());
    int month = 0, day = 0, year = 0;
    if (sscanf(utf8.c_str(), "%02d/%02d/%04d", &month, &day, &year) != 3) return 0;
    // For 03/15/2024 the month becomes 2 and the year 124, as struct tm counts months from 0 and
    // years from 1900. mktime carries excess days over, so 02/30/2024 is read as March 1.
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // the system decides whether daylight saving applies that day
    time_t result = mktime(&fields);
    return result == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(result);
}

// The start of a window of N days before now, without overflowing on huge N.
int64_t daysBefore(int64_t now, const std::wstring& text) {
    long long days = strtoll(toUTF8(text.c_str()).c_str(), nullptr, 10);
    // Half of what would fit leaves room for the subtraction from now. Seven days give now minus
    // 604800.
    constexpr long long limit = std::numeric_limits<int64_t>::max() / secondsPerDay / 2;
    days = std::clamp(days, -limit, limit);
    return now - static_cast<int64_t>(days) * secondsPerDay;
}

}  // namespace

SongFilter::SongFilter(int type) : type(type) {}

SongFilter::~SongFilter() {
    // This comes first, while the custom fields and conditions of the filter still stand.
    notifyRemoval(this);
    clearCustomFields();
    freeConditions();
}

void SongFilter::freeConditions() {
    fieldIds.reset();
    operators.reset();
    firstValues.reset();
    secondValues.reset();
    firstCached.clear();
    secondCached.clear();
    count = 0;
}

// All entries start as zero or empty text, so conditions that a broken record does not reach still
// have defined values. The count must not be negative.
void SongFilter::allocateConditions(int newCount) {
    freeConditions();
    count = newCount;
    fieldIds = std::make_unique<int[]>(static_cast<size_t>(newCount));
    operators = std::make_unique<int[]>(static_cast<size_t>(newCount));
    firstValues = std::make_unique<std::wstring[]>(static_cast<size_t>(newCount));
    secondValues = std::make_unique<std::wstring[]>(static_cast<size_t>(newCount));
    firstCached.assign(static_cast<size_t>(newCount), 0);
    secondCached.assign(static_cast<size_t>(newCount), 0);
}

ColumnLayout* SongFilter::getColumnLayout() const {
    return static_cast<ColumnLayout*>(getCustomField(columnLayoutField));
}

void SongFilter::setColumnLayout(ColumnLayout* layout) {
    setCustomField(columnLayoutField, layout);
}

// The arrays need at least newCount entries each and must not be the ones this filter already
// holds, because those are deleted before the new ones are adopted. A negative count is taken as
// 0.
void SongFilter::setData(int newCount, int* fields, int* newOperators, std::wstring* newFirstValues,
                         std::wstring* newSecondValues, bool newMatchAll) {
    freeConditions();
    count = std::max(newCount, 0);
    fieldIds.reset(fields);
    operators.reset(newOperators);
    firstValues.reset(newFirstValues);
    secondValues.reset(newSecondValues);
    firstCached.assign(static_cast<size_t>(count), 0);
    secondCached.assign(static_cast<size_t>(count), 0);
    matchAll = newMatchAll;
    initCachedValues();
}

int SongFilter::getIndex1(int i) const {
    if (i < 0 || i >= count) {
        if (logex) log("Invalid index to SongFilter::getIndex1");
        return 0;
    }
    return fieldIds[i];
}

int SongFilter::getIndex2(int i) const {
    if (i < 0 || i >= count) {
        if (logex) log("Invalid index to SongFilter::getIndex2");
        return 0;
    }
    return operators[i];
}

std::wstring SongFilter::getString1(int i) const {
    if (i < 0 || i >= count) {
        if (logex) log("Invalid index to SongFilter::getString1");
        return {};
    }
    return firstValues[i];
}

std::wstring SongFilter::getString2(int i) const {
    if (i < 0 || i >= count) {
        if (logex) log("Invalid index to SongFilter::getString2");
        return {};
    }
    return secondValues[i];
}

// The nested filter is asked while this one is still on the list, so a chain leading back here
// ends with false. negate covers this filter's own conditions only, not the nested answer.
bool SongFilter::applyFilter(Engine* engine, const Song* song) {
    if (isUnderTest(this)) return false;
    TestScope scope(this);
    if (!_applyFilter(engine, song)) return false;
    return nested == nullptr || nested->applyFilter(engine, song);
}

bool SongFilter::_applyFilter(Engine* engine, const Song* song) {
    // A filter without conditions passes everything, even a null song, and negate does not turn
    // that round.
    if (count == 0) return true;
    if (song == nullptr) return false;
    return combineConditions(count, matchAll, negate, [&](int i) { return checkCondition(engine, i, song); });
}

// Needs no guard against cycles: conditions that refer to other filters fail here without being
// followed.
bool SongFilter::applyFilter(const wchar_t* path, int64_t fileTime, int64_t fileSize) {
    if (count == 0) return true;
    return combineConditions(count, matchAll, negate,
                             [&](int i) { return checkCondition(i, path, fileTime, fileSize); });
}

// All comparisons ignore case. The operators are contains, does not contain, equals, differs,
// starts with, ends with and is empty, from 0 to 6; an unknown one passes.
bool SongFilter::checkText(int i, const std::wstring& text) const {
    const std::wstring& value = firstValues[i];
    switch (operators[i]) {
    case 0: return indexOfIgnoreCase(text.c_str(), value.c_str()) >= 0;
    case 1: return indexOfIgnoreCase(text.c_str(), value.c_str()) < 0;
    case 2: return wcscasecmp(text.c_str(), value.c_str()) == 0;
    case 3: return wcscasecmp(text.c_str(), value.c_str()) != 0;
    case 4: return text.size() >= value.size() && wcsncasecmp(text.c_str(), value.c_str(), value.size()) == 0;
    // The length test must come first, or the unsigned subtraction would wrap round. For
    // "Live.mp3" and ".MP3" the comparison starts at offset 8 - 4 = 4 and succeeds.
    case 5:
        return text.size() >= value.size() && wcscasecmp(text.c_str() + (text.size() - value.size()), value.c_str()) == 0;
    case 6: return text.empty();
    default: return true;
    }
}

// The range of operator 4 includes both ends. An unknown operator answers matchAll, which decides
// nothing in either mode: true lets all-of go on, and false lets any-of go on.
bool SongFilter::checkNumber(int i, int64_t value) const {
    int64_t first = parseNumber(fieldIds[i], firstValues[i]);
    switch (operators[i]) {
    case 0: return value == first;
    case 1: return value != first;
    case 2: return value > first;
    case 3: return value < first;
    case 4: return first <= value && value <= parseNumber(fieldIds[i], secondValues[i]);
    case 5: return value == 0;
    default: return matchAll;
    }
}

// Operators 0 to 3 compare with the whole day that starts at the cached local midnight, so "after"
// begins once that day is over. Operators 4 and 5 read the first value as a number of days and
// take the clock anew at each test, so their answers change as time passes.
bool SongFilter::checkDate(int i, int64_t time) const {
    int64_t day = firstCached[i];
    switch (operators[i]) {
    case 0: return day <= time && time <= day + lastSecondOfDay;
    case 1: return !(day <= time && time <= day + lastSecondOfDay);
    case 2: return time > day + lastSecondOfDay;
    case 3: return time < day;
    case 4: return time >= daysBefore(static_cast<int64_t>(std::time(nullptr)), firstValues[i]);
    case 5: return time < daysBefore(static_cast<int64_t>(std::time(nullptr)), firstValues[i]);
    case 6: return day <= time && time <= secondCached[i];
    default: return matchAll;
    }
}

bool SongFilter::checkCondition(Engine* engine, int i, const Song* song) {
    if (i < 0 || i >= count) return false;
    int field = fieldIds[i];
    switch (getFieldType(field)) {
    case textFieldType: return checkText(i, getField(song, field, true));
    case numberFieldType: return checkNumber(i, getFieldNumber(song, field));
    case dateFieldType: return checkDate(i, getFieldTime(song, field));
    case filterFieldType: {
        SongFilter* other = findFilter(engine, firstValues[i]);
        // A name that no filter bears passes, whichever operator the condition has.
        if (other == nullptr) return true;
        // A reference back into a filter under test would never end.
        if (isUnderTest(other)) return false;
        // The cycle test above cannot be left to this call: its false would be turned into a pass
        // by operator 1.
        bool passed = other->applyFilter(engine, song);
        return operators[i] == 0 ? passed : operators[i] == 1 ? !passed : matchAll;
    }
    case flagFieldType: return operators[i] == 0 ? getFieldFlag(song, field) : !getFieldFlag(song, field);
    case -1: return false;  // outside the field table
    default: return matchAll;
    }
}

// A file has only a path, a time and a size. Other text fields are tested as empty text and other
// number fields as 0, while every date field is tested against the file time.
bool SongFilter::checkCondition(int i, const wchar_t* path, int64_t fileTime, int64_t fileSize) {
    if (i < 0 || i >= count) return false;
    int field = fieldIds[i];
    switch (getFieldType(field)) {
    case textFieldType:
        return checkText(i, field == SongFieldId::path && path != nullptr ? std::wstring(path) : std::wstring());
    case numberFieldType: return checkNumber(i, field == SongFieldId::fileSize ? fileSize : 0);
    case dateFieldType: return checkDate(i, fileTime);
    case filterFieldType:
    case flagFieldType:
    case -1: return false;
    default: return matchAll;
    }
}

// Must run again whenever a field, an operator or a date text changes, since checkDate() does not
// parse dates itself. The second day is taken at 23:59:59, so a range from 01/01 to 01/31 includes
// all of the 31st.
void SongFilter::initCachedValues() {
    for (int i = 0; i < count; ++i) {
        if (getFieldType(fieldIds[i]) != dateFieldType || !isDateField(operators[i])) continue;
        firstCached[i] = parseDay(firstValues[i], 0, 0, 0);
        if (operators[i] == 6) secondCached[i] = parseDay(secondValues[i], 23, 59, 59);
    }
}

// Only reports: applyFilter() does not ask for validity and tests invalid conditions too. Text
// operators 0, 1, 4 and 5 need a value to look for, and a cached 0 marks a date that could not be
// read.
bool SongFilter::isConditionValid(int i) const {
    if (i < 0 || i >= count) return false;
    int op = operators[i];
    switch (getFieldType(fieldIds[i])) {
    case textFieldType: return !(op == 0 || op == 1 || op == 4 || op == 5) || !firstValues[i].empty();
    case dateFieldType:
        if (!isDateField(op)) return true;
        return firstCached[i] != 0 && (op != 6 || secondCached[i] != 0);
    case -1: return false;
    default: return true;
    }
}

bool SongFilter::isValid() const {
    for (int i = 0; i < count; ++i)
        if (!isConditionValid(i)) return false;
    return true;
}

// An expression filter is skipped in favour of the filter nested in it at the time of this call;
// later changes to the expression's nesting do not carry over. Null ends the chain here.
void SongFilter::setNested(SongFilter* other) {
    nested = other != nullptr && other->type == expressionType ? other->nested : other;
}

bool SongFilter::isReference(int i) const {
    return getFieldType(fieldIds[i]) == filterFieldType;
}

// The condition stays in the list with an empty name, so count and the positions of the others do
// not change. An empty filterName changes nothing.
bool SongFilter::removeReferencesTo(std::wstring filterName) {
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        if (!isReference(i) || firstValues[i] != filterName || firstValues[i].empty()) continue;
        firstValues[i].clear();
        changed = true;
    }
    return changed;
}

// References hold names, not pointers, so after a renaming each filter that refers to the old name
// needs this call. Otherwise the name is no longer found and the condition passes.
void SongFilter::updateReferences(std::wstring oldName, std::wstring newName) {
    for (int i = 0; i < count; ++i)
        if (isReference(i) && firstValues[i] == oldName) firstValues[i] = newName;
}

bool SongFilter::containsReferenceTo(Engine* engine, std::wstring filterName) const {
    std::set<const SongFilter*> visited;
    return containsReferenceTo(engine, filterName, visited);
}

// The visited set is shared by the whole search, which ends it on cycles. If A refers to B and B
// to A, asking A for its own name gives true. Nested filters are not followed, and a matching name
// counts even when no such filter exists.
bool SongFilter::containsReferenceTo(Engine* engine, const std::wstring& filterName,
                                     std::set<const SongFilter*>& visited) const {
    if (!visited.insert(this).second) return false;
    for (int i = 0; i < count; ++i) {
        if (!isReference(i)) continue;
        if (firstValues[i] == filterName) return true;
        const SongFilter* other = findFilter(engine, firstValues[i]);
        if (other != nullptr && other->containsReferenceTo(engine, filterName, visited)) return true;
    }
    return false;
}

void SongFilter::saveXML(std::ostream& out) const {
    out << "<filter name=\"" << toUTF8(name.c_str()) << "\">\n";
    out << "</filter>\n";
}

// The order must match readExternal() exactly. The type, the nested filter and the cached dates
// are not written; the dates are worked out again on reading.
void SongFilter::writeExternal(DataOutput& out) const {
    out.writeUnsignedByte(recordVersion);
    writeCustomFields(out, nullptr);
    out.writeBoolean(negate);
    out.writeBoolean(kept);
    out.writeUTF(name.c_str());
    out.writeBoolean(matchAll);
    out.writeInt(count);
    for (int i = 0; i < count; ++i) {
        out.writeInt(fieldIds[i]);
        out.writeInt(operators[i]);
    }
    for (int i = 0; i < count; ++i) {
        out.writeUTF(firstValues[i].c_str());
        out.writeUTF(secondValues[i].c_str());
    }
}


// Each later version put its field in front of the older ones, so a version 3 record starts with
// kept and then the name. Members that an older record lacks keep their present values. An
// unsupported version is thrown as a string literal, before anything in the filter has changed.
void SongFilter::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    if (version < 1 || version > recordVersion) throw "Unsupported version (SongFilter)";
    if (version >= 5) readCustomFields(in, nullptr);
    if (version >= 4) negate = in.readBoolean();
    if (version >= 3) kept = in.readBoolean();
    if (version >= 2) name = in.readUTFText();
    matchAll = in.readBoolean();
    allocateConditions(in.readCount());
    // A failed stream ends the loops early, and the remaining conditions keep the zeros and empty
    // texts they were allocated with.
    for (int i = 0; i < count && !in.failed; ++i) {
        fieldIds[i] = in.readInt();
        operators[i] = in.readInt();
    }
    for (int i = 0; i < count && !in.failed; ++i) {
        firstValues[i] = in.readUTFText();
        secondValues[i] = in.readUTFText();
    }
    initCachedValues();
}

}  // namespace Quillwater
