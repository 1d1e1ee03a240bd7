#include "foundation/TagScanner.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/ReadFile.h"
#include "foundation/UrlReader.h"
#include "foundation/WholeNumber.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// Reads until count bytes arrived, the file ends or a real error occurs;
// the number of bytes read.
size_t readFully(int fd, unsigned char* data, size_t count) noexcept {
    const ssize_t done = readAll(fd, data, count);
    return done < 0 ? 0 : static_cast<size_t>(done);
}

// Cursors are ints, so only the first INT_MAX bytes can be scanned.
std::string_view scanned(const std::string& text) noexcept {
    std::string_view view(text);
    return view.size() > static_cast<size_t>(INT_MAX) ? view.substr(0, INT_MAX) : view;
}

// Where a scan starts: 0 without a cursor, npos when the cursor says that
// nothing is left to find.
size_t startOf(const int* cursor, std::string_view text) noexcept {
    if (!cursor) return 0;
    if (*cursor < 0 || static_cast<size_t>(*cursor) > text.size()) return npos;
    return static_cast<size_t>(*cursor);
}

void setCursor(int* cursor, size_t position) noexcept {
    if (cursor) *cursor = position == npos ? -1 : static_cast<int>(position);
}

// First occurrence of needle at or after from, or npos; the text ends at its first NUL.
size_t find(std::string_view text, std::string_view needle, size_t from) noexcept {
    if (from == npos) return npos;
    size_t at = text.find(needle, from);
    if (at == npos || std::memchr(text.data() + from, '\0', at - from)) return npos;
    return at;
}

bool isWhitespace(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Walks the tag that the "<" at `lt` opens, handing `step` each byte after
// it until `step` answers true (the byte is then the tag's last); the end
// of the text or its first NUL ends the walk too. A "<" before the tag's
// end opens no tag in XML: `lt` moves to the later "<", `step` is handed
// that "<" to begin again, and the walk goes on. So a scan never walks the
// same bytes twice, and a text of many "<" costs its length, not its
// square. The index just past the last byte walked.
template <typename Step>
size_t tagAt(std::string_view s, size_t& lt, Step step) {
    if (lt == npos) return npos;
    size_t e = lt + 1;
    for (; e < s.size() && s[e] != '\0'; ++e) {
        if (s[e] == '<') {
            lt = e;
            step(e, '<');
        } else if (step(e, s[e])) {
            return e + 1;
        }
    }
    return e;
}

std::string tagName(const char* tag) { return tag ? std::string(tag) : std::string(); }

}  // namespace

bool getBinaryFileContents(const std::wstring& path, unsigned char*& data, int& length) {
    if (path.compare(0, 7, L"http://") == 0) return readUrl(path, data, length);

    ReadFile opened = ReadFile::open(path);
    if (!opened || opened.size() < 0 || opened.size() > INT_MAX) return false;  // the length is an int
    const size_t size = static_cast<size_t>(opened.size());
    const FileDescriptor file = opened.release();

    // The signature hands the caller a new[] array; a file too large for memory is a failed read.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
    if (!bytes) return false;
    if (readFully(file.get(), bytes.get(), size) != size) return false;

    data = bytes.release();
    length = static_cast<int>(size);
    return true;
}

bool getFileContents(const std::wstring& path, std::string& text) {
    unsigned char* data = nullptr;
    int length = 0;
    if (!getBinaryFileContents(path, data, length)) return false;
    std::unique_ptr<unsigned char[]> owner(data);
    text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return true;
}

std::string getTag(int* cursor, const std::string& text) {
    std::string_view s = scanned(text);
    size_t lt = find(s, "<", startOf(cursor, s));
    size_t gt = npos;
    tagAt(s, lt, [&](size_t at, char c) {
        if (c == '>') gt = at;
        return c == '>';
    });
    if (gt == npos || gt <= lt + 2) {
        setCursor(cursor, npos);
        return {};
    }
    setCursor(cursor, lt);
    return std::string(s.substr(lt + 1, gt - lt - 1));
}

std::string getBody(int* cursor, const std::string& text) {
    std::string_view s = scanned(text);
    size_t gt = find(s, ">", startOf(cursor, s));
    size_t lt = gt == npos ? npos : find(s, "<", gt + 1);
    if (lt == npos) {
        setCursor(cursor, npos);
        return {};
    }
    setCursor(cursor, lt);
    return std::string(s.substr(gt + 1, lt - gt - 1));
}

std::string getText(int* cursor, const std::string& text, const char* tag) {
    std::string_view s = scanned(text);
    const std::string open = "<" + tagName(tag) + ">";
    const std::string close = "</" + tagName(tag) + ">";
    size_t pos = find(s, open, startOf(cursor, s));
    size_t first = pos == npos ? npos : pos + open.size();
    size_t end = find(s, close, first);
    if (end == npos || end == first) {
        setCursor(cursor, npos);
        return {};
    }
    setCursor(cursor, end + close.size());
    return XMLDecode(std::string(s.substr(first, end - first)));
}

int64_t getLong(int* cursor, const std::string& text, const char* tag) {
    return readWholeNumber(getText(cursor, text, tag), LLONG_MIN, LLONG_MAX).value;
}

int getInt(int* cursor, const std::string& text, const char* tag) {
    // Saturate as a 32-bit strtol does.
    int64_t value = getLong(cursor, text, tag);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool getExtendedTag(int* cursor, const std::string& text, std::string& name, std::string& attributes) {
    std::string_view s = scanned(text);
    size_t lt = find(s, "<", startOf(cursor, s));
    if (lt == npos) {
        setCursor(cursor, npos);
        return false;
    }
    // A ">" inside a quoted value does not end the tag.
    bool inQuote = false;
    bool closed = false;
    const size_t e = tagAt(s, lt, [&](size_t, char c) {
        if (c == '<') inQuote = false;
        if (c == '"') inQuote = !inQuote;
        closed = c == '>' && !inQuote;
        return closed;
    });
    if (e <= lt + 2) {
        setCursor(cursor, npos);
        return false;
    }
    setCursor(cursor, lt);

    std::string tag(s.substr(lt + 1, e - lt - 1));
    int w = findWhitespace(tag);
    if (w <= 0) {
        // An unterminated tag keeps its last byte: only a closing ">" is dropped.
        name = closed ? tag.substr(0, tag.size() - 1) : tag;
        attributes.clear();
    } else {
        name = tag.substr(0, static_cast<size_t>(w));
        attributes = tag.substr(static_cast<size_t>(w) + 1);
    }
    return true;
}

std::string getExtendedBody(int* cursor, const std::string& text) {
    std::string_view s = scanned(text);
    size_t from = startOf(cursor, s);
    if (from == npos || from >= s.size() || s[from] == '\0') {
        setCursor(cursor, npos);
        return {};
    }
    bool inQuote = false;
    bool inTag = false;
    long depth = 0;
    long start = -1;
    long end = -1;
    size_t i = from;
    for (; i < s.size() && s[i] != '\0'; ++i) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == '"') {
            inQuote = !inQuote;
        } else if (inQuote) {
            continue;
        } else if (c == '<' && !inTag) {
            inTag = true;
            if (next == '/') {
                if (--depth == 0) end = static_cast<long>(i) - 1;
            } else {
                ++depth;
            }
        } else if (c == '/' && inTag && next == '>') {
            if (--depth == 0) end = start;
        } else if (c == '>' && inTag) {
            inTag = false;
            if (depth == 0) {
                ++i;
                break;
            }
            if (start == -1) start = static_cast<long>(i) + 1;
        }
    }
    setCursor(cursor, i);
    if (start > 0 && end >= start) return std::string(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1)));
    return {};
}

std::string getAttribute(const std::string& attributes, const char* name) {
    std::string_view s = scanned(attributes);
    const std::string key = tagName(name) + "=";
    size_t pos = find(s, key, 0);
    // A match counts only at the start or after white space: "id" is not in "xid=".
    while (pos != npos && pos > 0 && !isWhitespace(s[pos - 1])) pos = find(s, key, pos + 1);
    if (pos == npos) return {};

    std::string value;
    bool inQuote = false;
    for (size_t i = pos + key.size(); i < s.size() && s[i] != '\0'; ++i) {
        const char c = s[i];
        if (inQuote) {
            if (c == '"') break;
            value += c;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '>') {
            continue;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '>') {
            continue;
        } else {
            value += c;
        }
    }
    return value;
}

int findWhitespace(const std::string& text) {
    std::string_view s = scanned(text);
    for (size_t i = 0; i < s.size() && s[i] != '\0'; ++i) {
        if (isWhitespace(s[i])) return static_cast<int>(i);
    }
    return -1;
}
