#include "tags/id3/Id3Text.h"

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

std::wstring decodeUtf16(const uint8_t* bytes, uint64_t length, bool bigEndian) {
    // Whole units only; convert16to32 stops at the first zero unit.
    std::vector<unsigned short> units(length / 2 + 1, 0);
    for (uint64_t i = 0; i + 1 < length; i += 2)
        units[i / 2] = bigEndian ? static_cast<unsigned short>(bytes[i] << 8 | bytes[i + 1])
                                 : static_cast<unsigned short>(bytes[i + 1] << 8 | bytes[i]);
    return convert16to32(units.data());
}

}  // namespace

std::wstring decodeId3Text(const uint8_t* bytes, uint64_t length, int encoding, const std::wstring& path) {
    if (length == 0) return {};
    switch (encoding) {
    case latin1Encoding: {
        bool ok = true;
        std::wstring text = expandEncoding(bytesBeforeNul(bytes, length).c_str(), true, ok);
        if (!ok) logDecodingError(path, "Error decoding ID3 tag (invalid encoding)");
        return text;
    }
    case utf8Encoding:
        return expandUTF8(bytesBeforeNul(bytes, length).c_str());
    case utf16Encoding:
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decodeUtf16(bytes + 2, length - 2, false);
        if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decodeUtf16(bytes + 2, length - 2, true);
        if (bytes[0] == 0) return decodeUtf16(bytes, length, true);
        if (length >= 2 && bytes[1] != 0) logDecodingError(path, "Error decoding ID3 tag (Missing BOM)");
        return decodeUtf16(bytes, length, false);
    case utf16BEEncoding:
        return decodeUtf16(bytes, length, true);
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
        std::unique_ptr<unsigned short[]> units(convert32to16(text));
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (const unsigned short* u = units.get(); *u; ++u) {
            out.push_back(static_cast<uint8_t>(*u & 0xFF));
            out.push_back(static_cast<uint8_t>(*u >> 8));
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
