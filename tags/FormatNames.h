// Matching file names to the formats that claim them. Letters fold in ASCII
// only: the process locale must not change which format claims a file.
#pragma once

namespace Quillwater {

// Whether the first `length` characters of text are lowerText, a text in
// lower case, in any letter case.
bool sameIgnoringCase(const wchar_t* text, const wchar_t* lowerText, int length);

// Whether the name, of `length` characters, is longer than the lower-case
// ending and ends in it in any letter case.
bool endsWithIgnoringCase(const wchar_t* name, int length, const wchar_t* lowerEnding);

}  // namespace Quillwater
