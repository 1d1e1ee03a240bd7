/*
 * Parses, measures and writes the extended header that may precede the frames. Reading accepts a
 * header only if its flags, data lengths and size field agree exactly. Writing computes the CRC
 * from the body as it stands, so frames and padding must be in their final place before
 * writeExtendedHeader is called.
 */
#include "tags/id3/Id3ExtendedHeader.h"

#include <zlib.h>

#include "tags/id3/Id3Size.h"

namespace Quillwater {

namespace {

constexpr uint16_t v23CrcFlag = 0x8000;
constexpr uint32_t v23SizeWithoutCrc = 6;  // the size field counts the bytes after itself
constexpr uint32_t v23SizeWithCrc = 10;

constexpr uint8_t v24UpdateFlag = 0x40;
constexpr uint8_t v24CrcFlag = 0x20;
constexpr uint8_t v24RestrictionsFlag = 0x10;
constexpr uint8_t v24CrcLength = 5;  // 35 bits, syncsafe
constexpr uint8_t v24RestrictionsLength = 1;
// Size, the count of flag bytes and the one flag byte.
constexpr uint64_t v24FixedSize = 6;

uint32_t bigEndian32(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void putBigEndian32(uint8_t* b, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// Version 3 gives 4 + 6 = 10 bytes, or 14 with a CRC. Version 4 gives 6, plus 1 for update and 6
// for a CRC. Restrictions are not kept in the struct, so they are not counted.
uint64_t Id3ExtendedHeader::size() const {
    if (majorVersion == 3) return 4 + (crc ? v23SizeWithCrc : v23SizeWithoutCrc);
    return v24FixedSize + (update ? 1 : 0) + (crc ? 1 + v24CrcLength : 0);
}

// The header is reset first and filled along the way, so its fields mean something only when the
// result is true.
bool readExtendedHeader(const uint8_t* body, uint64_t length, int majorVersion, Id3ExtendedHeader& header) {
    header = Id3ExtendedHeader();
    header.majorVersion = majorVersion;
    if (majorVersion == 3) {
        if (length < 4 + v23SizeWithoutCrc) return false;
        const uint32_t size = bigEndian32(body);
        const uint16_t flags = static_cast<uint16_t>(body[4] << 8 | body[5]);
        header.crc = flags & v23CrcFlag;
        return (flags & ~v23CrcFlag) == 0 && size == (header.crc ? v23SizeWithCrc : v23SizeWithoutCrc) &&
               4 + uint64_t{size} <= length;
    }
    if (majorVersion != 4 || length < v24FixedSize) return false;
    bool syncsafe = true;
    const uint64_t size = readSize(body, 0, syncsafe, 10);
    const uint8_t flags = body[5];
    // Here the size field counts the whole header, itself included, unlike version 3, so it is
    // compared with length directly.
    if (!syncsafe || size > length || body[4] != 1 ||
        (flags & ~(v24UpdateFlag | v24CrcFlag | v24RestrictionsFlag)) != 0)
        return false;
    // The flags' data follow in the order of their bits, each after its length.
    uint64_t at = v24FixedSize;
    // Steps over one flag's data if the flag is set. With flags 0x60 and size 13, update moves at
    // from 6 to 7 and the CRC moves it to 13, which matches size.
    auto takes = [&](uint8_t flag, uint8_t dataLength) {
        if (!(flags & flag)) return true;
        if (at >= size || body[at] != dataLength || at + 1 + dataLength > size) return false;
        at += 1 + dataLength;
        return true;
    };
    header.update = flags & v24UpdateFlag;
    header.crc = flags & v24CrcFlag;
    return takes(v24UpdateFlag, 0) && takes(v24CrcFlag, v24CrcLength) &&
           takes(v24RestrictionsFlag, v24RestrictionsLength) && at == size;
}

void writeExtendedHeader(uint8_t* body, uint64_t tagSize, uint64_t framesEnd, const Id3ExtendedHeader& header) {
    if (header.majorVersion == 3) {
        // The CRC covers the frames alone, the padding size what follows them.
        putBigEndian32(body, header.crc ? v23SizeWithCrc : v23SizeWithoutCrc);
        body[4] = header.crc ? v23CrcFlag >> 8 : 0;
        body[5] = 0;
        // With tagSize 1000 and framesEnd 900 this stores 100. framesEnd must not exceed tagSize,
        // since the subtraction is unsigned.
        putBigEndian32(body + 6, static_cast<uint32_t>(tagSize - framesEnd));
        if (header.crc) {
            const uint64_t start = header.size();
            putBigEndian32(body + 10, id3Crc32(body + start, framesEnd - start));
        }
        return;
    }
    const uint64_t size = header.size();
    writeSize(body, 0, true, 10, static_cast<uint32_t>(size));
    body[4] = 1;
    body[5] = (header.update ? v24UpdateFlag : 0) | (header.crc ? v24CrcFlag : 0);
    uint64_t at = v24FixedSize;
    if (header.update) body[at++] = 0;
    if (header.crc) {
        // Version 4's CRC covers everything after the extended header, padding too.
        const uint32_t crc = id3Crc32(body + size, tagSize - size);
        body[at++] = v24CrcLength;
        // The top byte holds the CRC's upper 4 bits and the next four hold 7 each: 0xFFFFFFFF
        // becomes 0F 7F 7F 7F 7F.
        body[at++] = static_cast<uint8_t>(crc >> 28);
        for (int shift = 21; shift >= 0; shift -= 7) body[at++] = (crc >> shift) & 0x7F;
    }
}

uint32_t id3Crc32(const uint8_t* bytes, uint64_t length) {
    return static_cast<uint32_t>(crc32_z(0, bytes, static_cast<z_size_t>(length)));
}

}  // namespace Quillwater
