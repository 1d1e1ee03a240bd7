// The file-name pattern language: %field placeholders with modifiers,
// %{expression} and the cleaning of path texts.
#pragma once

#include <cstddef>
#include <string>

namespace Quillwater {

class Engine;
class FieldProvider;
class Song;

// The longest name of one path component that file systems take, in bytes.
inline constexpr size_t longestNameBytes = 255;

// Fills in a pattern with the provider's values; `ok` is cleared when an
// expression does not parse or a field is missing (that placeholder gives
// nothing). forFileName turns the characters file names forbid (control
// characters too) into '_' in every value, cuts every path component to
// longestNameBytes and cleans the whole result with cleanCharacters. The
// first call registers the pattern fields and the expression language with
// the model where nothing did yet, so a song's fields are never left empty
// for want of a registration.
std::string fillInPattern(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok,
                          bool forFileName);
// True when every placeholder can be filled; position is set to 0.
bool validatePattern(std::string pattern, Engine* engine, FieldProvider* provider, int& position);
// Fills the pattern from the file's own tags; empty with ok false when no
// format reads the file.
std::string fillInPatternFromFile(std::string pattern, const std::wstring& file, bool& ok, bool forFileName);
// Reads the truncation options at the start of text (its first character is
// '<' or '>'); answers how many characters it read beyond the first.
int parseTruncationOptions(const char* text, int& mode, int& width, std::wstring& marker);

// The value of the pattern field `name` for the song; found is false for a
// missing value or an unknown name.
std::wstring getField(Engine* engine, const Song* song, std::string name, bool& found);

std::wstring getArtistPrefix(const std::wstring& name, int n);
// Removes leading blanks and dots of every path component, cuts runs of
// blanks and of dots to one and drops one trailing blank or dot.
std::string cleanCharacters(const std::string& text);
std::wstring cleanCharacters(const std::wstring& text);

// The UTF-8 path with each component cut to longestNameBytes on a character
// boundary; the last component keeps its extension.
std::string fitPathComponents(const std::string& path);
// The file name with " (n)" before its extension, cut to fit as above.
std::wstring numberedFileName(const std::wstring& name, int n);

// True when path names something inside folder: it begins with the folder
// and none of its components is "." or "..".
bool isInsideFolder(const std::wstring& folder, const std::wstring& path);

}  // namespace Quillwater
