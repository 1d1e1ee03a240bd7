// Reading, setting a field, saving and reading again: MP3 files. The frame
// walk that VBR files get on request reads them too.
#include "fuzz/FuzzSupport.h"
#include "fuzz/TagRoundTrip.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/MpegScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".mp3");
    const std::string walked = fuzz::writeScratch("walked.mp3", data, size);
    scanVBR = true;
    Quillwater::ID3Reader reader(fuzz::wide(walked), false);
    scanVBR = false;
    return 0;
}
