// The audio of the MP3 files the embedding tests write by hand.
#pragma once

#include <string>

namespace embeddingtest {

// `count` silent MPEG-1 layer III frames: 128 kbit/s, 44.1 kHz.
inline std::string silentMpegFrames(int count) {
    std::string audio;
    for (int i = 0; i < count; ++i) {
        std::string mpeg(417, '\0');
        mpeg[0] = '\xFF';
        mpeg[1] = '\xFB';
        mpeg[2] = '\x90';
        mpeg[3] = '\x64';
        audio += mpeg;
    }
    return audio;
}

}  // namespace embeddingtest
