// The RIFF header of a WAV file: format values, the data chunk, and the one
// walk over its chunks that tells where its ID3 tag stands.
#pragma once

#include <cstdint>
#include <string>

#include "tags/mpeg/AudioProperties.h"

namespace Quillwater {

// Why the chunks of a WAV file leave no sure place for a tag; the first
// met. wavDoubtText says it in the user's words.
enum class WavDoubt {
    none,
    notRiff,         // no RIFF WAVE header
    rf64,            // an RF64 or BW64 file: 64-bit sizes in a ds64 chunk
    noAudioChunks,   // no format or data chunk was found
    sizeNeverSet,    // the data size is a streaming writer's 0 or 0xFFFFFFFF, and the audio's end is not sure
    sizePastEnd,     // the data size runs past the file's end, and the audio's end is not sure
    strayBytes,      // bytes inside the RIFF after its last chunk that are no chunk
    notAChunk,       // a chunk header where the chunks lead holds no identifier
    oddDataWithoutPad,  // an odd data chunk whose next chunk stands where its pad byte belongs
    chunkPastRiff,   // a chunk runs past the end of the RIFF
    tooManyChunks,   // the walk stopped at maxWavChunks headers
};

struct WavLayout {
    int64_t dataStart = 0;   // first byte of the data chunk's payload
    int64_t dataSize = 0;    // its size, limited to the bytes the file holds
    int64_t tagPosition = 0; // the end of the data chunk
    int64_t riffEnd = 0;     // 8 + the RIFF size: where the RIFF's chunks end
    // The RIFF size is a streaming writer's placeholder (0, 0xFFFFFFFF) or
    // runs past the end of the file: the file's end bounds the chunks.
    bool riffOpen = false;
    // The data chunk's size is a streaming writer's placeholder or runs past
    // the end of the file: its audio runs to the file's end, as such writers
    // mean. dataSizeAt: where that size field stands.
    bool dataOpen = false;
    int64_t dataSizeAt = 0;
    // From the format chunk: bytes per sample frame, 0 when unknown.
    uint16_t blockAlign = 0;
    // An ID3v2 tag standing as bare bytes right after the data chunk's
    // bytes, before its pad byte (where this program's writer has always
    // put it; the RIFF size may or may not count it): its position and
    // length, -1 when none. The chunks are walked on after it.
    int64_t bareTag = -1;
    int64_t bareTagLength = 0;
    bool bareTagInRiff = false;  // the RIFF size counts the bare tag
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
    // Why the chunks do not add up, and where (a file offset).
    WavDoubt doubt = WavDoubt::none;
    int64_t doubtAt = 0;
    int64_t doubtLength = 0;  // strayBytes: how many
    // Chunk headers read: the walk stops where the chunks lose their step,
    // so a damaged file costs a few reads, not one per eight bytes.
    int chunkReads = 0;

    int64_t tagChunkBody() const { return tagChunk + 8; }
    int64_t tagChunkEnd() const { return tagChunkBody() + int64_t{tagChunkSize}; }
};

// What an RF64 (or BW64) file is, for the user: a WAV file whose sizes
// stand in a ds64 chunk, which this program neither reads nor tags.
inline constexpr const char* rf64Words = "an RF64 file (a WAV file with 64-bit sizes)";
// Whether the open file starts as one.
bool isRf64(int fd);

// The most chunk headers one walk reads.
inline constexpr int maxWavChunks = 1 << 14;

// Walks every chunk by its identifier (a LIST, tag or other chunk may stand
// before or after the data chunk). Fills audio from the "fmt " chunk and the
// layout from the "data" chunk and the walk; false when the file is no RIFF
// WAVE file or either chunk is missing. The walk ends at the first header
// that is no chunk's, and after maxWavChunks headers.
// stepOverBareTag: an ID3v2 header right after the data chunk's bytes is
// taken for a bare tag (bareTag) and the walk goes on after it.
bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout, bool stepOverBareTag = true);

// The layout's doubt in words that follow the file's name ("the file's
// data size was never set ..."); empty without one.
std::string wavDoubtText(const WavLayout& layout);

}  // namespace Quillwater
