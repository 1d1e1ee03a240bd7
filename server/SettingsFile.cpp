/*
 * Turns the settings file's bytes into UTF-8 text and back into the encoding they came in. The
 * first bytes decide the encoding, and UTF-16 is converted unit by unit, while a file that cannot
 * be read as settings comes back with a reason in words. The encoding found while reading has to
 * be handed to the encoder when saving, so that the file keeps its form.
 */
#include "server/SettingsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "foundation/FileSystem.h"
#include "foundation/LineReader.h"
#include "foundation/ReadFile.h"
#include "foundation/WideText.h"

namespace {

// Far more than every key with the longest values a form saves (a value is
// at most 64 KiB): a settings file longer than this is not one.
constexpr size_t longestSettingsFile = 16 * 1024 * 1024;

const std::string utf8Mark = "\xEF\xBB\xBF";
const std::string utf16LittleMark = "\xFF\xFE";
const std::string utf16BigMark = "\xFE\xFF";
// The length of 4 is needed: built from a plain C string, this mark would end at its first NUL and
// equal the UTF-16 one, and the big-endian mark below would be empty and match every file.
const std::string utf32LittleMark = std::string("\xFF\xFE\0\0", 4);
const std::string utf32BigMark = std::string("\0\0\xFE\xFF", 4);

// A file shorter than the mark compares unequal, since compare stops at the end of the bytes.
bool startsWith(const std::string& bytes, const std::string& mark) {
    return bytes.compare(0, mark.size(), mark) == 0;
}

// UTF-16 after its mark to UTF-8; false at an odd length or a lone surrogate.
bool decodeUtf16(const std::string& bytes, bool bigEndian, std::string& text, std::string& problem) {
    if (bytes.size() % 2 != 0) {
        problem = "it is UTF-16 with an odd number of bytes";
        return false;
    }
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended and
    // spoiling the unit. The bytes 3D D8 in little-endian order give 0xD83D.
    auto unitAt = [&](size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    std::wstring wide;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        unsigned long point = static_cast<unsigned long>(unitAt(at));
        // A high surrogate is joined with the low one after it, provided both of its bytes are
        // there. 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (point >= 0xD800 && point <= 0xDBFF && at + 3 < bytes.size()) {
            const unsigned long low = static_cast<unsigned long>(unitAt(at + 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        // No text of the settings holds one, and a NUL would end a value early.
        if (point == 0) {
            problem = "it is UTF-16 holding a NUL character at byte " + std::to_string(at);
            return false;
        }
        // A surrogate still here found no partner: a high one without a low one after it, or a low
        // one on its own.
        if (point >= 0xD800 && point <= 0xDFFF) {
            problem = "it is UTF-16 holding a lone surrogate at byte " + std::to_string(at);
            return false;
        }
        // One wchar_t takes the whole code point, which needs the 32-bit wchar_t of Linux and its
        // like.
        wide += static_cast<wchar_t>(point);
    }
    text = utf8Of(wide);
    return true;
}

std::string encodeUtf16(const std::string& text, bool bigEndian) {
    std::string bytes = bigEndian ? utf16BigMark : utf16LittleMark;
    auto put = [&](unsigned long unit) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    // What the reader decoded is UTF-8; anything the writer added is too.
    for (wchar_t c : expandUTF8(text.c_str())) {
        const auto point = static_cast<unsigned long>(c);
        // The reverse of the joining in decodeUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give 0xD83D and whose lower ten bits give 0xDE00.
        if (point >= 0x10000) {
            put(0xD800 + ((point - 0x10000) >> 10));
            put(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            put(point);
        }
    }
    return bytes;
}

// Text of the settings holds no NUL; UTF-16 of ASCII text is half NULs.
bool looksLikeUnmarkedUtf16(const std::string& bytes) {
    size_t nuls = 0;
    for (char c : bytes) nuls += c == '\0' ? 1 : 0;
    // A quarter of the bytes being NUL is enough: 2 in 8 count as UTF-16, 1 in 5 does not. Without
    // the first test an empty file would qualify, as 0 >= 0.
    return nuls > 0 && nuls * 4 >= bytes.size();
}

}  // namespace

SettingsFileText readSettingsFile(const std::wstring& path) {
    SettingsFileText file;
    WholeFile read = readWholeFile(path, longestSettingsFile);
    if (read.missing()) return file;
    // Set before the read is checked, so that a file that is there but unreadable is not taken for
    // a missing one.
    file.exists = true;
    if (!read.ok()) {
        file.problem = read.problem();
        return file;
    }
    file.bytes = std::move(read.bytes);

    const std::string& bytes = file.bytes;
    // UTF-32 must be tested before UTF-16, because its little-endian mark begins with the two
    // bytes of the UTF-16 one.
    if (startsWith(bytes, utf32LittleMark) || startsWith(bytes, utf32BigMark)) {
        file.problem = "it is UTF-32, which this program does not read: save it as UTF-8";
    } else if (startsWith(bytes, utf8Mark)) {
        file.encoding = SettingsEncoding::utf8Marked;
        file.text = bytes.substr(utf8Mark.size());
    } else if (startsWith(bytes, utf16LittleMark) || startsWith(bytes, utf16BigMark)) {
        const bool big = startsWith(bytes, utf16BigMark);
        file.encoding = big ? SettingsEncoding::utf16BigEndian : SettingsEncoding::utf16LittleEndian;
        std::string problem;
        if (!decodeUtf16(bytes.substr(2), big, file.text, problem)) file.problem = problem;
    } else if (looksLikeUnmarkedUtf16(bytes)) {
        file.problem = "it looks like UTF-16 without a byte-order mark, which cannot be told apart from other "
                       "text: save it as UTF-8, or as UTF-16 with a mark";
    } else {
        // Bytes without a mark are taken as they are, with no check that they are valid UTF-8, and
        // the encoding stays utf8. An empty file ends here too, with empty text and no problem.
        file.text = bytes;
    }
    return file;
}

// Expects the text without a mark, as readSettingsFile returns it; a mark left in would be written
// twice.
std::string encodeSettingsText(const std::string& text, SettingsEncoding encoding) {
    switch (encoding) {
        case SettingsEncoding::utf8Marked:
            return utf8Mark + text;
        case SettingsEncoding::utf16LittleEndian:
            return encodeUtf16(text, false);
        case SettingsEncoding::utf16BigEndian:
            return encodeUtf16(text, true);
        case SettingsEncoding::utf8:
            break;
    }
    return text;
}

std::vector<SettingsLine> settingsLines(const std::string& text) {
    std::vector<SettingsLine> lines;
    LineReader reader(text, LineReader::Ends::each);
    // The line end is kept beside its line, so a file that mixes line ends can be put together
    // again unchanged.
    for (std::string line; reader.next(line);) lines.push_back({line, std::string(reader.lineEnd())});
    return lines;
}
