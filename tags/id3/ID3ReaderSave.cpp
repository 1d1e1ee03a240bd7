// Saving the changes of an ID3Reader: the new ID3v2 tag is built from the
// tag as it now stands on disk, and the file is rewritten through a
// replacement file, so that a save killed at any instant leaves it old or new.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3ExtendedHeader.h"
#include "tags/id3/Id3FrameWriter.h"
#include "tags/id3/Id3Settings.h"
#include "tags/id3/Id3Size.h"
#include "tags/id3/Id3v1.h"
#include "tags/mpeg/MpegHeader.h"

namespace Quillwater {

namespace {

enum SaveResult : int { saved = 0, unreachable = 1, tagFailure = 3, outputFailure = 4 };

using SlotSet = std::array<bool, id3SlotCount>;

// New tags get at least this much body, so later edits fit in place.
constexpr uint64_t minimumNewTagSize = 2048;
constexpr mode_t newFileMode = 0600;
constexpr uint8_t tagExtendedHeader = 0x40;

bool writeBytes(FILE* to, const std::vector<uint8_t>& bytes) {
    return bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size();
}

uint32_t bigEndian32(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// A tag that is the body of a WAV chunk changes its size by an even count,
// so that the chunk's pad byte stays right: one more byte of padding where
// the count would be odd. Settled before the extended header, whose CRC and
// padding size cover that byte.
uint64_t evenedTagSize(uint64_t tagSize, uint64_t oldTagSize, bool evenGrowth) {
    return evenGrowth && (tagSize - oldTagSize) % 2 ? tagSize + 1 : tagSize;
}

// The old tag's bytes with the changed frames replaced in their places and
// the frames the tag lacked added after the others.
// Why a new tag could not be built, for the user.
constexpr const char* oddExtendedHeader =
    "its ID3 tag has an extended header of a shape no ID3 version defines, which a save would have to rewrite";
constexpr const char* tagTooLarge = "the new ID3 tag would be larger than an ID3 tag can be (256 MB)";
constexpr const char* frameNotWritten = "a new frame of its ID3 tag could not be written";

int rebuildTag(const Id3Fields& fields, DiskTag& disk, bool evenGrowth, std::vector<uint8_t>& image, SlotSet& wrote,
               std::string& why) {
    Id3Layout& layout = disk.layout;
    std::vector<uint8_t>& old = disk.image;
    if (layout.majorVersion == 4) {
        for (uint64_t offset : layout.sizeRepairs) {
            uint64_t at = offset + id3HeaderSize;
            if (at + 4 <= old.size()) writeSize(old.data(), at, true, 10, bigEndian32(old.data() + at));
        }
        layout.sizeRepairs.clear();
    }

    // An extended header is written anew after the frames, whose CRC and
    // padding size it holds; one of a shape no version defines is not ours
    // to rewrite or drop.
    Id3ExtendedHeader extended;
    const bool hasExtended = (old[5] & tagExtendedHeader) && (layout.majorVersion == 3 || layout.majorVersion == 4);
    if (hasExtended &&
        !readExtendedHeader(old.data() + id3HeaderSize, old.size() - id3HeaderSize, layout.majorVersion, extended)) {
        why = oddExtendedHeader;
        return tagFailure;
    }
    const uint64_t framesStart = hasExtended ? extended.size() : 0;

    Id3FrameWriter writer(fields, layout);
    int64_t growth = static_cast<int64_t>(framesStart) - static_cast<int64_t>(layout.framesStart);
    for (int slot = 0; slot < id3SlotCount; ++slot) {
        if (!fields.changed[slot]) continue;
        int64_t size = static_cast<int64_t>(writer.getFrameSize(slot));
        const Id3FrameRecord& frame = layout.frames[slot];
        growth += frame.recorded() ? size - (frame.end - frame.start + 1) : size;
    }
    // A changed text drops the frames of its kind besides the one it replaces.
    auto droppedAt = [&](int64_t from) -> const Id3FrameRecord* {
        for (int slot = 0; slot < id3SlotCount; ++slot) {
            if (!fields.changed[slot]) continue;
            for (const Id3FrameRecord& other : layout.textFrames[slot])
                if (other.start == from && other.start != layout.frames[slot].start) return &other;
        }
        return nullptr;
    };
    for (const std::vector<Id3FrameRecord>& frames : layout.textFrames)
        for (const Id3FrameRecord& other : frames)
            if (droppedAt(other.start)) growth -= other.end - other.start + 1;
    const int64_t framesEnd = std::max<int64_t>(0, static_cast<int64_t>(layout.framesEnd) + growth);
    const uint64_t tagSize = evenedTagSize(
        framesEnd < int64_t{layout.tagSize} ? layout.tagSize : static_cast<uint64_t>(framesEnd), layout.tagSize,
        evenGrowth);
    if (tagSize > maxSize(true, 10)) {
        why = tagTooLarge;
        return tagFailure;
    }

    image.assign(tagSize + id3HeaderSize, 0);
    std::copy_n(old.begin(), 6, image.begin());
    // Written plain, whatever the old tag was, and without a footer, which
    // would forbid the padding that lets later edits stay in place.
    image[5] &= 0x6F;
    writeSize(image.data(), 6, true, 10, static_cast<uint32_t>(tagSize));

    bool written[id3SlotCount] = {};
    const uint64_t oldEnd = std::min<uint64_t>(layout.framesEnd + id3HeaderSize, old.size());
    uint64_t to = id3HeaderSize + framesStart;
    for (uint64_t from = id3HeaderSize + layout.framesStart; from < oldEnd;) {
        int replaced = -1;
        for (int slot = 0; slot < id3SlotCount && replaced < 0; ++slot)
            if (fields.changed[slot] && !written[slot] && layout.frames[slot].recorded() &&
                layout.frames[slot].start == static_cast<int64_t>(from))
                replaced = slot;
        if (replaced >= 0) {
            if (!writer.writeFrame(image.data(), image.size(), to, replaced)) {
                why = frameNotWritten;
                return tagFailure;
            }
            written[replaced] = true;
            from = static_cast<uint64_t>(layout.frames[replaced].end) + 1;
            continue;
        }
        if (const Id3FrameRecord* dropped = droppedAt(static_cast<int64_t>(from))) {
            from = static_cast<uint64_t>(dropped->end) + 1;
            continue;
        }
        if (to >= image.size()) {
            why = frameNotWritten;
            return tagFailure;
        }
        image[to++] = old[from++];
    }
    for (int slot = 0; slot < id3SlotCount; ++slot)
        if (fields.changed[slot] && !written[slot] && !writer.writeFrame(image.data(), image.size(), to, slot)) {
            why = frameNotWritten;
            return tagFailure;
        }
    if (hasExtended) writeExtendedHeader(image.data() + id3HeaderSize, tagSize, to - id3HeaderSize, extended);
    std::copy(std::begin(fields.changed), std::end(fields.changed), wrote.begin());
    return saved;
}

int newTag(const Id3Fields& fields, uint64_t oldTagSize, bool evenGrowth, std::vector<uint8_t>& image,
           SlotSet& wrote, std::string& why) {
    Id3Layout layout;
    layout.frameHeaderSize = 10;
    layout.majorVersion = use23Tags ? 3 : 4;
    layout.frameTable = frameTableOf(layout.majorVersion);
    Id3FrameWriter writer(fields, layout);
    // A value no setter gave (one from the ID3v1 tag) that would read back
    // otherwise stays where it is.
    auto writes = [&](int slot) { return fields.edited[slot] || writer.readsBack(slot); };
    uint64_t tagSize = 0;
    for (int slot = 0; slot < id3SlotCount; ++slot)
        if (writes(slot)) tagSize += writer.getFrameSize(slot);
    if (tagSize < minimumNewTagSize) tagSize = minimumNewTagSize;
    tagSize = evenedTagSize(tagSize, oldTagSize, evenGrowth);
    if (tagSize > maxSize(true, 10)) {
        why = tagTooLarge;
        return tagFailure;
    }

    image.assign(tagSize + id3HeaderSize, 0);
    memcpy(image.data(), "ID3", 3);
    image[3] = layout.majorVersion;
    writeSize(image.data(), 6, true, 10, static_cast<uint32_t>(tagSize));
    uint64_t position = id3HeaderSize;
    for (int slot = 0; slot < id3SlotCount; ++slot) {
        wrote[slot] = writes(slot);
        if (wrote[slot] && !writer.writeFrame(image.data(), image.size(), position, slot)) {
            why = frameNotWritten;
            return tagFailure;
        }
    }
    return saved;
}

void putLittleEndian(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a 32-bit little-endian size at position of the output and comes
// back to where writing stood.
bool putSizeAt(FILE* out, int64_t position, int64_t value) {
    if (value < 0 || value > UINT32_MAX) return false;
    uint8_t bytes[4];
    putLittleEndian(bytes, static_cast<uint32_t>(value));
    const off_t end = ftello(out);
    return end >= 0 && fseeko(out, position, SEEK_SET) == 0 && fwrite(bytes, 1, 4, out) == 4 &&
           fseeko(out, end, SEEK_SET) == 0;
}

constexpr int64_t riffSizeAt = 4;

// A tag that is the body of an "id3 " chunk keeps its chunk, and the RIFF
// header, true to its new size, which changed by an even count. A chunk
// after the RIFF gets the RIFF grown over it and the chunks beside it, up to
// the end of the file.
bool resizeTagChunk(int from, int64_t fileSize, const DiskTag& disk, const std::vector<uint8_t>& image, FILE* out) {
    const int64_t oldLength = id3HeaderSize + int64_t{disk.layout.tagSize};
    const int64_t change = static_cast<int64_t>(image.size()) - oldLength;
    if (change % 2) return false;
    uint8_t riffSize[4];
    if (pread(from, riffSize, 4, riffSizeAt) != 4) return false;
    int64_t riff = int64_t{riffSize[0]} | int64_t{riffSize[1]} << 8 | int64_t{riffSize[2]} << 16 |
                   int64_t{riffSize[3]} << 24;
    // Past the RIFF, or in one whose size was never set, the RIFF becomes the whole file.
    if (disk.wav.tagChunkPastRiff || disk.wav.riffOpen) riff = fileSize - 8;
    return putSizeAt(out, riffSizeAt, riff + change) &&
           putSizeAt(out, disk.chunkHeader + 4, int64_t{disk.chunkSize} + change);
}

// A WAV file without a tag gets it as an "id3 " chunk after its last
// chunk, where other readers look for it, and the RIFF grows by it. Bytes
// past the RIFF stay after it. Audio a streaming writer left of open size
// runs to the file's end: its data size is set to that first, as the
// writer would have. tagAt tells where the tag was put.
bool insertTagChunk(int from, int64_t fileSize, const WavLayout& wav, const std::vector<uint8_t>& image,
                    ReplacementFile& output, int64_t& tagAt) {
    const int64_t at = wav.chunksEnd;
    if (image.size() % 2) return false;
    std::vector<uint8_t> header;
    if (at % 2) header.push_back(0);  // chunks start at even offsets
    header.insert(header.end(), {'i', 'd', '3', ' ', 0, 0, 0, 0});
    putLittleEndian(header.data() + header.size() - 4, static_cast<uint32_t>(image.size()));
    tagAt = at + static_cast<int64_t>(header.size());
    FILE* out = output.stream();
    return output.copyFrom(from, 0, at) && writeBytes(out, header) && writeBytes(out, image) &&
           output.copyFrom(from, at, fileSize) &&
           putSizeAt(out, riffSizeAt, at + static_cast<int64_t>(header.size() + image.size()) - 8) &&
           (!wav.dataOpen || putSizeAt(out, wav.dataSizeAt, wav.dataSize));
}

// Why a reader of the written file would not find the new tag where it was
// put, with the values it was meant to hold: those written anew as they were
// set (where their frames can hold them exactly), the others as they read
// before. Empty when it would.
// A WAV file's bytes after the chunks may hold tag headers that the search
// passed over only because they ran past the end of the file; in a file of
// another size one of them would be read instead. Frames other writers
// damaged may read otherwise once the frames after them changed.
std::string readBackFault(ReplacementFile& output, bool wave, bool hadV1, int64_t position, size_t length,
                          const Id3Fields& fields, const Id3Fields& before, const SlotSet& wrote,
                          const std::wstring& path) {
    const std::string elsewhere = "the saved file would not read back with the new values where the tag was put "
                                  "(bytes around the tag would be read in its place), so it was not saved";
    FILE* out = output.stream();
    struct stat status;
    if (fflush(out) != 0 || fstat(fileno(out), &status) != 0) return elsewhere;
    Id3Fields after;
    const DiskTag written = readDiskTag(fileno(out), status.st_size, wave, path, &after);
    if (wave && !written.placeKnown) return elsewhere;
    // Bytes of the new tag 128 bytes from the end that begin "TAG" would be
    // read as an ID3v1 tag the file never held.
    if (!wave && written.hasV1 && !hadV1)
        return "the new tag would put the letters TAG, which the tag holds, 128 bytes from the file's end, where "
               "readers look for an ID3v1 tag, and they would read one the file does not hold; values of another "
               "length save";
    if (!wave && written.hasV1 != hadV1) return elsewhere;
    if (written.layout.tagPosition != position ||
        id3HeaderSize + int64_t{written.layout.tagSize} != static_cast<int64_t>(length))
        return elsewhere;
    const Id3FrameWriter writer(fields, written.layout);
    for (int slot = 0; slot < id3SlotCount; ++slot) {
        if (wrote[slot] && !writer.readsBack(slot)) continue;
        if (after.value(slot) != (wrote[slot] ? fields : before).value(slot)) return elsewhere;
    }
    return {};
}

// The format whose stream starts where an MP3 file's audio should, when it
// is one a wrong name calls MP3; empty otherwise. Its layout is that
// format's: the 128 bytes at its end that read as an ID3v1 tag may be its
// last audio, and a tag put in front of a RIFF or Ogg header hides the
// stream from readers that look for it at the start.
std::string streamOfAnotherFormat(int fd, int64_t audioStart, int64_t fileSize) {
    uint8_t head[12];
    if (fileSize - audioStart < static_cast<int64_t>(sizeof head) || !readExactly(fd, audioStart, head, sizeof head))
        return {};
    if (memcmp(head, "fLaC", 4) == 0) return "FLAC";
    if (memcmp(head, "OggS", 4) == 0) return "Ogg";
    if (memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) return "WAV";
    return {};
}

// Whether an MP3 file without a tag the reader takes holds an ID3v2 header
// in front of its audio: at its start (a tag the reader refused), or after
// bytes that are no audio, where other readers look for it until the first
// two MPEG frames in a row. A new tag in front would hide it from them.
bool holdsUnreadTag(int fd, int64_t fileSize) {
    constexpr int64_t piece = 1 << 16;
    constexpr int64_t overlap = 9;  // a header, or a frame header and four bytes, across two pieces
    std::vector<uint8_t> bytes(static_cast<size_t>(piece));
    for (int64_t at = 0; at < fileSize; at += piece - overlap) {
        const int64_t length = std::min(piece, fileSize - at);
        if (!readExactly(fd, at, bytes.data(), length)) return true;
        for (int64_t i = 0; i + 3 <= length; ++i) {
            const uint8_t* b = bytes.data() + i;
            if (memcmp(b, "ID3", 3) == 0) {
                if (at + i == 0) return true;
                if (i + id3HeaderSize <= length && b[3] >= 2 && b[3] <= 4 && b[4] != 0xFF &&
                    std::all_of(b + 6, b + 10, [](uint8_t c) { return c < 0x80; }))
                    return true;
            }
            if (i + 4 <= length && isMP3FrameHeader(b, 0, 4)) {
                const MpegFrameHeader header = decodeFrameHeader(b);
                const int64_t next = at + i + header.frameLength(header.samplesPerFrame());
                uint8_t following[4];
                if (next + 4 <= fileSize && readExactly(fd, next, following, 4) && isMP3FrameHeader(following, 0, 4))
                    return false;
            }
        }
        if (length < piece) break;
    }
    return false;
}

// Why the tag as the file holds it cannot be saved without hiding or
// dropping what the reader did not take: a frame that runs past the tag, or
// a changed value whose frame kind the tag also holds compressed or
// encrypted (the new frame would stand beside an old one no reader of ours
// sees). Text frames are not among them: a new text replaces every frame of
// its kind.
bool keepsUnreadBytes(const Id3Layout& layout, const Id3Fields& fields) {
    if (layout.frameOverruns) return true;
    for (int slot = 0; slot < id3SlotCount; ++slot)
        if (fields.changed[slot] && layout.unreadFrames[slot] && !isTextSlot(slot)) return true;
    return false;
}

// Whether the tag holds a frame of the slot's kind, read or not.
bool holdsFrameOf(const Id3Layout& layout, int slot) { return layout.heldFrames[slot]; }

mode_t targetMode(const std::wstring& target) {
    struct stat status;
    return wcsstat(target.c_str(), &status) == 0 ? status.st_mode : newFileMode;
}

}  // namespace

int ID3Reader::savePendingChanges(bool keepFileTime) { return savePendingChanges(std::wstring(), keepFileTime); }

int ID3Reader::savePendingChanges(std::wstring target, bool keepFileTime) {
    try {
        return save(target, keepFileTime);
    } catch (...) {
        logcrash(L"savePendingChanges");
        return outputFailure;
    }
}

int ID3Reader::save(const std::wstring& target, bool keepTime) {
    refusal_.clear();
    auto refuse = [this](std::string why) {
        refusal_ = std::move(why);
        return tagFailure;
    };
    if (!target.empty() && !validateFile(target)) return unreachable;
    FileTime time(path_);
    // Only read: whether the file may be replaced is the replacement's rule.
    FileDescriptor file = ReadFile::open(path_.c_str()).release();
    if (file.get() < 0) return unreachable;
    struct stat status;
    if (fstat(file.get(), &status) != 0) return unreachable;
    const int64_t fileSize = status.st_size;

    // The tag as the file holds it now, which a save before may have changed.
    Id3Fields before;
    DiskTag disk = readDiskTag(file.get(), fileSize, wave_, path_, &before);
    // Without chunks that add up there is no sure place for the tag: a guess
    // would write over audio or beside a tag other readers keep showing.
    if (wave_ && !disk.placeKnown) return refuse(disk.doubt);
    const Id3Layout& old = disk.layout;
    if (!wave_ && old.tagSize == 0 && holdsUnreadTag(file.get(), fileSize))
        return refuse("an ID3 tag header this program cannot read stands in front of its audio, and a new tag "
                      "there would hide it");
    // Frames whose bounds are a guess: written anew, they would pass the
    // guess off as sure, and readers that took the other reading would see
    // other frames than before.
    if (old.tagSize > 0 && old.guessedFrames)
        return refuse("a frame of its ID3 tag has no valid identifier, or a size that leads to no next frame or reads "
                      "two ways (as ID3 version 2.4 writes sizes and as some programs wrongly do), so where its "
                      "frames end is not sure; a tagger that rewrites the whole tag can mend it");
    if (old.tagSize > 0 && keepsUnreadBytes(old, fields_))
        return refuse("its ID3 tag holds frames this program cannot read whole (one that runs past the tag, or a "
                      "compressed or encrypted one of a kind the save changes), which a save would drop or hide");

    std::vector<uint8_t> image;
    SlotSet wrote{};
    // A tag that is a WAV chunk's body, or becomes one, keeps the chunk even.
    const bool evenGrowth = wave_ && (disk.chunkHeader >= 0 || old.tagSize == 0);
    if (old.hasFrames()) {
        bool anyChanged = false;
        for (bool changed : fields_.changed) anyChanged = anyChanged || changed;
        if (anyChanged) {
            // Values read only from the ID3v1 tag move into the ID3v2 tag,
            // where they must read back as they are, unless the tag holds a
            // frame of their kind the reader did not take (compressed,
            // encrypted, a text whose first value is empty, a comment with a
            // description or one that does not parse): no value from
            // elsewhere replaces or stands beside that.
            const int fromV1Slots[v1FieldCount] = {slotTitle, slotArtist, slotAlbum, slotYear,
                                                   slotComments, slotTrack, slotGenre};
            const Id3FrameWriter writer(fields_, old);
            for (int field = 0; field < v1FieldCount; ++field) {
                const int slot = fromV1Slots[field];
                if (fields_.fromV1[field] && !holdsFrameOf(old, slot) && writer.readsBack(slot))
                    fields_.changed[slot] = true;
            }
        }
        if (int result = rebuildTag(fields_, disk, evenGrowth, image, wrote, refusal_); result != saved) return result;
    } else if (createNewV2Header) {
        if (int result = newTag(fields_, old.tagSize, evenGrowth, image, wrote, refusal_); result != saved)
            return result;
    }

    Mp3AudioRange audio = mp3AudioRange(disk, fileSize);
    if (wave_) audio = {std::min(old.tagEnd(), fileSize), fileSize, true};  // the chunks after the tag
    const bool hasV1 = !wave_ && hasV1_ && disk.hasV1;
    std::vector<uint8_t> v1Tag;
    if (hasV1) {
        v1Tag.assign(disk.v1.begin(), disk.v1.end());
        updateV1Tag(fields_, v1Tag.data());
    }

    // Nothing to write: the file stays as it is.
    if (target.empty() && image.empty() && (wave_ || !hasV1)) return saved;
    if (const std::string other = wave_ ? std::string() : streamOfAnotherFormat(file.get(), audio.start, fileSize);
        !other.empty())
        return refuse("it holds " + other + " audio, not MP3, so where an MP3 tag may go in it is not sure; "
                      "give it the ending of its format to save its tags");
    // A tag whose size runs into the ID3v1 tag leaves no sure end to either:
    // the bytes after it may be audio or the rest of the ID3v1 tag, and
    // rewriting both would drop or overwrite them.
    if (!audio.known)
        return refuse("its ID3v2 tag's size runs into its ID3v1 tag, so where its audio ends is not sure");
    const bool newChunk = wave_ && old.tagSize == 0 && !image.empty();
    // A bare tag after the chunks may be followed by a chunk that readers
    // walking past the RIFF reach by size: a tag of another size would move
    // it where no walk finds it. One right after the data chunk's bytes
    // whose chunks run on after it to the file's end is found again there.
    const int64_t change = static_cast<int64_t>(image.size()) - (old.tagEnd() - old.tagPosition);
    const bool movesWithTheTag = disk.wav.bareTag >= 0 && disk.wav.chunksEnd == fileSize;
    if (wave_ && !newChunk && disk.chunkHeader < 0 && !image.empty() && change != 0 && fileSize - old.tagEnd() >= 8 &&
        !movesWithTheTag)
        return refuse("its ID3 tag stands bare after its chunks with " + std::to_string(fileSize - old.tagEnd()) +
                      " more bytes after it, and the new values do not fit in the tag's room: a larger tag would "
                      "move those bytes from where readers look for them (shorter values fit)");
    // The sizes set then must fit their fields, the RIFF's (the whole file but 8 bytes) the largest.
    if (wave_ && disk.wav.dataOpen && fileSize + static_cast<int64_t>(image.size()) + 9 - 8 > int64_t{UINT32_MAX})
        return refuse("the file's data size was never set by the program that wrote it, and the file with its tag "
                      "would be larger than a WAV file's sizes can say (4 GiB)");

    ReplacementFile output(target.empty() ? path_ : target, target.empty() ? status.st_mode : targetMode(target));
    auto outputFailed = [&] {
        refusal_ = output.failure();
        return outputFailure;
    };
    if (!output.created()) return outputFailed();
    FILE* out = output.stream();
    int64_t tagAt = old.tagPosition;
    if (newChunk) {
        if (!insertTagChunk(file.get(), fileSize, disk.wav, image, output, tagAt)) return outputFailed();
    } else {
        // An ID3v1 tag the reader did not take (tags left unread) is kept
        // as it stands, after the audio.
        if (!output.copyFrom(file.get(), 0, old.tagPosition)) return outputFailed();
        if (disk.chunkHeader >= 0 && !image.empty() && !resizeTagChunk(file.get(), fileSize, disk, image, out))
            return outputFailed();
        // A RIFF size that counts a bare tag counts its new size too.
        if (wave_ && disk.wav.bareTag >= 0 && disk.wav.bareTagInRiff && change != 0 && !image.empty() &&
            !putSizeAt(out, riffSizeAt, disk.wav.riffEnd - 8 + change))
            return outputFailed();
        if (!writeBytes(out, image) || !output.copyFrom(file.get(), audio.start, audio.end) ||
            !(hasV1 ? writeBytes(out, v1Tag) : output.copyFrom(file.get(), audio.end, fileSize)))
            return outputFailed();
    }
    if (!image.empty())
        if (std::string fault = readBackFault(output, wave_, disk.hasV1, tagAt, image.size(), fields_, before, wrote,
                                              path_);
            !fault.empty())
            return refuse(fault);
    if (!output.commit()) return outputFailed();
    if (!target.empty()) return saved;
    if (keepTime) time.reset();
    refreshLayout();
    return saved;
}

}  // namespace Quillwater
