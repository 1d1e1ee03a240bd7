// MPEG-1 and MPEG-2 Layer III frame headers and the Xing/Info header that
// VBR encoders put in the first frame.
#pragma once

#include <cstdint>

namespace Quillwater {

// Layer III bit rates in bits per second by bit-rate index; column 0 MPEG-1,
// column 1 MPEG-2. Indexes 0 and 15 hold 0.
extern const int32_t BPS[16][2];
// Sample rates by sample-rate index; column 0 MPEG-1, column 1 MPEG-2.
extern const int32_t SRATE[3][2];

inline constexpr int32_t mpeg1SamplesPerFrame = 1152;
inline constexpr int32_t mpeg2SamplesPerFrame = 576;
inline constexpr int32_t singleChannelMode = 3;

// True when the four bytes at position form an MPEG-1 or MPEG-2 Layer III
// header and position < windowSize - 3. Position may be negative where the
// caller's buffer has bytes before `bytes`.
bool isMP3FrameHeader(const uint8_t* bytes, int64_t position, int64_t windowSize);

// The values of a header that isMP3FrameHeader accepted.
struct MpegFrameHeader {
    bool mpeg1 = true;
    int32_t bitRate = 0;
    int32_t sampleRate = 0;
    int32_t padding = 0;
    int32_t channelMode = 0;

    // The frame length in bytes for the given samples per frame.
    int64_t frameLength(int32_t samplesPerFrame) const {
        return int64_t{samplesPerFrame} * bitRate / (8 * int64_t{sampleRate}) + padding;
    }
    // Samples per frame of this header's own version.
    int32_t samplesPerFrame() const { return mpeg1 ? mpeg1SamplesPerFrame : mpeg2SamplesPerFrame; }
};
MpegFrameHeader decodeFrameHeader(const uint8_t* header);

// The Xing or Info header inside a first frame.
struct XingHeader {
    static constexpr uint32_t hasFrames = 0x1;
    static constexpr uint32_t hasBytes = 0x2;

    uint32_t flags = 0;
    uint32_t frames = 0;
    uint32_t bytes = 0;
};
// Searches the positions begin <= j < end - 15 of the buffer for "Xing" or
// "Info"; the header found, or false. Callers keep end within the buffer.
bool findXingHeader(const uint8_t* bytes, int64_t begin, int64_t end, XingHeader& xing);

}  // namespace Quillwater
