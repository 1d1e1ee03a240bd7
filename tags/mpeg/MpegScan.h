// The MPEG frame scan of an MP3 file: finds the first Layer III frames after
// the ID3v2 tag and derives bit rate, sample rate, channels, VBR and length.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tags/mpeg/AudioProperties.h"
#include "tags/mpeg/MpegHeader.h"

// When set, a file whose bit rate varies is walked frame by frame to its end.
extern QW_EXPORT bool scanVBR;

namespace Quillwater {

class MpegScan {
public:
    // Reads through fd, whose file is fileSize bytes long; fills audio.
    MpegScan(int fd, int64_t fileSize, AudioProperties& audio);

    // audioStart is the ID3v2 tag's size field (the tag header is not
    // counted); lengthText is the TLEN text. False when no frame was found.
    bool readMP3Frames(int64_t audioStart, const std::wstring& lengthText);

    // The offset where the next frame is expected after the frames walked
    // from the first header at or after offset, or -1; adds to samples.
    int64_t findMP3FrameHeader(int64_t offset, int64_t windowSize, int64_t& samples);
    // One step of the walk: the offset of the frame after the one at offset,
    // adding that frame's samples; when no frame is at offset, the offset of
    // the next frame that the one after it confirms. -1 when there is none.
    int64_t nextMP3Frame(int64_t offset, int64_t& samples);

    int32_t samplesPerFrame() const { return samplesPerFrame_; }

    // The first window of the search, and the most any window may hold: a
    // window that finds nothing is followed by one twice its size, up to this.
    static constexpr int64_t firstWindow = 10000;
    static constexpr int64_t maxWindow = 256 * 1024;
    // The first window of the walk's search for the stream after a frame
    // that is not where the one before said.
    static constexpr int64_t resyncWindow = 2000;
    // The ID3v1 tag a file may end with is never searched for frames.
    static constexpr int64_t id3v1Size = 128;

private:
    void switchSamplesPerFrame();
    bool readAt(int64_t offset, uint8_t* into, int64_t count);
    bool headerAt(int64_t offset, MpegFrameHeader& header);
    int64_t confirmedFrameFrom(int64_t offset);

    int fd_;
    int64_t fileSize_;
    AudioProperties& audio_;
    // Belongs to this scan: 1152 at the start, switched to 576 when the
    // first search finds no frame with it.
    int32_t samplesPerFrame_ = 1152;
    std::vector<uint8_t> window_;
};

}  // namespace Quillwater
