// What a tag save must keep, read from the file's bytes by parsers of the
// fuzz targets' own, apart from the engine's readers, so that a save cannot
// drop or change what the engine does not read without the check seeing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tags/id3/Id3Content.h"

namespace fuzz {

// One ID3v2 frame by value: its identifier and its content with the text
// decoded from whichever encoding the frame holds it in.
struct FrameValue {
    std::string id;
    std::string content;
    bool operator==(const FrameValue&) const = default;
};

// The frames of a tag image (header and plain body, as the engine keeps it)
// in order, with the image positions of their headers.
std::vector<std::pair<int64_t, FrameValue>> frameValues(const std::vector<uint8_t>& image,
                                                        const Quillwater::Id3Layout& layout);

// The tag size an ID3v2 header names, read as outside readers do: four
// bytes, syncsafe, or plain where a byte has its top bit set.
uint32_t headerTagSize(const uint8_t* header);

// A Vorbis comment list: the vendor, then every comment in order.
struct CommentList {
    std::string vendor;
    std::vector<std::string> comments;
    bool operator==(const CommentList&) const = default;
};

// The comments without those of the given key, compared without regard to
// case, and without the engine's own payload keys.
std::vector<std::string> commentsBesides(const CommentList& list, const char* key);

// A FLAC file read as metaflac lays it out: every metadata block but the
// padding, in order, and the first comment block's comments apart. Empty
// when the block list is not whole and sound.
struct FlacView {
    std::vector<std::pair<int, std::string>> otherBlocks;  // type, bytes
    bool hasComments = false;
    CommentList comments;
    std::string audio;  // the frames after the last block
};
std::optional<FlacView> flacView(const std::string& file);

// An Ogg file read page by page: every packet of every stream but the first
// stream's comment header, its comments, and the bytes after the last page.
// Empty unless the file is pages with true checksums, numbered without a
// gap, from its start up to those bytes.
struct OggView {
    std::vector<std::pair<uint32_t, std::string>> otherPackets;  // serial, bytes
    std::optional<CommentList> comments;
    std::string trailing;
};
std::optional<OggView> oggView(const std::string& file);

}  // namespace fuzz
