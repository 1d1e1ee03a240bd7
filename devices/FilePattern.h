// The file-name pattern language, as far as the library model uses it.
#pragma once

#include <string>

namespace Quillwater {

class Engine;
class FieldProvider;
class Song;

// Fills in a pattern (%field tokens, modifiers, %{expression}) with the
// provider's values; `ok` is cleared when the pattern cannot be filled in.
// With fileNameMode the characters file names forbid become '_'.
std::string fillInPattern(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok,
                          bool fileNameMode);
// The value of the pattern field `name` for the song; `found` tells whether
// the name is a known field.
std::wstring getField(Engine* engine, const Song* song, std::string name, bool& found);

}  // namespace Quillwater
