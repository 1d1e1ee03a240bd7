// The RIFF header of a WAV file: format values, the data chunk, and where a
// tag after the data chunk goes.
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
    int64_t tagChunkBody = 0;  // an "id3 " chunk in front of the data chunk; 0: none
};

// Walks the chunks by their identifiers (a LIST, tag or other chunk may
// stand before or after the data chunk). Fills audio from the "fmt " chunk and the
// layout from the "data" chunk; false when the file is no RIFF WAVE file or
// either chunk is missing.
bool readWavHeader(int fd, int64_t fileSize, AudioProperties& audio, WavLayout& layout);

}  // namespace Quillwater
