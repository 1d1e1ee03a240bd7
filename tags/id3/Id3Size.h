// The size fields of ID3v2 headers and frames, and unsynchronisation.
#pragma once

#include <cstdint>
#include <vector>

namespace Quillwater {

// Reads a size at position: syncsafe when syncsafe is set and all four bytes
// are below 0x80 (otherwise syncsafe is cleared and the plain value read);
// plain big-endian, four bytes for a headerSize of 10, else three.
uint32_t readSize(const uint8_t* bytes, uint64_t position, bool& syncsafe, int headerSize);
// Writes a size in the same forms and returns the position after it.
uint64_t writeSize(uint8_t* bytes, uint64_t position, bool syncsafe, int headerSize, uint32_t value);
// The largest value that writeSize can store in that form.
uint32_t maxSize(bool syncsafe, int headerSize);

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
std::vector<uint8_t> removeUnsynchronisation(const uint8_t* bytes, uint64_t length);

}  // namespace Quillwater
