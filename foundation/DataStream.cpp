#include "foundation/DataStream.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"

bool fixUTFBug = false;
bool logex = false;

namespace {

constexpr unsigned int maxUTFBytes = maxRecordTextBytes;
constexpr const char* tooLong = "UTFDataFormatException";

bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes modified UTF-8 from exactly n bytes. A malformed lead byte, or a
// two- or three-byte form cut off by the end of the count, ends the text.
template <typename Store>
void decodeModifiedUTF8(const unsigned char* bytes, unsigned int n, Store store) {
    unsigned int i = 0;
    while (i < n) {
        unsigned int b = bytes[i];
        switch (b >> 4) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
            store(b);
            i += 1;
            break;
        case 12: case 13:
            if (n - i < 2) return;
            store(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
            i += 2;
            break;
        case 14:
            if (n - i < 3) return;
            store(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
            i += 3;
            break;
        default:
            return;
        }
    }
}

// The stored form of a text: a 16-bit byte count and that many bytes of
// modified UTF-8. Most texts are short and stay on the stack. No bytes for
// an empty text or once the stream has failed.
class TextBytes {
public:
    explicit TextBytes(DataInput& in) {
        const unsigned int n = static_cast<uint16_t>(in.readShort());
        if (in.failed || n == 0) return;
        unsigned char* into = small;
        if (n > sizeof small) {
            large.resize(n);
            into = large.data();
        }
        in.read(into, n);
        if (in.failed) return;
        bytes = into;
        count = n;
    }
    TextBytes(const TextBytes&) = delete;
    TextBytes& operator=(const TextBytes&) = delete;

    // 1-127 only: each byte is then the character itself, and no zero cuts the text short.
    bool plainAscii() const {
        return std::all_of(bytes, bytes + count, [](unsigned char b) { return b - 1u < 0x7Fu; });
    }

    // Never more characters than bytes, so count of them hold it. Each
    // decoded character goes to store(text, c), which appends it (or joins
    // it to the one before).
    template <typename Char, typename Store>
    std::basic_string<Char> decode(Store store) const {
        std::basic_string<Char> text;
        if (count == 0) return text;
        text.reserve(count);
        decodeModifiedUTF8(bytes, count, [&](uint32_t c) { store(text, c); });
        return text;
    }

    const unsigned char* bytes = nullptr;
    unsigned int count = 0;

private:
    unsigned char small[256];
    std::vector<unsigned char> large;
};

std::wstring decodeWide(const TextBytes& bytes) {
    std::wstring text = bytes.decode<wchar_t>([](std::wstring& text, uint32_t c) {
        // A surrogate pair, as the Java platform writes characters above U+FFFF.
        if (isLowSurrogate(c) && !text.empty() && isHighSurrogate(uint32_t(text.back())))
            text.back() = static_cast<wchar_t>(0x10000 + ((uint32_t(text.back()) - 0xD800) << 10) + (c - 0xDC00));
        else
            text += static_cast<wchar_t>(c);
    });
    // A stray zero byte ends the text, as it ends readUTF's array.
    size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.erase(end);
    return text;
}

std::string readLegacyUTF(DataInput& in) {
    const TextBytes bytes(in);
    return bytes.decode<char>([](std::string& text, uint32_t c) {
        if (c >= 256) c = static_cast<uint32_t>(removeAccents(static_cast<int>(c)));
        text += static_cast<char>(c & 0xFF);
    });
}

}  // namespace

// ---- DataInput ----

bool DataInput::readValue(unsigned char* bytes, unsigned int count) {
    if (readValues(bytes, count)) return true;
    std::memset(bytes, 0, count);
    return false;
}

int32_t DataInput::readInt() {
    unsigned char b[4];
    if (!readValue(b, 4)) return 0;
    return static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

int64_t DataInput::readLong() {
    unsigned char b[8];
    if (!readValue(b, 8)) return 0;
    uint64_t value = 0;
    for (unsigned char byte : b) value = value << 8 | byte;
    return static_cast<int64_t>(value);
}

int DataInput::readShort() {
    unsigned char b[2];
    if (!readValue(b, 2)) return 0;
    return static_cast<int16_t>(uint16_t(b[0] << 8 | b[1]));
}

void DataInput::readShorts(int16_t* values, size_t count) {
    // Records hold a few hundred values at most; the stack takes them.
    constexpr size_t chunk = 512;
    unsigned char bytes[2 * chunk];
    for (size_t done = 0; done < count; done += chunk) {
        size_t n = std::min(chunk, count - done);
        if (!readValues(bytes, 2 * n)) {
            std::memset(values, 0, count * sizeof *values);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            values[done + i] = static_cast<int16_t>(uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    }
}

void DataInput::readBytes(uint8_t* bytes, size_t count) {
    if (!readValues(bytes, count)) std::memset(bytes, 0, count);
}

bool DataInput::readValues(unsigned char* bytes, size_t count) {
    if (failed) return false;
    if (count == 0) return true;
    if (static_cast<size_t>(limit - next) >= count) {
        std::memcpy(bytes, next, count);
        next += count;
        return true;
    }
    read(bytes, static_cast<unsigned int>(count));
    return !failed;
}

bool DataInput::readBoolean() {
    unsigned char b;
    if (!readValue(&b, 1)) return false;
    return b != 0;
}

int DataInput::readUnsignedByte() {
    unsigned char b;
    if (!readValue(&b, 1)) return 0;
    return b;
}

double DataInput::readDouble() {
    uint64_t bits = static_cast<uint64_t>(readLong());
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::wstring DataInput::readUTFText() {
    if (fixUTFBug || legacyStrings) return expand(readLegacyUTF(*this).c_str());
    const TextBytes bytes(*this);
    return decodeWide(bytes);
}

wchar_t* DataInput::readUTF() {
    if (fixUTFBug || legacyStrings) return newTextArray(readUTFText());
    const TextBytes bytes(*this);
    if (!bytes.plainAscii()) return newTextArray(decodeWide(bytes));
    // The usual plain text widens straight into the caller's array.
    return newTextArrayOf<wchar_t>(bytes.bytes, bytes.count);
}

char* DataInput::readCompressUTF() { return newTextArray(readLegacyUTF(*this)); }

int32_t DataInput::readCount() {
    int32_t count = readInt();
    if (failed) return 0;
    int64_t left = remaining();
    if (count < 0 || (left >= 0 && count > left)) {
        setFailed("Bad count");
        return 0;
    }
    return count;
}

void DataInput::setFailed(std::string message) {
    if (failed) return;
    if (logex) {
        log(0, "Read failed:");
        log(0, message.c_str());
    }
    failMessage = std::move(message);
    failed = true;
}

void DataInput::setInvalidVersion(std::string what, int version) {
    setFailed("Invalid version in " + what + ": " + std::to_string(version));
}

// ---- BufferDataInput ----

BufferDataInput::BufferDataInput(const unsigned char* bytes, int length)
    : start(bytes), current(bytes), length(bytes && length > 0 ? length : 0) {}

int BufferDataInput::read(unsigned char* buffer, unsigned int count) {
    size_t left = static_cast<size_t>(start + length - current);
    size_t copied = count < left ? count : left;
    if (copied > 0) {
        std::memcpy(buffer, current, copied);
        current += copied;
    }
    if (copied < count) {
        std::memset(buffer + copied, 0, count - copied);
        setFailed("Too few bytes");
    }
    return static_cast<int>(copied);
}

int64_t BufferDataInput::remaining() const { return start + length - current; }

// ---- DataOutput ----

void DataOutput::writeInt(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    put(static_cast<unsigned char>(v >> 24));
    put(static_cast<unsigned char>(v >> 16));
    put(static_cast<unsigned char>(v >> 8));
    put(static_cast<unsigned char>(v));
}

void DataOutput::writeLong(int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) put(static_cast<unsigned char>(v >> shift));
}

void DataOutput::writeShort(int16_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    put(static_cast<unsigned char>(v >> 8));
    put(static_cast<unsigned char>(v));
}

void DataOutput::writeBoolean(bool value) { put(value ? 1 : 0); }

void DataOutput::writeUnsignedByte(unsigned char value) { put(value); }

void DataOutput::writeDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeLong(static_cast<int64_t>(bits));
}

namespace {

unsigned int encodedLength(uint32_t c) {
    if (c >= 1 && c <= 0x7F) return 1;
    if (c <= 0x7FF) return 2;
    if (c <= 0xFFFF) return 3;
    if (c <= 0x10FFFF) return 6;  // a surrogate pair
    return 3;                     // beyond Unicode: its low 16 bits, as always
}

// One character of 16 bits or less; wider values keep their low 16 bits.
void putUnit(DataOutput& out, uint32_t c) {
    if (c >= 1 && c <= 0x7F) {
        out.put(static_cast<unsigned char>(c));
    } else if (c <= 0x7FF) {
        out.put(static_cast<unsigned char>(0xC0 | ((c >> 6) & 0x1F)));
        out.put(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else {
        out.put(static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F)));
        out.put(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
        out.put(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    }
}

// The two writeUTF: a 16-bit byte count, then the units up to the terminator
// in modified UTF-8, a character above U+FFFF as a surrogate pair. A text
// whose encoding would pass maxUTFBytes throws tooLong, or with cutLongTexts
// is cut after its last whole character that fits, and noteCut is called.
template <typename Unit, typename NoteCut>
void writeModifiedUTF(DataOutput& out, const Unit* text, NoteCut noteCut) {
    unsigned long total = 0;
    const Unit* end = text;
    for (; *end; ++end) {
        unsigned int size = encodedLength(static_cast<uint32_t>(*end));
        if (total + size > maxUTFBytes) {
            if (!out.cutLongTexts) throw tooLong;
            noteCut();
            break;
        }
        total += size;
    }
    out.writeShort(static_cast<int16_t>(static_cast<uint16_t>(total)));
    for (const Unit* p = text; p != end; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            putUnit(out, 0xD800 + (c >> 10));
            putUnit(out, 0xDC00 + (c & 0x3FF));
        } else {
            putUnit(out, c);
        }
    }
}

}  // namespace

size_t recordTextBytes(const std::wstring& text) {
    size_t total = 0;
    for (wchar_t c : text) {
        if (c == 0) break;
        total += encodedLength(static_cast<uint32_t>(c));
    }
    return total;
}

void DataOutput::writeUTF(const wchar_t* text) {
    writeModifiedUTF(*this, text, [&] { noteCut(text); });
}

void DataOutput::writeUTF(const char* text) {
    writeModifiedUTF(*this, reinterpret_cast<const unsigned char*>(text), [&] { noteCut(expand(text).c_str()); });
}

void DataOutput::noteCut(const wchar_t* text) {
    if (textsCut++ > 0) return;
    std::wstring line = L"Text too long for a record, cut to 65535 bytes: ";
    line.append(text, wcsnlen(text, 60));
    log(line.c_str());
}

// ---- BufferDataOutput ----

void BufferDataOutput::put(unsigned char byte) { bytes.push_back(byte); }

void BufferDataOutput::write(const unsigned char* data, unsigned int count) {
    if (count > 0) bytes.insert(bytes.end(), data, data + count);
}
