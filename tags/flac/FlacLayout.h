// The metadata blocks of a FLAC file as their headers declare them: where
// each stands, and where the audio starts. libFLAC writes back the blocks
// it read wherever the declared sizes put them, so a save checks the file's
// own layout before and after.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct FlacBlockSpan {
    int64_t at = 0;       // the block header's offset
    int type = 0;
    int64_t length = 0;   // the body's length, repaired where the file's is short
};

struct FlacLayout {
    // -1 unless the blocks follow a FLAC stream's rules: after any ID3v2
    // tag, "fLaC", the stream information first, once and of its fixed
    // size, every block within the file.
    int64_t audioStart = -1;
    std::vector<FlacBlockSpan> blocks;
    // Some writers declare a comment block shorter than the comments its
    // counts and lengths hold, which run on to the next block's header:
    // the offset of that block's 24-bit length field and the length it
    // should hold, -1 when no block is short.
    int64_t repairAt = -1;
    uint32_t repairedLength = 0;

    bool sound() const { return audioStart >= 0; }
    // The declared length bytes as the repair puts them.
    void repairedBytes(uint8_t bytes[3]) const;
    // The bytes of every block but the first comment block and padding,
    // each with its header: what a save of the comments keeps as it was.
    std::vector<std::string> keptBlocks(FILE* file) const;
};

inline constexpr int flacStreamInfoType = 0;
inline constexpr int flacPaddingType = 1;
inline constexpr int flacCommentType = 4;

// Reads the layout; the stream is left at its start.
FlacLayout readFlacLayout(FILE* file);
