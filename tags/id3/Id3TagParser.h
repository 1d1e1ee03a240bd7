// Reading an ID3v2 tag: the header, the body with unsynchronisation undone,
// and the walk over its frames into the reader's fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/id3/Id3Content.h"

namespace Quillwater {

class Id3TagParser {
public:
    // Fills fields and layout; path only names the file in log lines.
    Id3TagParser(Id3Fields& fields, Id3Layout& layout, const std::wstring& path);

    // Reads the tag whose header is at position. True when it is accepted;
    // then, with image given, the tag image as the reader sees it (header and
    // plain body, tagSize + 10 bytes, unsynchronisation undone) is kept there.
    bool readTag(int fd, int64_t position, int64_t fileSize, std::vector<uint8_t>* image = nullptr);

private:
    // The walk over a plain body from the body offset start to end (the
    // tag's size, or less where undoing the unsynchronisation shortened the
    // body); sets framesEnd.
    void walkFrames(const uint8_t* body, uint64_t start, uint64_t end);
    bool dispatch(int slot, const uint8_t* data, uint64_t length, uint64_t frameOffset, uint64_t frameSize,
                  uint16_t flags);
    bool parseTextFrame(int slot, const uint8_t* data, uint64_t length, int encoding);
    bool parseLyricsOrCommentsFrame(int slot, const uint8_t* data, uint64_t length, int encoding);
    bool parseAnalysisOrFingerprintFrame(int& slot, const uint8_t* data, uint64_t length, int encoding);
    bool parseImageFrame(const uint8_t* data, uint64_t length, int encoding);
    bool parsePOPMFrame(const uint8_t* data, uint64_t length);
    // decodeId3Text for the frame in hand, noting a text that is not whole.
    std::wstring decode(const uint8_t* bytes, uint64_t length, int encoding);

    Id3Fields& fields_;
    Id3Layout& layout_;
    const std::wstring& path_;
    // Accepted frames of older versions in a Unicode form that a save would
    // write again in this system's form, where that loses nothing.
    bool rewrite_[id3SlotCount] = {};
    // Every text of the frame in hand stands for all its bytes.
    bool wholeTexts_ = true;
};

// One line of the cleanup report on standard output.
void id3cleanupLog(const std::wstring& path, const char* message, int start, int end);

// Frame flags moved to their ID3v2.3 positions.
uint16_t frameFlagsAs23(uint16_t flags, int majorVersion);

}  // namespace Quillwater
