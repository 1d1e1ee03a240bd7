// Writing the frames of the interpreted slots into a tag image.
#pragma once

#include <cstdint>
#include <vector>

#include "tags/id3/Id3Content.h"

namespace Quillwater {

class Id3FrameWriter {
public:
    // Frames take their identifiers, header size and text encoding from the layout.
    Id3FrameWriter(const Id3Fields& fields, const Id3Layout& layout);

    // The size of the slot's new frame, header included; 0 when the slot
    // writes no frame (an empty text still counts its header and encoding byte).
    uint64_t getFrameSize(int slot) const;

    // Writes the slot's frame at position and moves position past it; a slot
    // without a value writes nothing. False when the frame has to be written
    // and does not fit before bufferLength or in its size field.
    bool writeFrame(uint8_t* buffer, uint64_t bufferLength, uint64_t& position, int slot) const;

    // Whether the slot's frame as written reads back the values held; false
    // for a text its encoding cannot carry or a genre that cleans to another.
    bool readsBack(int slot) const;

private:
    // The frame's body; false when the slot writes no frame.
    bool frameBody(int slot, std::vector<uint8_t>& body) const;
    bool writeTextFrame(int slot, std::vector<uint8_t>& body) const;
    bool writeASCIIFrame(int slot, std::vector<uint8_t>& body) const;
    bool writeLyricsOrCommentsFrame(int slot, std::vector<uint8_t>& body) const;
    bool writeAnalysisOrFingerprintFrame(int slot, std::vector<uint8_t>& body) const;
    bool writeImageFrame(std::vector<uint8_t>& body) const;
    bool writePOPMFrame(std::vector<uint8_t>& body) const;

    const Id3Fields& fields_;
    const Id3Layout& layout_;
};

}  // namespace Quillwater
