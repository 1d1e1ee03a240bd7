// Ogg pages read straight from a file descriptor, each checked against its
// checksum: enough to walk the header packets at the start of a stream and to
// find its last page, without libogg's sync and stream state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct OggPageView {
    static constexpr uint8_t continued = 0x01;
    static constexpr uint8_t firstOfStream = 0x02;

    int64_t offset = 0;  // of the capture pattern
    int64_t length = 0;  // header, lacing and body
    uint8_t flags = 0;
    int64_t granule = -1;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;

    int64_t end() const { return offset + length; }
};

class OggPageFile {
public:
    // The descriptor stays the caller's.
    OggPageFile(int fd, int64_t size) : fd(fd), size(size) {}

    // The page that starts exactly at offset; false when there is none there,
    // it is cut short by the end of the file, or its checksum is wrong.
    bool pageAt(int64_t offset, OggPageView& page);
    // The last whole page with a right checksum, searched back from the end.
    bool lastPage(OggPageView& page);

    int64_t fileSize() const { return size; }

private:
    struct Window {
        int64_t start = 0;
        std::vector<uint8_t> bytes;
        bool holds(int64_t offset, int64_t count) const {
            return offset >= start && offset + count <= start + static_cast<int64_t>(bytes.size());
        }
    };

    // Bytes at offset, from the window at the file's start (the header
    // pages) or the one at its end (the last page) when they hold them.
    bool read(int64_t offset, uint8_t* into, int64_t count);
    bool load(Window& window, int64_t start, int64_t count);

    int fd;
    int64_t size;
    Window head, tail;
};

// Joins the segments of consecutive pages into packets.
class OggPacketJoiner {
public:
    // Adds a page's segments; each packet that ends on it goes to done().
    // False when the page cannot follow the one before (a continued page
    // after a finished packet, or the reverse).
    template <typename Done>
    bool add(const OggPageView& page, Done done) {
        bool isContinued = (page.flags & OggPageView::continued) != 0;
        if (isContinued != pending) return false;
        std::size_t at = 0;
        for (uint8_t lace : page.lacing) {
            packet.insert(packet.end(), page.body.begin() + static_cast<std::ptrdiff_t>(at),
                          page.body.begin() + static_cast<std::ptrdiff_t>(at + lace));
            at += lace;
            if (lace < 255) {
                done(packet);
                packet.clear();
                pending = false;
            } else {
                pending = true;
            }
        }
        return true;
    }

    // True while a packet goes on over the page boundary.
    bool open() const { return pending; }

private:
    std::vector<uint8_t> packet;
    bool pending = false;
};
