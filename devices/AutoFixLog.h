// The change log of accepted tag fixes and the undo proposals read from it.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

namespace Quillwater {

class AutoTagEdits;
class AutoTagsTableRow;
class Song;

// Path of the change log; empty means there is none and both operations
// answer false. Only an embedding program sets it.
extern QW_EXPORT std::wstring autofixUndoLog;

// Appends an entry (three lines) for every selected row.
QW_EXPORT bool appendToChangeLog(const std::vector<AutoTagEdits*>& rows);
// Appends, for each field of the song, a row restoring the value it had
// before its first logged change, unless it has that value now.
QW_EXPORT bool getUndoHistory(Song* song, std::vector<AutoTagsTableRow*>& results);

}  // namespace Quillwater
