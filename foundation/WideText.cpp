/*
 * Converts wide text to and from UTF-8, UTF-16 and 8-bit text. On the way out to UTF-8, squashInto
 * measures with utf8Length and then writes with appendUTF8, so the two must agree on the size of
 * each character. On the way in, expandEncoding asks isUTF8 whether the bytes can be decoded as
 * they stand or must first pass through Win1252toUTF8; both routes end in decodeUTF8. The convert
 * functions run the reference converters instead, and log a failure before giving an empty text.
 * Nothing is kept between calls.
 */
#include "foundation/WideText.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/Log.h"

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t maxCodePoint = 0x10FFFF;

// A negative wchar_t becomes a large unsigned value here, so it fails the ASCII test and is later
// replaced by U+FFFD.
char32_t codeOf(wchar_t ch) { return static_cast<char32_t>(static_cast<uint32_t>(ch)); }

// Bytes of one character in UTF-8; a value outside Unicode is written as U+FFFD.
int utf8Length(char32_t code) {
    if (code < 0x80) return 1;
    if (code < 0x800) return 2;
    if (code < 0x10000) return 3;
    if (code <= maxCodePoint) return 4;
    // The size of U+FFFD itself, which appendUTF8 writes for such a value.
    return 3;
}

// Writes at out and moves it past the last byte, without a bounds check: the caller provides up to
// four bytes per character. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUTF8(char*& out, char32_t code) {
    if (code > maxCodePoint) code = replacementCharacter;
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | ((code >> 6) & 0x1F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
}

void appendUTF8(std::string& out, char32_t code) {
    // Four bytes hold the longest form the other overload writes.
    char buffer[4];
    char* end = buffer;
    appendUTF8(end, code);
    out.append(buffer, static_cast<size_t>(end - buffer));
}

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// A complete, legal four-byte sequence at p (U+10000 to U+10FFFF). Each byte
// is looked at only when the one before it was a continuation byte, so the
// test never passes a NUL. Latin-1 text with ð, ñ or ò followed by plain
// letters is not mistaken for one.
bool readFourByteForm(const unsigned char* p, char32_t& code) {
    if (p[0] < 0xF0 || p[0] > 0xF4) return false;
    if (!isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return false;
    // F0 9F 98 80 gives 0x1F000 | 0x600 = 0x1F600. The range test below then refuses what the lead
    // byte alone lets through: F0 80 80 80 gives 0, and F4 90 80 80 gives 0x110000.
    code = static_cast<char32_t>(p[0] & 0x07) << 18 | static_cast<char32_t>(p[1] & 0x3F) << 12 |
           static_cast<char32_t>(p[2] & 0x3F) << 6 | static_cast<char32_t>(p[3] & 0x3F);
    return code >= 0x10000 && code <= maxCodePoint;
}

// Windows-1252 code points of the bytes 0x80-0x9F; the five unassigned bytes map to themselves.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const char* conversionName(ConversionResult result) {
    switch (result) {
        case sourceExhausted: return "sourceExhausted";
        case targetExhausted: return "targetExhausted";
        case sourceIllegal: return "sourceIllegal";
        // Null makes logConversionError leave the name out of its line.
        default: return nullptr;
    }
}

void logConversionError(const char* direction, ConversionResult result) {
    std::string line = std::string("Error converting ") + direction;
    if (const char* name = conversionName(result)) line += std::string(": ") + name;
    log(line.c_str());
}

// A new[] copy of a text with its terminator; an empty one for null.
template <typename Char>
Char* newCopy(const Char* text) {
    // With a count of 0 nothing is read through the null pointer, and the caller still gets an
    // array to delete[].
    if (!text) return newTextArray(text, 0);
    return newTextArray(text, std::char_traits<Char>::length(text));
}

// Decodes UTF-8 (forms of up to four bytes); a stray continuation byte, an
// illegal lead or a form cut short by the end ends the text and clears ok.
std::wstring decodeUTF8(const char* text, bool& ok) {
    ok = true;
    std::wstring result;
    if (!text) return result;
    // The byte count is an upper bound, since each form of one to four bytes yields one character.
    result.reserve(strlen(text));
    auto p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char lead = *p;
        char32_t code;
        if (lead < 0x80) {
            result += static_cast<wchar_t>(lead);
            p += 1;
        } else if (lead >= 0xC0 && lead < 0xE0 && isContinuation(p[1])) {
            // C3 A9 gives 3 << 6 | 0x29 = 0xE9. The tests before each branch stop at the first
            // byte that is no continuation, so a terminator inside a form is not passed.
            result += static_cast<wchar_t>((lead & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && isContinuation(p[1]) && isContinuation(p[2])) {
            result += static_cast<wchar_t>((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else if (readFourByteForm(p, code)) {
            result += static_cast<wchar_t>(code);
            p += 4;
        } else {
            // What was decoded before the bad byte is still returned, so a caller that needs the
            // whole text must look at ok.
            ok = false;
            break;
        }
    }
    return result;
}

// Runs one reference conversion into a buffer of room units (one kept for
// the terminator); the converted units, or none after a logged failure.
template <typename Source, typename Convert>
std::vector<UTF16> convertToUnits(const Source* source, size_t count, size_t room, const char* direction,
                                  Convert convert) {
    std::vector<UTF16> units(room);
    UTF16* target = units.data();
    // The converter moves target past the last unit written, which gives the length below. It
    // moves source too, but that is this function's own copy of the pointer.
    ConversionResult result = convert(&source, source + count, &target, units.data() + room - 1, lenientConversion);
    if (result != conversionOK) {
        logConversionError(direction, result);
        // The callers turn the empty vector into an array holding just a terminator, so they
        // return no null on failure.
        return {};
    }
    units.resize(static_cast<size_t>(target - units.data()));
    return units;
}

}  // namespace

// Null, or a text over the limit, gives an array holding just the terminator.
char* createUTF8String(const wchar_t* text) { return newTextArray(squash(text)); }

std::string squash(const wchar_t* text) {
    std::string result;
    squashInto(text, result);
    return result;
}

void squashInto(const wchar_t* text, std::string& out) {
    out.clear();
    if (!text) return;
    // Plain ASCII, the usual field text, is copied in one pass.
    size_t ascii = 0;
    while (text[ascii] != 0 && codeOf(text[ascii]) < 0x80) ++ascii;
    // The scan ended at the terminator, so the whole text is ASCII and takes one byte per
    // character.
    if (text[ascii] == 0) {
        if (ascii > maxUTF8Length) return;
        out.resize(ascii);
        for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
        return;
    }
    // Measured in full before anything is written, because appendUTF8 writes straight into the
    // string and relies on the exact size.
    size_t total = 0;
    for (const wchar_t* p = text; *p; ++p) {
        total += static_cast<size_t>(utf8Length(codeOf(*p)));
        // The string was cleared at the start, so giving up here leaves it empty rather than cut.
        // 21845 three-byte characters make 65535 bytes and still fit; one more character does not.
        if (total > maxUTF8Length) return;
    }
    out.resize(total);
    char* end = out.data();
    for (const wchar_t* p = text; *p; ++p) appendUTF8(end, codeOf(*p));
}

std::string toUTF8(const wchar_t* text) { return squash(text); }

std::string utf8Of(const std::wstring& text) {
    // Four bytes per character is the longest form, so the target has room for any text; the
    // unused tail is cut off afterwards.
    std::string out(text.size() * 4, '\0');
    // Reads the wide characters in place, which relies on wchar_t and UTF32 having the same size.
    const UTF32* source = reinterpret_cast<const UTF32*>(text.data());
    UTF8* target = reinterpret_cast<UTF8*>(out.data());
    ConvertUTF32toUTF8(&source, source + text.size(), &target, target + out.size(), lenientConversion);
    out.resize(static_cast<size_t>(target - reinterpret_cast<UTF8*>(out.data())));
    return out;
}

std::string squashFile(const wchar_t* path) { return squash(path); }

std::string squash16(const short* text) {
    std::string result;
    if (!text) return result;
    for (const short* p = text; *p; ++p) {
        auto unit = static_cast<uint16_t>(*p);
        // Keeps one byte per unit: the low one, or the high one when the low one is 0. Both 0x0041
        // and 0x4100 give 'A', so ASCII comes out the same in either byte order.
        result += static_cast<char>((unit & 0xFF) ? (unit & 0xFF) : (unit >> 8));
    }
    return result;
}

// Accepts exactly the forms decodeUTF8 accepts, so a text that passes here decodes to its end with
// ok set. Keep the two in step. Null, empty and plain ASCII texts pass.
bool isUTF8(const char* text) {
    if (!text) return true;
    auto p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char lead = *p;
        char32_t code;
        if (lead < 0x80) {
            p += 1;
        } else if (lead < 0xC0) {
            return false;
        } else if (lead < 0xE0) {
            // Every byte of a form must continue it: Latin-1 text often has
            // such a lead byte before a blank or at its end (a final é).
            if (!isContinuation(p[1])) return false;
            p += 2;
        } else if (lead < 0xF0) {
            if (!isContinuation(p[1]) || !isContinuation(p[2])) return false;
            p += 3;
        } else if (readFourByteForm(p, code)) {
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// The array is allocated even when ok comes back false, and then holds the part decoded before the
// error. Null text counts as empty, with ok true.
wchar_t* utf8_to_TCHAR(const char* text, bool& ok) { return newTextArray(decodeUTF8(text, ok)); }

std::string Win1252toUTF8(const char* text) {
    std::string result;
    if (!text) return result;
    size_t length = strlen(text);
    // Room for a few longer characters; it is only an estimate, and the string grows beyond it
    // when needed.
    result.reserve(length + length / 10);
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char byte = *p;
        // Only 0x80-0x9F need the table. From 0xA0 up the byte is its own code point, so E9
        // becomes U+00E9, written C3 A9.
        if (byte < 0x80) result += static_cast<char>(byte);
        else if (byte < 0xA0) appendUTF8(result, windows1252High[byte - 0x80]);
        else appendUTF8(result, byte);
    }
    return result;
}

// Unlike Win1252toUTF8, the bytes 0x80-0x9F keep their own values as code points here.
std::string Latin1toUTF8(const char* text) {
    std::string result;
    if (!text) return result;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char byte = *p;
        if (byte < 0x80) {
            result += static_cast<char>(byte);
        } else {
            // For bytes from 0x80 up the shift gives 2 or 3, so the lead is C2 or C3 and two bytes
            // are enough.
            result += static_cast<char>(0xC0 | (byte >> 6));
            result += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return result;
}

std::wstring expandEncoding(const char* text, bool assumeLatin, bool& ok) {
    if (!text) {
        // Null is reported as a failure here, whereas decodeUTF8 alone takes it as an empty text.
        ok = false;
        return std::wstring();
    }
    // With assumeLatin even well-formed UTF-8 is read byte by byte, so C3 A9 becomes two
    // characters instead of one é.
    if (!assumeLatin && isUTF8(text)) return decodeUTF8(text, ok);
    // Win1252toUTF8 writes only complete forms, so this decode reaches the end. A text ending in a
    // lone E9 fails isUTF8 and arrives here, where that byte becomes é.
    return decodeUTF8(Win1252toUTF8(text).c_str(), ok);
}

std::wstring expand(const char* text) {
    if (!text) return std::wstring();
    bool ignored;
    return expandEncoding(text, false, ignored);
}

std::wstring expandUTF8(const char* text) { return expand(text); }

bool isLegalUTF8Sequence(const unsigned char* text) {
    if (!text) return false;
    unsigned char lead = text[0];
    // The length the lead byte announces. An empty text counts as length 1 and fails the next
    // test, so it is not legal.
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    // The whole sequence must come before the terminator.
    if (strnlen(reinterpret_cast<const char*>(text), length) < length) return false;
    // Judges only the first sequence; the text after it is not looked at.
    return isLegalUTF8Sequence(text, text + length) != 0;
}

// Counts units, so a surrogate pair counts as two.
int strlen16(unsigned short* text) {
    if (!text) return 0;
    int length = 0;
    while (text[length]) ++length;
    return length;
}

std::wstring convert16to32(unsigned short* text) {
    int length = strlen16(text);
    if (length == 0) return std::wstring();
    // Each unit yields at most one character and a pair yields one for two, so the target cannot
    // run out.
    std::vector<UTF32> buffer(static_cast<size_t>(length) + 1);
    const UTF16* source = text;
    UTF32* target = buffer.data();
    ConversionResult result =
        ConvertUTF16toUTF32(&source, source + length, &target, buffer.data() + buffer.size(), lenientConversion);
    if (result != conversionOK) {
        logConversionError("UTF16 to UTF32", result);
        // The part converted before the error is dropped.
        return std::wstring();
    }
    std::wstring wide;
    wide.reserve(static_cast<size_t>(target - buffer.data()));
    for (const UTF32* p = buffer.data(); p < target; ++p) wide += static_cast<wchar_t>(*p);
    return wide;
}

unsigned short* convert32to16(std::wstring text) {
    std::vector<UTF32> source(text.begin(), text.end());
    // Two units per character leave room for a text made up of surrogate pairs, and one more for
    // the terminator.
    std::vector<UTF16> units =
        convertToUnits(source.data(), source.size(), text.size() * 2 + 1, "UTF32 to UTF16", ConvertUTF32toUTF16);
    return newTextArray(units.data(), units.size());
}

unsigned short* convert8to16(std::string text) {
    auto source = reinterpret_cast<const UTF8*>(text.data());
    // One unit per byte is enough: forms of one to three bytes give one unit, and four bytes give
    // two.
    std::vector<UTF16> units = convertToUnits(source, text.size(), text.size() + 1, "UTF8 to UTF16", ConvertUTF8toUTF16);
    return newTextArray(units.data(), units.size());
}

wchar_t* unitsToWide(const uint16_t* units, int count) {
    // Null or a negative count gives an empty text, still as an array to delete[].
    if (!units || count < 0) count = 0;
    std::wstring result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
            // skipped, or it would be added again as a lone surrogate.
            result += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else {
            result += static_cast<wchar_t>(unit);
        }
    }
    return newTextArray(result);
}

// The vector carries no terminator; its size is the length.
std::vector<uint16_t> wideToUnits(const wchar_t* text) {
    std::vector<uint16_t> units;
    if (!text) return units;
    for (const wchar_t* p = text; *p; ++p) {
        char32_t code = codeOf(*p);
        if (code > maxCodePoint) code = replacementCharacter;
        if (code >= 0x10000) {
            // The reverse of unitsToWide: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and whose low ten bits 0x200 give DE00.
            code -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(code));
        }
    }
    return units;
}

wchar_t* copyString(const wchar_t* text) { return newCopy(text); }

char* copyString(const char* text) { return newCopy(text); }

int _wcslen(const wchar_t* text) { return text ? static_cast<int>(wcslen(text)) : 0; }

int _wtoi(const wchar_t* text) {
    // Saturates at the int range as the 32-bit wcstol did.
    long value = _wtol(text);
    // Has an effect where long is wider than int: "3000000000" then gives INT_MAX instead of a
    // wrapped value.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// wcstol stops at the first character that is no digit, so "12ab" gives 12 and a text without a
// number gives 0.
long _wtol(const wchar_t* text) { return text ? wcstol(text, nullptr, 10) : 0; }

// A std::string must not be built from a null pointer, hence the test.
std::string cvtString(const char* text) { return text ? std::string(text) : std::string(); }

std::wstring cvtString(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The bytes pass through unchanged; the caller's text is taken to be UTF-8 already.
std::string toUTF8(const char* text) { return cvtString(text); }

int getChar(wchar_t ch) { return static_cast<int>(ch); }

int ungetChar(int ch) { return ch; }

void l2ac(wchar_t* out, long value) {
    // Work on the magnitude as unsigned so the most negative value has one.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    wchar_t reversed[l2acBufferSize];
    int n = 0;
    int digits = 0;
    // Digits come out lowest first, with a comma before each digit that opens a new group: 1234567
    // is stored as 765,432,1 and turned round below. The body runs once even for 0, which gives
    // "0".
    do {
        if (digits > 0 && digits % 3 == 0) reversed[n++] = L',';
        reversed[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude);
    if (value < 0) reversed[n++] = L'-';
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = 0;
}

void StringConcatenator::add(std::string piece) {
    // The size must be read before the piece is moved away.
    length += static_cast<int>(piece.size());
    pieces.push_back(std::move(piece));
}

void StringConcatenator::appendTo(std::string& target) const {
    // Sized from the pieces themselves, so a total that disagrees with them
    // cannot overrun the buffer.
    size_t total = 0;
    // The pieces are left in place, so a second call appends them again.
    for (const std::string& piece : pieces) total += piece.size();
    target.reserve(target.size() + total);
    for (const std::string& piece : pieces) target += piece;
}
