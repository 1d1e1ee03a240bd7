#include "tags/id3/Id3Text.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/Log.h"
#include "foundation/WideText.h"

namespace Quillwater {

namespace {

void logDecodingError(const std::wstring& path, const char* message) {
    log(-1, path.c_str());
    log(0, message);
}

std::string bytesBeforeNul(const uint8_t* bytes, uint64_t length) {
    const void* nul = memchr(bytes, 0, length);
    uint64_t count = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - bytes) : length;
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// Whether only zero bytes stand from position on: terminators, not a
// second value that a text written again would leave out.
bool onlyZerosFrom(const uint8_t* bytes, uint64_t position, uint64_t length) {
    for (uint64_t i = position; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The UTF-16 units this system writes for a text: characters above U+FFFF
// as pairs, a surrogate code on its own as U+FFFD, nothing from a NUL on.
std::vector<unsigned short> utf16UnitsOf(const std::wstring& text) {
    std::unique_ptr<unsigned short[]> units(convert32to16(text));
    std::vector<unsigned short> result;
    for (const unsigned short* u = units.get(); *u; ++u) result.push_back(*u);
    return result;
}

std::wstring decodeUtf16(const uint8_t* bytes, uint64_t length, bool bigEndian, bool& whole) {
    // Whole units only; convert16to32 stops at the first zero unit.
    std::vector<unsigned short> units(length / 2 + 1, 0);
    for (uint64_t i = 0; i + 1 < length; i += 2)
        units[i / 2] = bigEndian ? static_cast<unsigned short>(bytes[i] << 8 | bytes[i + 1])
                                 : static_cast<unsigned short>(bytes[i + 1] << 8 | bytes[i]);
    std::wstring text = convert16to32(units.data());
    // Written again, the text must give these units back: a lone surrogate
    // (read as it stands, written as U+FFFD) or a pair cut short by the end
    // (the conversion then fails as a whole) would not.
    const auto end = std::find(units.begin(), units.end(), 0);
    const std::vector<unsigned short> written = utf16UnitsOf(text);
    whole = length % 2 == 0 && std::equal(units.begin(), end, written.begin(), written.end()) &&
            std::all_of(end, units.end(), [](unsigned short unit) { return unit == 0; });
    return text;
}

}  // namespace

std::wstring decodeId3Text(const uint8_t* bytes, uint64_t length, int encoding, const std::wstring& path,
                           bool& whole) {
    whole = true;
    if (length == 0) return {};
    switch (encoding) {
    case latin1Encoding: {
        const std::string before = bytesBeforeNul(bytes, length);
        bool ok = true;
        std::wstring text = expandEncoding(before.c_str(), true, ok);
        if (!ok) logDecodingError(path, "Error decoding ID3 tag (invalid encoding)");
        whole = onlyZerosFrom(bytes, before.size(), length);
        return text;
    }
    case utf8Encoding: {
        const std::string before = bytesBeforeNul(bytes, length);
        std::wstring text = expandUTF8(before.c_str());
        // Bytes that are not UTF-8 were read as Windows-1252: a guess.
        whole = onlyZerosFrom(bytes, before.size(), length) && isUTF8(before.c_str());
        return text;
    }
    case utf16Encoding:
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
            return decodeUtf16(bytes + 2, length - 2, false, whole);
        if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
            return decodeUtf16(bytes + 2, length - 2, true, whole);
    {
        // Without a byte-order mark the order is a guess, which other
        // readers may guess otherwise: never a text to write again.
        const bool bigEndian = bytes[0] == 0;
        if (!bigEndian && length >= 2 && bytes[1] != 0) logDecodingError(path, "Error decoding ID3 tag (Missing BOM)");
        std::wstring text = decodeUtf16(bytes, length, bigEndian, whole);
        whole = false;
        return text;
    }
    case utf16BEEncoding:
        return decodeUtf16(bytes, length, true, whole);
    default:
        return {};
    }
}

int chooseEncoding(int majorVersion, std::initializer_list<const std::wstring*> texts) {
    if (majorVersion == 4) return utf8Encoding;
    for (const std::wstring* text : texts)
        for (wchar_t c : *text)
            if (static_cast<uint32_t>(c) > 127) return utf16Encoding;
    return latin1Encoding;
}

void appendEncoded(std::vector<uint8_t>& out, const std::wstring& text, int encoding, bool terminator) {
    if (encoding == utf16Encoding) {
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (unsigned short unit : utf16UnitsOf(text)) {
            out.push_back(static_cast<uint8_t>(unit & 0xFF));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
        if (terminator) out.insert(out.end(), 2, 0);
        return;
    }
    if (encoding == utf8Encoding) {
        std::string utf8 = utf8Of(text);
        out.insert(out.end(), utf8.begin(), utf8.end());
    } else {
        for (wchar_t c : text) out.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    if (terminator) out.push_back(0);
}

bool readsBackAs(const std::wstring& text, int encoding) {
    std::vector<uint8_t> encoded;
    appendEncoded(encoded, text, encoding, false);
    bool whole = true;
    return decodeId3Text(encoded.data(), encoded.size(), encoding, std::wstring(), whole) == text;
}

uint64_t encodedLength(const std::wstring& text, int encoding, bool terminator) {
    std::vector<uint8_t> encoded;
    appendEncoded(encoded, text, encoding, terminator);
    return encoded.size();
}

int64_t findTerminator(const uint8_t* bytes, uint64_t start, uint64_t length, int encoding) {
    if (terminatorSize(encoding) == 2) {
        for (uint64_t i = start; i + 1 < length; i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) return static_cast<int64_t>(i);
        return -1;
    }
    for (uint64_t i = start; i < length; ++i)
        if (bytes[i] == 0) return static_cast<int64_t>(i);
    return -1;
}

}  // namespace Quillwater
