// Reading, setting a field, saving and reading again: WAV files.
#include "fuzz/TagRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".wav");
    return 0;
}
