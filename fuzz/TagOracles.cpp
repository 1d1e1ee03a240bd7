#include "fuzz/TagOracles.h"

#include <algorithm>
#include <cstring>

#include "tags/id3/Id3TagParser.h"

namespace fuzz {

namespace {

// --- ID3v2 frame values ------------------------------------------------------

void appendUtf8(std::string& out, uint32_t code) {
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
    char escape[16];
    snprintf(escape, sizeof escape, "\\u{%x}", unit);
    out += escape;
}

// UTF-16 as ID3 holds it: each value may start with its own byte order
// mark; without one the order stays as it was (big-endian for encoding 2).
std::string utf16(const uint8_t* bytes, size_t length, bool bigEndian) {
    std::string out;
    bool valueStart = true;
    for (size_t i = 0; i + 1 < length; i += 2) {
        if (valueStart && (bytes[i] == 0xFF || bytes[i] == 0xFE) && bytes[i + 1] == (bytes[i] ^ 0x01)) {
            bigEndian = bytes[i] == 0xFE;
            valueStart = false;
            continue;
        }
        const auto unitAt = [&](size_t at) {
            return bigEndian ? uint32_t{bytes[at]} << 8 | bytes[at + 1] : uint32_t{bytes[at + 1]} << 8 | bytes[at];
        };
        uint32_t unit = unitAt(i);
        valueStart = unit == 0;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            const uint32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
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
    if (length == 0 || data[0] > 3) return raw(data, length);
    const int encoding = data[0];
    const uint8_t* rest = data + 1;
    const size_t restLength = length - 1;
    const bool comment = id == "COMM" || id == "COM" || id == "USLT" || id == "ULT";
    if (comment) {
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
    return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A comment list as both formats store it; `end` is where it stopped.
std::optional<CommentList> readComments(const uint8_t* bytes, size_t length, size_t& end) {
    CommentList list;
    size_t at = 0;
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
    for (; count > 0; --count)
        if (!takeText(list.comments.emplace_back())) return std::nullopt;
    end = at;
    return list;
}

bool hasKeyOf(const std::string& comment, const char* key) {
    const size_t length = strlen(key);
    if (comment.size() <= length || comment[length] != '=') return false;
    for (size_t i = 0; i < length; ++i)
        if ((comment[i] & ~0x20) != (key[i] & ~0x20)) return false;
    return true;
}

// --- Ogg pages ---------------------------------------------------------------

uint32_t oggChecksum(const uint8_t* page, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t{i >= 22 && i < 26 ? uint8_t{0} : page[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace

std::vector<std::pair<int64_t, FrameValue>> frameValues(const std::vector<uint8_t>& image,
                                                        const Quillwater::Id3Layout& layout) {
    std::vector<std::pair<int64_t, FrameValue>> values;
    for (const Quillwater::Id3FrameBytes& frame : Quillwater::listFrames(image, layout)) {
        const uint16_t flags = Quillwater::frameFlagsAs23(frame.flags, layout.majorVersion);
        const uint8_t* data = frame.data.data();
        size_t length = frame.data.size();
        std::string content;
        if (flags & (Quillwater::frameCompressed | Quillwater::frameEncrypted)) {
            content = "packed|" + raw(data, length);
        } else {
            size_t skip = (flags & Quillwater::frameGrouped) ? 1 : 0;
            if (layout.majorVersion == 4 && (frame.flags & 0x0001)) skip += 4;  // data length
            if (skip > length) skip = length;
            content = raw(data, (flags & Quillwater::frameGrouped) && length ? 1 : 0) + "|" +
                      decodeContent(frame.id, data + skip, length - skip);
        }
        values.push_back({frame.start, {frame.id, std::move(content)}});
    }
    return values;
}

uint32_t headerTagSize(const uint8_t* header) {
    const uint8_t* b = header + 6;
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return uint32_t{b[0]} << 21 | uint32_t{b[1]} << 14 | uint32_t{b[2]} << 7 | b[3];
}

std::vector<std::string> commentsBesides(const CommentList& list, const char* key) {
    std::vector<std::string> kept;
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
        const int type = bytes[at] & 0x7F;
        last = bytes[at] & 0x80;
        const size_t length = size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (file.size() - at - 4 < length || type == 127) return std::nullopt;
        if (first && type != 0) return std::nullopt;  // stream information comes first
        first = false;
        const uint8_t* body = bytes + at + 4;
        if (type == 4 && firstComments) {
            size_t end = 0;
            std::optional<CommentList> comments = readComments(body, length, end);
            if (!comments || end != length) return std::nullopt;
            view.comments = std::move(*comments);
            firstComments = false;
        } else if (type != 1) {
            view.otherBlocks.push_back({type, raw(body, length)});
        }
        at += 4 + length;
    }
    view.hasComments = !firstComments;
    view.audio = file.substr(at);
    return view;
}

std::optional<OggView> oggView(const std::string& file) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    struct Stream {
        uint32_t nextPage = 0;
        std::string packet;
        size_t packets = 0;
    };
    std::vector<std::pair<uint32_t, Stream>> streams;
    OggView view;
    size_t at = 0;
    auto finish = [&](uint32_t serial, Stream& stream) {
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
    while (file.size() - at >= 27 && memcmp(bytes + at, "OggS", 4) == 0 && bytes[at + 4] == 0) {
        const uint8_t* page = bytes + at;
        const size_t segments = page[26];
        if (file.size() - at < 27 + segments) break;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += page[27 + i];
        if (file.size() - at < length || oggChecksum(page, length) != littleEndian32(page + 22)) break;
        const uint32_t serial = littleEndian32(page + 14);
        auto found = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == serial; });
        if (found == streams.end()) {
            streams.push_back({serial, Stream{littleEndian32(page + 18), {}, 0}});
            found = streams.end() - 1;
        }
        Stream& stream = found->second;
        if (littleEndian32(page + 18) != stream.nextPage++) return std::nullopt;
        size_t body = 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            stream.packet.append(reinterpret_cast<const char*>(page + body), page[27 + i]);
            body += page[27 + i];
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
