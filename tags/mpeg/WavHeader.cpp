#include "tags/mpeg/WavHeader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "foundation/FileHandles.h"

namespace Quillwater {

namespace {

constexpr int64_t riffHeaderSize = 12;
constexpr int64_t chunkHeaderSize = 8;
constexpr int64_t formatFieldsSize = 16;

uint32_t littleEndian32(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
uint16_t littleEndian16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

}  // namespace

bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout) {
    uint8_t riff[riffHeaderSize];
    if (!readExactly(fd, 0, riff, riffHeaderSize)) return false;
    if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return false;
    layout.riffEnd = 8 + int64_t{littleEndian32(riff + 4)};

    bool haveFormat = false, haveData = false;
    AudioProperties format;
    int64_t position = riffHeaderSize;
    while (!(haveFormat && haveData) && position + chunkHeaderSize <= fileSize) {
        uint8_t chunk[chunkHeaderSize];
        if (!readExactly(fd, position, chunk, chunkHeaderSize)) break;
        const int64_t size = littleEndian32(chunk + 4);
        const int64_t body = position + chunkHeaderSize;
        if (memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t fields[formatFieldsSize];
            if (size < formatFieldsSize || !readExactly(fd, body, fields, formatFieldsSize)) return false;
            format.stereo = littleEndian16(fields + 2) > 1;
            format.sampleRate = static_cast<int32_t>(std::min<uint32_t>(littleEndian32(fields + 4), INT32_MAX));
            format.bitRate = static_cast<int32_t>(std::min<int64_t>(int64_t{littleEndian32(fields + 8)} * 8, INT32_MAX));
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0 && !haveData) {
            layout.dataStart = body;
            // A streaming writer may leave the size open (0xFFFFFFFF, or 0 with
            // the RIFF size unset): the data then ends with the file.
            const bool unset = size == 0 && body < fileSize && layout.riffEnd <= body;
            layout.dataOpen = unset || size > fileSize - body;
            layout.dataSize = layout.dataOpen ? fileSize - body : size;
            layout.tagPosition = body + layout.dataSize;
            haveData = true;
        } else if ((memcmp(chunk, "id3 ", 4) == 0 || memcmp(chunk, "ID3 ", 4) == 0) && !haveData &&
                   layout.tagChunkBody == 0) {
            layout.tagChunkBody = body;
        }
        position = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!haveFormat || !haveData) return false;

    audio.stereo = format.stereo;
    audio.sampleRate = format.sampleRate;
    audio.bitRate = format.bitRate;
    if (audio.bitRate > 0) {
        int64_t length = layout.dataSize * 8000 / audio.bitRate;
        audio.length = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
    }
    return true;
}

}  // namespace Quillwater
