// Wide text (one 32-bit code point per wchar_t) and its conversions to and
// from UTF-8, UTF-16 and legacy 8-bit text, plus small wide-text utilities.
// Arrays handed out here are new[]-allocated; the receiver frees them with delete[].
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ConvertUTF.h"

// A new[] array of count elements and a terminating 0, each element converted
// from the source's as it stands (plain ASCII bytes widened, say).
template <typename Char, typename From>
Char* newTextArrayOf(const From* text, size_t count) {
    // These signatures give the caller a new[] array that it frees with delete[].
    Char* copy = new Char[count + 1];
    std::copy(text, text + count, copy);
    copy[count] = Char();
    return copy;
}

// A new[] copy of count elements and a terminating 0: the form in which the
// text functions below hand text to their callers.
template <typename Char>
Char* newTextArray(const Char* text, size_t count) {
    return newTextArrayOf<Char>(text, count);
}

template <typename Char>
Char* newTextArray(const std::basic_string<Char>& text) {
    return newTextArray(text.data(), text.size());
}

// Wide text to UTF-8. Characters above U+FFFF are written as four bytes.
// A text whose UTF-8 form would exceed this many bytes converts to "".
inline constexpr int maxUTF8Length = 65535;
char* createUTF8String(const wchar_t* text);
std::string squash(const wchar_t* text);
// The same text into a string the caller reuses, so a hot loop allocates
// only when a text is longer than any before it.
void squashInto(const wchar_t* text, std::string& out);
std::string toUTF8(const wchar_t* text);
// The whole UTF-8 form, without the limit above and past NUL characters;
// characters above U+FFFF as four bytes.
std::string utf8Of(const std::wstring& text);
std::string squashFile(const wchar_t* path);
std::string squash16(const short* text);

// UTF-8 or 8-bit text to wide text.
bool isUTF8(const char* text);
wchar_t* utf8_to_TCHAR(const char* text, bool& ok);
std::string Win1252toUTF8(const char* text);
std::string Latin1toUTF8(const char* text);
std::wstring expandEncoding(const char* text, bool assumeLatin, bool& ok);
std::wstring expand(const char* text);
std::wstring expandUTF8(const char* text);
bool isLegalUTF8Sequence(const unsigned char* text);

// UTF-16. Failures log one line and give an empty result.
int strlen16(unsigned short* text);
std::wstring convert16to32(unsigned short* text);
unsigned short* convert32to16(std::wstring text);
unsigned short* convert8to16(std::string text);

// Java string units to wide text and back (see JniText.h): a valid surrogate
// pair becomes one character and a character above U+FFFF becomes a pair, so
// such characters survive the trip; a lone surrogate passes through as it is.
wchar_t* unitsToWide(const uint16_t* units, int count);
std::vector<uint16_t> wideToUnits(const wchar_t* text);

// Small utilities.
wchar_t* copyString(const wchar_t* text);
char* copyString(const char* text);
int _wcslen(const wchar_t* text);
int _wtoi(const wchar_t* text);
long _wtol(const wchar_t* text);
std::string cvtString(const char* text);
std::wstring cvtString(const wchar_t* text);
std::string toUTF8(const char* text);
int getChar(wchar_t ch);
int ungetChar(int ch);

// Enough for any 64-bit value with its sign, group commas and terminator.
inline constexpr int l2acBufferSize = 28;
// Decimal with ',' between groups of three digits; out holds l2acBufferSize characters.
void l2ac(wchar_t* out, long value);

// Collects many pieces and appends them to a string in one step, so large
// replies are not reallocated piece by piece.
struct StringConcatenator {
    std::vector<std::string> pieces;
    int length = 0;  // sum of the pieces' lengths, kept by the user (or by add)

    void add(std::string piece);
    void appendTo(std::string& target) const;
};
