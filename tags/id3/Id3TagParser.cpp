#include "tags/id3/Id3TagParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/FileHandles.h"
#include "foundation/Log.h"
#include "tags/id3/Id3FrameWriter.h"
#include "tags/id3/Id3Settings.h"
#include "tags/id3/Id3Size.h"
#include "tags/id3/Id3Text.h"

namespace Quillwater {

namespace {

constexpr uint8_t tagUnsynchronised = 0x80;
constexpr uint8_t tagExtendedHeader = 0x40;
constexpr uint8_t tagFooter = 0x10;
// Undefined bits, and in versions before 4 the footer bit.
constexpr uint8_t tagRefusedFlags = 0x1F;
constexpr uint8_t tagRefusedFlagsV4 = 0x0F;
constexpr uint16_t v24Grouped = 0x0040;
constexpr uint16_t v24Compressed = 0x0008;
constexpr uint16_t v24Encrypted = 0x0004;
constexpr uint16_t v24Unsynchronised = 0x0002;
constexpr uint16_t v24DataLength = 0x0001;

uint32_t bigEndian32(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// A frame identifier as text: the bytes up to the first NUL.
std::string identifierAt(const uint8_t* bytes, size_t length) {
    std::string id;
    for (size_t i = 0; i < length && bytes[i]; ++i) id += static_cast<char>(bytes[i]);
    return id;
}

// Whether a frame of this tag's version begins at `bytes`: an identifier of
// the full length the tag's frames use. A version 2.2 identifier (three
// letters and a NUL) in a later tag is no frame to readers that walk by size.
bool frameIdAt(const uint8_t* bytes, size_t length) {
    const std::string id = identifierAt(bytes, length);
    return id.size() == length && isValid(id.c_str());
}

// The body offset where frames begin, after an extended header; false when
// that header does not fit in the tag.
bool framesStart(const uint8_t* body, uint64_t tagSize, int majorVersion, bool extended, uint64_t& start) {
    start = 0;
    if (!extended || (majorVersion != 3 && majorVersion != 4)) return true;
    if (tagSize < 4) return false;
    if (majorVersion == 3) {
        start = 4 + uint64_t{bigEndian32(body)};
    } else {
        bool syncsafe = true;
        start = readSize(body, 0, syncsafe, 10);
    }
    return start <= tagSize;
}

struct FrameVisit {
    uint64_t offset;  // body offset of the frame header
    std::string id;
    uint64_t size;    // data bytes after the header
    uint16_t flags;   // as stored
    // The identifier is valid and the size leads to another frame, the
    // padding or the tag's end, and no other reading of it does: the
    // frame's bounds are no guess.
    bool sure;
};

// Whether other readers take four bytes for a frame's identifier: capitals
// and digits, known or not.
bool shapedAsFrameId(const uint8_t* bytes) {
    return std::all_of(bytes, bytes + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool leadsOn(const uint8_t* body, uint64_t tagSize, uint64_t next, size_t idLength) {
    if (next >= tagSize || body[next] == 0) return true;
    return next + idLength <= tagSize && frameIdAt(body + next, idLength);
}

// The frame walk: every frame that fits in the tag, in order. Returns the
// body offset where it stopped; overruns tells whether that was at a frame
// running past the tag rather than at padding or the tag's end.
template <class Visit>
uint64_t forEachFrame(const uint8_t* body, uint64_t tagSize, const Id3Layout& layout, uint64_t start,
                      std::vector<uint64_t>* sizeRepairs, const std::wstring& path, Visit&& visit,
                      bool* overruns = nullptr) {
    const uint64_t h = static_cast<uint64_t>(layout.frameHeaderSize);
    const size_t idLength = layout.idLength();
    const bool version4 = layout.majorVersion == 4;
    uint64_t p = start;
    while (p + h < tagSize) {
        std::string id = identifierAt(body + p, idLength);
        if (!isValid(id.c_str())) {
            if (printInfo && !id.empty()) {
                log(0, path.c_str());
                log(0, ("  - invalid id3v2 tag: " + id).c_str());
            }
            if (id.empty()) break;  // padding
        }
        bool syncsafe = version4;
        uint64_t size = readSize(body, p + idLength, syncsafe, layout.frameHeaderSize);
        if (size == 0) {
            p += h;
            continue;
        }
        if (p + h + size > tagSize) {
            if (overruns) *overruns = true;
            break;
        }
        bool repaired = false;
        bool twoReadings = false;
        if (version4) {
            // Some writers store version 4 sizes as plain numbers: trust the
            // plain reading when only it leads to the next frame. Where the
            // syncsafe one leads to a zero byte, readers that take it for the
            // padding see other frames than those that take the plain one;
            // so do readers that take any capitals and digits for a frame.
            repaired = !syncsafe;
            if (syncsafe && p + h + size + 4 <= tagSize && !frameIdAt(body + p + h + size, 4)) {
                bool plainForm = false;
                uint64_t plain = readSize(body, p + idLength, plainForm, layout.frameHeaderSize);
                if (p + h + plain + 4 <= tagSize && frameIdAt(body + p + h + plain, 4)) {
                    twoReadings = body[p + h + size] == 0 || shapedAsFrameId(body + p + h + size);
                    size = plain;
                    repaired = true;
                }
            }
            if (repaired && sizeRepairs) sizeRepairs->push_back(p + idLength);
        }
        uint16_t flags = h == 10 ? static_cast<uint16_t>(body[p + 8] << 8 | body[p + 9]) : 0;
        const bool sure = frameIdAt(body + p, idLength) && !twoReadings && leadsOn(body, tagSize, p + h + size, idLength);
        visit(FrameVisit{p, id, size, flags, sure});
        p += h + size;
    }
    return p;
}

// Version 4 keeps unsynchronisation per frame: rebuild the body with every
// such frame plain, its flag cleared and its size rewritten. Untouched when
// no frame is unsynchronised. A frame running past the tag is not carried
// over: overruns tells of it, and guessed of a frame whose bounds were a
// guess.
bool removeFrameUnsynchronisation(std::vector<uint8_t>& body, const Id3Layout& layout, uint64_t start,
                                  bool allFrames, const std::wstring& path, bool& overruns, bool& guessed) {
    const uint64_t tagSize = body.size();
    bool any = allFrames;
    if (!any)
        forEachFrame(body.data(), tagSize, layout, start, nullptr, path,
                     [&](const FrameVisit& frame) { any = any || (frame.flags & v24Unsynchronised); });
    if (!any) return false;

    std::vector<uint8_t> plain(tagSize, 0);
    std::copy(body.begin(), body.begin() + static_cast<ptrdiff_t>(start), plain.begin());
    uint64_t q = start;
    forEachFrame(body.data(), tagSize, layout, start, nullptr, path, [&](const FrameVisit& frame) {
        const uint8_t* data = body.data() + frame.offset + 10;
        std::vector<uint8_t> bytes = (allFrames || (frame.flags & v24Unsynchronised))
                                         ? removeUnsynchronisation(data, frame.size)
                                         : std::vector<uint8_t>(data, data + frame.size);
        // Any frame whose bounds are a guess: the rebuilt body keeps only
        // the frames walked, so what a guess left out would be gone from it
        // unseen, and the walk after this one would find the frames sure.
        if (!frame.sure) guessed = true;
        std::copy_n(body.data() + frame.offset, 4, plain.data() + q);
        writeSize(plain.data(), q + 4, true, 10, static_cast<uint32_t>(bytes.size()));
        uint16_t flags = frame.flags & ~v24Unsynchronised;
        plain[q + 8] = static_cast<uint8_t>(flags >> 8);
        plain[q + 9] = static_cast<uint8_t>(flags);
        std::copy(bytes.begin(), bytes.end(), plain.begin() + static_cast<ptrdiff_t>(q + 10));
        q += 10 + bytes.size();
    }, &overruns);
    body.swap(plain);
    return true;
}

const char* textLabel(int slot) {
    switch (slot) {
    case slotTitle: return "Title:\t%ls\n";
    case slotArtist: return "Artist:\t%ls\n";
    case slotAlbum: return "Album:\t%ls\n";
    case slotGenre: return "Genre:\t%ls\n";
    case slotComposer: return "Composer:\t%ls\n";
    case slotLyricist: return "Lyricist:\t%ls\n";
    case slotOrchestra: return "Orchestra:\t%ls\n";
    case slotConductor: return "Conductor:\t%ls\n";
    case slotPublisher: return "Publisher:\t%ls\n";
    case slotYear: return "Year:\t%ls\n";
    case slotTrack: return "Track:\t%ls\n";
    case slotLength: return "Length:\t%ls ms\n";
    case slotPartOfSet: return "Part of set:\t%ls\n";
    default: return "%ls\n";
    }
}

bool startsWith(const uint8_t* data, uint64_t length, const std::string& owner) {
    return length >= owner.size() && memcmp(data, owner.data(), owner.size()) == 0;
}

}  // namespace

uint16_t frameFlagsAs23(uint16_t flags, int majorVersion) {
    if (majorVersion == 3)
        return flags & (frameTagAlterPreservation | frameFileAlterPreservation | frameReadOnly | frameCompressed |
                        frameEncrypted | frameGrouped);
    if (majorVersion != 4) return 0;
    uint16_t as23 = 0;
    if (flags & 0x4000) as23 |= frameTagAlterPreservation;
    if (flags & 0x2000) as23 |= frameFileAlterPreservation;
    if (flags & 0x1000) as23 |= frameReadOnly;
    if (flags & v24Compressed) as23 |= frameCompressed;
    if (flags & v24Encrypted) as23 |= frameEncrypted;
    if (flags & v24Grouped) as23 |= frameGrouped;
    return as23;
}

void id3cleanupLog(const std::wstring& path, const char* message, int start, int end) {
    if (!needsCleanup) printf("%d. %ls\n", ++id3cleanupCt, path.c_str());
    if (start > 0) {
        printf("    %s @%d\n", message, start);
        if (start < end) toRemove.emplace_back(start, end);
    } else {
        printf("    %s\n", message);
    }
    needsCleanup = true;
}

Id3TagParser::Id3TagParser(Id3Fields& fields, Id3Layout& layout, const std::wstring& path)
    : fields_(fields), layout_(layout), path_(path) {}

bool Id3TagParser::readTag(int fd, int64_t position, int64_t fileSize, std::vector<uint8_t>* image) {
    uint8_t header[id3HeaderSize];
    if (position < 0 || !readExactly(fd, position, header, id3HeaderSize)) return false;
    if (memcmp(header, "ID3", 3) != 0) return false;

    const uint8_t version = header[3];
    layout_.majorVersion = version;
    if (version > 4) return false;
    layout_.frameTable = frameTableOf(version);
    layout_.frameHeaderSize = version >= 3 ? 10 : 6;

    const uint8_t flags = header[5];
    if (flags & (version == 4 ? tagRefusedFlagsV4 : tagRefusedFlags)) return false;
    const bool footer = version == 4 && (flags & tagFooter);
    bool syncsafe = true;
    // Four bytes in every version: only frame headers of version 2 are shorter.
    const uint32_t tagSize = readSize(header, 6, syncsafe, id3HeaderSize);
    if (printInfo) {
        printf("\nID3v2.%d Tags\n", version);
        printf("Header size: %d bytes\n", static_cast<int>(tagSize));
    }
    if (tagSize == 0) return false;
    if (fileSize > 0 && int64_t{tagSize} >= fileSize) return false;
    const int64_t footerSize = footer ? id3HeaderSize : 0;
    if (position + id3HeaderSize + int64_t{tagSize} + footerSize > fileSize) return false;

    std::vector<uint8_t> body(tagSize, 0);
    if (!readExactly(fd, position + id3HeaderSize, body.data(), tagSize)) return false;
    if (footer) {
        // The footer repeats the header behind "3DI"; anything else there
        // means the size or the flag is wrong.
        uint8_t closing[id3HeaderSize];
        if (!readExactly(fd, position + id3HeaderSize + tagSize, closing, id3HeaderSize) ||
            memcmp(closing, "3DI", 3) != 0 || memcmp(closing + 3, header + 3, id3HeaderSize - 3) != 0)
            return false;
    }

    const bool unsynchronised = flags & tagUnsynchronised;
    uint64_t framesLimit = tagSize;
    if (unsynchronised && version < 4) {
        // Older versions unsynchronise the whole body; frame sizes count the
        // plain bytes. The zeros put where the removed bytes were are not the
        // tag's: to other readers a frame reaching into them runs past the tag.
        body = removeUnsynchronisation(body.data(), body.size());
        framesLimit = body.size();
        body.resize(tagSize, 0);
    }
    uint64_t start = 0;
    if (!framesStart(body.data(), tagSize, version, flags & tagExtendedHeader, start)) return false;

    layout_.tagPosition = position;
    layout_.tagSize = tagSize;
    layout_.framesStart = start;
    layout_.unsynchronised = unsynchronised;
    layout_.footer = footer;
    layout_.frameOverruns = false;
    std::fill(std::begin(layout_.unreadFrames), std::end(layout_.unreadFrames), false);
    std::fill(std::begin(layout_.heldFrames), std::end(layout_.heldFrames), false);
    layout_.sizeRepairs.clear();
    for (Id3FrameRecord& frame : layout_.frames) frame = Id3FrameRecord();
    for (std::vector<Id3FrameRecord>& frames : layout_.textFrames) frames.clear();
    bool overruns = false;
    layout_.guessedFrames = false;
    if (version == 4 &&
        removeFrameUnsynchronisation(body, layout_, start, unsynchronised, path_, overruns, layout_.guessedFrames))
        layout_.unsynchronised = true;

    walkFrames(body.data(), start, std::max(start, framesLimit));
    layout_.frameOverruns = layout_.frameOverruns || overruns;
    if (image) {
        image->assign(header, header + id3HeaderSize);
        image->insert(image->end(), body.begin(), body.end());
    }
    return true;
}

void Id3TagParser::walkFrames(const uint8_t* body, uint64_t start, uint64_t end) {
    const uint64_t h = static_cast<uint64_t>(layout_.frameHeaderSize);
    // Both versions' year frames are read in either version, as other
    // taggers write both; TYER wins over TDRC wherever each stands.
    bool yearFromTYER = false;
    std::fill(std::begin(rewrite_), std::end(rewrite_), false);
    layout_.framesEnd = forEachFrame(body, end, layout_, start, &layout_.sizeRepairs, path_, [&](const FrameVisit& frame) {
        // A version 4 size may be syncsafe or plain; where the one taken leads
        // to no frame, padding or the tag's end, what follows may be no frames
        // at all, and a save that moves, replaces or adds frames there (or
        // writes a plain size anew, syncsafe) would pass the guess off as sure.
        if (layout_.majorVersion == 4 && !frame.sure) layout_.guessedFrames = true;
        int slot = -1;
        for (int s = 0; s < id3SlotCount; ++s)
            if (frame.id == layout_.frameTable[s]) {
                slot = s;
                break;
            }
        const bool isTYER = layout_.majorVersion >= 3 && frame.id == "TYER";
        if (slot < 0 && layout_.majorVersion >= 3 && (isTYER || frame.id == "TDRC")) slot = slotYear;
        if (slot >= 0) layout_.heldFrames[slot] = true;
        if (slot >= 0 && isTextSlot(slot)) {
            Id3FrameRecord& same = layout_.textFrames[slot].emplace_back();
            same.start = static_cast<int64_t>(id3HeaderSize + frame.offset);
            same.end = static_cast<int64_t>(id3HeaderSize + frame.offset + h + frame.size - 1);
        }
        if (slot == slotYear && layout_.majorVersion >= 3 && !isTYER && yearFromTYER) return;
        const uint8_t* data = body + frame.offset + h;
        if (slot < 0) {
            if (printInfo) {
                printf("%s [size=%d]\t", frame.id.c_str(), static_cast<int>(frame.size));
                fwrite(data, 1, frame.size, stdout);
                printf("\n");
            }
            return;
        }
        const uint16_t flags = frameFlagsAs23(frame.flags, layout_.majorVersion);
        // Compressed and encrypted frames are kept as they are, not read.
        if (flags & (frameCompressed | frameEncrypted)) {
            layout_.unreadFrames[slot] = true;
            return;
        }
        uint64_t skip = (flags & frameGrouped) ? 1 : 0;
        if (layout_.majorVersion == 4 && (frame.flags & v24DataLength)) skip += 4;
        if (skip > frame.size) return;
        if (isTYER && !yearFromTYER) {
            fields_.yearText.clear();
            yearFromTYER = true;
        }
        dispatch(slot, data + skip, frame.size - skip, frame.offset, frame.size, flags);
    }, &layout_.frameOverruns);
    // Written again, one frame would stand for the values of all its kind,
    // and a value that would not read back as it is would change.
    const Id3FrameWriter writer(fields_, layout_);
    for (int slot = 0; slot < id3SlotCount; ++slot)
        if (rewrite_[slot] && layout_.textFrames[slot].size() <= 1 && writer.readsBack(slot))
            fields_.changed[slot] = true;
}

}  // namespace Quillwater

namespace Quillwater {

bool Id3TagParser::dispatch(int slot, const uint8_t* data, uint64_t length, uint64_t frameOffset,
                            uint64_t frameSize, uint16_t flags) {
    int encoding = 0;
    bool accepted;
    // Whether writing the frame anew keeps all it holds.
    bool rewritable = true;
    wholeTexts_ = true;
    if (slot == slotPopularimeter) {
        accepted = parsePOPMFrame(data, length);
    } else {
        if (length > 0 && data[0] < 4) encoding = data[0];
        const uint8_t* rest = length > 0 ? data + 1 : data;
        const uint64_t restLength = length > 0 ? length - 1 : 0;
        switch (slot) {
        case slotComments:
        case slotLyrics:
            accepted = parseLyricsOrCommentsFrame(slot, rest, restLength, encoding);
            rewritable = restLength > 0 && rest[0] != 0;  // no language to write back
            break;
        case slotAnalysis: accepted = parseAnalysisOrFingerprintFrame(slot, rest, restLength, encoding); break;
        case slotImage: accepted = parseImageFrame(rest, restLength, encoding); break;
        default: accepted = parseTextFrame(slot, rest, restLength, encoding); break;
        }
    }
    if (!accepted || slot < 0) return accepted;
    // Values after the first, stray bytes, a lone surrogate, bytes read by
    // guess: what a text written again would lose or change.
    if (!wholeTexts_) rewritable = false;
    // A frame without text would be written as no frame at all.
    if (const std::wstring* text = fields_.textField(slot); text != nullptr && text->empty()) rewritable = false;

    const uint64_t h = static_cast<uint64_t>(layout_.frameHeaderSize);
    Id3FrameRecord& record = layout_.frames[slot];
    record.start = static_cast<int64_t>(id3HeaderSize + frameOffset);
    record.end = static_cast<int64_t>(id3HeaderSize + frameOffset + h + frameSize - 1);
    record.flags = flags;
    // Unicode text frames of older versions are written again in the form
    // this system writes them. A picture or payload is no text: written
    // again it could change (a MIME type gets its "image/"), so it stays.
    const bool textFrame = isTextSlot(slot) || slot == slotComments || slot == slotLyrics;
    if (textFrame && encoding > 0 && use23Tags && layout_.majorVersion <= 3) rewrite_[slot] = rewritable;

    const int start = static_cast<int>(frameOffset);
    const int end = static_cast<int>(frameOffset + h + frameSize);
    if (id3cleanup && slot == slotComments && fields_.comments.empty())
        id3cleanupLog(path_, "Empty comments frame", start, end);
    if (id3cleanup && slot == slotLyrics && fields_.lyrics.empty())
        id3cleanupLog(path_, "Empty lyrics frame", start, end);
    if (id3cleanup_removeqw && slot == slotAnalysis)
        id3cleanupLog(path_, "Quillwater Analysis data is stored", start, end);
    if (id3cleanup_removeqw && slot == slotFingerprint)
        id3cleanupLog(path_, "Quillwater Fingerprint data is stored", start, end);
    return true;
}

std::wstring Id3TagParser::decode(const uint8_t* bytes, uint64_t length, int encoding) {
    bool whole = true;
    std::wstring text = decodeId3Text(bytes, length, encoding, path_, whole);
    wholeTexts_ = wholeTexts_ && whole;
    return text;
}

bool Id3TagParser::parseTextFrame(int slot, const uint8_t* data, uint64_t length, int encoding) {
    std::wstring* field = fields_.textField(slot);
    if (!field || !field->empty()) return false;  // the first frame of a slot wins
    *field = decode(data, length, encoding);
    if (printInfo) printf(textLabel(slot), field->c_str());
    if (slot == slotGenre) *field = cleanGenre(*field);
    return true;
}

bool Id3TagParser::parseLyricsOrCommentsFrame(int slot, const uint8_t* data, uint64_t length, int encoding) {
    if (length <= 2) return false;
    // Some writers leave the language zero: it reads empty, and the
    // description and text stand where they always do.
    std::string language;
    if (data[0] != 0) language.assign(reinterpret_cast<const char*>(data), 3);
    const int64_t terminator = findTerminator(data, 3, length, encoding);
    if (terminator < 0) return false;
    const std::wstring description = decode(data + 3, static_cast<uint64_t>(terminator) - 3, encoding);
    const uint64_t textStart = static_cast<uint64_t>(terminator) + terminatorSize(encoding);
    std::wstring text = textStart < length ? decode(data + textStart, length - textStart, encoding) : std::wstring();
    if (slot == slotComments) {
        // The comment is the first one without a description; described
        // ones (iTunes keeps numbers and volumes there) are other values.
        if (!description.empty() || !fields_.comments.empty()) return false;
        fields_.comments = text;
        fields_.commentDescription = description;
        fields_.commentLanguage = language;
        if (printInfo) printf("Comments:\t%ls\n", text.c_str());
    } else {
        if (!fields_.lyrics.empty()) return false;
        fields_.lyrics = text;
        fields_.lyricsDescription = description;
        fields_.lyricsLanguage = language;
        if (printInfo) printf("Lyrics:\t%ls\n", text.c_str());
    }
    return true;
}

bool Id3TagParser::parseAnalysisOrFingerprintFrame(int& slot, const uint8_t* data, uint64_t length, int encoding) {
    if (encoding != latin1Encoding && encoding != utf8Encoding) return false;
    auto printPayload = [&](const std::string& owner) {
        if (!printInfo) return;
        const uint8_t* text = data + owner.size() + 1;
        const uint8_t* end = data + length;
        printf("%s:\t", owner.c_str());
        if (text < end) fwrite(text, 1, strnlen(reinterpret_cast<const char*>(text), end - text), stdout);
        printf("\n");
    };
    // The last payload frame of each kind wins.
    if (startsWith(data, length, QWDATA)) {
        slot = slotAnalysis;
        fields_.analysis.assign(data, length);
        printPayload(QWDATA);
        return true;
    }
    if (startsWith(data, length, QWFP)) {
        slot = slotFingerprint;
        fields_.fingerprint.assign(data, length);
        printPayload(QWFP);
        return true;
    }
    slot = -1;
    const char* text = reinterpret_cast<const char*>(data);
    size_t ownerLength = strnlen(text, length);
    std::string owner(text, ownerLength);
    std::string value;
    if (ownerLength < length) value.assign(text + ownerLength + 1, strnlen(text + ownerLength + 1, length - ownerLength - 1));
    if (owner == "play_count") {
        fields_.playCounter = static_cast<uint32_t>(strtol(value.c_str(), nullptr, 10));
        if (printInfo) printf("Play count:\t%d\n", static_cast<int>(fields_.playCounter));
    } else if (owner == "replaygain_track_gain") {
        fields_.trackGain = strtod(value.c_str(), nullptr);
        if (printInfo) printf("Track gain:\t%f\n", fields_.trackGain);
    } else if (owner == "replaygain_track_peak") {
        fields_.trackPeak = strtod(value.c_str(), nullptr);
        if (printInfo) printf("Track peak:\t%f\n", fields_.trackPeak);
    } else if (owner == "replaygain_album_gain") {
        fields_.albumGain = strtod(value.c_str(), nullptr);
        if (printInfo) printf("Album gain:\t%f\n", fields_.albumGain);
    } else if (owner == "replaygain_album_peak") {
        fields_.albumPeak = strtod(value.c_str(), nullptr);
    }
    return true;
}

bool Id3TagParser::parseImageFrame(const uint8_t* data, uint64_t length, int encoding) {
    std::string mimeType;
    uint64_t position;
    if (layout_.majorVersion == 2) {
        // A three-letter image format, not a MIME type.
        if (length < 3) return false;
        std::string format(reinterpret_cast<const char*>(data), 3);
        if (format == "-->") return false;
        mimeType = mimeFromPicFormat(format);
        position = 3;
    } else {
        const void* nul = memchr(data, 0, length);
        if (!nul) return false;
        mimeType.assign(reinterpret_cast<const char*>(data), static_cast<const uint8_t*>(nul) - data);
        if (mimeType == "-->") return false;  // a linked image
        position = mimeType.size() + 1;
    }
    if (mimeType.compare(0, 6, "image/") != 0) mimeType = "image/" + mimeType;
    if (position >= length) return false;
    const int32_t pictureType = static_cast<int8_t>(data[position++]);
    // Of several images the one with the smallest type wins, the first among equals.
    if (fields_.pictureType >= 0 && pictureType >= fields_.pictureType) return false;
    int64_t terminator = findTerminator(data, position, length, encoding);
    if (terminator < 0) return false;
    const uint64_t imageStart = static_cast<uint64_t>(terminator) + terminatorSize(encoding);
    if (imageStart >= length) return false;  // no picture bytes: the image held stays
    fields_.mimeType = mimeType;
    fields_.pictureType = pictureType;
    fields_.imageDescription = decode(data + position, static_cast<uint64_t>(terminator) - position, encoding);
    fields_.image.assign(data + imageStart, length - imageStart);
    if (printInfo) printf("Image:\t %s, %d bytes\n", mimeType.c_str(), fields_.image.length);
    return true;
}

bool Id3TagParser::parsePOPMFrame(const uint8_t* data, uint64_t length) {
    if (!fields_.popmEmail.empty() || fields_.rating != 0 || fields_.playCounter != 0) return false;
    const char* text = reinterpret_cast<const char*>(data);
    const uint64_t nul = strnlen(text, length);
    fields_.popmEmail.assign(text, nul);
    if (nul + 1 < length) fields_.rating = data[nul + 1];
    if (length >= nul + 6) fields_.playCounter = bigEndian32(data + length - 4);
    if (printInfo) {
        printf("Rating:\t %d\n", fields_.rating);
        printf("Play Count:\t %d\n", static_cast<int>(fields_.playCounter));
    }
    return true;
}

}  // namespace Quillwater
