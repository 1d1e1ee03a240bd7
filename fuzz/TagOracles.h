// What a tag save must keep, read from the file's bytes by parsers of the
// fuzz targets' own, apart from the engine's readers, so that a save cannot
// drop or change what the engine does not read without the check seeing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// An ID3v2 tag read as outside readers read it, by a parser of the fuzz
// targets' own: the header, the body without the whole-tag
// unsynchronisation of versions before 4, and the frames split from it.
struct Id3Frame {
    std::string id;
    uint16_t flags = 0;  // as stored
    std::string data;    // without the version 4 frame unsynchronisation
};
struct Id3Tag {
    int version = 0;
    uint8_t flags = 0;
    uint32_t size = 0;    // the header's size field
    size_t length = 0;    // the bytes the tag takes in the file: header, body, footer
    std::string body;     // tag-size bytes after the header, plain
    size_t framesStart = 0;  // after an extended header
    size_t framesEnd = 0;    // where the frame walk stopped
    std::vector<Id3Frame> frames;

    bool extended() const { return (version == 3 || version == 4) && (flags & 0x40); }
};

// The tag at the start of the bytes; empty when they hold none there.
std::optional<Id3Tag> id3Tag(const std::string& bytes);

// The tag size an ID3v2 header names, read as outside readers do: four
// bytes, syncsafe, or plain where a byte has its top bit set.
uint32_t headerTagSize(const uint8_t* header);

// One frame by value: its identifier and its content, with the text of text
// frames decoded from whichever encoding the frame holds it in, and any
// other frame's bytes as they stand.
struct FrameValue {
    std::string id;
    std::string content;
    bool operator==(const FrameValue&) const = default;
};
FrameValue frameValue(const Id3Tag& tag, const Id3Frame& frame);

// Whether a frame holds text a save may write again in another encoding
// (text frames, comments, lyrics).
bool isTextFrame(const std::string& id);

// What is wrong with the tag's extended header, as its version defines it:
// the padding size (2.3) or the CRC (2.3 over the frames, 2.4 over all after
// the header) against the body. Null when it is right or there is none.
const char* extendedHeaderFault(const Id3Tag& tag);

// Where a WAV file keeps its tag: the body of an "id3 " or "ID3 " chunk,
// chunks walked from the RIFF header up to the end of the file.
struct WavTagChunk {
    size_t header = 0;    // file offset of the chunk header
    uint32_t size = 0;    // the chunk's size field
};
std::optional<WavTagChunk> wavTagChunk(const std::string& file);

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

// The checksum of an Ogg page of `length` bytes, its checksum field read as zero.
uint32_t oggPageChecksum(const uint8_t* page, size_t length);

}  // namespace fuzz
