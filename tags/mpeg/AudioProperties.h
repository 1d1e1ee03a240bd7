// What the frame scan or the WAV header tells about the audio of a file.
#pragma once

#include <cstdint>

namespace Quillwater {

struct AudioProperties {
    bool stereo = false;
    bool vbr = false;
    int32_t sampleRate = 0;  // Hz
    int32_t bitRate = 0;     // bits per second
    int32_t length = 0;      // milliseconds
};

}  // namespace Quillwater
