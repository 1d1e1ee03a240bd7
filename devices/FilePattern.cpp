/*
 * Fills in and checks file name patterns made of plain text, % placeholders with modifiers, and
 * %{...} expressions. Both jobs share walkPattern, which asks the provider for each field;
 * FileFieldProvider answers for a bare file, and getField here is registered as the hook for
 * songs. For a file name, forbidden characters in field values are replaced during the walk, while
 * separators in the pattern's own text stay and divide folders. The finished text is then cleaned
 * and after that cut to length, component by component. The hooks are registered before a walk
 * begins, since fields and expressions depend on them.
 */
#include "devices/FilePattern.h"

#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>

#include "devices/FileFieldProvider.h"
#include "expression/Expression.h"
#include "expression/LanguageHooks.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/Paths.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/ExpressionHooks.h"
#include "library/model/FieldProvider.h"
#include "library/model/FilePatternHooks.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

constexpr int defaultTruncationWidth = 32;
const wchar_t* const defaultTruncationMarker = L"...";

// Bits of a placeholder's modifiers.
enum Modifier : int {
    // Single bits, so one placeholder can carry several. applyModifiers applies them in its own
    // fixed order, whatever their order in the pattern.
    toLower = 1,
    toUpper = 2,
    blankToUnderscore = 4,
    withoutAccents = 8,
    separate = 16,
    guessCommonCase = 32,
    guessPlainCase = 64,
    truncated = 128,
};

// mode, width and marker matter when the truncated bit is set; mode runs from 0 to 3 as
// parseTruncationOptions sets it.
struct Placeholder {
    int modifiers = 0;
    int mode = 0;
    int width = defaultTruncationWidth;
    std::wstring marker = defaultTruncationMarker;
    std::string name;
};

// Must agree with the switch in readPlaceholder, whose default case reads whatever is left, here <
// and >, as truncation options.
bool isModifier(char c) {
    switch (c) {
    case '^': case '~': case ',': case '@': case '#': case '!': case '_': case '<': case '>': return true;
    default: return false;
    }
}

// Digits belong to names, as in 0track and abc2, so %t2 asks for a field t2. Writing %t%.2 ends
// the name early and gives the track followed by a 2.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads modifiers and the field name starting at i (just after the '%');
// leaves i after the name.
Placeholder readPlaceholder(const std::string& pattern, size_t& i) {
    Placeholder p;
    while (i < pattern.size() && isModifier(pattern[i])) {
        char c = pattern[i];
        switch (c) {
        case '^': p.modifiers |= toLower; break;
        case ',': p.modifiers |= toUpper; break;
        case '_': p.modifiers |= blankToUnderscore; break;
        case '@': p.modifiers |= withoutAccents; break;
        case '#': p.modifiers |= separate; break;
        case '~': p.modifiers |= guessCommonCase; break;
        case '!': p.modifiers |= guessPlainCase; break;
        default:
            p.modifiers |= truncated;
            // The call returns how many characters it used beyond the first, so i lands on the
            // last one of the options and the ++i below steps past it.
            i += static_cast<size_t>(parseTruncationOptions(pattern.c_str() + i, p.mode, p.width, p.marker));
            break;
        }
        ++i;
    }
    size_t start = i;
    while (i < pattern.size() && isNameCharacter(pattern[i])) ++i;
    // The name may be empty, when no name character follows the modifiers; the provider is then
    // asked for an empty name.
    p.name = pattern.substr(start, i - start);
    return p;
}

bool isForbiddenInFileName(wchar_t c) {
    // Control characters (tabs, line breaks and the rest) make names that
    // tools and players cannot show or type.
    const bool control = (c >= 0 && c < 0x20) || (c >= 0x7F && c < 0xA0);
    // Both separators are in the set, so a value such as AC/DC becomes AC_DC and does not open a
    // folder.
    return control || c == L':' || c == L'*' || c == L'?' || c == L'\\' || c == L'/' || c == L'"';
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The stem cut on a UTF-8 character boundary so that stem and suffix take
// at most longestNameBytes; the suffix (an extension, a counter) stays whole
// unless it cannot fit with one byte of the stem.
std::string fitName(std::string stem, const std::string& suffix) {
    if (stem.size() + suffix.size() <= longestNameBytes) return stem + suffix;
    // The suffix alone fills the limit, so both are joined and cut as one stem. The second call
    // has an empty suffix and cannot come back here.
    if (suffix.size() >= longestNameBytes) return fitName(stem + suffix, std::string());
    // The sum exceeds the limit, so cut is below stem.size() and stem[cut] exists. A byte of the
    // form 10xxxxxx continues a character, and cut moves back until it stands at the start of one.
    size_t cut = longestNameBytes - suffix.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    // A cut name ends with no blank or dot, as a cleaned component does.
    while (cut > 0 && (stem[cut - 1] == ' ' || stem[cut - 1] == '.')) --cut;
    stem.resize(cut);
    return stem + suffix;
}

// The extension with its dot; none for a name that only starts with one.
size_t extensionStart(const std::string& name) {
    // For Song.mp3 this is 4. Without a dot, or with one at index 0 as in .mp3, it is the size, so
    // the extension part comes out empty.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

std::wstring withoutForbiddenCharacters(std::wstring value) {
    for (wchar_t& c : value)
        if (isForbiddenInFileName(c)) c = L'_';
    return value;
}

// Works in two stages: first character by character, then on the whole text for word separation,
// case guessing and truncation. Truncation comes last, so the width applies to the text as the
// other modifiers left it.
std::wstring applyModifiers(const std::wstring& value, const Placeholder& p, bool forFileName) {
    std::wstring out;
    out.reserve(value.size());
    for (wchar_t c : value) {
        if (forFileName && isForbiddenInFileName(c)) c = L'_';
        if ((p.modifiers & toLower) != 0 && std::iswupper(static_cast<wint_t>(c)))
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        // Runs after the lowering above, so with both modifiers set the letter ends in upper case.
        if ((p.modifiers & toUpper) != 0 && std::iswlower(static_cast<wint_t>(c)))
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        if ((p.modifiers & blankToUnderscore) != 0 && std::iswspace(static_cast<wint_t>(c))) c = L'_';
        if ((p.modifiers & withoutAccents) != 0) {
            c = static_cast<wchar_t>(removeAccents(c));
            // A 0 from removeAccents drops the character from the result.
            if (c == 0) continue;
        }
        out += c;
    }
    if ((p.modifiers & separate) != 0) out = separateWords(out);
    if ((p.modifiers & guessCommonCase) != 0) out = guessCase(out, true);
    if ((p.modifiers & guessPlainCase) != 0) out = guessCase(out, false);
    if ((p.modifiers & truncated) != 0) out = truncate(out, p.mode, p.width, p.marker);
    return out;
}

// The expression text after "%{" at i, up to '}' or the end; i moves past
// the '}'.
std::string readExpression(const std::string& pattern, size_t& i) {
    // The first } ends the text, even one inside the expression. Without any, the rest of the
    // pattern is the expression.
    size_t close = pattern.find('}', i);
    std::string text = pattern.substr(i, close == std::string::npos ? std::string::npos : close - i);
    i = close == std::string::npos ? pattern.size() : close + 1;
    return text;
}

// The type is tested before the cast because other providers hand out something else:
// FileFieldProvider returns itself. Expressions for such a provider run with a null song.
Song* providerSong(FieldProvider* provider) {
    if (provider == nullptr || provider->getProviderType() != FieldProvider::songProvider) return nullptr;
    return static_cast<Song*>(provider->getProviderAssociation());
}

std::wstring number(int value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return expand(text);
}

std::wstring textOf(const wchar_t* text) {
    return text == nullptr ? std::wstring() : std::wstring(text);
}

// Unlike the plain artist field, which may be empty and still count as found, a role without a
// named artist is reported as missing.
std::wstring roleArtistName(const Song* song, int customField, bool& found) {
    const Artist* artist = static_cast<const Artist*>(song->getCustomField(customField));
    if (artist == nullptr || artist->name == nullptr || artist->name[0] == 0) {
        found = false;
        return {};
    }
    return artist->name;
}

// A name that ends in a dot has no extension. A dot at the front counts here, so .mp3 gives mp3,
// unlike in extensionStart.
std::wstring extensionOf(const std::wstring& name, bool& found) {
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == name.size()) {
        found = false;
        return {};
    }
    return name.substr(dot + 1);
}

std::string lowered(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Drops blanks and dots at the start of each component, shortens a run of blanks or of dots to
// one, and takes one blank or dot off the end. " ..A  B../c" becomes "A B/c". Components of
// nothing but dots, such as .., come out empty, while the separators all stay.
template <typename Char>
std::basic_string<Char> cleanPath(const std::basic_string<Char>& text) {
    // afterBlank and afterDot mean that the last character written is that blank or dot, so
    // pop_back has something to take.
    enum { start, inside, afterBlank, afterDot } state = start;
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (Char c : text) {
        if (c == '/' || c == '\\') {
            if (state == afterBlank || state == afterDot) out.pop_back();
            out += c;
            state = start;
            continue;
        }
        switch (state) {
        case start:
            if (c == ' ' || c == '.') continue;
            state = inside;
            break;
        case inside:
            if (c == ' ') state = afterBlank;
            else if (c == '.') state = afterDot;
            break;
        case afterBlank:
            if (c == ' ') continue;
            state = c == '.' ? afterDot : inside;
            break;
        case afterDot:
            if (c == '.') continue;
            state = c == ' ' ? afterBlank : inside;
            break;
        }
        out += c;
    }
    if (state == afterBlank || state == afterDot) out.pop_back();
    return out;
}

// One walk for filling in and checking: result is null when only checking.
bool walkPattern(const std::string& pattern, Engine* engine, FieldProvider* provider, bool forFileName,
                 std::string* result) {
    // When filling in, a failed part adds nothing, clears ok and the walk goes on. When checking,
    // the first failure returns false at once.
    bool ok = true;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i++];
        if (c != '%') {
            if (result != nullptr) *result += c;
            continue;
        }
        // A lone % at the end is kept as text when filling in, but makes a check fail.
        if (i == pattern.size()) {
            if (result == nullptr) return false;
            *result += '%';
            break;
        }
        if (pattern[i] == '%') {
            if (result != nullptr) *result += '%';
            ++i;
            continue;
        }
        // %. writes nothing; it separates a field name from letters or digits that follow it.
        if (pattern[i] == '.') {
            ++i;
            continue;
        }
        if (pattern[i] == '{') {
            ++i;
            std::string text = readExpression(pattern, i);
            std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
            if (tree == nullptr) {
                if (result == nullptr) return false;
                ok = false;
                continue;
            }
            // A check stops at parsing: the expression is not evaluated.
            if (result != nullptr) {
                ExpressionContext context(engine, providerSong(provider), nullptr);
                std::string value = getString(tree.get(), &context);
                // An expression's value is a field value like any other: it
                // must not add folders or forbidden characters to a file name.
                *result += forFileName ? squash(withoutForbiddenCharacters(expandUTF8(value.c_str())).c_str()) : value;
            }
            continue;
        }
        Placeholder p = readPlaceholder(pattern, i);
        bool found = false;
        // A check asks for the field too, so a field that this provider has no value for fails the
        // pattern. Without a provider found stays false.
        std::wstring value = provider != nullptr ? provider->getField(engine, p.name, found) : std::wstring();
        if (!found) {
            if (result == nullptr) return false;
            ok = false;
            continue;
        }
        if (result == nullptr) continue;
        // Runs for a file name even without modifiers, because applyModifiers also replaces the
        // forbidden characters.
        if (forFileName || p.modifiers != 0) value = applyModifiers(value, p, forFileName);
        *result += squash(value.c_str());
    }
    return ok;
}

}  // namespace

// text starts at the < or >, and mode, width and marker keep their values where the options leave
// them out. "<>{12,..}" gives mode 1, width 12 and marker "..", and returns 8, the index of its
// last character.
int parseTruncationOptions(const char* text, int& mode, int& width, std::wstring& marker) {
    size_t i = 1;
    if (text[0] == '<') {
        mode = 0;
        if (text[i] == '>') {
            mode = 1;
            ++i;
        }
    } else {
        mode = 2;
        if (text[i] == '<') {
            mode = 3;
            ++i;
        }
    }
    if (text[i] == '{') {
        ++i;
        int value = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            // Once value reaches 100000 further digits are read but not added, so it stays at
            // 999999 or below and the int cannot overflow.
            if (value < 100000) value = value * 10 + (text[i] - '0');
            ++i;
        }
        // A width of 0 or one left out, as in "{,..}", keeps the width given.
        if (value > 0) width = value;
        if (text[i] == ',') {
            ++i;
            std::string markerText;
            while (text[i] != 0 && text[i] != '}') markerText += text[i++];
            marker = expandUTF8(markerText.c_str());
        }
        if (text[i] == '}') ++i;
    }
    return static_cast<int>(i - 1);
}

// A song's fields reach a pattern through the model's hooks (the pattern
// fields, expression fields through the expression language): an embedding
// program that fills in a pattern or renames a file before it registered
// them gets them registered here, once, rather than empty fields.
namespace {

void registerPatternFields() {
    static std::once_flag once;
    // call_once makes later calls, from any thread, wait for the first and then do nothing. Hooks
    // that the program has set itself are left as they are.
    std::call_once(once, [] {
        if (expressionHooks().parse == nullptr) registerExpressionHooks();
        if (!filePatternHooksSet()) setFilePatternHooks({fillInPattern, getField});
    });
}

}  // namespace

std::string fillInPattern(std::string pattern, Engine* engine, FieldProvider* provider, bool& ok, bool forFileName) {
    registerPatternFields();
    std::string result;
    // ok may be false while result still holds the parts that could be filled, so callers have to
    // test ok.
    ok = walkPattern(pattern, engine, provider, forFileName, &result);
    // Cleaned once: a second pass would take the one dot or blank that
    // cleaning leaves at a component's end.
    return forFileName ? fitPathComponents(cleanCharacters(result)) : result;
}

// Folder components are cut as a whole, while the last one keeps its extension and loses from its
// stem. Separators are copied as they stand, and a path ending in one has an empty last component.
std::string fitPathComponents(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::string component = path.substr(start, end - start);
        if (end == path.size()) {
            const size_t extension = extensionStart(component);
            out += fitName(component.substr(0, extension), component.substr(extension));
            return out;
        }
        out += fitName(component, std::string()) + path[end];
        start = end + 1;
    }
}

std::wstring numberedFileName(const std::wstring& name, int n) {
    const std::string text = squash(name.c_str());
    const size_t extension = extensionStart(text);
    // The counter goes into the suffix so that a cut shortens the stem and not the number:
    // Song.mp3 with 2 gives "Song (2).mp3".
    const std::string suffix = " (" + std::to_string(n) + ")" + text.substr(extension);
    return expandUTF8(fitName(text.substr(0, extension), suffix).c_str());
}

bool validatePattern(std::string pattern, Engine* engine, FieldProvider* provider, int& position) {
    registerPatternFields();
    position = 0;
    return walkPattern(pattern, engine, provider, false, nullptr);
}

std::string fillInPatternFromFile(std::string pattern, const std::wstring& file, bool& ok, bool forFileName) {
    FileFieldProvider provider(file);
    // Without a tag writer the pattern is not filled in at all, not even the fields that need just
    // the path.
    if (!provider.hasWriter()) {
        ok = false;
        return {};
    }
    return fillInPattern(pattern, nullptr, &provider, ok, forFileName);
}

// found starts true and is cleared by the branches that lack a value. Texts such as title or album
// may come back empty with found still true, and a null song ends at the bottom as not found.
std::wstring getField(Engine* engine, const Song* song, std::string name, bool& found) {
    found = true;
    name = lowered(name);
    if (song != nullptr) {
        std::wstring artistName = song->artist != nullptr ? textOf(song->artist->name) : std::wstring();
        if (name == "artist" || name == "a") return artistName;
        if (name == "composer") return roleArtistName(song, SongCustomField::composer, found);
        if (name == "lyricist") return roleArtistName(song, SongCustomField::lyricist, found);
        if (name == "orchestra") return roleArtistName(song, SongCustomField::orchestra, found);
        if (name == "conductor") return roleArtistName(song, SongCustomField::conductor, found);
        if (name == "name" || name == "n" || name == "title") return textOf(song->title);
        if (name == "album") return song->album != nullptr ? textOf(song->album->name) : std::wstring();
        if (name == "genre" || name == "g") return song->genre != nullptr ? textOf(song->genre->name) : std::wstring();
        if (name == "file" || name == "f") return textOf(song->fileName);
        if (name == "year" || name == "y" || name == "track" || name == "t" || name == "0track" || name == "0t") {
            // The names let in above start with y for the year and with t or 0 for the track, so
            // the first character is enough to choose; a 0 in front also asks for two digits.
            int value = name[0] == 'y' ? song->year : song->track;
            if (value == 0) {
                found = false;
                return {};
            }
            return number(value, name[0] == '0' ? "%02d" : "%d");
        }
        if (name == "si" || name == "0si" || name == "00si" || name == "000si") {
            Client* client = engine != nullptr ? engine->getClient() : nullptr;
            int index = client != nullptr ? client->getSongIndex(song) : 0;
            if (index <= 0) {
                found = false;
                return {};
            }
            static const char* const formats[] = {"%d", "%02d", "%03d", "%04d"};
            // The name's length picks the format: si has 2 letters and takes index 0, 000si has 5
            // and takes index 3, so 7 is written as 0007.
            return number(index, formats[name.size() - 2]);
        }
        if (name == "abc" || name == "abc2" || name == "abc3") {
            std::wstring sortName = song->artist != nullptr ? song->artist->getSortName() : std::wstring();
            return getArtistPrefix(sortName, name.size() == 3 ? 1 : name[3] - '0');
        }
        if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
            std::wstring component = getPathFragment(song->getFull(), name[0] - '0', found);
            return found ? component : std::wstring();
        }
        if (name == "ext" || name == "x") return extensionOf(textOf(song->fileName), found);
    }
    found = false;
    return {};
}

// Cleaned before the cut, so dots and blanks in front do not use up the count: "...And You" with 3
// gives "And". A negative n leaves the cleaned name uncut.
std::wstring getArtistPrefix(const std::wstring& name, int n) {
    std::wstring cleaned = cleanCharacters(name);
    if (n >= 0 && cleaned.size() > static_cast<size_t>(n)) cleaned.resize(static_cast<size_t>(n));
    return cleaned;
}

std::string cleanCharacters(const std::string& text) {
    return cleanPath(text);
}

std::wstring cleanCharacters(const std::wstring& text) {
    return cleanPath(text);
}

// Compares text without asking the disk. The folder is not inside itself, and letter case counts.
bool isInsideFolder(const std::wstring& folder, const std::wstring& path) {
    std::wstring base = folder;
    while (base.size() > 1 && base.back() == L'/') base.pop_back();
    if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
    // The match must end at a component's border, so /music2/x is not inside /music.
    if (base != L"/" && path[base.size()] != L'/') return false;
    size_t start = base.size();
    while (start < path.size()) {
        size_t slash = path.find(L'/', start + 1);
        size_t end = slash == std::wstring::npos ? path.size() : slash;
        std::wstring component = path.substr(start, end - start);
        if (!component.empty() && component[0] == L'/') component.erase(0, 1);
        // A .. could lead back out of the folder although the text begins with it, so any . or ..
        // after the base refuses the path.
        if (component == L"." || component == L"..") return false;
        start = end;
    }
    return true;
}

}  // namespace Quillwater
