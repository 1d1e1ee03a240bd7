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
constexpr int64_t id3HeaderBytes = 10;
// What streaming writers put in a size they cannot come back to.
constexpr uint32_t unsetSize = 0xFFFFFFFF;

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

// Whether a chunk header stands at position: a plain identifier and a size
// that fits before end.
bool chunkHeaderAt(int fd, int64_t position, int64_t end) {
    uint8_t chunk[chunkHeaderSize];
    return position + chunkHeaderSize <= end && readExactly(fd, position, chunk, chunkHeaderSize) &&
           plainIdentifier(chunk) && int64_t{littleEndian32(chunk + 4)} <= end - position - chunkHeaderSize;
}

// The whole length (header, body, footer) of an ID3v2 tag whose header
// stands at position and which the file holds; 0 when none does. A chunk
// identifier ("ID3 ") is none: its fourth byte is no tag version.
int64_t bareTagLengthAt(int fd, int64_t position, int64_t fileSize) {
    uint8_t header[id3HeaderBytes];
    if (position + id3HeaderBytes > fileSize || !readExactly(fd, position, header, id3HeaderBytes)) return 0;
    if (memcmp(header, "ID3", 3) != 0 || header[3] < 2 || header[3] > 4 || header[4] == 0xFF ||
        !std::all_of(header + 6, header + 10, [](uint8_t c) { return c < 0x80; }))
        return 0;
    const int64_t body = int64_t{header[6]} << 21 | int64_t{header[7]} << 14 | int64_t{header[8]} << 7 | header[9];
    const bool footer = header[3] == 4 && (header[5] & 0x10) != 0;
    const int64_t length = id3HeaderBytes + body + (footer ? id3HeaderBytes : 0);
    return length <= fileSize - position ? length : 0;
}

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

bool isRf64(int fd) {
    uint8_t riff[riffHeaderSize];
    return readExactly(fd, 0, riff, riffHeaderSize) && memcmp(riff + 8, "WAVE", 4) == 0 &&
           (memcmp(riff, "RF64", 4) == 0 || memcmp(riff, "BW64", 4) == 0);
}

bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout, bool stepOverBareTag) {
    if (isRf64(fd)) {
        layout.doubt = WavDoubt::rf64;
        return false;
    }
    uint8_t riff[riffHeaderSize];
    if (!readExactly(fd, 0, riff, riffHeaderSize) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) {
        layout.doubt = WavDoubt::notRiff;
        return false;
    }
    const uint32_t riffSize = littleEndian32(riff + 4);
    layout.riffEnd = 8 + int64_t{riffSize};
    // A streaming writer may leave the RIFF size unset, and a cut file ends
    // before it: the file's end then bounds the chunks.
    layout.riffOpen = riffSize == unsetSize || layout.riffEnd <= riffHeaderSize || layout.riffEnd > fileSize;
    int64_t end = layout.riffOpen ? fileSize : layout.riffEnd;

    bool haveFormat = false, haveData = false;
    bool addsUp = true;
    int64_t chunksEnd = riffHeaderSize;
    auto doubt = [&](WavDoubt why, int64_t at) {
        if (addsUp) {
            layout.doubt = why;
            layout.doubtAt = at;
        }
        addsUp = false;
    };
    AudioProperties format;
    int64_t position = riffHeaderSize;
    int64_t oddChunkEnd = -1;  // where the last chunk's bytes ended, when its size was odd
    // Past the RIFF, or once the chunks stop adding up, the walk only goes
    // on to find a format or data chunk still missing.
    while (position + chunkHeaderSize <= fileSize && !(haveFormat && haveData && (!addsUp || position >= end))) {
        if (layout.chunkReads >= maxWavChunks) {
            doubt(WavDoubt::tooManyChunks, position);
            break;
        }
        uint8_t chunk[chunkHeaderSize];
        if (!readExactly(fd, position, chunk, chunkHeaderSize)) break;
        ++layout.chunkReads;
        // No chunk's header: the walk has lost its step, and its sizes from
        // here on lead nowhere (through zeros, eight bytes at a time). Where
        // an odd chunk lacks its pad byte, the next one stands a byte early.
        if (!plainIdentifier(chunk)) {
            if (oddChunkEnd == position - 1 && chunkHeaderAt(fd, oddChunkEnd, end))
                doubt(WavDoubt::oddDataWithoutPad, oddChunkEnd);
            else
                doubt(WavDoubt::notAChunk, position);
            break;
        }
        if (position >= end) doubt(WavDoubt::chunkPastRiff, position);
        const int64_t size = littleEndian32(chunk + 4);
        const int64_t body = position + chunkHeaderSize;
        int64_t chunkEnd = body + size;
        if (memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t fields[formatFieldsSize];
            if (size < formatFieldsSize || !readExactly(fd, body, fields, formatFieldsSize)) {
                layout.doubt = WavDoubt::noAudioChunks;
                return false;
            }
            format.stereo = littleEndian16(fields + 2) > 1;
            format.sampleRate = static_cast<int32_t>(std::min<uint32_t>(littleEndian32(fields + 4), INT32_MAX));
            format.bitRate = static_cast<int32_t>(std::min<int64_t>(int64_t{littleEndian32(fields + 8)} * 8, INT32_MAX));
            layout.blockAlign = littleEndian16(fields + 12);
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0 && !haveData) {
            haveData = true;
            layout.dataStart = body;
            layout.dataSizeAt = position + 4;
            // A streaming writer leaves the size open (0xFFFFFFFF, or 0 with
            // the RIFF size unset), or writes one larger than any file: the
            // data then ends with the file.
            const bool unset = size == unsetSize || (size == 0 && body < fileSize &&
                                                     (layout.riffEnd <= body || riffSize == unsetSize) &&
                                                     !chunkHeaderAt(fd, body, fileSize));
            layout.dataOpen = unset || size > fileSize - body;
            if (layout.dataOpen) {
                layout.dataSize = fileSize - body;
                layout.tagPosition = fileSize;
                // Sure only where the audio is whole sample frames up to the
                // file's end and no RIFF size says the file ends elsewhere.
                const bool sure = layout.blockAlign > 0 && layout.dataSize % layout.blockAlign == 0 &&
                                  (layout.riffOpen || layout.riffEnd == fileSize);
                if (!sure) doubt(unset ? WavDoubt::sizeNeverSet : WavDoubt::sizePastEnd, layout.dataSizeAt);
                if (addsUp) chunksEnd = fileSize;
                end = fileSize;
                break;  // nothing follows audio that runs to the end
            }
            layout.dataSize = size;
            layout.tagPosition = body + size;
            if (const int64_t tag = stepOverBareTag ? bareTagLengthAt(fd, layout.tagPosition, fileSize) : 0; tag > 0) {
                layout.bareTag = layout.tagPosition;
                layout.bareTagLength = tag;
                chunkEnd += tag;
                // A RIFF size left as it was before the tag came ends as
                // much later in the file; one that counts it ends where it says.
                if (!layout.riffOpen && layout.riffEnd >= layout.bareTag) {
                    if (layout.riffEnd + tag <= fileSize)
                        end = layout.riffEnd + tag;
                    else
                        layout.bareTagInRiff = true;
                }
            }
        } else if (isTagChunk(chunk) && addsUp && layout.tagChunk < 0) {
            layout.tagChunk = position;
            layout.tagChunkSize = static_cast<uint32_t>(size);
        }
        const int64_t next = chunkEnd + (size & 1);  // chunks are padded to even sizes
        oddChunkEnd = size & 1 ? chunkEnd : -1;
        if (addsUp && chunkEnd > end) doubt(WavDoubt::chunkPastRiff, position);
        if (addsUp) chunksEnd = std::min(next, end);  // the last one may lack its pad byte
        position = next;
    }
    if (!haveFormat || !haveData) {
        if (layout.doubt == WavDoubt::none) layout.doubt = WavDoubt::noAudioChunks;
        return false;
    }
    if (addsUp && chunksEnd != end) {
        layout.doubtLength = end - chunksEnd;
        doubt(WavDoubt::strayBytes, chunksEnd);
    }
    layout.chunksAddUp = addsUp;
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

std::string wavDoubtText(const WavLayout& layout) {
    const std::string at = std::to_string(layout.doubtAt);
    const std::string noSurePlace = ", so there is no sure place for its tag";
    auto frames = [&] {
        if (layout.blockAlign == 0) return std::string(", and its format chunk gives no sample frame size");
        if (const int64_t over = layout.dataSize % layout.blockAlign; over != 0)
            return ", and its audio does not end on a whole sample frame (" + std::to_string(over) +
                   (over == 1 ? " byte" : " bytes") + " over)";
        return ", and its RIFF size says the file ends at byte " + std::to_string(layout.riffEnd);
    };
    switch (layout.doubt) {
        case WavDoubt::none:
            return std::string();
        case WavDoubt::notRiff:
            return "it is no RIFF WAVE file";
        case WavDoubt::rf64:
            return std::string("it is ") + rf64Words + ", a format this program does not tag";
        case WavDoubt::noAudioChunks:
            return "no whole format and data chunks were found in it";
        case WavDoubt::sizeNeverSet:
            return "the file's data size was never set by the program that wrote it" + frames() +
                   ", so where its audio ends is not sure";
        case WavDoubt::sizePastEnd:
            return "the file's data size runs past its end (it was cut short, or its size was never set by the "
                   "program that wrote it)" + frames() + ", so where its audio ends is not sure";
        case WavDoubt::strayBytes:
            if (layout.doubtLength == 1)
                return "the byte at offset " + at + ", the last of its RIFF, belongs to no chunk (a stray byte)" +
                       noSurePlace;
            return "the " + std::to_string(layout.doubtLength) + " bytes from offset " + at +
                   " to the end of its RIFF belong to no chunk" + noSurePlace;
        case WavDoubt::notAChunk:
            return "the bytes at offset " + at + ", where its chunks lead, are no chunk's header" + noSurePlace;
        case WavDoubt::oddDataWithoutPad:
            return "its chunk before offset " + at +
                   " has an odd size but no pad byte after it: the next chunk stands there, one byte before where "
                   "readers look for it" + noSurePlace;
        case WavDoubt::chunkPastRiff:
            return "its chunk at offset " + at + " runs past the end its RIFF size gives" + noSurePlace;
        case WavDoubt::tooManyChunks:
            return "it holds more than " + std::to_string(maxWavChunks) + " chunks, more than this program walks";
    }
    return std::string();
}

}  // namespace Quillwater
