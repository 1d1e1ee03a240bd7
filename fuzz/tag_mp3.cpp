// Reading, setting a field, saving and reading again: MP3 files. The frame
// walk that VBR files get on request reads them too.
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TagOracles.h"
#include "fuzz/TagRoundTrip.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/MpegScan.h"

namespace {

// The tag the reader takes spans what its header names, its size read in
// four bytes as outside readers read it: a save rewrites those bytes and no
// others.
void checkTagSpan(const std::string& path) {
    const std::wstring name = fuzz::wide(path);
    ::FileDescriptor file(::_wopen(name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0) return;
    const Quillwater::DiskTag disk = Quillwater::readDiskTag(file.get(), status.st_size, false, name);
    if (disk.layout.tagSize == 0) return;
    uint8_t header[Quillwater::id3HeaderSize];
    FUZZ_CHECK(readExactly(file.get(), disk.layout.tagPosition, header, sizeof header), "the tag header does not read");
    FUZZ_CHECK(disk.layout.tagSize == fuzz::headerTagSize(header), "the reader took a tag of another size than its header's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::tagRoundTrip(data, size, ".mp3", checkTagSpan);
    const std::string walked = fuzz::writeScratch("walked.mp3", data, size);
    checkTagSpan(walked);
    scanVBR = true;
    Quillwater::ID3Reader reader(fuzz::wide(walked), false);
    scanVBR = false;
    return 0;
}
