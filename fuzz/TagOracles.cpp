/*
 * Reads ID3v2 tags, WAV tag chunks, FLAC metadata and Ogg Vorbis pages straight from a file's
 * bytes into plain values that can be compared. id3Tag checks the header, finds where the frames
 * start and has splitFrames cut them out; frameValue turns one frame into an identifier and a
 * string, and extendedHeaderFault holds the extended header against the offsets found before.
 * flacView and oggView share readComments and keep the other blocks or packets apart from the
 * comment list. A file without the expected structure gives nullopt.
 */
#include "fuzz/TagOracles.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fuzz {

namespace {

// --- ID3v2 frame values ------------------------------------------------------

void appendUtf8(std::string& out, uint32_t code) {
    // Each range needs one byte more: a lead byte with the highest bits, then six bits to a byte.
    // 0x20AC falls in the third range and gives E2 82 AC. utf16 sends surrogates to appendEscape
    // instead, so none is encoded here.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A unit that is no character (a lone surrogate, an odd last byte) is kept
// as an escape, so that texts that differ there still differ.
void appendEscape(std::string& out, uint32_t unit) {
    // The longest escape, eight hex digits with its frame of four characters and the terminator,
    // takes 13 bytes.
    char escape[16];
    snprintf(escape, sizeof escape, "\\u{%x}", unit);
    out += escape;
}

// UTF-16 as ID3 holds it: each value may start with its own byte order
// mark; without one the order stays as it was (big-endian for encoding 2).
std::string utf16(const uint8_t* bytes, size_t length, bool bigEndian) {
    std::string out;
    // A byte order mark counts only at the start of a value: at the beginning, or after a zero
    // unit. Elsewhere the same bytes are text.
    bool valueStart = true;
    for (size_t i = 0; i + 1 < length; i += 2) {
        // Flipping the lowest bit turns FF into FE and back, so one test matches both marks, FF FE
        // and FE FF.
        if (valueStart && (bytes[i] == 0xFF || bytes[i] == 0xFE) && bytes[i + 1] == (bytes[i] ^ 0x01)) {
            bigEndian = bytes[i] == 0xFE;
            // A second mark right after the first is therefore read as a character.
            valueStart = false;
            continue;
        }
        const auto unitAt = [&](size_t at) {
            return bigEndian ? uint32_t{bytes[at]} << 8 | bytes[at + 1] : uint32_t{bytes[at + 1]} << 8 | bytes[at];
        };
        uint32_t unit = unitAt(i);
        valueStart = unit == 0;
        // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. Without a partner it falls through and is kept as an escape.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            const uint32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes both units, four bytes.
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000)
            appendEscape(out, unit);
        else
            appendUtf8(out, unit);
    }
    if (length % 2) appendEscape(out, bytes[length - 1] | 0x100);
    return out;
}

// Text in one of the four encodings, as UTF-8; the terminators at its end
// do not count.
std::string decodeText(const uint8_t* bytes, size_t length, int encoding) {
    // Encoding 0 is Latin-1, where each byte is its own code point; 3 is UTF-8 and taken as it
    // stands; 1 and 2 are UTF-16. Encoding 1 without a byte order mark is read as little-endian.
    // Only zeros at the end go: those between values stay and keep the values apart.
    std::string out;
    if (encoding == 0)
        for (size_t i = 0; i < length; ++i) appendUtf8(out, bytes[i]);
    else if (encoding == 3)
        out.assign(reinterpret_cast<const char*>(bytes), length);
    else
        out = utf16(bytes, length, encoding == 2);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// Where the text that starts at `from` ends: its terminator, or the end.
size_t textEnd(const uint8_t* bytes, size_t from, size_t length, int encoding) {
    const size_t width = encoding == 1 || encoding == 2 ? 2 : 1;
    for (size_t i = from; i + width <= length; i += width)
        if (bytes[i] == 0 && (width == 1 || bytes[i + 1] == 0)) return i;
    return length;
}

std::string raw(const uint8_t* bytes, size_t length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

// The content of a frame body whose first byte names its text encoding.
std::string decodeContent(const std::string& id, const uint8_t* data, size_t length) {
    // An empty body or an unknown encoding byte cannot be decoded, so the bytes themselves become
    // the value.
    if (length == 0 || data[0] > 3) return raw(data, length);
    const int encoding = data[0];
    const uint8_t* rest = data + 1;
    const size_t restLength = length - 1;
    const bool comment = id == "COMM" || id == "COM" || id == "USLT" || id == "ULT";
    if (comment) {
        // Too short to hold the three-byte language code, so it is kept raw as well.
        if (restLength < 3) return raw(data, length);
        // The language, then the description and the text.
        return raw(rest, 3) + "|" + decodeText(rest + 3, restLength - 3, encoding);
    }
    if (id == "APIC" || id == "PIC") {
        size_t at = id == "PIC" ? 3 : textEnd(rest, 0, restLength, 0) + 1;
        if (at + 1 > restLength) return raw(data, length);
        const std::string format = raw(rest, std::min(at, restLength));
        const uint8_t type = rest[at++];
        const size_t descriptionEnd = textEnd(rest, at, restLength, encoding);
        const size_t dataStart = std::min(restLength, descriptionEnd + (encoding == 1 || encoding == 2 ? 2 : 1));
        return format + "|" + std::to_string(type) + "|" + decodeText(rest + at, descriptionEnd - at, encoding) + "|" +
               raw(rest + dataStart, restLength - dataStart);
    }
    // Text frames, user texts and the like hold text alone, values and
    // descriptions parted by terminators.
    if (!id.empty() && id[0] == 'T') return decodeText(rest, restLength, encoding);
    return raw(data, length);
}

// --- Vorbis comments ---------------------------------------------------------

uint32_t littleEndian32(const uint8_t* b) {
    // The higher bytes are widened to unsigned first; as an int, a top byte of 0x80 or more
    // shifted by 24 would overflow.
    return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A comment list as both formats store it; `end` is where it stopped.
std::optional<CommentList> readComments(const uint8_t* bytes, size_t length, size_t& end) {
    CommentList list;
    size_t at = 0;
    // Takes one text, a four-byte length and that many bytes, and moves `at` past it. `at` never
    // exceeds length, so length - at cannot wrap, and comparing what is left avoids the overflow
    // that at + size could have.
    auto takeText = [&](std::string& text) {
        if (length - at < 4) return false;
        const uint32_t size = littleEndian32(bytes + at);
        at += 4;
        if (length - at < size) return false;
        text = raw(bytes + at, size);
        at += size;
        return true;
    };
    if (!takeText(list.vendor) || length - at < 4) return std::nullopt;
    uint32_t count = littleEndian32(bytes + at);
    at += 4;
    // Nothing is reserved from the count, so a huge one costs no memory: the loop fails at the
    // first comment the bytes do not hold.
    for (; count > 0; --count)
        if (!takeText(list.comments.emplace_back())) return std::nullopt;
    // Set only on success. flacView uses it to require that the list fills its block; oggView lets
    // bytes follow.
    end = at;
    return list;
}

bool hasKeyOf(const std::string& comment, const char* key) {
    const size_t length = strlen(key);
    // The equals sign must stand right after the key, so ARTIST does not match "ARTISTSORT=x".
    if (comment.size() <= length || comment[length] != '=') return false;
    // Clearing bit 0x20 makes upper and lower case letters equal, as Vorbis field names ignore
    // case.
    for (size_t i = 0; i < length; ++i)
        if ((comment[i] & ~0x20) != (key[i] & ~0x20)) return false;
    return true;
}

// --- ID3v2 tags --------------------------------------------------------------

constexpr uint16_t unsynchronisedFrame = 0x0002;  // version 4 frame flag
// Before version 4 this covers the whole body, which id3Tag restores before cutting it. In version
// 4 splitFrames restores each frame after cutting.
constexpr uint8_t unsynchronisedTag = 0x80;
constexpr uint8_t footerFlag = 0x10;

// Unsynchronisation puts a zero after every 0xFF; taking it off drops them.
std::string withoutUnsynchronisation(const std::string& bytes) {
    std::string plain;
    for (size_t i = 0; i < bytes.size(); ++i) {
        plain += bytes[i];
        // Only one zero goes per 0xFF: FF 00 00 becomes FF 00. The second zero was in the data
        // before.
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return plain;
}

uint32_t bigEndian(const uint8_t* b, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | b[i];
    return value;
}

// Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257, where bigEndian would read 513.
uint32_t syncsafe(const uint8_t* b, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 7 | (b[i] & 0x7F);
    return value;
}

bool isFrameId(const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= '0' && b[i] <= '9'))) return false;
    return true;
}

// Whether a frame of the given size at `at` ends where another frame, the
// padding or the body's end begins.
bool endsWell(const std::string& body, size_t at, size_t size, size_t headerSize, size_t idLength) {
    const size_t next = at + headerSize + size;
    if (next == body.size()) return true;
    if (next > body.size()) return false;
    // No identifier starts with a zero byte, so one here is padding.
    if (body[next] == 0) return true;
    return next + idLength <= body.size() && isFrameId(reinterpret_cast<const uint8_t*>(body.data()) + next, idLength);
}

// The frames of a body from `at`: a header of three or four identifier
// bytes, a size and (from version 3) two flag bytes, up to the padding, a
// frame that runs past the body, or the end. Version 4 sizes are syncsafe;
// some writers store them plain, which is taken where only it leads on.
void splitFrames(Id3Tag& tag, size_t at) {
    // Before version 3 a frame header is six bytes: a three-letter identifier and a three-byte
    // size, with no flags.
    const bool short22 = tag.version < 3;
    const size_t idLength = short22 ? 3 : 4, headerSize = short22 ? 6 : 10;
    const auto* b = reinterpret_cast<const uint8_t*>(tag.body.data());
    while (at + headerSize <= tag.body.size() && b[at] != 0) {
        const uint8_t* sizeBytes = b + at + idLength;
        size_t size = bigEndian(sizeBytes, short22 ? 3 : 4);
        if (tag.version == 4) {
            const size_t safe = syncsafe(sizeBytes, 4);
            // A syncsafe byte never has its top bit set, so one that does settles that the size is
            // plain.
            const bool plainOnly = (sizeBytes[0] | sizeBytes[1] | sizeBytes[2] | sizeBytes[3]) & 0x80;
            // For the bytes 00 00 01 00 the size is 128 syncsafe and 256 plain. 128 is taken if a
            // frame, the padding or the end follows it, and also if neither size leads on; 256
            // wins only where it alone does.
            if (!plainOnly && (endsWell(tag.body, at, safe, headerSize, idLength) ||
                               !endsWell(tag.body, at, size, headerSize, idLength)))
                size = safe;
        }
        // The walk ends before this frame, so framesEnd stays at its header.
        if (at + headerSize + size > tag.body.size()) break;
        Id3Frame frame;
        frame.id.assign(reinterpret_cast<const char*>(b + at), idLength);
        frame.flags = short22 ? 0 : static_cast<uint16_t>(b[at + 8] << 8 | b[at + 9]);
        frame.data = tag.body.substr(at + headerSize, size);
        // The frame's size counts the bytes as stored, so they are restored only after the cut.
        if (tag.version == 4 && ((frame.flags & unsynchronisedFrame) || (tag.flags & unsynchronisedTag)))
            frame.data = withoutUnsynchronisation(frame.data);
        at += headerSize + size;
        // An empty frame is stepped over but not listed.
        if (size > 0) tag.frames.push_back(std::move(frame));
    }
    tag.framesEnd = at;
}

// CRC-32 as zlib computes it, from a table.
uint32_t crc32(const std::string& bytes, size_t from, size_t to) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // The polynomial is in its reflected form, so bits leave at the low end. The table is
            // built once, on the first call.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The register starts as all ones and is inverted at the end; "123456789" gives CBF43926. The
    // range includes `from` and excludes `to`.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < to; ++i) crc = table[(crc ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

// Text frames are compared by their decoded content, so the same text in another encoding gives
// the same value; other frames are compared by flags and bytes.
FrameValue frameValue(const Id3Tag& tag, const Id3Frame& frame) {
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data.data());
    const size_t length = frame.data.size();
    if (!isTextFrame(frame.id)) {
        // Kept byte for byte, the flags too.
        const uint16_t flags = tag.version == 4 ? frame.flags & ~unsynchronisedFrame : frame.flags;
        return {frame.id, std::to_string(flags) + "|" + frame.data};
    }
    // Versions 3 and 4 keep these properties at different bits. Earlier versions have no frame
    // flags, so all four stay false.
    bool compressed = false, encrypted = false, grouped = false, dataLength = false;
    if (tag.version == 3) {
        compressed = frame.flags & 0x0080;
        encrypted = frame.flags & 0x0040;
        grouped = frame.flags & 0x0020;
    } else if (tag.version == 4) {
        grouped = frame.flags & 0x0040;
        compressed = frame.flags & 0x0008;
        encrypted = frame.flags & 0x0004;
        dataLength = frame.flags & 0x0001;
    }
    // The parser took off a version 4 frame's unsynchronisation; a save may too.
    const uint16_t kept = tag.version == 4 ? frame.flags & ~unsynchronisedFrame : frame.flags;
    // Packed content cannot be read as text here, so its bytes and flags stand for it.
    if (compressed || encrypted) return {frame.id, "packed|" + std::to_string(kept) + "|" + frame.data};
    // A group byte and a four-byte data length may come before the content: version 4 flags 0x0041
    // set both and skip 5 bytes. The group byte goes into the value, but the length does not,
    // since it changes with the encoding.
    size_t skip = (grouped ? 1 : 0) + (dataLength ? 4 : 0);
    if (skip > length) skip = length;
    return {frame.id, raw(data, grouped && length ? 1 : 0) + "|" + decodeContent(frame.id, data + skip, length - skip)};
}

std::optional<Id3Tag> id3Tag(const std::string& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < 10 || memcmp(b, "ID3", 3) != 0 || b[3] > 4) return std::nullopt;
    Id3Tag tag;
    tag.version = b[3];
    tag.flags = b[5];
    tag.size = headerTagSize(b);
    const bool footer = tag.version == 4 && (tag.flags & footerFlag);
    // The size in the header leaves out the ten bytes of header and of footer: 257 with a footer
    // takes 277 bytes of the file. A tag that runs past the file is refused.
    tag.length = 10 + size_t{tag.size} + (footer ? 10 : 0);
    if (tag.length > bytes.size()) return std::nullopt;
    tag.body = bytes.substr(10, tag.size);
    if (tag.version < 4 && (tag.flags & unsynchronisedTag)) {
        // Sizes count the plain bytes; what unsynchronisation added falls off the end.
        tag.body = withoutUnsynchronisation(tag.body);
    }
    if (tag.extended()) {
        // If the extended header does not fit, the tag comes back with no frames listed instead of
        // as nullopt.
        if (tag.body.size() < 4) return tag;
        const auto* body = reinterpret_cast<const uint8_t*>(tag.body.data());
        // The version 3 size leaves out its own four bytes and the version 4 size counts them: a
        // stored 6 puts the frames at 10 in the one and at 6 in the other.
        tag.framesStart = tag.version == 3 ? 4 + size_t{bigEndian(body, 4)} : syncsafe(body, 4);
        if (tag.framesStart > tag.body.size()) return tag;
    }
    splitFrames(tag, tag.framesStart);
    return tag;
}

// Covers every identifier starting with T, and comments and lyrics under their four-letter names
// and the three-letter ones of version 2.
bool isTextFrame(const std::string& id) {
    return (!id.empty() && id[0] == 'T') || id == "COMM" || id == "COM" || id == "USLT" || id == "ULT";
}

// Null means that no fault was found or that there is no extended header; otherwise the message
// names the first fault.
const char* extendedHeaderFault(const Id3Tag& tag) {
    if (!tag.extended()) return nullptr;
    const auto* body = reinterpret_cast<const uint8_t*>(tag.body.data());
    const size_t size = tag.body.size();
    if (tag.version == 3) {
        // Size (6 or 10, the bytes after itself), flags, padding size, CRC.
        if (size < 10) return "the extended header runs past the tag";
        const uint32_t headerSize = bigEndian(body, 4);
        const bool crc = body[4] & 0x80;
        // Two flag bytes and four of padding size make 6; a CRC adds 4.
        if (headerSize != (crc ? 10u : 6u) || size < 4 + size_t{headerSize})
            return "the extended header's size does not fit its flags";
        const uint32_t padding = bigEndian(body + 6, 4);
        // Measured from where the frames start, so framesEnd below cannot fall before them.
        if (padding > size - tag.framesStart) return "the padding size is larger than the tag";
        const size_t framesEnd = size - padding;
        for (size_t i = framesEnd; i < size; ++i)
            if (body[i] != 0) return "the padding the extended header names holds frames";
        // Compares the header's claim with where splitFrames really stopped, so a frame it could
        // not read shows up here too.
        if (tag.framesEnd != framesEnd) return "the padding size is not the padding after the frames";
        // In version 3 the CRC covers the frames without the padding; the version 4 check below
        // runs to the end of the body.
        if (crc && bigEndian(body + 10, 4) != crc32(tag.body, tag.framesStart, framesEnd))
            return "the CRC is not the CRC of the frames";
        return nullptr;
    }
    // Version 4: syncsafe size, one flag byte, then each flag's data after its length.
    if (size < 6 || tag.framesStart < 6) return "the extended header runs past the tag";
    const uint8_t flags = body[5];
    // Past the four size bytes, the count of flag bytes and the flags.
    size_t at = 6;
    if (flags & 0x40) {
        if (at >= tag.framesStart || body[at] != 0) return "the update flag's data is not empty";
        at += 1;
    }
    if (flags & 0x20) {
        if (at + 6 > tag.framesStart || body[at] != 5) return "the CRC does not fit the extended header";
        // Five syncsafe bytes hold 35 bits, so the first supplies only the top four of the 32: 0F
        // 7F 7F 7F 7F is FFFFFFFF.
        const uint32_t stored = uint32_t{body[at + 1]} << 28 | syncsafe(body + at + 2, 4);
        if (stored != crc32(tag.body, tag.framesStart, size)) return "the CRC is not the CRC of the body";
    }
    return nullptr;
}

// Gives the offset of the chunk's header, not of its data, and the size as that header states it.
// The first match wins.
std::optional<WavTagChunk> wavTagChunk(const std::string& file) {
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    if (file.size() < 12 || memcmp(b, "RIFF", 4) != 0) return std::nullopt;
    for (size_t at = 12; file.size() - at >= 8;) {
        // An identifier that is not four printable characters means the walk
        // has lost its step (it reads a bare tag's or the audio's bytes as
        // chunk headers): readers stop there.
        if (!std::all_of(b + at, b + at + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; })) break;
        const uint32_t size = littleEndian32(b + at + 4);
        if (memcmp(b + at, "id3 ", 4) == 0 || memcmp(b + at, "ID3 ", 4) == 0) return WavTagChunk{at, size};
        // A chunk of odd size is followed by a padding byte its size leaves out: 5 bytes of data
        // at offset 12 put the next header at 12 + 8 + 5 + 1 = 26.
        at += 8 + size_t{size} + (size % 2);
        // Keeps `at` within the file, so the subtraction in the loop's condition cannot wrap.
        if (at > file.size()) break;
    }
    return std::nullopt;
}

// Needs the ten header bytes. One top bit set among the size bytes means they are not syncsafe,
// and all four are read plainly: 00 00 02 01 is 257, but 00 00 02 81 is 641.
uint32_t headerTagSize(const uint8_t* header) {
    const uint8_t* b = header + 6;
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return uint32_t{b[0]} << 21 | uint32_t{b[1]} << 14 | uint32_t{b[2]} << 7 | b[3];
}

std::vector<std::string> commentsBesides(const CommentList& list, const char* key) {
    std::vector<std::string> kept;
    // Order and duplicates are kept, so the result can be compared item by item.
    for (const std::string& comment : list.comments)
        if (!hasKeyOf(comment, key) && !hasKeyOf(comment, "ANALYSIS") && !hasKeyOf(comment, "FINGERPRINT"))
            kept.push_back(comment);
    return kept;
}

std::optional<FlacView> flacView(const std::string& file) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    size_t at = 0;
    // An ID3v2 tag that some writers leave in front of the stream.
    if (file.size() >= 10 && memcmp(bytes, "ID3", 3) == 0)
        at = 10 + size_t{headerTagSize(bytes)} + ((bytes[5] & 0x10) ? 10 : 0);
    if (at + 4 > file.size() || memcmp(bytes + at, "fLaC", 4) != 0) return std::nullopt;
    at += 4;
    FlacView view;
    bool first = true, firstComments = true, last = false;
    while (!last) {
        if (file.size() - at < 4) return std::nullopt;
        // The low seven bits are the block's type; the top bit marks the last block before the
        // audio.
        const int type = bytes[at] & 0x7F;
        last = bytes[at] & 0x80;
        const size_t length = size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // The length leaves out the block's own four-byte header. Type 127 is invalid in FLAC.
        if (file.size() - at - 4 < length || type == 127) return std::nullopt;
        if (first && type != 0) return std::nullopt;  // stream information comes first
        first = false;
        const uint8_t* body = bytes + at + 4;
        // Only the first comment block is parsed; a second one lands among the other blocks as raw
        // bytes.
        if (type == 4 && firstComments) {
            size_t end = 0;
            std::optional<CommentList> comments = readComments(body, length, end);
            if (!comments || end != length) return std::nullopt;
            view.comments = std::move(*comments);
            firstComments = false;
        } else if (type != 1) {
            // Padding, type 1, is left out, so files that differ only there give equal views.
            view.otherBlocks.push_back({type, raw(body, length)});
        }
        at += 4 + length;
    }
    view.hasComments = !firstComments;
    view.audio = file.substr(at);
    return view;
}

uint32_t oggPageChecksum(const uint8_t* page, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Bytes 22 to 25 hold the checksum itself and count as zero, as they did when it was
        // computed.
        crc ^= uint32_t{i >= 22 && i < 26 ? uint8_t{0} : page[i]} << 24;
        // Bits leave at the high end, and nothing is inverted before or after, unlike in crc32
        // above.
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::optional<OggView> oggView(const std::string& file) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    struct Stream {
        uint32_t nextPage = 0;
        std::string packet;
        size_t packets = 0;
    };
    // Kept in order of appearance, because finish takes the comments from the stream that came
    // first.
    std::vector<std::pair<uint32_t, Stream>> streams;
    OggView view;
    size_t at = 0;
    auto finish = [&](uint32_t serial, Stream& stream) {
        // Packets count from 0, so this is the second packet of the first stream, where Vorbis
        // puts its comments.
        if (!streams.empty() && serial == streams.front().first && stream.packets == 1) {
            size_t end = 0;
            const auto* packet = reinterpret_cast<const uint8_t*>(stream.packet.data());
            if (stream.packet.size() > 7 && memcmp(packet, "\x03vorbis", 7) == 0)
                view.comments = readComments(packet + 7, stream.packet.size() - 7, end);
        } else {
            view.otherPackets.push_back({serial, stream.packet});
        }
        stream.packet.clear();
        ++stream.packets;
    };
    // A page header has 27 fixed bytes before its segment table. The walk ends at the first bytes
    // that are no whole page with a right checksum, and they become the trailing part.
    while (file.size() - at >= 27 && memcmp(bytes + at, "OggS", 4) == 0 && bytes[at + 4] == 0) {
        const uint8_t* page = bytes + at;
        const size_t segments = page[26];
        if (file.size() - at < 27 + segments) break;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += page[27 + i];
        if (file.size() - at < length || oggPageChecksum(page, length) != littleEndian32(page + 22)) break;
        const uint32_t serial = littleEndian32(page + 14);
        auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == serial; });
        if (found == streams.end()) {
            // A stream may start at any page number; from there each of its pages must follow the
            // one before, or the file is refused.
            streams.push_back({serial, Stream{littleEndian32(page + 18), {}, 0}});
            // push_back may move the elements, so the iterator is taken again.
            found = streams.end() - 1;
        }
        Stream& stream = found->second;
        if (littleEndian32(page + 18) != stream.nextPage++) return std::nullopt;
        size_t body = 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            stream.packet.append(reinterpret_cast<const char*>(page + body), page[27 + i]);
            body += page[27 + i];
            // A segment of 255 bytes means the packet goes on, even into the stream's next page.
            // 300 bytes are stored as 255 and 45, and 510 as 255, 255 and 0, the last one closing
            // the packet.
            if (page[27 + i] < 255) finish(serial, stream);
        }
        at += length;
    }
    if (streams.empty()) return std::nullopt;
    // A packet the last page of its stream left open.
    for (auto& [serial, stream] : streams)
        if (!stream.packet.empty()) finish(serial, stream);
    view.trailing = file.substr(at);
    return view;
}

}  // namespace fuzz
