// Reading, setting a field, saving and reading again: OGG files. Mutations
// get their pages' checksums made right again, so that they reach the
// comments instead of stopping at the first page the reader refuses.
#include <cstring>

#include "fuzz/TagOracles.h"
#include "fuzz/TagRoundTrip.h"

// libFuzzer's own mutator; absent where the inputs are only replayed.
extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Every page whose segment table fits gets the checksum of its bytes; a
// search for the next capture pattern goes on after it.
void mendChecksums(uint8_t* data, size_t size) {
    for (size_t at = 0; size - at >= 27;) {
        if (memcmp(data + at, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t segments = data[at + 26];
        size_t length = 27 + segments;
        if (size - at < length) return;
        for (size_t i = 0; i < segments; ++i) length += data[at + 27 + i];
        if (size - at < length) return;
        const uint32_t crc = fuzz::oggPageChecksum(data + at, length);
        for (int i = 0; i < 4; ++i) data[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        at += length;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Most mutants are mended; the others try the readers on a wrong checksum.
    if (seed % 4 != 0) mendChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".ogg");
    return 0;
}
