// Reading, setting a field, saving and reading again: OGG files.
#include "fuzz/TagRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".ogg");
    return 0;
}
