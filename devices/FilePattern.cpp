#include "devices/FilePattern.h"

namespace Quillwater {

// The pattern language arrives with the devices; until then no pattern
// fills in and no field is known, so callers take their fallbacks.
std::string fillInPattern(std::string, Engine*, FieldProvider*, bool& ok, bool) {
    ok = false;
    return {};
}

std::wstring getField(Engine*, const Song*, std::string, bool& found) {
    found = false;
    return {};
}

}  // namespace Quillwater
