// Reading, setting a field, saving and reading again: MP3 files.
#include "fuzz/TagRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".mp3");
    return 0;
}
