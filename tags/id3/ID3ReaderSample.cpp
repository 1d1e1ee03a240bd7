// An excerpt of an MP3 file: its ID3v2 tag followed by the audio of a time
// range, cut so that the last frame is whole.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/ReplacementFile.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/MpegHeader.h"

namespace Quillwater {

namespace {

constexpr int64_t tailWindow = 1024;

}  // namespace

bool ID3Reader::saveSample(std::wstring target, int startMs, int lengthMs) {
    FileDescriptor source = ReadFile::open(path_.c_str()).release();
    if (source.get() < 0) {
        printf("Unable to open file: %ls\n", path_.c_str());
        return false;
    }
    if (!validateFile(target)) {
        printf("Unable to create parent directory for file: %ls\n", target.c_str());
        return false;
    }
    // Written beside the target and renamed over it when whole, as any save.
    ReplacementFile output(target, 0600);
    if (!output.created()) {
        printf("Unable to open file: %ls\n", target.c_str());
        return false;
    }
    const int64_t tagEnd = layout_.hasFrames() ? layout_.tagSize + 10 : 0;
    if (tagEnd > 0 && !output.copyFrom(source.get(), 0, tagEnd)) {
        printf("Unable to copy ID3 header\n");
        return false;
    }
    auto failed = [&]() {
        printf("FAILED: %ls\n", target.c_str());
        return false;
    };
    if (audio_.bitRate <= 0) return failed();
    const int64_t rate = audio_.stereo ? audio_.bitRate / 8000 : audio_.bitRate / 16000;
    const int64_t offset = int64_t{startMs} * rate;
    if (tagEnd + offset >= fileSize_) return failed();
    const int64_t end = std::min<int64_t>((int64_t{startMs} + lengthMs) * rate, fileSize_ - tagEnd);
    if (end > offset && !output.copyFrom(source.get(), tagEnd + offset, tagEnd + end)) return failed();

    // Complete the last frame: copy up to the next frame header.
    uint8_t tail[tailWindow];
    const int64_t tailStart = tagEnd + std::max(end, offset);
    if (readAllAt(source.get(), tail, tailWindow, tailStart) == tailWindow) {
        for (int64_t i = 0; i < tailWindow - 4; ++i)
            if (isMP3FrameHeader(tail, i, tailWindow)) {
                if (i > 0 && fwrite(tail, 1, static_cast<size_t>(i), output.stream()) != static_cast<size_t>(i))
                    return failed();
                break;
            }
    }
    if (!output.commit()) return failed();
    printf("SUCCESS: %ls\n", target.c_str());
    return true;
}

}  // namespace Quillwater
