// The user's chosen tag fixes, reported to the online lookup service.
#pragma once

#include "foundation/Export.h"

#include <vector>

namespace Quillwater {
class AutoTagsTableRow;
}

// One correction per row, in list order; the answer's values are not used.
// True when the service acknowledged them.
QW_EXPORT bool sendTagFeedback(const std::vector<Quillwater::AutoTagsTableRow*>& corrections, void* env);
