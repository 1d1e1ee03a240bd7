/*
 * Compares names after folding A to Z on the name's side only, so a capital in the expected text
 * never matches.
 */
#include "tags/FormatNames.h"

#include <cwchar>

namespace Quillwater {

namespace {

wchar_t lower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c;
}

}  // namespace

bool sameIgnoringCase(const wchar_t* text, const wchar_t* lowerText, int length) {
    for (int i = 0; i < length; ++i) {
        if (lower(text[i]) != lowerText[i]) return false;
    }
    return true;
}

bool endsWithIgnoringCase(const wchar_t* name, int length, const wchar_t* lowerEnding) {
    const int endingLength = static_cast<int>(wcslen(lowerEnding));
    // The length test runs first and keeps the start pointer inside the name; a bare ".mp3" is
    // refused, as 4 is not above 4.
    return length > endingLength && sameIgnoringCase(name + length - endingLength, lowerEnding, endingLength);
}

}  // namespace Quillwater
