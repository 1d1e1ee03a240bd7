/*
 * Compares, searches, hashes and reshapes names, tags and file names, in wide and in narrow text.
 * Wide name comparison, hashing and search see characters through mash, which drops accents and
 * then case, so a change there shifts ordering, equality and search results together. UnitReader
 * feeds both the comparison and the hash, which keeps the two in agreement. The narrow functions
 * and the suffix, prefix and word-case ones fold case only, so an accented letter stays distinct
 * there. No call leaves state behind, but the C library's character classes follow the process
 * locale, so results can change with it.
 */
#include "foundation/TextCompare.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>

#include "foundation/WideText.h"

namespace {

// Characters that name comparison, the punctuation-tolerant search and clean skip.
bool isPunctuation(int ch) {
    // The list is shared by UnitReader, indexOfIgnorePunctuation and clean, so adding a character
    // changes name order, hashes, search and cleaned text at once. A character not listed, such as
    // '&', counts as part of the name.
    switch (ch) {
        case ',': case '-': case '"': case '.': case '\'': case ':': case '_': case ';': case '/':
        case '\\': case '+': case '!': case '(': case ')': case '[': case ']': case '?':
            return true;
        default:
            return false;
    }
}

bool isWhite(int ch) { return iswspace(static_cast<wint_t>(ch)) != 0; }

// Narrow classification for any int: values outside unsigned char are never
// white space and have no other case.
bool isNarrowSpace(int ch) { return ch >= 0 && ch <= UCHAR_MAX && isspace(ch); }
// Values outside a byte come back unchanged because toupper is only defined for unsigned char
// values and EOF.
int narrowUpper(int ch) { return ch >= 0 && ch <= UCHAR_MAX ? toupper(ch) : ch; }

const wchar_t* orEmpty(const wchar_t* text) { return text ? text : L""; }
const char* orEmpty(const char* text) { return text ? text : ""; }

// wcstol gives a long, which may be wider than int; clamping keeps a huge number huge instead of
// letting the cast wrap it, perhaps to a negative one.
int toInt(long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Walks a text as the units of the name comparison: punctuation gives none,
// a run of white space gives its first character unless it runs to the end.
class UnitReader {
public:
    // Keeps only a pointer into the text, which must outlive the reader. A null text yields no
    // units.
    explicit UnitReader(const wchar_t* text) : p_(orEmpty(text)) {}

    // The next folded unit, or -1 when there is none.
    int next() {
        while (*p_) {
            int ch = getChar(*p_);
            if (isPunctuation(ch)) {
                ++p_;
                continue;
            }
            if (isWhite(ch)) {
                const wchar_t* runEnd = p_;
                while (*runEnd && isWhite(getChar(*runEnd))) ++runEnd;
                // Moved before the end test, so once a trailing run has given -1 the reader stands
                // on the terminator and each later call gives -1 too.
                p_ = runEnd;
                if (!*runEnd) return -1;
                return mash(ch);
            }
            ++p_;
            return mash(ch);
        }
        return -1;
    }

private:
    const wchar_t* p_;
};

// Case tables of guessWordCase.
const wchar_t* const commonWords[] = {L"a",   L"and", L"an", L"as",  L"at", L"but", L"by", L"for", L"in",
                                      L"'n'", L"n'",  L"nor", L"of", L"o'", L"on",  L"or", L"the", L"to",
                                      L"der", L"und", L"de", L"du",  L"et", L"la",  L"le", L"les", L"un",
                                      L"une", L"y",   L"con", L"di", L"da", L"del"};
const wchar_t* const forceCase[] = {L"vs",  L"vs.", L"feat", L"featuring", L"feat.", L"DJ",   L"MC",
                                    L"TV",  L"MTV", L"EP",   L"LP",        L"I",     L"II",   L"III",
                                    L"IIII", L"IV", L"V",    L"VI",        L"VII",   L"VIII", L"IX",
                                    L"X",   L"BWV", L"YMCA", L"NYC",       L"R&B"};
// The counts are pinned because a comma lost between two literals would silently join them into
// one entry; change the number together with the table.
static_assert(std::size(commonWords) == 33);
static_assert(std::size(forceCase) == 26);

}  // namespace

// Each listed code maps to one plain letter of the same case (201 gives 'E', 233 gives 'e'), so
// folding never changes the length of a text and indexes found in folded text hold for the
// original.
int removeAccents(int code) {
    switch (code) {
        case 154: return 's';
        case 180: case 224: case 225: case 226: case 227: case 228: return 'a';
        case 192: case 193: case 194: case 195: case 196: return 'A';
        case 199: return 'C';
        case 200: case 201: case 202: case 203: return 'E';
        case 204: case 205: case 206: case 207: return 'I';
        case 209: return 'N';
        case 210: case 211: case 212: case 213: case 214: return 'O';
        case 217: case 218: case 219: case 220: return 'U';
        case 221: return 'Y';
        case 231: case 269: return 'c';
        case 232: case 233: case 234: case 235: return 'e';
        case 236: case 237: case 238: case 239: return 'i';
        case 241: return 'n';
        case 242: case 243: case 244: case 245: case 246: return 'o';
        case 249: case 250: case 251: case 252: return 'u';
        case 253: case 255: return 'y';
        case 345: return 'r';
        default: return code;
    }
}

// Accents go first, so an accented capital needs no locale support to be lowered: 201 becomes 'E'
// and then 'e', the same result as for 233.
int mash(int code) {
    int folded = removeAccents(code);
    if (iswupper(static_cast<wint_t>(folded))) folded = static_cast<int>(towlower(static_cast<wint_t>(folded)));
    return folded;
}

int getChar(const wchar_t* text, int index) { return mash(getChar(text[index])); }

// Orders by the first differing unit, and a name that is the beginning of the other comes first.
// "AC/DC" and "acdc" give 0, since the slash yields no unit and case is folded. Only the sign of
// the result has meaning; its size is a difference of character codes.
int compareToIgnorePunctuation(const wchar_t* a, const wchar_t* b) {
    UnitReader left(a);
    UnitReader right(b);
    for (;;) {
        int x = left.next();
        int y = right.next();
        if (x < 0) return y < 0 ? 0 : -1;
        if (y < 0) return 1;
        if (x != y) return x - y;
    }
}

// Names for which compareToIgnorePunctuation returns 0 produce the same units and so the same
// hash, as a hash table keyed on that equality needs. Null and empty text both hash to the
// starting value.
size_t hashIgnoringPunctuation(const wchar_t* text) {
    UnitReader reader(text);
    // FNV-1a over the units the comparison sees.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (int unit = reader.next(); unit >= 0; unit = reader.next()) {
        hash ^= static_cast<uint32_t>(unit);
        hash *= 0x100000001b3ULL;
    }
    return static_cast<size_t>(hash);
}

// Skips a leading "the", "an" or "a" in any case, so "The Beatles" gives "Beatles". The result
// points into the caller's own text and lives only as long as it; null gives null.
const wchar_t* getSortName(const wchar_t* name) {
    if (!name) return name;
    auto lower = [](wchar_t ch) { return static_cast<wchar_t>(towlower(static_cast<wint_t>(ch))); };
    size_t articleLength = 0;
    // Each test reads the next character only if the one before matched, so a short name is never
    // read past its terminator. "an" is tried before "a", as the shorter article would otherwise
    // hide it.
    if (lower(name[0]) == L't' && lower(name[1]) == L'h' && lower(name[2]) == L'e') articleLength = 3;
    else if (lower(name[0]) == L'a' && lower(name[1]) == L'n') articleLength = 2;
    else if (lower(name[0]) == L'a') articleLength = 1;
    // The article must be followed by white space: "Anna" and "Theory" stay whole, and so does a
    // name that is just "The".
    if (articleLength == 0 || !name[articleLength] || !isWhite(name[articleLength])) return name;
    const wchar_t* rest = name + articleLength;
    while (*rest && isWhite(*rest)) ++rest;
    // A name of an article and nothing but white space is returned whole rather than as an empty
    // sort name.
    return *rest ? rest : name;
}

int indexOfIgnoreCase(const wchar_t* text, const wchar_t* part) {
    text = orEmpty(text);
    part = orEmpty(part);
    size_t textLength = wcslen(text);
    size_t partLength = wcslen(part);
    if (partLength == 0) return 0;
    // Written as a sum because textLength - partLength would wrap round to a huge unsigned value
    // when the part is longer than the text.
    for (size_t i = 0; i + partLength <= textLength; ++i) {
        size_t j = 0;
        while (j < partLength && getChar(text, static_cast<int>(i + j)) == getChar(part, static_cast<int>(j))) ++j;
        if (j == partLength) return static_cast<int>(i);
    }
    return -1;
}

// Punctuation is skipped only in the text, and only after the first matched character. Past its
// own first character the part must hold none, because a punctuation character there can never be
// matched.
int indexOfIgnorePunctuation(const wchar_t* text, const wchar_t* part) {
    text = orEmpty(text);
    part = orEmpty(part);
    size_t textLength = wcslen(text);
    size_t partLength = wcslen(part);
    if (partLength == 0) return 0;
    for (size_t i = 0; i + partLength <= textLength; ++i) {
        if (getChar(text, static_cast<int>(i)) != getChar(part[0])) continue;
        // The end of the stretch of text this match needs. Each skipped character pushes it on by
        // one: for "acdc" in "AC/DC live" it starts at 4 and becomes 5 at the slash, and the match
        // is reported at 0.
        size_t windowEnd = i + partLength;
        size_t k = i + 1;
        size_t j = 1;
        bool matched = true;
        while (j < partLength) {
            if (isPunctuation(getChar(text[k]))) {
                ++k;
                // Too few characters remain for the rest of the part, and a later start would have
                // no more of them, so the whole search ends here. The check also keeps text[k]
                // inside the text.
                if (++windowEnd > textLength) return -1;
                continue;
            }
            if (getChar(text, static_cast<int>(k)) != getChar(part[j])) {
                matched = false;
                break;
            }
            ++k;
            ++j;
        }
        if (matched) return static_cast<int>(i);
    }
    return -1;
}

bool endsWithIgnoreCase(const wchar_t* text, const wchar_t* end) {
    text = orEmpty(text);
    end = orEmpty(end);
    size_t textLength = wcslen(text);
    size_t endLength = wcslen(end);
    return textLength >= endLength && wcscasecmp(text + textLength - endLength, end) == 0;
}

// The match is tested before the end, so a ch of 0 finds the terminator, as strchr does. Bytes are
// compared as 0 to 255, so a byte above 127 must be passed as its unsigned value; a negative one
// matches nothing.
const char* strichr(const char* text, int ch) {
    if (!text) return nullptr;
    int wanted = narrowUpper(ch);
    for (const char* p = text;; ++p) {
        if (narrowUpper(static_cast<unsigned char>(*p)) == wanted) return p;
        if (!*p) return nullptr;
    }
}

const char* stristr(const char* text, const char* part) {
    if (!text) return nullptr;
    part = orEmpty(part);
    // An empty or null part is found at the start, even in an empty text, which the loop below
    // would never enter.
    if (!*part) return text;
    for (const char* start = text; *start; ++start) {
        const char* t = start;
        const char* q = part;
        while (*t && *q && narrowUpper(static_cast<unsigned char>(*t)) == narrowUpper(static_cast<unsigned char>(*q))) {
            ++t;
            ++q;
        }
        if (!*q) return start;
    }
    return nullptr;
}

// stristr returns a pointer into the local copy, so only its offset is handed out.
int ifind(std::string text, const char* part) {
    const char* found = stristr(text.c_str(), part);
    return found ? static_cast<int>(found - text.c_str()) : -1;
}

bool matches(unsigned char* a, int aLength, unsigned char* b, int bLength) {
    if (aLength != bLength) return false;
    // Equal lengths of zero or less count as a match without touching either pointer, so both may
    // be null then.
    if (aLength <= 0) return true;
    return memcmp(a, b, static_cast<size_t>(aLength)) == 0;
}

// Returns the length of the shared leading folders including their last slash, or -1 when no slash
// is shared. "/music/ab/x" and "/music/ac/y" agree up to "/music/a", but the result is 7, for
// "/music/", so a folder name is never cut in half.
int getCommonPrefixW(const wchar_t* a, const wchar_t* b, bool ignoreCase) {
    a = orEmpty(a);
    b = orEmpty(b);
    auto fold = [ignoreCase](wchar_t ch) {
        return ignoreCase ? static_cast<wchar_t>(towlower(static_cast<wint_t>(ch))) : ch;
    };
    int lastSlash = -1;
    for (int i = 0; a[i] && b[i] && fold(a[i]) == fold(b[i]); ++i)
        if (a[i] == L'/') lastSlash = i;
    return lastSlash < 0 ? -1 : lastSlash + 1;
}

int getCommonPrefixA(const char* a, const char* b, bool ignoreCase) {
    a = orEmpty(a);
    b = orEmpty(b);
    auto fold = [ignoreCase](char ch) {
        return ignoreCase ? static_cast<char>(tolower(static_cast<unsigned char>(ch))) : ch;
    };
    int lastSlash = -1;
    for (int i = 0; a[i] && b[i] && fold(a[i]) == fold(b[i]); ++i)
        if (a[i] == '/') lastSlash = i;
    return lastSlash < 0 ? -1 : lastSlash + 1;
}

// The end is searched backwards only as far as start, so a text of nothing but white space gives
// an empty string.
std::wstring trim(const wchar_t* text) {
    text = orEmpty(text);
    const wchar_t* start = text;
    while (*start && isWhite(*start)) ++start;
    const wchar_t* end = start + wcslen(start);
    while (end > start && isWhite(end[-1])) --end;
    return std::wstring(start, end);
}

std::string trim(const char* text) { return trim(std::string(orEmpty(text))); }

std::string trim(std::string text) {
    size_t start = 0;
    while (start < text.size() && isspace(static_cast<unsigned char>(text[start]))) ++start;
    size_t end = text.size();
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

int getFirstNumber(std::wstring text) {
    // wcstol stops at the '/' by itself.
    return toInt(wcstol(text.c_str(), nullptr, 10));
}

// Reads what follows the first slash: "3/12" gives 12. Without a slash, or without digits after
// it, the result is 0.
int getSecondNumber(std::wstring text) {
    size_t slash = text.find(L'/');
    if (slash == std::wstring::npos) return 0;
    return toInt(wcstol(text.c_str() + slash + 1, nullptr, 10));
}

std::wstring clean(std::wstring text) {
    std::wstring result;
    for (size_t i = 0; i < text.size(); ++i) {
        int ch = getChar(text[i]);
        if (isWhite(ch)) {
            // White space is added only after something else, so leading runs vanish and others
            // shrink to one character, even when dropped punctuation stood between them: "A - B"
            // becomes "a b". A trailing run still leaves one.
            if (!result.empty() && !isWhite(result.back())) result += static_cast<wchar_t>(ungetChar(ch));
        } else if (!isPunctuation(ch)) {
            result += static_cast<wchar_t>(ungetChar(mash(ch)));
        }
    }
    return result;
}

std::wstring cleanFilenameToMetadata(std::wstring text) {
    std::wstring result;
    for (wchar_t ch : text) {
        if (ch == L'_') ch = L' ';
        // Underscores are already spaces here, so mixed runs collapse together: "_a__b_" becomes
        // "a b" once the last space is popped below. Tabs and other white space are kept.
        if (ch == L' ' && (result.empty() || result.back() == L' ')) continue;
        result += ch;
    }
    if (!result.empty() && result.back() == L' ') result.pop_back();
    return result;
}

// The mode says where text is cut: 0 at the start, 1 in the middle, 2 at the end, 3 at both ends.
// For "abcdefghij", width 7 and marker "..." they give "...ghij", "ab...ij", "abcd..." and
// "...e...".
std::wstring truncate(std::wstring text, int mode, int width, std::wstring marker) {
    size_t length = text.size();
    // A negative width turns into a huge unsigned number here, so the text comes back uncut.
    if (length <= static_cast<unsigned int>(width)) return text;
    long n = static_cast<long>(width) - static_cast<long>(marker.size()) * (mode == 3 ? 2 : 1);
    // With no room for even one character beside the marker, the text is returned whole and so is
    // longer than width.
    if (n < 1) return text;
    size_t count = static_cast<size_t>(n);  // below length, since width is
    switch (mode) {
        case 0:
            return marker + text.substr(length - count);
        case 1: {
            // When count is odd the head gets the extra character.
            size_t head = (count + 1) / 2;
            return text.substr(0, head) + marker + text.substr(length - (count - head));
        }
        case 2:
            return text.substr(0, count) + marker;
        case 3:
            return marker + text.substr((length - count) / 2, count) + marker;
        default:
            return text;
    }
}

std::wstring getCleanMBQuery(std::wstring query) {
    // The test for a zero character is needed because wcschr would find it as the terminator of
    // the list and it would be replaced too.
    for (wchar_t& ch : query)
        if (ch && wcschr(L"!()*+:[]{}~", ch)) ch = L'?';
    return query;
}

// Puts a space before a capital met inside a word: "helloWorld Foo" becomes "hello World Foo".
// After white space inWord stays false until a letter comes, so a capital that already starts a
// word gets no second space.
std::wstring separateWords(std::wstring text) {
    std::wstring result;
    bool inWord = true;
    for (wchar_t ch : text) {
        auto wide = static_cast<wint_t>(ch);
        if (inWord) {
            if (iswspace(wide)) inWord = false;
            else if (iswupper(wide)) result += L' ';
        } else if (iswalpha(wide)) {
            inWord = true;
        }
        result += ch;
    }
    return result;
}

// The tables are tried in order and match whole words only. A common word takes its table
// spelling, with a capital if firstWord is set; a forced word takes its spelling regardless of
// position, so "FEAT" gives "feat" and "dj" gives "DJ".
std::wstring guessWordCase(std::wstring word, bool firstWord, bool useCommon) {
    if (useCommon) {
        for (const wchar_t* entry : commonWords) {
            if (wcscasecmp(word.c_str(), entry) != 0) continue;
            std::wstring result(entry);
            if (firstWord) result[0] = static_cast<wchar_t>(towupper(static_cast<wint_t>(result[0])));
            return result;
        }
    }
    for (const wchar_t* entry : forceCase)
        if (wcscasecmp(word.c_str(), entry) == 0) return entry;
    // Stays set until a letter is met, so "(live)" becomes "(Live)". A hyphen or dot sets it
    // again: "jean-luc" becomes "Jean-Luc", while "o'brien" becomes "O'brien".
    bool partStart = true;
    for (wchar_t& ch : word) {
        auto wide = static_cast<wint_t>(ch);
        if (iswalpha(wide)) {
            if (partStart) {
                if (iswlower(wide)) ch = static_cast<wchar_t>(towupper(wide));
                partStart = false;
            } else if (iswupper(wide)) {
                ch = static_cast<wchar_t>(towlower(wide));
            }
        } else if (ch == L'-' || ch == L'.') {
            partStart = true;
        }
    }
    return word;
}

std::wstring guessCase(std::wstring text, bool useCommon) {
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isWhite(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isWhite(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::wstring result;
    for (size_t w = 0; w < words.size(); ++w) {
        if (w) result += L' ';
        // The last word is treated like the first, so with useCommon "the end of the" becomes "The
        // End of The".
        bool edge = w == 0 || w + 1 == words.size();
        result += guessWordCase(words[w], edge, useCommon);
    }
    return result;
}

// Splits at white space, with a quoted stretch kept as one token without its quotes. An unclosed
// quote runs to the end of the text, and an empty pair gives no token. A quote inside a word is an
// ordinary character, as only one at the start of a token is looked at.
std::vector<std::wstring> qstrtok(const wchar_t* text) {
    std::vector<std::wstring> tokens;
    const wchar_t* p = orEmpty(text);
    while (*p) {
        while (*p && isNarrowSpace(static_cast<int>(*p))) ++p;
        if (!*p) break;
        if (*p == L'"') {
            const wchar_t* start = ++p;
            while (*p && *p != L'"') ++p;
            if (p > start) tokens.emplace_back(start, p);
            if (*p) ++p;
        } else {
            const wchar_t* start = p;
            while (*p && !isNarrowSpace(static_cast<int>(*p))) ++p;
            tokens.emplace_back(start, p);
        }
    }
    return tokens;
}

void printHTMLString(FILE* file, const wchar_t* text) {
    for (const wchar_t* p = orEmpty(text); *p; ++p) {
        // A character above 128 is written as a decimal reference, so 233 becomes "&#233;" and
        // reads the same whatever encoding the page declares.
        if (*p > 128) fprintf(file, "&#%d;", static_cast<int>(*p));
        else fputc(static_cast<int>(*p), file);
    }
}
