/*
 * Builds ID3v2 frames from the fields, in the form the layout's version and frame table call for.
 * frameBody picks a builder by slot and yields the bytes after the frame header; writeFrame puts
 * the header before them and copies both into the caller's buffer, while getFrameSize builds the
 * same body just to measure it. A builder that returns false means the slot has nothing to write,
 * which writeFrame treats as success. The fields and the layout are only read.
 */
#include "tags/id3/Id3FrameWriter.h"

#include <algorithm>

#include "foundation/WideText.h"
#include "tags/id3/Id3Settings.h"
#include "tags/id3/Id3Size.h"
#include "tags/id3/Id3Tables.h"
#include "tags/id3/Id3Text.h"

namespace Quillwater {

namespace {

void appendBytes(std::vector<uint8_t>& body, const std::string& bytes) { body.insert(body.end(), bytes.begin(), bytes.end()); }

// The language takes exactly three bytes with no terminator, so a longer code is cut and a shorter
// one padded with zeros: "en" becomes 'e', 'n', 0.
void appendLanguage(std::vector<uint8_t>& body, const std::string& language) {
    std::string code = language.empty() ? std::string("eng") : language;
    code.resize(3, '\0');
    appendBytes(body, code);
}

}  // namespace

Id3FrameWriter::Id3FrameWriter(const Id3Fields& fields, const Id3Layout& layout) : fields_(fields), layout_(layout) {}

// Clears body first, so a vector can be reused between slots. False means there is no frame for
// the slot, including a slot number out of range.
bool Id3FrameWriter::frameBody(int slot, std::vector<uint8_t>& body) const {
    body.clear();
    switch (slot) {
    case slotComments:
    case slotLyrics: return writeLyricsOrCommentsFrame(slot, body);
    case slotAnalysis:
    case slotFingerprint: return writeAnalysisOrFingerprintFrame(slot, body);
    case slotImage: return writeImageFrame(body);
    case slotPopularimeter: return writePOPMFrame(body);
    default:
        if (slot < 0 || slot >= id3SlotCount) return false;
        return slot > maxUnicodeId ? writeASCIIFrame(slot, body) : writeTextFrame(slot, body);
    }
}

bool Id3FrameWriter::writeTextFrame(int slot, std::vector<uint8_t>& body) const {
    const std::wstring& text = fields_.value(slot);
    if (text.empty() || !isValid(layout_.frameTable[slot])) return false;
    int encoding = chooseEncoding(layout_.majorVersion, {&text});
    body.push_back(static_cast<uint8_t>(encoding));
    appendEncoded(body, text, encoding, false);
    return true;
}

bool Id3FrameWriter::writeASCIIFrame(int slot, std::vector<uint8_t>& body) const {
    const std::wstring& text = fields_.value(slot);
    if (text.empty() || !isValid(layout_.frameTable[slot])) return false;
    // Other characters (an ID3v1 year of other bytes, a part of set with a
    // fraction sign) go as in any text frame: their UTF-8 bytes under the
    // Latin-1 encoding would read back as other characters.
    if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<uint32_t>(c) > 127; }))
        return writeTextFrame(slot, body);
    body.push_back(latin1Encoding);
    // With every character at most 127, UTF-8 and Latin-1 give the same single byte for each.
    appendBytes(body, utf8Of(text));
    return true;
}

// The text alone decides whether a frame exists; a description without text writes nothing.
bool Id3FrameWriter::writeLyricsOrCommentsFrame(int slot, std::vector<uint8_t>& body) const {
    const bool comments = slot == slotComments;
    const std::wstring& text = comments ? fields_.comments : fields_.lyrics;
    const std::wstring& description = comments ? fields_.commentDescription : fields_.lyricsDescription;
    if (text.empty()) return false;
    // One encoding byte covers both strings, so the encoding is chosen from the two together.
    int encoding = chooseEncoding(layout_.majorVersion, {&description, &text});
    body.push_back(static_cast<uint8_t>(encoding));
    appendLanguage(body, comments ? fields_.commentLanguage : fields_.lyricsLanguage);
    appendEncoded(body, description, encoding, true);
    appendEncoded(body, text, encoding, false);
    return true;
}

bool Id3FrameWriter::writeAnalysisOrFingerprintFrame(int slot, std::vector<uint8_t>& body) const {
    const OwnedBytes& payload = slot == slotAnalysis ? fields_.analysis : fields_.fingerprint;
    if (payload.empty()) return false;
    body.push_back(latin1Encoding);
    body.insert(body.end(), payload.bytes.get(), payload.bytes.get() + payload.length);
    return true;
}

bool Id3FrameWriter::writeImageFrame(std::vector<uint8_t>& body) const {
    if (fields_.image.empty()) return false;
    int encoding = chooseEncoding(layout_.majorVersion, {&fields_.imageDescription});
    body.push_back(static_cast<uint8_t>(encoding));
    // Version 2 frames carry a short image format without a terminator; later ones carry the MIME
    // type ended by a zero byte.
    if (layout_.majorVersion == 2) {
        appendBytes(body, picFormatFromMime(fields_.mimeType));
    } else {
        appendBytes(body, fields_.mimeType);
        body.push_back(0);
    }
    body.push_back(static_cast<uint8_t>(fields_.pictureType));
    appendEncoded(body, fields_.imageDescription, encoding, true);
    body.insert(body.end(), fields_.image.bytes.get(), fields_.image.bytes.get() + fields_.image.length);
    return true;
}

// One value that is set is enough for a frame; the others then go out as they are. The counter is
// four bytes, highest first: 258 becomes 00 00 01 02.
bool Id3FrameWriter::writePOPMFrame(std::vector<uint8_t>& body) const {
    if (fields_.popmEmail.empty() && fields_.rating == 0 && fields_.playCounter == 0) return false;
    appendBytes(body, fields_.popmEmail);
    body.push_back(0);
    body.push_back(fields_.rating);
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(fields_.playCounter >> shift));
    return true;
}

// The size counts the frame header. "Rock" in an ASCII slot with a 10-byte header gives 10 + 1 + 4
// = 15. A slot without a frame can still give more than 0, so the result does not tell whether
// writeFrame will write anything.
uint64_t Id3FrameWriter::getFrameSize(int slot) const {
    const uint64_t h = static_cast<uint64_t>(layout_.frameHeaderSize);
    std::vector<uint8_t> body;
    if (frameBody(slot, body)) return h + body.size();
    // Slots that write nothing: texts still count their header and encoding
    // byte, comments and lyrics their language and description too.
    if (slot == slotComments || slot == slotLyrics) {
        const bool comments = slot == slotComments;
        const std::wstring& text = comments ? fields_.comments : fields_.lyrics;
        const std::wstring& description = comments ? fields_.commentDescription : fields_.lyricsDescription;
        int encoding = chooseEncoding(layout_.majorVersion, {&description, &text});
        // The 4 is the encoding byte and the three language bytes.
        return h + 4 + encodedLength(description, encoding, true) + encodedLength(text, encoding, false);
    }
    if (slot < 0 || slot >= id3SlotCount || slot == slotAnalysis || slot == slotFingerprint || slot == slotImage ||
        slot == slotPopularimeter)
        return 0;
    return h + 1;
}

// Tests the slot's text and description under the encoding chosen for them, without building a
// frame. A genre must also pass through cleanGenre unchanged.
bool Id3FrameWriter::readsBack(int slot) const {
    // Never freed, as every static the engine's threads read.
    static const std::wstring& none = *new std::wstring;
    const std::wstring& description = slot == slotComments ? fields_.commentDescription
                                      : slot == slotLyrics ? fields_.lyricsDescription
                                      : slot == slotImage  ? fields_.imageDescription
                                                           : none;
    const std::wstring& text = fields_.value(slot);
    const int encoding = chooseEncoding(layout_.majorVersion, {&description, &text});
    if (!readsBackAs(description, encoding) || !readsBackAs(text, encoding)) return false;
    return slot != slotGenre || cleanGenre(text) == text;
}

// Returns true with position unmoved when the slot has nothing to write. False means the frame is
// too large for its size field or for the space left, and both buffer and position are untouched.
bool Id3FrameWriter::writeFrame(uint8_t* buffer, uint64_t bufferLength, uint64_t& position, int slot) const {
    std::vector<uint8_t> body;
    if (!frameBody(slot, body)) return true;
    const int h = layout_.frameHeaderSize;
    const bool syncsafe = layout_.majorVersion == 4;
    if (body.size() > maxSize(syncsafe, h)) return false;
    // The first test keeps the unsigned subtraction from wrapping. With 100 bytes, position 90 and
    // a 10-byte header, even a one-byte body is refused: 10 < 11.
    if (position > bufferLength || bufferLength - position < h + body.size()) return false;
    const size_t idLength = layout_.idLength();
    memcpy(buffer + position, layout_.frameTable[slot], idLength);
    uint64_t at = writeSize(buffer, position + idLength, syncsafe, h, static_cast<uint32_t>(body.size()));
    // Only the 10-byte header has flags. Both bytes are zero, as the body is written plain,
    // neither compressed, encrypted nor grouped.
    if (h == 10) {
        buffer[at++] = 0;
        buffer[at++] = 0;
    }
    memcpy(buffer + at, body.data(), body.size());
    // Position now stands just past the frame, ready for the next call.
    position = at + body.size();
    return true;
}

}  // namespace Quillwater
