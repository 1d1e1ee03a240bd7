#include "fuzz/TagRoundTrip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TagOracles.h"
#include "library/scan/FileFormat.h"
#include "library/scan/TagDecoder.h"
#include "tags/FileDigest.h"
#include "tags/id3/ID3Reader.h"

namespace fuzz {

namespace {

using Quillwater::TagDecoder;
using Quillwater::TagWriter;

// The text fields a save may be asked to change, read and set through the
// writer interface every format offers, with where each format keeps them:
// the ID3 frames (version 2.3 and 2.4, then 2.2) and the comment key.
struct Field {
    const char* name;
    std::wstring (TagDecoder::*get)();
    bool (TagWriter::*set)(std::wstring);
    const char* id3;
    const char* id3v22;
    const char* commentKey;
};
const Field fields[] = {
    {"title", &TagDecoder::getName, &TagWriter::setName, "TIT2", "TT2", "TITLE"},
    {"artist", &TagDecoder::getArtist, &TagWriter::setArtist, "TPE1", "TP1", "ARTIST"},
    {"album", &TagDecoder::getAlbum, &TagWriter::setAlbum, "TALB", "TAL", "ALBUM"},
    {"composer", &TagDecoder::getComposer, &TagWriter::setComposer, "TCOM", "TCM", "COMPOSER"},
    {"lyrics", &TagDecoder::getLyrics, &TagWriter::setLyrics, "USLT", "ULT", "LYRICS"},
    {"comments", &TagDecoder::getComments, &TagWriter::setComments, "COMM", "COM", "DESCRIPTION"},
};

// The kinds of frame an ID3v1 tag's values move into: where a tag held no
// frame of one, a save may add it.
struct V1Kind {
    const char* id;
    const char* id3v22;
    const char* otherId;  // the year has two identifiers
};
const V1Kind v1Kinds[] = {{"TIT2", "TT2", ""},  {"TPE1", "TP1", ""},  {"TALB", "TAL", ""},
                          {"TYER", "TYE", "TDRC"}, {"COMM", "COM", ""}, {"TRCK", "TRK", ""},
                          {"TCON", "TCO", ""}};

const V1Kind* v1KindOf(const std::string& id) {
    for (const V1Kind& kind : v1Kinds)
        if (id == kind.id || id == kind.id3v22 || id == kind.otherId) return &kind;
    return nullptr;
}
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

bool isWave(const std::string& path) { return Quillwater::isWaveName(wide(path)); }

bool hasId3Tags(const std::string& path) { return isWave(path) || endsWith(path, ".mp3"); }

// An ID3v2 tag where the file keeps it, as read by the targets' own parser:
// an MP3 file's at its start, a WAV file's in its tag chunk.
struct Id3Place {
    size_t at = 0;
    Id3Tag tag;
    std::optional<WavTagChunk> chunk;

    std::string bytesIn(const std::string& file) const { return file.substr(at, tag.length); }
};

std::optional<Id3Place> id3Place(const std::string& file, bool wave) {
    Id3Place place;
    if (wave) {
        place.chunk = wavTagChunk(file);
        if (!place.chunk) return std::nullopt;
        place.at = place.chunk->header + 8;
    }
    std::optional<Id3Tag> tag = id3Tag(file.substr(place.at));
    if (!tag) return std::nullopt;
    place.tag = std::move(*tag);
    return place;
}

bool hasV1Tag(const std::string& file, size_t tagEnd) {
    return file.size() >= tagEnd + 128 && file.compare(file.size() - 128, 3, "TAG") == 0;
}

// What a file holds besides the field a save is asked to change, read apart
// from the engine's readers.
struct Kept {
    std::string file;
    // ID3: every frame but the field's, by value: a save may write a text
    // frame again in another encoding, never with another value, and keeps
    // every other frame byte for byte.
    std::optional<Id3Place> id3;
    std::vector<FrameValue> values;
    // The frame identifiers the tag held; a save may add frames of the
    // others that an ID3v1 tag's values move into.
    std::set<std::string> held;
    bool hasV1 = false;
    std::optional<FlacView> flac;
    std::optional<OggView> ogg;
};

bool ofField(const std::string& id, const Field& field) { return id == field.id3 || id == field.id3v22; }

// Whether the frame is one a save may have added: of a kind an ID3v1 tag
// fills, which the tag before held none of, or the length a new tag (where
// the old held no frame) gets from the audio.
bool addedFromV1(const std::string& id, const Kept& before) {
    if ((!before.id3 || before.id3->tag.frames.empty()) && (id == "TLEN" || id == "TLE")) return true;
    const V1Kind* kind = before.hasV1 ? v1KindOf(id) : nullptr;
    if (kind == nullptr) return false;
    for (const char* other : {kind->id, kind->id3v22, kind->otherId})
        if (*other && before.held.count(other)) return false;
    return true;
}

Kept keptBy(const std::string& path, const Field& field, const Kept* before = nullptr) {
    Kept kept;
    kept.file = readWhole(path);
    if (hasId3Tags(path)) {
        kept.id3 = id3Place(kept.file, isWave(path));
        kept.hasV1 = !isWave(path) && hasV1Tag(kept.file, kept.id3 ? kept.id3->tag.length : 0);
        if (kept.id3) {
            for (const Id3Frame& frame : kept.id3->tag.frames) {
                kept.held.insert(frame.id);
                if (ofField(frame.id, field) || (before != nullptr && addedFromV1(frame.id, *before))) continue;
                kept.values.push_back(frameValue(kept.id3->tag, frame));
            }
        }
    } else if (endsWith(path, ".flac")) {
        kept.flac = flacView(kept.file);
    } else if (endsWith(path, ".ogg")) {
        kept.ogg = oggView(kept.file);
    }
    return kept;
}

// Whether the file after a save holds, right after its tag chunk, the tag
// chunk of the file before and all that followed it: a new chunk was put in
// front of the old one.
bool pushedBack(const WavTagChunk& before, const WavTagChunk& after, const std::string& beforeFile,
                const std::string& afterFile) {
    const size_t end = after.header + 8 + size_t{after.size} + (after.size & 1);
    return end <= afterFile.size() && afterFile.compare(end, std::string::npos, beforeFile, before.header) == 0;
}

// Checks a saved ID3 tag against the file before: the bytes around it kept,
// and an extended header true to the tag's new bytes.
void checkId3Place(const Kept& before, const Kept& after, bool wave) {
    if (after.id3 && (!before.id3 || before.id3->bytesIn(before.file) != after.id3->bytesIn(after.file)))
        if (const char* fault = extendedHeaderFault(after.id3->tag)) fail(fault, __FILE__, __LINE__);
    if (wave) {
        // The chunk grew or shrank with the tag alone (where the save did not
        // put a new chunk in front of one whose tag the reader refused: at
        // another place, or at the same one with the old chunk right after).
        if (before.id3 && after.id3 && before.id3->chunk->header == after.id3->chunk->header &&
            !pushedBack(*before.id3->chunk, *after.id3->chunk, before.file, after.file))
            FUZZ_CHECK(int64_t{after.id3->chunk->size} - int64_t(after.id3->tag.length) ==
                           int64_t{before.id3->chunk->size} - int64_t(before.id3->tag.length),
                       "the tag chunk's size does not follow the tag's");
        return;
    }
    // MP3: what follows the tag, as its header's size reckons it, is what
    // followed the tag before, but for the ID3v1 tag at the end.
    const size_t beforeEnd = before.id3 ? before.id3->tag.length : 0;
    const size_t afterEnd = after.id3 ? after.id3->tag.length : 0;
    std::string beforeRest = before.file.substr(std::min(beforeEnd, before.file.size()));
    std::string afterRest = after.file.substr(std::min(afterEnd, after.file.size()));
    if (before.hasV1) {
        FUZZ_CHECK(after.hasV1, "a save dropped the ID3v1 tag");
        beforeRest.resize(beforeRest.size() - 128);
        afterRest.resize(afterRest.size() - 128);
    }
    FUZZ_CHECK(afterRest == beforeRest, "the saved tag's size does not end it where the audio starts");
}

void printFrames(const char* when, const std::vector<FrameValue>& values) {
    std::fprintf(stderr, "frames %s:", when);
    for (const FrameValue& value : values) {
        std::string shown;
        for (char c : value.content.substr(0, 40)) shown += c >= ' ' && c < 0x7F ? c : '.';
        std::fprintf(stderr, " %s[%zu]\"%s\"", value.id.c_str(), value.content.size(), shown.c_str());
    }
    std::fprintf(stderr, "\n");
}

// Checks that a saved file keeps what it held besides the field.
void checkKept(const Kept& before, const Kept& after, const Field& field) {
    if (before.id3) FUZZ_CHECK(after.id3.has_value(), "a save lost the tag");
    if (after.values != before.values) {
        printFrames("before", before.values);
        printFrames("after", after.values);
    }
    FUZZ_CHECK(after.values == before.values, "a save changed or lost a frame it was not asked to change");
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
                  const std::wstring& value, bool audioKnown, void (*checkSaved)(const std::string&)) {
    const Kept keptBefore = keptBy(path, field);
    const std::string& before = keptBefore.file;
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
    // An Ogg file whose pages read is judged packet by packet below: the
    // digest takes a header page with a granule position for audio.
    if (audioKnown && !keptBefore.ogg)
        FUZZ_CHECK(keptAudio(original, path), "a tag save changed the audio");
    const Kept keptAfter = keptBy(path, field, &keptBefore);
    checkKept(keptBefore, keptAfter, field);
    if (hasId3Tags(path)) checkId3Place(keptBefore, keptAfter, isWave(path));
    if (checkSaved != nullptr) checkSaved(path);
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

void tagRoundTrip(const uint8_t* data, size_t size, const char* extension,
                  void (*checkSaved)(const std::string& path)) {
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
    if (!saveOneField(path, original, field, value, audioKnown, checkSaved)) return;
    // A second save of a saved file: another field, so the tag changes again.
    saveOneField(path, original, fields[(pick + 1) % fieldCount], L"again", audioKnown, checkSaved);
}

}  // namespace fuzz
