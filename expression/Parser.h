// The single entry point of the expression language, and the queries over it.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "foundation/Lock.h"

namespace Quillwater {

class Engine;
class Expression;
class Song;
class SongFilter;

// Parses UTF-8 text (parse type 0 normal, 1 genre names) into a new tree the
// caller owns, or null when the text is not a valid expression. Afterwards
// expr_error (expression/Scanner.h) tells whether an unknown word was taken
// as a text. Runs under the parser lock.
Expression* parseExpression(const char* text, int parseType);

// Appends to `out` (cleared first) the songs that pass `filter` (when given)
// and for which the expression is not 0; one context serves the whole run.
// The text form answers 0 when the text does not parse, else 1.
QW_EXPORT int runQuery(Expression* expression, Engine* engine, const std::vector<Song*>& songs,
                       std::vector<Song*>& out, SongFilter* filter);
QW_EXPORT int runQuery(const std::wstring& text, Engine* engine, const std::vector<Song*>& songs,
                       std::vector<Song*>& out, SongFilter* filter);

// Serialises all parsing in the process (lock site 40).
extern Lock& parserLock;
inline constexpr int parserLockSite = 40;

}  // namespace Quillwater
