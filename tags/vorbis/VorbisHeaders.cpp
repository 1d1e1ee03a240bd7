#include "tags/vorbis/VorbisHeaders.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "tags/ogg/OggPages.h"

namespace {

using Packet = std::vector<uint8_t>;

constexpr int identificationType = 1;
constexpr int commentType = 3;
constexpr int setupType = 5;
constexpr size_t identificationSize = 30;
constexpr int maxModes = 64;
// Block flag, window type, transform type, mapping.
constexpr int64_t modeBits = 1 + 16 + 16 + 8;
constexpr int modeCountBits = 6;

using ModeFlags = std::vector<bool>;

bool isHeader(const Packet& packet, int type) {
    return packet.size() >= 7 && packet[0] == type && std::memcmp(packet.data() + 1, "vorbis", 6) == 0;
}

uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Identification {
    long rate = 0;
    long blockSizes[2] = {0, 0};
};

// The checks libvorbis makes of the identification header.
bool readIdentification(const Packet& packet, Identification& id) {
    if (!isHeader(packet, identificationType) || packet.size() < identificationSize) return false;
    const uint8_t* p = packet.data() + 7;
    const uint32_t version = little32(p);
    const int channels = p[4];
    id.rate = static_cast<long>(little32(p + 5));
    id.blockSizes[0] = 1L << (p[21] & 0x0F);
    id.blockSizes[1] = 1L << (p[21] >> 4);
    const bool framed = (p[22] & 1) != 0;
    return version == 0 && channels >= 1 && id.rate >= 1 && id.blockSizes[0] >= 64 &&
           id.blockSizes[1] >= id.blockSizes[0] && id.blockSizes[1] <= 8192 && framed;
}

// The comment header under libvorbis's bounds: a length past what is left
// of the packet, or a missing framing bit, refuses the whole header.
bool readComments(const Packet& packet, std::vector<std::string>& comments) {
    if (!isHeader(packet, commentType)) return false;
    const int64_t storage = static_cast<int64_t>(packet.size());
    int64_t at = 7;
    auto readLength = [&](int32_t& value) {
        if (at + 4 > storage) return false;
        value = static_cast<int32_t>(little32(packet.data() + at));
        at += 4;
        return value >= 0;
    };
    int32_t vendorLength = 0;
    if (!readLength(vendorLength) || vendorLength > storage - 8 || at + vendorLength > storage) return false;
    at += vendorLength;
    int32_t count = 0;
    if (!readLength(count) || count > (storage - at) >> 2) return false;
    comments.clear();
    comments.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (!readLength(length) || length > storage - at) return false;
        comments.emplace_back(reinterpret_cast<const char*>(packet.data() + at), static_cast<size_t>(length));
        at += length;
    }
    return at < storage && (packet[static_cast<size_t>(at)] & 1) != 0;
}

// Bits of a packet as libogg reads them: least significant first.
uint32_t bitsAt(const Packet& packet, int64_t position, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t bit = position + i;
        value |= uint32_t(packet[static_cast<size_t>(bit >> 3)] >> (bit & 7) & 1) << i;
    }
    return value;
}

// The block flags of the modes, for each number of modes the packet can be
// read with. The modes close the setup header, just before its framing bit;
// each has zero window and transform types and a mapping below 64, and the
// six bits before them count them. Those rules leave a few readings at most,
// and the true one is always among them.
bool readModeFlags(const Packet& packet, std::vector<ModeFlags>& readings) {
    if (!isHeader(packet, setupType) || packet.size() < 11 || packet[8] != 'B' || packet[9] != 'C' ||
        packet[10] != 'V')
        return false;
    size_t last = packet.size();
    while (last > 0 && packet[last - 1] == 0) --last;
    if (last == 0) return false;
    int top = 7;
    while ((packet[last - 1] >> top & 1) == 0) --top;
    const int64_t framing = static_cast<int64_t>(last - 1) * 8 + top;
    const int64_t earliest = 11 * 8;

    int run = 0;
    while (run < maxModes) {
        const int64_t start = framing - modeBits * (run + 1);
        if (start - modeCountBits < earliest) break;
        if (bitsAt(packet, start + 1, 16) != 0 || bitsAt(packet, start + 17, 16) != 0 ||
            bitsAt(packet, start + 33, 8) >= maxModes)
            break;
        ++run;
    }
    readings.clear();
    for (int count = 1; count <= run; ++count) {
        if (bitsAt(packet, framing - modeBits * count - modeCountBits, modeCountBits) != uint32_t(count - 1)) continue;
        ModeFlags flags;
        for (int i = 0; i < count; ++i) flags.push_back(bitsAt(packet, framing - modeBits * (count - i), 1) != 0);
        readings.push_back(std::move(flags));
    }
    return !readings.empty();
}

// libvorbis's vorbis_packet_blocksize from a packet's first byte (-1 for an
// empty packet): negative for a packet that is no audio or names a mode that
// does not exist.
long blockSize(int firstByte, const Identification& id, const ModeFlags& flags) {
    if (firstByte < 0 || (firstByte & 1) != 0) return -1;
    int modeBitCount = 0;
    for (size_t n = flags.size() - 1; n > 0; n >>= 1) ++modeBitCount;
    const size_t mode = (static_cast<unsigned>(firstByte) >> 1) & ((1u << modeBitCount) - 1);
    if (mode >= flags.size()) return -1;
    return id.blockSizes[flags[mode] ? 1 : 0];
}

// libvorbisfile's first sample of a stream: the position of the first audio
// page that has one, less the samples of the packets that end up to it.
int64_t startSample(const std::vector<int>& firstBytes, int64_t granule, const Identification& id,
                    const ModeFlags& flags) {
    int64_t accumulated = 0;
    long lastBlock = -1;
    for (int firstByte : firstBytes) {
        long block = blockSize(firstByte, id, flags);
        if (block < 0) continue;
        if (lastBlock != -1) accumulated += (lastBlock + block) >> 2;
        lastBlock = block;
    }
    // A corrupt granule near the bottom of the range wraps, as in
    // libvorbisfile's 64-bit arithmetic, instead of overflowing.
    if (granule != -1)
        accumulated = static_cast<int64_t>(static_cast<uint64_t>(granule) - static_cast<uint64_t>(accumulated));
    return accumulated < 0 ? 0 : accumulated;
}

// A page of the stream that follows the one before it without a gap.
class StreamPages {
public:
    explicit StreamPages(OggPageFile& file) : file(file) {}

    enum class Next { page, end, odd };

    Next next(OggPageView& page) {
        if (offset == file.fileSize() && started) return Next::end;
        if (!file.pageAt(offset, page)) return Next::odd;
        const bool first = !started;
        if (first != ((page.flags & OggPageView::firstOfStream) != 0)) return Next::odd;
        if (!first && (page.serial != serial || page.sequence != sequence + 1)) return Next::odd;
        started = true;
        serial = page.serial;
        sequence = page.sequence;
        offset = page.end();
        return Next::page;
    }

    int64_t position() const { return offset; }
    uint32_t streamSerial() const { return serial; }

private:
    OggPageFile& file;
    int64_t offset = 0;
    bool started = false;
    uint32_t serial = 0;
    uint32_t sequence = 0;
};

}  // namespace

bool readVorbisFacts(int fd, VorbisStreamFacts& facts) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    OggPageFile file(fd, static_cast<int64_t>(info.st_size));
    StreamPages pages(file);
    OggPacketJoiner joiner;
    OggPageView page;

    // The identification header alone on the first page, then the comment
    // and setup headers, the last of them ending its page.
    std::vector<Packet> headers;
    auto keep = [&](const Packet& packet) { headers.push_back(packet); };
    if (pages.next(page) != StreamPages::Next::page || !joiner.add(page, keep) || headers.size() != 1 ||
        joiner.open())
        return false;
    while (headers.size() < 3) {
        if (pages.next(page) != StreamPages::Next::page || !joiner.add(page, keep)) return false;
    }
    if (headers.size() != 3 || joiner.open()) return false;
    const int64_t dataOffset = pages.position();

    Identification id;
    std::vector<ModeFlags> readings;
    if (!readIdentification(headers[0], id) || !readComments(headers[1], facts.comments) ||
        !readModeFlags(headers[2], readings))
        return false;

    std::vector<int> firstBytes;
    auto note = [&](const Packet& packet) { firstBytes.push_back(packet.empty() ? -1 : packet[0]); };
    int64_t granule = -1;
    for (;;) {
        StreamPages::Next next = pages.next(page);
        if (next == StreamPages::Next::odd) return false;
        if (next == StreamPages::Next::end) {
            if (pages.position() == dataOffset) return false;  // no audio at all
            break;
        }
        if (!joiner.add(page, note)) return false;
        if (page.granule != -1) {
            granule = page.granule;
            break;
        }
    }
    // Every reading of the mode table must give the same start.
    const int64_t start = startSample(firstBytes, granule, id, readings.front());
    for (const ModeFlags& flags : readings)
        if (startSample(firstBytes, granule, id, flags) != start) return false;

    OggPageView last;
    if (!file.lastPage(last) || last.serial != pages.streamSerial()) return false;
    int64_t samples = (last.granule < 0 ? 0 : last.granule) - start;
    if (samples < 0) samples = 0;
    facts.totalSeconds = static_cast<double>(samples) / static_cast<double>(id.rate);
    // libvorbisfile counts the bytes from the first audio page up to the
    // start of the last page.
    const int64_t bits = (last.offset - dataOffset) * 8;
    // libvorbisfile divides in single precision; no length gives no rate.
    const float rate = static_cast<float>(static_cast<double>(bits) / facts.totalSeconds);
    facts.bitRate = std::isfinite(rate) ? static_cast<long>(std::rint(rate)) : -1;
    return true;
}
