/*
 * Recognises Layer III frame headers, decodes them through two rate tables, and finds the Xing or
 * Info header in a first frame. Decoding indexes the tables unchecked, so isMP3FrameHeader must
 * accept the bytes first.
 */
#include "tags/mpeg/MpegHeader.h"

#include <cstring>

namespace Quillwater {

const int32_t BPS[16][2] = {
    {0, 0},           {32000, 8000},    {40000, 16000},   {48000, 24000},
    {56000, 32000},   {64000, 40000},   {80000, 48000},   {96000, 56000},
    {112000, 64000},  {128000, 80000},  {160000, 96000},  {192000, 112000},
    {224000, 128000}, {256000, 144000}, {320000, 160000}, {0, 0},
};

const int32_t SRATE[3][2] = {{44100, 22050}, {48000, 24000}, {32000, 16000}};

bool isMP3FrameHeader(const uint8_t* bytes, int64_t position, int64_t windowSize) {
    if (position >= windowSize - 3) return false;
    const uint8_t* b = bytes + position;
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    int version = (b[1] >> 3) & 3;
    if (version != 3 && version != 2) return false;  // MPEG-2.5 and reserved are refused
    if (((b[1] >> 1) & 3) != 1) return false;        // Layer III only
    int bitRateIndex = b[2] >> 4;
    // Both indexes give a rate of 0, so the frame length would be the padding alone and a walk by
    // frame lengths could stand still.
    if (bitRateIndex == 0 || bitRateIndex == 15) return false;
    // SRATE has no row 3.
    if (((b[2] >> 2) & 3) == 3) return false;
    return (b[3] & 3) != 2;
}

MpegFrameHeader decodeFrameHeader(const uint8_t* b) {
    MpegFrameHeader header;
    header.mpeg1 = ((b[1] >> 3) & 3) == 3;
    int column = header.mpeg1 ? 0 : 1;
    // For FF FB 90 00, index 9 in column 0 gives 128000.
    header.bitRate = BPS[b[2] >> 4][column];
    header.sampleRate = SRATE[(b[2] >> 2) & 3][column];
    header.padding = (b[2] >> 1) & 1;
    header.channelMode = b[3] >> 6;
    return header;
}

namespace {
uint32_t bigEndian32(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
}  // namespace

bool findXingHeader(const uint8_t* bytes, int64_t begin, int64_t end, XingHeader& xing) {
    // The last position tried leaves 16 bytes, just enough for the read at + 12.
    for (int64_t j = begin; j < end - 15; ++j) {
        const uint8_t* at = bytes + j;
        if (memcmp(at, "Xing", 4) != 0 && memcmp(at, "Info", 4) != 0) continue;
        xing.flags = at[7];
        // Read whatever the flags say, so callers must test hasFrames and hasBytes before using
        // either count.
        xing.frames = bigEndian32(at + 8);
        xing.bytes = bigEndian32(at + 12);
        return true;
    }
    return false;
}

}  // namespace Quillwater
