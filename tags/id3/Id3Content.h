// What the ID3 reader holds: the values of the interpreted frames with their
// pending changes, and where the frames stand in the tag.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tags/id3/Id3Tables.h"

namespace Quillwater {

// A byte array in the new[] form the tag interface hands over.
struct OwnedBytes {
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;

    bool empty() const { return !bytes || length == 0; }
    void assign(const uint8_t* from, uint64_t count) {
        bytes = std::make_unique_for_overwrite<unsigned char[]>(count);
        if (count) memcpy(bytes.get(), from, count);
        length = static_cast<int>(count);
    }
    void reset() {
        bytes.reset();
        length = 0;
    }
};

// Slots of plain text frames: one text each, which may hold several values.
inline bool isTextSlot(int slot) {
    return (slot >= slotTitle && slot <= slotPublisher) || slot == slotYear || slot == slotTrack ||
           slot == slotLength || slot == slotPartOfSet;
}

// Fields that were filled from the ID3v1 tag.
enum FromId3v1 : int { v1Title, v1Artist, v1Album, v1Year, v1Comment, v1Track, v1Genre, v1FieldCount };

struct Id3Fields {
    std::wstring title, artist, album, genre, composer, lyricist, orchestra, conductor, publisher;
    std::wstring yearText, trackText, partOfSet, lengthText, lyrics;
    std::string lyricsLanguage;
    std::wstring lyricsDescription;
    std::wstring comments;
    std::string commentLanguage;
    std::wstring commentDescription;
    int32_t genreCode = -1;

    OwnedBytes analysis, fingerprint;

    OwnedBytes image;
    int32_t pictureType = -1;
    std::string mimeType;
    std::wstring imageDescription;

    std::string popmEmail;
    uint8_t rating = 0;
    uint32_t playCounter = 0;

    double trackGain = 0, trackPeak = 0, albumGain = 0, albumPeak = 0;

    // Slots a save writes anew: set to new values, or read in a form this
    // system writes otherwise.
    bool changed[id3SlotCount] = {};
    // Slots a setter gave a new value; only these change the ID3v1 tag.
    bool edited[id3SlotCount] = {};
    bool fromV1[v1FieldCount] = {};

    // The text a slot carries; empty for the payload, image and rating slots.
    const std::wstring& value(int slot) const;
    // The field a text slot stores into; null for the other slots.
    std::wstring* textField(int slot);
};

// Where an interpreted frame stands, in tag-image positions (the 10-byte
// header counted), and its flags at the ID3v2.3 positions.
struct Id3FrameRecord {
    int64_t start = -1;
    int64_t end = -1;  // position of the frame's last byte
    uint16_t flags = 0;

    bool recorded() const { return start >= 0 && end > start; }
};

// Frame flags at their ID3v2.3 positions.
inline constexpr uint16_t frameTagAlterPreservation = 0x8000;
inline constexpr uint16_t frameFileAlterPreservation = 0x4000;
inline constexpr uint16_t frameReadOnly = 0x2000;
inline constexpr uint16_t frameCompressed = 0x0080;
inline constexpr uint16_t frameEncrypted = 0x0040;
inline constexpr uint16_t frameGrouped = 0x0020;

inline constexpr int id3HeaderSize = 10;
inline constexpr int id3v1Size = 128;

struct Id3Layout {
    int64_t tagPosition = 0;  // file offset of the tag header
    uint32_t tagSize = 0;     // the header's size field; 0 without an accepted tag
    uint64_t framesEnd = 0;   // body offset where the frame walk stopped
    uint64_t framesStart = 0; // body offset of the first frame, after an extended header
    uint8_t majorVersion = 0;
    int frameHeaderSize = 10;
    const char* const* frameTable = FRAME_TAG;
    Id3FrameRecord frames[id3SlotCount];
    // Every frame of each text slot, read or not (the year in TYER and TDRC
    // alike): a new value replaces them all, so that no reader finds an older
    // value beside it.
    std::vector<Id3FrameRecord> textFrames[id3SlotCount];
    // Body offsets of version 4 frame sizes stored as plain numbers.
    std::vector<uint64_t> sizeRepairs;
    // The tag on disk is unsynchronised; the body the reader keeps is not.
    bool unsynchronised = false;
    // A version 4 tag closed by a footer, ten bytes after the body.
    bool footer = false;
    // The walk stopped at a frame that runs past the tag: bytes a save
    // could neither keep in place nor move.
    bool frameOverruns = false;
    // A version 4 frame has an invalid identifier, a size that leads to no
    // frame, padding or the tag's end, or one whose syncsafe and plain
    // readings both lead on: its bounds, and those of the frames after it,
    // are a guess, which a save would pass off as sure.
    bool guessedFrames = false;
    // Slots with a compressed or encrypted frame of their identifier, which
    // the reader kept without reading it.
    bool unreadFrames[id3SlotCount] = {};
    // Slots with any frame of their identifier, taken or not: a comment with
    // a description, one whose text does not parse.
    bool heldFrames[id3SlotCount] = {};

    size_t idLength() const { return strlen(frameTable[0]); }
    bool hasFrames() const { return tagSize > 0 && framesEnd > 0; }
    // The first byte after the tag on disk, its footer counted.
    int64_t tagEnd() const {
        return tagSize > 0 ? tagPosition + id3HeaderSize + tagSize + (footer ? id3HeaderSize : 0) : tagPosition;
    }
};

}  // namespace Quillwater
