// The RIFF header of a WAV file: format values, the data chunk, and the one
// walk over its chunks that tells where its ID3 tag stands.
#pragma once

#include <cstdint>

#include "tags/mpeg/AudioProperties.h"

namespace Quillwater {

struct WavLayout {
    int64_t dataStart = 0;   // first byte of the data chunk's payload
    int64_t dataSize = 0;    // its size, limited to the bytes the file holds
    int64_t tagPosition = 0; // the end of the data chunk
    int64_t riffEnd = 0;     // 8 + the RIFF size: where the RIFF's chunks end
    bool dataOpen = false;   // the data chunk's size runs past the end of the file
    // The first "id3 " or "ID3 " chunk, in front of the audio or after it:
    // the offset of its header and its size; -1 when there is none.
    int64_t tagChunk = -1;
    uint32_t tagChunkSize = 0;
    // Whether the chunks add up: each has a plain identifier and fits, and
    // they follow one another (each padded to an even size) up to the end of
    // the RIFF, or of the file when the RIFF size is unset or runs past it.
    // The last chunk may lack its pad byte. chunksEnd is where they end.
    bool chunksAddUp = false;
    int64_t chunksEnd = 0;
    // The tag chunk stands after the RIFF, in chunks that follow one another
    // from the RIFF's end to the file's: the RIFF must grow over them when
    // the tag is written. tagChunkUnsure: a tag chunk stands there in bytes
    // that do not add up, so no tag may be written after the RIFF.
    bool tagChunkPastRiff = false;
    bool tagChunkUnsure = false;
    // Chunk headers read: the walk stops where the chunks lose their step,
    // so a damaged file costs a few reads, not one per eight bytes.
    int chunkReads = 0;

    int64_t tagChunkBody() const { return tagChunk + 8; }
    int64_t tagChunkEnd() const { return tagChunkBody() + int64_t{tagChunkSize}; }
};

// The most chunk headers one walk reads.
inline constexpr int maxWavChunks = 1 << 14;

// Walks every chunk by its identifier (a LIST, tag or other chunk may stand
// before or after the data chunk). Fills audio from the "fmt " chunk and the
// layout from the "data" chunk and the walk; false when the file is no RIFF
// WAVE file or either chunk is missing. The walk ends at the first header
// that is no chunk's, and after maxWavChunks headers.
bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout);

}  // namespace Quillwater
