// Tag-fix proposals: one suggested change of one song field, and clusters
// of equal proposals.
#pragma once

#include "foundation/Export.h"

#include <map>
#include <string>
#include <vector>

#include "foundation/DataStream.h"

namespace Quillwater {

class AutoTagsCluster;

class QW_EXPORT AutoTagEdits {
public:
    AutoTagEdits() = default;
    virtual ~AutoTagEdits() = default;
    AutoTagEdits(const AutoTagEdits&) = delete;
    AutoTagEdits& operator=(const AutoTagEdits&) = delete;

    virtual bool isCluster() const = 0;
    virtual int getField() const = 0;
    virtual std::wstring getOldValue() const = 0;
    virtual std::wstring getNewValue() const = 0;
    virtual void setNewValue(std::wstring text) = 0;
    virtual void setSelected(bool flag) = 0;
    virtual bool isSelected() const = 0;

    bool selected = false;
};

class QW_EXPORT AutoTagsTableRow : public AutoTagEdits {
public:
    AutoTagsTableRow() = default;
    // Copies file, fileName, field, both values and songNumber; the copy
    // starts unselected, not done and without a cluster.
    explicit AutoTagsTableRow(const AutoTagsTableRow* other);
    ~AutoTagsTableRow() override = default;

    bool isCluster() const override { return false; }
    int getField() const override { return field; }
    std::wstring getOldValue() const override { return oldValue; }
    std::wstring getNewValue() const override { return newValue; }
    void setNewValue(std::wstring text) override { newValue = std::move(text); }
    void setSelected(bool flag) override { selected = flag; }
    bool isSelected() const override { return selected; }

    // Same field code, and old and new values equal ignoring case and
    // surrounding white space.
    bool matches(const AutoTagsTableRow* other) const;

    // Rejected-proposal record: int field, cached old value, cached new value.
    void writeExternal(DataOutput& out, std::map<std::wstring, int>& cachedStrings) const;
    void readExternal(DataInput& in, int version, std::vector<const wchar_t*>& cachedStrings);

    std::wstring file;       // full path of the song's file
    std::wstring fileName;
    int field = 0;
    std::wstring oldValue;
    std::wstring newValue;
    bool done = false;
    int songNumber = 0;
    AutoTagsCluster* cluster = nullptr;
};

class QW_EXPORT AutoTagsCluster : public AutoTagEdits {
public:
    bool isCluster() const override { return true; }
    int getField() const override;
    std::wstring getOldValue() const override;
    std::wstring getNewValue() const override;
    void setNewValue(std::wstring text) override;
    void setSelected(bool flag) override;
    bool isSelected() const override { return selected; }

    // Appends the row and makes this its cluster.
    void add(AutoTagsTableRow* row);
    // Every row leaves the cluster.
    void clear();
    // Takes the row out of the list; its cluster pointer stays as it is.
    void remove(AutoTagsTableRow* row);

    std::vector<AutoTagsTableRow*> rows;  // not owned
};

// With trim both texts lose surrounding white space first; then equal
// ignoring case (ignoreCase) or character by character.
bool autoFixNamesAreEqual(const std::wstring& a, const std::wstring& b, bool ignoreCase, bool trim);
// Both texts without a leading "The ", "A " or "An "; then equal ignoring
// punctuation (ignorePunctuation) or ignoring case.
bool autoFixSortNamesAreEqual(const std::wstring& a, const std::wstring& b, bool ignorePunctuation);

}  // namespace Quillwater
