#include "tags/mpeg/MpegScan.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <unistd.h>

#include "foundation/FileHandles.h"
#include "library/model/Numbers.h"
#include "tags/id3/Id3Settings.h"
#include "tags/mpeg/MpegHeader.h"

bool scanVBR = false;

namespace Quillwater {

namespace {

int64_t leadingInteger(const std::wstring& text) { return wcstol(text.c_str(), nullptr, 10); }

}  // namespace

MpegScan::MpegScan(int fd, int64_t fileSize, AudioProperties& audio)
    : fd_(fd), fileSize_(fileSize), audio_(audio) {}

void MpegScan::switchSamplesPerFrame() {
    samplesPerFrame_ = samplesPerFrame_ == mpeg1SamplesPerFrame ? mpeg2SamplesPerFrame : mpeg1SamplesPerFrame;
}

bool MpegScan::readAt(int64_t offset, uint8_t* into, int64_t count) { return readExactly(fd_, offset, into, count); }

int64_t MpegScan::findMP3FrameHeader(int64_t offset, int64_t windowSize, int64_t& samples) {
    // Frames are never searched in the last bytes that an ID3v1 tag may hold.
    const int64_t limit = fileSize_ - id3v1Size;
    for (;;) {
        if (windowSize <= 0 || offset < 0 || offset + 4 > limit) return -1;
        const int64_t window = std::min({windowSize, maxWindow, limit - offset});
        window_.resize(static_cast<size_t>(window));
        uint8_t* bytes = window_.data();
        if (!readAt(offset, bytes, window)) return -1;

        int64_t i = 0;
        while (i < window && !isMP3FrameHeader(bytes, i, window)) ++i;
        if (i >= window) {
            if (samples != 0) return offset + window - 3;
            if (offset + window >= limit) return -1;
            // Slide on, overlapping by three bytes so that a header across the
            // boundary is still seen.
            offset += window - 3;
            windowSize = std::min(2 * windowSize, maxWindow);
            continue;
        }

        const bool firstFrame = audio_.bitRate == 0 && audio_.sampleRate == 0;
        MpegFrameHeader header = decodeFrameHeader(bytes + i);
        audio_.bitRate = header.bitRate;
        audio_.sampleRate = header.sampleRate;
        audio_.stereo = header.channelMode != singleChannelMode;

        // The Xing frame is measured by its own version, so that the offset
        // returned is that of the frame after it, in MPEG-2 files too.
        const int64_t xingEnd = i + header.frameLength(header.samplesPerFrame());
        XingHeader xing;
        if (firstFrame && xingEnd <= window && findXingHeader(bytes, i, xingEnd, xing)) {
            samples += header.samplesPerFrame();
            audio_.vbr = true;
            if ((xing.flags & XingHeader::hasFrames) && audio_.sampleRate > 0) {
                // The frame count is that of the Xing frame's own MPEG version.
                int64_t totalSamples = int64_t{xing.frames} * header.samplesPerFrame();
                double length = static_cast<double>(totalSamples) / audio_.sampleRate * 1000;
                audio_.length = length >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
                if ((xing.flags & XingHeader::hasBytes) && audio_.length > 0)
                    audio_.bitRate = clampToInt32(int64_t{xing.bytes} / audio_.length * 8000);
                else
                    audio_.bitRate = 0;
            }
            return offset + xingEnd;
        }

        samples += samplesPerFrame_;
        int64_t next = i + header.frameLength(samplesPerFrame_);
        bool chainBroken = false;
        for (i = next; i < window - 3;) {
            if (!isMP3FrameHeader(bytes, i, window)) {
                chainBroken = true;
                break;
            }
            MpegFrameHeader following = decodeFrameHeader(bytes + i);
            if (following.bitRate != audio_.bitRate) audio_.vbr = true;
            audio_.sampleRate = following.sampleRate;
            samples += samplesPerFrame_;
            i += following.frameLength(samplesPerFrame_);
        }
        if (!chainBroken) return offset + i;
        offset += window;
        windowSize = std::min(2 * windowSize, maxWindow);
    }
}

bool MpegScan::headerAt(int64_t offset, MpegFrameHeader& header) {
    uint8_t bytes[4];
    if (offset < 0 || offset + 4 > fileSize_ || !readAt(offset, bytes, 4) || !isMP3FrameHeader(bytes, 0, 4))
        return false;
    header = decodeFrameHeader(bytes);
    return true;
}

int64_t MpegScan::confirmedFrameFrom(int64_t offset) {
    // Four bytes in the audio pass for a header now and then; one is taken
    // only where the frame it heads is followed by another header, or ends
    // where the audio does.
    const int64_t limit = fileSize_ - id3v1Size;
    for (int64_t windowSize = resyncWindow; offset >= 0 && offset + 4 <= limit;
         windowSize = std::min(2 * windowSize, maxWindow)) {
        const int64_t window = std::min(windowSize, limit - offset);
        window_.resize(static_cast<size_t>(window));
        uint8_t* bytes = window_.data();
        if (!readAt(offset, bytes, window)) return -1;
        for (int64_t i = 0; i < window - 3; ++i) {
            if (!isMP3FrameHeader(bytes, i, window)) continue;
            const MpegFrameHeader header = decodeFrameHeader(bytes + i);
            const int64_t end = offset + i + header.frameLength(header.samplesPerFrame());
            MpegFrameHeader following;
            if (end == limit || end == fileSize_ || headerAt(end, following)) return offset + i;
        }
        // Overlapping by three bytes, so that a header across the boundary is still seen.
        offset += window - 3;
    }
    return -1;
}

int64_t MpegScan::nextMP3Frame(int64_t offset, int64_t& samples) {
    if (offset < 0 || offset >= fileSize_) return -1;
    MpegFrameHeader header;
    if (!headerAt(offset, header)) return confirmedFrameFrom(offset + 1);
    if (header.bitRate != audio_.bitRate) audio_.vbr = true;
    audio_.bitRate = header.bitRate;
    audio_.sampleRate = header.sampleRate;
    // Each frame counts the samples of its own version, whichever the search
    // that found the first frame assumed.
    samples += header.samplesPerFrame();
    return offset + header.frameLength(header.samplesPerFrame());
}

bool MpegScan::readMP3Frames(int64_t audioStart, const std::wstring& lengthText) {
    samplesPerFrame_ = mpeg1SamplesPerFrame;
    int64_t searchSamples = 0;
    const int64_t start = audioStart;
    const int64_t window = std::min(firstWindow, fileSize_ - start);
    if (findMP3FrameHeader(start, window, searchSamples) < 0) {
        switchSamplesPerFrame();
        if (findMP3FrameHeader(start, window, searchSamples) < 0) return false;
    }

    // The bytes of a possible ID3v1 tag are taken off whether or not the file has one.
    const int64_t audioBytes = std::max<int64_t>(0, fileSize_ - start - id3v1Size);
    bool constantRate = !audio_.vbr;
    if (audio_.vbr && scanVBR) {
        // The walk counts the frames afresh from the audio start: the
        // search's count may hold frames of chains it gave up, measured with
        // the other version's length.
        int64_t counter = 0;
        for (int64_t b = confirmedFrameFrom(start); b >= 0 && b < fileSize_ - id3v1Size;) b = nextMP3Frame(b, counter);
        if (audio_.sampleRate > 1000 && audio_.sampleRate < counter) {
            audio_.length = clampToInt32(counter / (audio_.sampleRate / 1000));
            audio_.bitRate = clampToInt32(audioBytes / (counter / audio_.sampleRate) * 8);
        }
    } else if (audio_.vbr) {
        if (audio_.length > 0) {
            if (audio_.bitRate == 0) audio_.bitRate = clampToInt32(audioBytes / audio_.length * 8000);
        } else if (!lengthText.empty()) {
            audio_.length = clampToInt32(leadingInteger(lengthText));
            if (audio_.length > 0) audio_.bitRate = clampToInt32(audioBytes / audio_.length * 8000);
        } else {
            constantRate = true;
        }
    }
    if (constantRate && audio_.bitRate / 8000 > 0) audio_.length = clampToInt32(audioBytes / (audio_.bitRate / 8000));

    if (printInfo) {
        printf("\nBitrate:     %d bps %s\n", audio_.bitRate, audio_.vbr ? "VBR" : "CBR");
        printf("Sample rate: %d samples/sec\n", audio_.sampleRate);
        printf("Duration:    %d ms\n", audio_.length);
    }
    return true;
}

}  // namespace Quillwater
