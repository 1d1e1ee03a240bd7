// The file digests: the whole-file digest is the SHA-1 of every byte, the
// MP3 audio digest and the same-audio check never fail on any bytes, the
// check is symmetric, and to it an MP3 file holds the same audio whatever its
// leading ID3v2 tag holds. The audio digest itself walks the file from its
// first byte, tag and all: the lookup service knows songs by that walk.
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tags/FileDigest.h"

namespace {

std::string digestOf(const std::string& bytes) {
    uint8_t digest[20];
    Quillwater::generateSHA1(bytes, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

struct FileDigests {
    int bits = 0;
    std::string whole, second;
};

FileDigests digestsOf(const std::string& path, const int64_t* offset = nullptr) {
    uint8_t whole[20] = {}, second[20] = {};
    FileDigests digests;
    digests.bits = offset != nullptr ? Quillwater::generateSHA1withOffset(fuzz::wide(path), whole, second, *offset)
                                     : Quillwater::generateSHA1(fuzz::wide(path), whole, second);
    digests.whole.assign(reinterpret_cast<const char*>(whole), sizeof whole);
    digests.second.assign(reinterpret_cast<const char*>(second), sizeof second);
    return digests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::clearScratch();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string sha1 = digestOf(bytes);

    const std::string mp3 = fuzz::writeScratch("song.mp3", bytes);
    const FileDigests digests = digestsOf(mp3);
    FUZZ_CHECK(digests.bits == 1 || digests.bits == 3, "an MP3 digest answered neither 1 nor 3");
    FUZZ_CHECK(digests.whole == sha1, "the whole-file digest is not the SHA-1 of the file");

    const int64_t offset = static_cast<int64_t>(size / 3);
    const FileDigests m4a = digestsOf(fuzz::writeScratch("song.m4a", bytes), &offset);
    FUZZ_CHECK(m4a.whole == sha1, "the whole-file digest of an M4A name is not the SHA-1 of the file");
    FUZZ_CHECK(m4a.second == digestOf(bytes.substr(static_cast<size_t>(offset))),
               "the M4A digest does not cover the file from the offset on");

    for (const char* extension : {".mp3", ".wav", ".ogg", ".flac"}) {
        const std::wstring one = fuzz::wide(fuzz::writeScratch(std::string("one") + extension, bytes));
        const std::wstring other = fuzz::wide(fuzz::writeScratch(std::string("other") + extension, bytes));
        FUZZ_CHECK(Quillwater::holdSameAudio(one, other) == Quillwater::holdSameAudio(other, one),
                   "the same-audio check is not symmetric");
    }

    // The tag's bytes are no audio, whatever they hold, while the reader
    // still takes the tag.
    const std::wstring mp3Path = fuzz::wide(mp3);
    if (const int64_t start = fuzz::mp3AudioStart(mp3); start > 10 && Quillwater::holdSameAudio(mp3Path, mp3Path)) {
        std::string blank = bytes;
        std::memset(blank.data() + 10, 0, static_cast<size_t>(start - 10));
        const std::string blankPath = fuzz::writeScratch("blank.mp3", blank);
        if (fuzz::mp3AudioStart(blankPath) == start)
            FUZZ_CHECK(Quillwater::holdSameAudio(mp3Path, fuzz::wide(blankPath)),
                       "an MP3 file whose ID3v2 tag holds other bytes holds other audio to the same-audio check");
    }
    return 0;
}
