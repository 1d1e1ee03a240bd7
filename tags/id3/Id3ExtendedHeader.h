// The extended header of ID3v2.3 and v2.4 tags. Its CRC and padding size
// describe the frames, so a save that changes them writes it anew.
#pragma once

#include <cstdint>

namespace Quillwater {

struct Id3ExtendedHeader {
    int majorVersion = 0;
    bool crc = false;
    // Version 4: the tag updates one found earlier in the file.
    bool update = false;

    // The bytes it takes at the start of the body.
    uint64_t size() const;
};

// Reads the extended header at the start of a plain body of length bytes;
// false when it is not one of the shapes its version defines.
bool readExtendedHeader(const uint8_t* body, uint64_t length, int majorVersion, Id3ExtendedHeader& header);

// Writes the header at the start of a plain body of tagSize bytes whose
// frames end at framesEnd (a body offset; padding follows). Restrictions are
// not written: what the tag now holds was not made to keep them.
void writeExtendedHeader(uint8_t* body, uint64_t tagSize, uint64_t framesEnd, const Id3ExtendedHeader& header);

// The CRC-32 both versions use (ISO 3309, as zlib computes it).
uint32_t id3Crc32(const uint8_t* bytes, uint64_t length);

}  // namespace Quillwater
