/*
 * pageAt is the one judge of a page: lastPage only proposes offsets where the capture pattern
 * stands and leaves the rest to it. The bytes of a page come through read, which copies them from
 * the head or tail window when one holds the whole range and goes to the descriptor otherwise.
 * lastPage fills the tail window before it calls pageAt, so a page lying wholly inside that window
 * needs no further file reads.
 */
#include "tags/ogg/OggPages.h"

#include <algorithm>
#include <cstring>
#include <ogg/ogg.h>

#include "foundation/FileHandles.h"

namespace {

constexpr int headerSize = 27;
constexpr int64_t headWindow = 16 * 1024;
// Most last pages fit; a longer one is read past the window's start.
constexpr int64_t tailWindow = 8 * 1024;
constexpr uint8_t capture[4] = {'O', 'g', 'g', 'S'};

uint32_t little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// libogg computes the checksum with its own field zeroed and writes it back.
bool checksumHolds(std::vector<uint8_t>& header, std::vector<uint8_t>& body) {
    uint8_t stored[4];
    std::memcpy(stored, header.data() + 22, 4);
    ogg_page page{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
    ogg_page_checksum_set(&page);
    return std::memcmp(stored, header.data() + 22, 4) == 0;
}

}  // namespace

bool OggPageFile::load(Window& window, int64_t start, int64_t count) {
    window.start = start;
    window.bytes.resize(static_cast<size_t>(count));
    if (readExactly(fd, start, window.bytes.data(), count)) return true;
    // An emptied window holds no range of one byte or more, so read cannot copy from a half-filled
    // buffer.
    window.bytes.clear();
    return false;
}

bool OggPageFile::read(int64_t offset, uint8_t* into, int64_t count) {
    if (offset < 0 || count < 0 || offset + count > size) return false;
    // A page without segments has an empty body, whose buffer may be null.
    if (count == 0) return true;
    // The first read that starts inside the head window fills it; if that fails the window stays
    // empty and the request falls through to the steps below.
    if (head.bytes.empty() && offset < headWindow) load(head, 0, std::min(size, headWindow));
    for (const Window* window : {&head, &tail}) {
        if (!window->holds(offset, count)) continue;
        std::memcpy(into, window->bytes.data() + (offset - window->start), static_cast<size_t>(count));
        return true;
    }
    return readExactly(fd, offset, into, count);
}

bool OggPageFile::pageAt(int64_t offset, OggPageView& page) {
    std::vector<uint8_t> header(headerSize);
    if (!read(offset, header.data(), headerSize)) return false;
    if (std::memcmp(header.data(), capture, 4) != 0 || header[4] != 0) return false;
    const int segments = header[26];
    header.resize(static_cast<size_t>(headerSize + segments));
    if (!read(offset + headerSize, header.data() + headerSize, segments)) return false;
    // The lacing values add up to the body's length: 255, 255 and 10 give 520 bytes.
    int64_t bodySize = 0;
    for (int i = 0; i < segments; ++i) bodySize += header[static_cast<size_t>(headerSize + i)];
    page.body.resize(static_cast<size_t>(bodySize));
    if (!read(offset + headerSize + segments, page.body.data(), bodySize)) return false;
    // By now the view's body is overwritten but its other fields are not, so after false the view
    // is a mix and must not be used.
    if (!checksumHolds(header, page.body)) return false;

    page.offset = offset;
    page.length = headerSize + segments + bodySize;
    page.flags = header[5];
    page.granule = static_cast<int64_t>(uint64_t(little32(&header[6])) | uint64_t(little32(&header[10])) << 32);
    page.serial = little32(&header[14]);
    page.sequence = little32(&header[18]);
    page.lacing.assign(header.begin() + headerSize, header.end());
    return true;
}

bool OggPageFile::lastPage(OggPageView& page) {
    int64_t windowEnd = size;
    while (windowEnd > 0) {
        const int64_t start = std::max<int64_t>(0, windowEnd - tailWindow);
        if (!load(tail, start, windowEnd - start)) return false;
        const uint8_t* bytes = tail.bytes.data();
        // Going backwards, the first page that passes is the last in the file; a pattern inside a
        // body that pageAt turns down only moves the search on.
        for (int64_t at = windowEnd - start - 4; at >= 0; --at) {
            if (std::memcmp(bytes + at, capture, 4) == 0 && pageAt(start + at, page)) return true;
        }
        if (start == 0) break;
        // A capture pattern across the window's start is found in the next one.
        windowEnd = start + 3;
    }
    return false;
}
