// A named list of conditions on song fields, joined by all-of or any-of,
// optionally negated and chained to a further filter.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "library/model/ColumnLayout.h"
#include "library/model/CustomFields.h"
#include "library/model/LayoutFields.h"

namespace Quillwater {

class Engine;
class Song;

class QW_EXPORT SongFilter : public LayoutFieldContainer, public ColumnLayoutContainer {
public:
    // Filter types; only setNested looks at them.
    static constexpr int userType = 1;
    static constexpr int passAllType = 2;
    static constexpr int tivoType = 3;
    static constexpr int exclusionType = 4;
    static constexpr int expressionType = 5;

    static constexpr int userFields = 200;
    static constexpr int recordVersion = 5;

    explicit SongFilter(int type);
    ~SongFilter() override;
    SongFilter(const SongFilter&) = delete;
    SongFilter& operator=(const SongFilter&) = delete;


    virtual bool isExpression() const { return false; }
    // The condition-list test.
    virtual bool _applyFilter(Engine* engine, const Song* song);

    // ColumnLayoutContainer: custom field 201.
    ColumnLayout* getColumnLayout() const override;
    void setColumnLayout(ColumnLayout* layout) override;

    // Replaces all conditions; adopts the four new[] arrays.
    void setData(int count, int* fields, int* operators, std::wstring* firstValues, std::wstring* secondValues,
                 bool matchAll);
    // Out-of-range indexes give 0 or the empty text (logged when logex is on).
    int getIndex1(int i) const;
    int getIndex2(int i) const;
    std::wstring getString1(int i) const;
    std::wstring getString2(int i) const;

    // This filter's test and then the nested chain's. A filter reached again
    // while it is being tested (a cycle of references or nested filters)
    // fails instead of recursing.
    bool applyFilter(Engine* engine, const Song* song);
    // For a file that is not yet a song; the nested filter is not consulted.
    bool applyFilter(const wchar_t* path, int64_t fileTime, int64_t fileSize);
    // A condition whose field number lies outside the field table fails
    // (and is not valid).
    bool checkCondition(Engine* engine, int i, const Song* song);
    bool checkCondition(int i, const wchar_t* path, int64_t fileTime, int64_t fileSize);
    // Day windows in local time, daylight saving as the system decides.
    void initCachedValues();
    bool isConditionValid(int i) const;
    bool isValid() const;

    void setNested(SongFilter* other);
    bool removeReferencesTo(std::wstring filterName);
    void updateReferences(std::wstring oldName, std::wstring newName);
    // Follows references through the engine's filters, each filter once.
    bool containsReferenceTo(Engine* engine, std::wstring filterName) const;
    void saveXML(std::ostream& out) const;

    // Record version 5: custom fields, negate, kept, name, match all, count,
    // per condition field and operator, then per condition both values.
    void writeExternal(DataOutput& out) const;
    // Versions 1-5; others throw "Unsupported version (SongFilter)".
    void readExternal(DataInput& in);

    const int type;
    std::wstring name;
    int count = 0;
    // count entries each; setData adopts new[] arrays for the first four.
    std::unique_ptr<int[]> fieldIds;
    std::unique_ptr<int[]> operators;
    std::unique_ptr<std::wstring[]> firstValues;
    std::unique_ptr<std::wstring[]> secondValues;
    std::vector<int64_t> firstCached;   // date conditions, seconds
    std::vector<int64_t> secondCached;
    bool matchAll = true;
    bool kept = true;
    bool negate = false;
    void* peer = nullptr;
    SongFilter* nested = nullptr;           // not owned

private:
    void freeConditions();
    void allocateConditions(int newCount);
    bool isReference(int i) const;
    bool containsReferenceTo(Engine* engine, const std::wstring& filterName,
                             std::set<const SongFilter*>& visited) const;
    bool checkText(int i, const std::wstring& text) const;
    bool checkNumber(int i, int64_t value) const;
    bool checkDate(int i, int64_t time) const;
};

}  // namespace Quillwater
