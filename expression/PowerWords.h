// The power-word file: aliases ("name = text"), power words
// ("name : [adj|noun|num|str|mor|none] expression") and expression fields
// ("[Label]expression", "[Label]#expression" for a number).
#pragma once

#include <string>

namespace Quillwater {

// Replaces the aliases and power words with those of the file; expression
// fields are added to those registered before. A file that cannot be opened
// leaves the vocabulary empty (0); one there that is no regular file (a pipe,
// a device, a folder, a link to nothing) is named in the log. Otherwise 0,
// or EOF when a read failed.
int loadPowerWords(std::wstring path);
// The same with "powerwords.txt" in the current folder.
int loadPowerWords();
// Skips leading white space and cuts trailing white space in place.
char* pwtrim(char* text);

}  // namespace Quillwater
