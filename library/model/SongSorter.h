// Orders songs by any song field number (0-44), and by name.
#pragma once

#include "foundation/Export.h"

namespace Quillwater {

class Song;

// Sort names ignoring punctuation, then the titles exactly.
QW_EXPORT bool SongNameCompare(const Song* a, const Song* b);

// A strict weak ordering for std::sort and std::stable_sort. An expression
// field compares numbers when it is active and numeric at construction, and
// display texts otherwise; songs whose expression fails sort last.
class QW_EXPORT SongSorter {
public:
    SongSorter(int field, bool ascending, bool secondary);

    bool operator()(const Song* a, const Song* b) const;

    int field;
    bool ascending;
    bool secondary;  // album and artist orders fall back to further keys

private:
    bool less(const Song* a, const Song* b) const;
    bool numericExpression = false;
};

}  // namespace Quillwater
