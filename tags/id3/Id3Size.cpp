/*
 * Converts the size fields of ID3v2 headers and frames between bytes and numbers, and takes the
 * stuffed zeros out of unsynchronised data. readSize and writeSize are not told where the buffer
 * ends, so the caller must see that the whole field lies inside it. Nothing is kept between calls.
 */
#include "tags/id3/Id3Size.h"

namespace Quillwater {

// While syncsafe is set, up to four bytes are looked at whatever headerSize says. Seven bits of
// each count: 00 00 02 01 reads as 257, but as 513 when plain.
uint32_t readSize(const uint8_t* bytes, uint64_t position, bool& syncsafe, int headerSize) {
    const uint8_t* b = bytes + position;
    if (syncsafe) {
        if (b[0] < 0x80 && b[1] < 0x80 && b[2] < 0x80 && b[3] < 0x80)
            return uint32_t{b[0]} << 21 | uint32_t{b[1]} << 14 | uint32_t{b[2]} << 7 | b[3];
        syncsafe = false;
    }
    if (headerSize == 10) return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2];
}

uint64_t writeSize(uint8_t* bytes, uint64_t position, bool syncsafe, int headerSize, uint32_t value) {
    uint8_t* b = bytes + position;
    if (headerSize == 10) {
        if (syncsafe) {
            b[0] = (value >> 21) & 0x7F;
            b[1] = (value >> 14) & 0x7F;
            b[2] = (value >> 7) & 0x7F;
            b[3] = value & 0x7F;
        } else {
            b[0] = static_cast<uint8_t>(value >> 24);
            b[1] = static_cast<uint8_t>(value >> 16);
            b[2] = static_cast<uint8_t>(value >> 8);
            b[3] = static_cast<uint8_t>(value);
        }
        return position + 4;
    }
    if (syncsafe) {
        b[0] = (value >> 14) & 0x7F;
        b[1] = (value >> 7) & 0x7F;
        b[2] = value & 0x7F;
    } else {
        b[0] = static_cast<uint8_t>(value >> 16);
        b[1] = static_cast<uint8_t>(value >> 8);
        b[2] = static_cast<uint8_t>(value);
    }
    return position + 3;
}

// writeSize silently drops the higher bits of a larger value, so compare with this limit first.
uint32_t maxSize(bool syncsafe, int headerSize) {
    if (headerSize == 10) return syncsafe ? (1u << 28) - 1 : 0xFFFFFFFFu;
    return syncsafe ? (1u << 21) - 1 : (1u << 24) - 1;
}

std::vector<uint8_t> removeUnsynchronisation(const uint8_t* bytes, uint64_t length) {
    std::vector<uint8_t> plain;
    plain.reserve(length);
    for (uint64_t i = 0; i < length; ++i) {
        plain.push_back(bytes[i]);
        // The zero is stepped over without being looked at again: FF 00 00 becomes FF 00. A 0xFF
        // as the last byte stays.
        if (bytes[i] == 0xFF && i + 1 < length && bytes[i + 1] == 0x00) ++i;
    }
    return plain;
}

}  // namespace Quillwater
