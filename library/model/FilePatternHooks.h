// The file-name pattern language as the model calls it. It lives with the
// devices, higher up, which register it at start-up.
#pragma once

#include <string>

namespace Quillwater {

class Engine;
class FieldProvider;
class Song;

struct FilePatternHooks {
    // Fills in a pattern with the provider's values; clears `ok` when it
    // cannot. With fileNameMode the characters file names forbid become '_'.
    std::string (*fillIn)(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok,
                          bool fileNameMode) = nullptr;
    // The value of the pattern field `name` for the song; `found` tells
    // whether the name is a known field.
    std::wstring (*field)(Engine* engine, const Song* song, std::string name, bool& found) = nullptr;
};

void setFilePatternHooks(const FilePatternHooks& hooks);
bool filePatternHooksSet();

// Without registered hooks no pattern can be filled in and no field is known.
std::string fillInFilePattern(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok,
                              bool fileNameMode);
std::wstring getFilePatternField(Engine* engine, const Song* song, std::string name, bool& found);

}  // namespace Quillwater
