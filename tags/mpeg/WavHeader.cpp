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

// Chunk identifiers are four printable ASCII characters; anything else is
// a walk that has lost its step.
bool plainIdentifier(const uint8_t* id) {
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

bool isTagChunk(const uint8_t* id) { return memcmp(id, "id3 ", 4) == 0 || memcmp(id, "ID3 ", 4) == 0; }

// The chunks after the RIFF, where some writers added a tag chunk without
// growing the RIFF over it: taken as its tag chunk when they follow one
// another to the end of the file (the last one may lack its pad byte).
void walkPastRiff(int fd, int64_t fileSize, WavLayout& layout) {
    int64_t position = layout.chunksEnd;
    int64_t tagAt = -1;
    uint32_t tagSize = 0;
    bool addsUp = true;
    while (addsUp && position < fileSize) {
        uint8_t chunk[chunkHeaderSize];
        if (position + chunkHeaderSize > fileSize || layout.chunkReads >= maxWavChunks ||
            !readExactly(fd, position, chunk, chunkHeaderSize)) {
            addsUp = false;
            break;
        }
        ++layout.chunkReads;
        const int64_t size = littleEndian32(chunk + 4);
        const int64_t body = position + chunkHeaderSize;
        if (!plainIdentifier(chunk) || size > fileSize - body) {
            addsUp = false;
            break;
        }
        if (isTagChunk(chunk) && tagAt < 0) {
            tagAt = position;
            tagSize = static_cast<uint32_t>(size);
        }
        position = std::min(body + size + (size & 1), fileSize);
    }
    if (tagAt < 0) return;
    if (addsUp) {
        layout.tagChunk = tagAt;
        layout.tagChunkSize = tagSize;
        layout.tagChunkPastRiff = true;
    } else {
        layout.tagChunkUnsure = true;
    }
}

}  // namespace

bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout) {
    uint8_t riff[riffHeaderSize];
    if (!readExactly(fd, 0, riff, riffHeaderSize)) return false;
    if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return false;
    layout.riffEnd = 8 + int64_t{littleEndian32(riff + 4)};
    // A streaming writer may leave the RIFF size unset, and a cut file ends
    // before it: the file's end then bounds the chunks.
    const int64_t end = layout.riffEnd > riffHeaderSize && layout.riffEnd <= fileSize ? layout.riffEnd : fileSize;

    bool haveFormat = false, haveData = false;
    bool addsUp = true;
    int64_t chunksEnd = riffHeaderSize;
    AudioProperties format;
    int64_t position = riffHeaderSize;
    // Past the RIFF, or once the chunks stop adding up, the walk only goes
    // on to find a format or data chunk still missing.
    while (position + chunkHeaderSize <= fileSize && layout.chunkReads < maxWavChunks &&
           !(haveFormat && haveData && (!addsUp || position >= end))) {
        uint8_t chunk[chunkHeaderSize];
        if (!readExactly(fd, position, chunk, chunkHeaderSize)) break;
        ++layout.chunkReads;
        // No chunk's header: the walk has lost its step, and its sizes from
        // here on lead nowhere (through zeros, eight bytes at a time).
        if (!plainIdentifier(chunk)) {
            addsUp = false;
            break;
        }
        if (position >= end) addsUp = false;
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
            if (layout.dataOpen) addsUp = false;
        } else if (isTagChunk(chunk) && addsUp && layout.tagChunk < 0) {
            layout.tagChunk = position;
            layout.tagChunkSize = static_cast<uint32_t>(size);
        }
        const int64_t next = body + size + (size & 1);  // chunks are padded to even sizes
        if (addsUp && size > end - body) addsUp = false;
        if (addsUp) chunksEnd = std::min(next, end);  // the last one may lack its pad byte
        position = next;
    }
    if (!haveFormat || !haveData) return false;
    layout.chunksAddUp = addsUp && chunksEnd == end;
    layout.chunksEnd = chunksEnd;
    if (layout.chunksAddUp && layout.tagChunk < 0 && chunksEnd < fileSize) walkPastRiff(fd, fileSize, layout);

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
