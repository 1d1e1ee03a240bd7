/*
 * Forwards pattern calls to one registered table of functions. While the needed function is null,
 * the call returns an empty string and clears its flag, so callers must read the flag to tell
 * failure from an empty result.
 */
#include "library/model/FilePatternHooks.h"

#include <utility>

namespace Quillwater {

namespace {

FilePatternHooks registered;

}  // namespace

// Replaces the whole table, so a null entry removes the function registered before.
void setFilePatternHooks(const FilePatternHooks& hooks) { registered = hooks; }

bool filePatternHooksSet() { return registered.fillIn != nullptr && registered.field != nullptr; }

std::string fillInFilePattern(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok,
                              bool fileNameMode) {
    if (registered.fillIn == nullptr) {
        ok = false;
        return {};
    }
    return registered.fillIn(std::move(pattern), engine, provider, ok, fileNameMode);
}

std::wstring getFilePatternField(Engine* engine, const Song* song, std::string name, bool& found) {
    if (registered.field == nullptr) {
        found = false;
        return {};
    }
    return registered.field(engine, song, std::move(name), found);
}

}  // namespace Quillwater
