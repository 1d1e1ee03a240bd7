#include "fuzz/TagRoundTrip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/WideText.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TagOracles.h"
#include "library/scan/FileFormat.h"
#include "library/scan/TagDecoder.h"
#include "tags/FileDigest.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3TagParser.h"

namespace fuzz {

namespace {

using Quillwater::TagDecoder;
using Quillwater::TagWriter;

// The text fields a save may be asked to change, read and set through the
// writer interface every format offers, with where each format keeps them.
struct Field {
    const char* name;
    std::wstring (TagDecoder::*get)();
    bool (TagWriter::*set)(std::wstring);
    int id3Slot;
    const char* commentKey;
};
const Field fields[] = {
    {"title", &TagDecoder::getName, &TagWriter::setName, Quillwater::slotTitle, "TITLE"},
    {"artist", &TagDecoder::getArtist, &TagWriter::setArtist, Quillwater::slotArtist, "ARTIST"},
    {"album", &TagDecoder::getAlbum, &TagWriter::setAlbum, Quillwater::slotAlbum, "ALBUM"},
    {"composer", &TagDecoder::getComposer, &TagWriter::setComposer, Quillwater::slotComposer, "COMPOSER"},
    {"lyrics", &TagDecoder::getLyrics, &TagWriter::setLyrics, Quillwater::slotLyrics, "LYRICS"},
    {"comments", &TagDecoder::getComments, &TagWriter::setComments, Quillwater::slotComments, "DESCRIPTION"},
};
constexpr size_t fieldCount = std::size(fields);

// Short, non-Latin (another text encoding in ID3) and long enough to
// outgrow any padding, so the audio has to move.
const std::wstring values[] = {L"fuzz", L"\u00dcn\u00efc\u00f8d\u00e9 \u2603 \U0001F3B5", std::wstring(3000, L'x')};

// What a reader shows of the file: every text field and the payloads.
struct Shown {
    std::vector<std::wstring> texts;
    bool image = false, analysis = false, fingerprint = false;
};

Shown shownBy(TagDecoder& reader) {
    Shown shown;
    for (const Field& field : fields) shown.texts.push_back((reader.*field.get)());
    for (auto get : {&TagDecoder::getGenre, &TagDecoder::getTrackString, &TagDecoder::getYearString,
                     &TagDecoder::getLyricist, &TagDecoder::getOrchestra, &TagDecoder::getConductor,
                     &TagDecoder::getPublisher, &TagDecoder::getPartOfSet})
        shown.texts.push_back((reader.*get)());
    shown.image = reader.hasImage();
    shown.analysis = reader.hasAnalysis();
    shown.fingerprint = reader.hasFingerprint();
    // The readers' other answers must not fail on any file either.
    reader.getTrack();
    reader.getYear();
    reader.getSeconds();
    reader.getBitRate();
    int imageSize = 0;
    std::string mimeType;
    delete[] reader.getImage(&imageSize, mimeType);  // new[] by contract
    return shown;
}

class Opened {
public:
    explicit Opened(const std::string& path) {
        format = Quillwater::getFormat(wide(path).c_str());
        if (format != nullptr) decoder = format->getDecoder(wide(path), false);
    }
    ~Opened() {
        if (format != nullptr) format->freeDecoder(decoder);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    TagWriter* writer() const {
        return decoder != nullptr && decoder->isWriter() ? static_cast<TagWriter*>(decoder) : nullptr;
    }

    Quillwater::FileFormat* format = nullptr;
    TagDecoder* decoder = nullptr;
};

// Whether the saved file holds the original's audio, as the same-audio
// check reckons it: for MP3 the bytes between the tags the reader takes.
bool keptAudio(const std::string& original, const std::string& path) {
    return Quillwater::holdSameAudio(wide(original), wide(path));
}

bool endsWith(const std::string& path, const char* extension) {
    const size_t length = strlen(extension);
    return path.size() >= length && path.compare(path.size() - length, length, extension) == 0;
}

bool hasId3Tags(const std::string& path) { return Quillwater::isWaveName(wide(path)) || endsWith(path, ".mp3"); }

Quillwater::DiskTag diskTag(const std::string& path) {
    const std::wstring name = wide(path);
    ::FileDescriptor file(::_wopen(name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0) return {};
    return Quillwater::readDiskTag(file.get(), status.st_size, Quillwater::isWaveName(name), name);
}

// Whether the frame at an image position is one of the slot's.
bool ofSlot(const Quillwater::Id3Layout& layout, int slot, int64_t start) {
    if (layout.frames[slot].start == start) return true;
    for (const Quillwater::Id3FrameRecord& text : layout.textFrames[slot])
        if (text.start == start) return true;
    return false;
}

bool slotHeld(const Quillwater::Id3Layout& layout, int slot) {
    return layout.frames[slot].recorded() || !layout.textFrames[slot].empty();
}

// What a file holds besides the field a save is asked to change, read apart
// from the engine's readers where the format allows.
struct Kept {
    // ID3: the frames the reader does not interpret, byte for byte.
    std::vector<Quillwater::Id3FrameBytes> uninterpreted;
    // ID3: every frame but the field's, by value. A save may write a frame
    // again in another encoding, never with another value.
    std::vector<FrameValue> values;
    // Slots the tag held frames of; a save may add a frame only to the others
    // (values the ID3v1 tag held move into the new tag).
    bool heldSlots[Quillwater::id3SlotCount] = {};
    std::optional<FlacView> flac;
    std::optional<OggView> ogg;
};

Kept keptBy(const std::string& path, const Field& field, const Kept* before = nullptr) {
    Kept kept;
    if (hasId3Tags(path)) {
        const Quillwater::DiskTag disk = diskTag(path);
        const Quillwater::Id3Layout& layout = disk.layout;
        for (int slot = 0; slot < Quillwater::id3SlotCount; ++slot) kept.heldSlots[slot] = slotHeld(layout, slot);
        kept.uninterpreted = Quillwater::listFrames(disk.image, layout);
        std::erase_if(kept.uninterpreted, [&](const Quillwater::Id3FrameBytes& frame) {
            for (int slot = 0; slot < Quillwater::id3SlotCount; ++slot)
                if (ofSlot(layout, slot, frame.start)) return true;
            return false;
        });
        for (auto& [start, value] : frameValues(disk.image, layout)) {
            if (ofSlot(layout, field.id3Slot, start)) continue;
            bool added = false;
            for (int slot = 0; before != nullptr && slot < Quillwater::id3SlotCount; ++slot)
                added = added || (!before->heldSlots[slot] && ofSlot(layout, slot, start));
            if (!added) kept.values.push_back(std::move(value));
        }
    } else if (endsWith(path, ".flac")) {
        kept.flac = flacView(readWhole(path));
    } else if (endsWith(path, ".ogg")) {
        kept.ogg = oggView(readWhole(path));
    }
    return kept;
}

// Checks that a saved file keeps what it held besides the field.
void checkKept(const Kept& before, const Kept& after, const Field& field) {
    FUZZ_CHECK(after.uninterpreted == before.uninterpreted, "a save changed or lost a frame it was not asked to change");
    FUZZ_CHECK(after.values == before.values, "a save changed the value of a frame it was not asked to change");
    if (before.flac) {
        FUZZ_CHECK(after.flac.has_value(), "a save left a block list that does not read whole");
        FUZZ_CHECK(after.flac->otherBlocks == before.flac->otherBlocks, "a save changed or lost a metadata block");
        FUZZ_CHECK(after.flac->audio == before.flac->audio, "a save changed the audio frames");
        if (before.flac->hasComments) {
            FUZZ_CHECK(after.flac->comments.vendor == before.flac->comments.vendor, "a save changed the vendor");
            FUZZ_CHECK(commentsBesides(after.flac->comments, field.commentKey) ==
                           commentsBesides(before.flac->comments, field.commentKey),
                       "a save changed or lost a comment it was not asked to change");
        }
    }
    if (before.ogg) {
        FUZZ_CHECK(after.ogg.has_value(), "a save left pages with a wrong checksum or number");
        FUZZ_CHECK(after.ogg->otherPackets == before.ogg->otherPackets, "a save changed a packet besides the comments");
        FUZZ_CHECK(after.ogg->trailing == before.ogg->trailing, "a save changed the bytes after the stream");
        if (before.ogg->comments) {
            FUZZ_CHECK(after.ogg->comments.has_value(), "a save left a comment header that does not read");
            FUZZ_CHECK(after.ogg->comments->vendor == before.ogg->comments->vendor, "a save changed the vendor");
            FUZZ_CHECK(commentsBesides(*after.ogg->comments, field.commentKey) ==
                           commentsBesides(*before.ogg->comments, field.commentKey),
                       "a save changed or lost a comment it was not asked to change");
        }
    }
}

// One save of one field; checks the outcome and answers whether it saved.
bool saveOneField(const std::string& path, const std::string& original, const Field& field,
                  const std::wstring& value, bool audioKnown) {
    const std::string before = readWhole(path);
    const Kept keptBefore = keptBy(path, field);
    const std::vector<std::string> namesBefore = scratchNames();
    Shown shown;
    int result = 0;
    {
        Opened opened(path);
        TagWriter* writer = opened.writer();
        FUZZ_CHECK(writer != nullptr, "the format gives no tag writer");
        shown = shownBy(*writer);
        if (!(writer->*field.set)(value)) return false;
        result = writer->savePendingChanges(false);
    }
    FUZZ_CHECK(scratchNames() == namesBefore, "a save left a file beside the song");
    if (result != 0) {
        FUZZ_CHECK(readWhole(path) == before, "a failed save changed the file");
        return false;
    }
    if (audioKnown)
        FUZZ_CHECK(keptAudio(original, path), "a tag save changed the audio");
    checkKept(keptBefore, keptBy(path, field, &keptBefore), field);
    Opened again(path);
    TagWriter* writer = again.writer();
    FUZZ_CHECK(writer != nullptr, "the saved file gives no tag writer");
    Shown after = shownBy(*writer);
    const size_t changed = static_cast<size_t>(&field - fields);
    std::fprintf(stderr, "saved %s = \"%.60s\"\n", field.name, toUTF8(value.c_str()).c_str());
    for (size_t i = 0; i < after.texts.size(); ++i)
        if (after.texts[i] != (i == changed ? value : shown.texts[i]))
            std::fprintf(stderr, "text %zu was \"%.80s\", reads \"%.80s\"\n", i, toUTF8(shown.texts[i].c_str()).c_str(),
                         toUTF8(after.texts[i].c_str()).c_str());
    FUZZ_CHECK(after.texts[changed] == value, "the saved value does not read back");
    after.texts[changed] = shown.texts[changed];
    FUZZ_CHECK(after.texts == shown.texts, "a save changed a value it was not asked to");
    FUZZ_CHECK(after.image == shown.image && after.analysis == shown.analysis && after.fingerprint == shown.fingerprint,
               "a save lost or added a picture or payload");
    return true;
}

}  // namespace

void tagRoundTrip(const uint8_t* data, size_t size, const char* extension) {
    registerEngine();
    clearScratch();
    const std::string original = writeScratch(std::string("original") + extension, data, size);
    const std::string path = writeScratch(std::string("song") + extension, data, size);
    // Where the digest cannot tell the audio (no frames, an open-sized data
    // chunk) it cannot tell whether a save kept it either.
    const bool audioKnown = keptAudio(original, path);

    // The input picks the field and the value, so mutations reach them all.
    size_t pick = size;
    for (size_t i = 0; i < size && i < 64; ++i) pick = pick * 31 + data[size - 1 - i];
    const Field& field = fields[pick % fieldCount];
    const std::wstring& value = values[pick / fieldCount % std::size(values)];
    if (!saveOneField(path, original, field, value, audioKnown)) return;
    // A second save of a saved file: another field, so the tag changes again.
    saveOneField(path, original, fields[(pick + 1) % fieldCount], L"again", audioKnown);
}

}  // namespace fuzz
