#include "tags/flac/FlacLayout.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int64_t blockHeaderSize = 4;
constexpr int64_t streamInfoSize = 34;
constexpr int invalidType = 127;
constexpr uint32_t maxBlockLength = (1u << 24) - 1;

class Reader {
public:
    Reader(FILE* file, int64_t fileSize) : file_(file), fileSize_(fileSize) {}
    bool read(int64_t at, void* into, size_t count) {
        return at >= 0 && at + static_cast<int64_t>(count) <= fileSize_ && fseeko(file_, at, SEEK_SET) == 0 &&
               fread(into, 1, count, file_) == count;
    }
    int64_t size() const { return fileSize_; }

private:
    FILE* file_;
    int64_t fileSize_;
};

uint32_t littleEndian32(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The bytes a comment block's vendor, count and comments take from body on,
// read from the file as far as they go; -1 when they run past limit.
int64_t commentBytes(Reader& reader, int64_t body, int64_t declared, int64_t limit) {
    std::string bytes;
    // Whether the block's first `count` bytes are at hand, reading on past
    // the declared length when the counts ask for it.
    auto have = [&](int64_t count) {
        if (count <= static_cast<int64_t>(bytes.size())) return true;
        if (body + count > limit) return false;
        const int64_t want = std::min(limit - body, std::max({count, declared, 2 * static_cast<int64_t>(bytes.size())}));
        const size_t from = bytes.size();
        bytes.resize(static_cast<size_t>(want));
        return reader.read(body + static_cast<int64_t>(from), bytes.data() + from, bytes.size() - from);
    };
    int64_t at = 0;
    auto field = [&](uint32_t& value) {
        if (!have(at + 4)) return false;
        value = littleEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        at += 4;
        return true;
    };
    uint32_t length = 0, count = 0;
    if (!field(length)) return -1;
    at += length;  // the vendor string
    if (!field(count)) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (!field(length)) return -1;
        at += length;
    }
    return have(at) ? at : -1;
}

}  // namespace

void FlacLayout::repairedBytes(uint8_t bytes[3]) const {
    bytes[0] = static_cast<uint8_t>(repairedLength >> 16);
    bytes[1] = static_cast<uint8_t>(repairedLength >> 8);
    bytes[2] = static_cast<uint8_t>(repairedLength);
}

std::vector<std::string> FlacLayout::keptBlocks(FILE* file) const {
    std::vector<std::string> kept;
    bool firstComments = true;
    for (const FlacBlockSpan& block : blocks) {
        if (block.type == flacPaddingType) continue;
        if (block.type == flacCommentType && firstComments) {
            firstComments = false;
            continue;
        }
        std::string bytes(static_cast<size_t>(blockHeaderSize + block.length), '\0');
        if (fseeko(file, block.at, SEEK_SET) != 0 || fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
            bytes = "unreadable";
        // The last-block flag moves with the padding.
        bytes[0] = static_cast<char>(bytes[0] & 0x7F);
        kept.push_back(std::move(bytes));
    }
    return kept;
}

FlacLayout readFlacLayout(FILE* file) {
    FlacLayout layout;
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return layout;
    Reader reader(file, status.st_size);
    int64_t at = 0;
    uint8_t head[10];
    if (reader.read(0, head, sizeof head) && memcmp(head, "ID3", 3) == 0) {
        int64_t body = 0;
        for (int i = 6; i < 10; ++i) body = body << 7 | (head[i] & 0x7F);
        at = 10 + body + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    bool sound = reader.read(at, head, 4) && memcmp(head, "fLaC", 4) == 0;
    at += 4;
    bool firstComments = true;
    for (bool first = true, last = false; sound && !last; first = false) {
        uint8_t block[blockHeaderSize];
        sound = reader.read(at, block, sizeof block);
        if (!sound) break;
        last = (block[0] & 0x80) != 0;
        const int type = block[0] & 0x7F;
        int64_t length = int64_t{block[1]} << 16 | int64_t{block[2]} << 8 | block[3];
        if (type == flacCommentType && firstComments) {
            firstComments = false;
            // Read on past the declared end, as far as the counts say.
            const int64_t limit = std::min(reader.size(), at + blockHeaderSize + int64_t{maxBlockLength});
            const int64_t needed = commentBytes(reader, at + blockHeaderSize, length, limit);
            // Comments that run past the file cannot all be kept.
            if (needed < 0) {
                sound = false;
                break;
            }
            if (needed > length) {
                layout.repairAt = at + 1;
                layout.repairedLength = static_cast<uint32_t>(needed);
                length = needed;
            }
        }
        sound = type != invalidType && (type == flacStreamInfoType) == first && (!first || length == streamInfoSize) &&
                at + blockHeaderSize + length <= reader.size();
        layout.blocks.push_back({at, type, length});
        at += blockHeaderSize + length;
    }
    // A repaired length must lead to a sound list whose audio starts where
    // a frame does (its 14-bit sync code and a reserved 0 bit); otherwise
    // the comments that run on are the file's damage, and no save can keep
    // both them and what the declared length puts after them.
    uint8_t sync[2];
    if (sound && layout.repairAt >= 0)
        sound = reader.read(at, sync, sizeof sync) && sync[0] == 0xFF && (sync[1] & 0xFE) == 0xF8;
    if (fseeko(file, 0, SEEK_SET) == 0 && sound) layout.audioStart = at;
    if (!layout.sound()) layout.repairAt = -1;
    return layout;
}
