/*
 * Implements proposals that each change one field of one song, their comparison and their stored
 * form, and the clusters that handle several of them as one. A cluster answers for field and
 * values from its first row and passes edits and selection on to its rows, so it relies on those
 * rows being equal proposals. It holds plain pointers, and a row points back at the cluster it was
 * added to.
 */
#include "library/model/AutoTagEdits.h"

#include <cwchar>
#include <vector>

#include "foundation/FileUtil.h"
#include "foundation/TextCompare.h"

namespace Quillwater {

AutoTagsTableRow::AutoTagsTableRow(const AutoTagsTableRow* other)
    : file(other->file),
      fileName(other->fileName),
      field(other->field),
      oldValue(other->oldValue),
      newValue(other->newValue),
      songNumber(other->songNumber) {}

// The field is compared first, so texts are looked at only for proposals on the same field. A null
// other matches nothing.
bool AutoTagsTableRow::matches(const AutoTagsTableRow* other) const {
    return other != nullptr && other->field == field && autoFixNamesAreEqual(oldValue, other->oldValue, true, true) &&
           autoFixNamesAreEqual(newValue, other->newValue, true, true);
}

// File and song are not written: a row read back can be compared through matches(), but no longer
// names the song it came from.
void AutoTagsTableRow::writeExternal(DataOutput& out, std::map<std::wstring, int>& cachedStrings) const {
    out.writeInt(field);
    FileUtil::writeCachedString(out, oldValue.c_str(), cachedStrings);
    FileUtil::writeCachedString(out, newValue.c_str(), cachedStrings);
}

void AutoTagsTableRow::readExternal(DataInput& in, int, std::vector<const wchar_t*>& cachedStrings) {
    field = in.readInt();
    const wchar_t* oldText = FileUtil::readCachedString(in, cachedStrings);
    const wchar_t* newText = FileUtil::readCachedString(in, cachedStrings);
    // A null from the cache becomes the empty text, because a std::wstring must not be built from
    // a null pointer.
    oldValue = oldText == nullptr ? L"" : oldText;
    newValue = newText == nullptr ? L"" : newText;
}

// An empty cluster answers with field 0 and empty texts.
int AutoTagsCluster::getField() const {
    return rows.empty() ? 0 : rows.front()->getField();
}

std::wstring AutoTagsCluster::getOldValue() const {
    return rows.empty() ? std::wstring() : rows.front()->getOldValue();
}

std::wstring AutoTagsCluster::getNewValue() const {
    return rows.empty() ? std::wstring() : rows.front()->getNewValue();
}

void AutoTagsCluster::setNewValue(std::wstring text) {
    for (AutoTagsTableRow* row : rows) row->setNewValue(text);
}

void AutoTagsCluster::setSelected(bool flag) {
    selected = flag;
    for (AutoTagsTableRow* row : rows) row->setSelected(flag);
}

void AutoTagsCluster::add(AutoTagsTableRow* row) {
    rows.push_back(row);
    row->cluster = this;
}

void AutoTagsCluster::clear() {
    // The back pointers go first, while the list still leads to the rows.
    for (AutoTagsTableRow* row : rows) row->cluster = nullptr;
    rows.clear();
}

void AutoTagsCluster::remove(AutoTagsTableRow* row) {
    std::erase(rows, row);
}

bool autoFixNamesAreEqual(const std::wstring& a, const std::wstring& b, bool ignoreCase, bool trimValues) {
    std::wstring left = trimValues ? trim(a.c_str()) : a;
    std::wstring right = trimValues ? trim(b.c_str()) : b;
    return ignoreCase ? wcscasecmp(left.c_str(), right.c_str()) == 0 : left == right;
}

bool autoFixSortNamesAreEqual(const std::wstring& a, const std::wstring& b, bool ignorePunctuation) {
    const wchar_t* left = getSortName(a.c_str());
    const wchar_t* right = getSortName(b.c_str());
    // A text without a sort name counts as empty, so two such texts are equal.
    if (left == nullptr) left = L"";
    if (right == nullptr) right = L"";
    return ignorePunctuation ? compareToIgnorePunctuation(left, right) == 0 : wcscasecmp(left, right) == 0;
}

}  // namespace Quillwater
