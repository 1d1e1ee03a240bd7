#include "tags/vorbis/vcedit.h"

#include <cstdint>
#include <memory>
#include <new>

#include "tags/ogg/OggPackBuffer.h"
#include "tags/ogg/OggStreamState.h"
#include "tags/ogg/OggSyncState.h"
#include "tags/vorbis/VorbisComment.h"
#include "tags/vorbis/VorbisInfo.h"

namespace {

constexpr size_t chunkSize = 4096;
constexpr int commentHeaderType = 3;

const char* const truncatedInput = "Input truncated or empty.";
const char* const notOgg = "Input is not an Ogg bitstream.";
const char* const badFirstPage = "Error reading first page of Ogg bitstream.";
const char* const badInitialHeader = "Error reading initial header packet.";
const char* const notVorbis = "Ogg bitstream does not contain vorbis data.";
const char* const badSecondaryHeader = "Corrupt secondary header.";
const char* const headersCutShort = "EOF before end of vorbis headers.";
const char* const shortWrite = "Error writing stream to output. Output stream may be corrupted or truncated.";
const char* const multiplexed = "Ogg bitstream is multiplexed with another stream.";
const char* const strayBytes = "Data that is no Ogg page inside the vorbis stream.";
const char* const unreadablePage = "A page of the vorbis stream that the Ogg layer cannot read.";
const char* const cutPacket = "The last packet of the vorbis stream is cut short.";
const char* const partOfAPacket = "Part of a packet of the vorbis stream that the Ogg layer passes over.";
const char* const emptyEndPage = "The vorbis stream ends on a page without audio, which a rewrite cannot give back.";

size_t readFile(void* buffer, size_t size, size_t count, void* input) {
    return fread(buffer, size, count, static_cast<FILE*>(input));
}

size_t writeFile(const void* buffer, size_t size, size_t count, void* output) {
    return fwrite(buffer, size, count, static_cast<FILE*>(output));
}

}  // namespace

struct vcedit_context {
    std::unique_ptr<OggSyncState> sync;
    std::unique_ptr<OggStreamState> stream;
    std::unique_ptr<VorbisCommentList> comments;
    std::unique_ptr<VorbisInfo> info;
    vcedit_read_func read = nullptr;
    vcedit_write_func write = nullptr;
    void* input = nullptr;
    int serial = 0;
    std::string identificationHeader;
    std::string setupHeader;
    const char* lastError = nullptr;
    std::string vendor;
    long previousBlockSize = 0;
    bool extraPage = false;
    bool endOfInput = false;
    bool endMarked = false;  // the stream's end-of-stream page was met
    // Why the input cannot be rewritten as it is; null while it can.
    const char* refusal = nullptr;
    bool written = false;
    // The first page of the next chained stream, met while fetching packets.
    std::string heldPage;
};

namespace {

void release(vcedit_context& state) {
    state.sync.reset();
    state.stream.reset();
    state.comments.reset();
    state.info.reset();
    state.identificationHeader.clear();
    state.setupHeader.clear();
    state.vendor.clear();
    state.heldPage.clear();
}

int failOpen(vcedit_context& state, const char* message) {
    state.lastError = message;
    release(state);
    return -1;
}

size_t readChunk(vcedit_context& state) {
    char* buffer = state.sync->buffer(chunkSize);
    if (buffer == nullptr) return 0;
    size_t bytes = state.read(buffer, 1, chunkSize, state.input);
    state.sync->wrote(bytes);
    return bytes;
}

bool writeBytes(vcedit_context& state, const void* bytes, size_t count, void* output) {
    return state.write(bytes, 1, count, output) == count;
}

bool writePage(vcedit_context& state, const ogg_page& page, void* output) {
    return writeBytes(state, page.header, static_cast<size_t>(page.header_len), output) &&
           writeBytes(state, page.body, static_cast<size_t>(page.body_len), output);
}

std::string pageBytes(const ogg_page& page) {
    std::string bytes(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
    bytes.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    return bytes;
}

ogg_packet headerPacket(std::string& bytes, bool beginning) {
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = beginning ? 1 : 0;
    packet.granulepos = 0;
    return packet;
}

// The vendor of a comment header libvorbis took, with all its bytes:
// libvorbis keeps it as text, which ends at a NUL.
std::string vendorOf(const ogg_packet& packet) {
    constexpr long lengthAt = 7;  // after the packet type and "vorbis"
    if (packet.bytes < lengthAt + 4) return std::string();
    const unsigned char* b = packet.packet + lengthAt;
    const uint32_t length = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    if (length > static_cast<uint64_t>(packet.bytes - lengthAt - 4)) return std::string();
    return std::string(reinterpret_cast<const char*>(b + 4), length);
}

std::string buildCommentHeader(const std::string& vendor, const VorbisCommentList& comments) {
    OggPackBuffer pack;
    pack.write(commentHeaderType, 8);
    pack.writeBytes("vorbis");
    pack.write(static_cast<uint32_t>(vendor.size()), 32);
    pack.writeBytes(vendor);
    pack.write(static_cast<uint32_t>(comments.size()), 32);
    for (const std::string& comment : comments) {
        pack.write(static_cast<uint32_t>(comment.size()), 32);
        pack.writeBytes(comment);
    }
    pack.write(1, 1);  // framing bit
    return std::string(reinterpret_cast<const char*>(pack.data()), static_cast<size_t>(pack.bytes()));
}

// The next audio packet of the stream; false at its end, at the end of the
// input, or when another stream's page turns up inside it.
bool fetchPacket(vcedit_context& state, ogg_packet& packet) {
    while (true) {
        if (state.stream->packetOut(packet) > 0) return true;
        if (state.endOfInput) return false;
        ogg_page page;
        for (int found; (found = state.sync->pageOut(page)) <= 0;) {
            // Bytes that begin no page: a rewrite of the stream would drop them.
            if (found < 0) {
                state.refusal = strayBytes;
                return false;
            }
            if (readChunk(state) == 0) return false;
        }
        if (ogg_page_serialno(&page) != state.serial) {
            state.endOfInput = true;
            // Only the start of a new chained stream may follow; a page from
            // the middle of another stream means the two are interleaved.
            if (!ogg_page_bos(&page)) {
                state.refusal = multiplexed;
                return false;
            }
            state.extraPage = true;
            state.heldPage = pageBytes(page);
            return false;
        }
        if (state.stream->wouldPassOver(page)) {
            state.refusal = partOfAPacket;
            return false;
        }
        if (ogg_page_eos(&page)) state.endOfInput = state.endMarked = true;
        // A page the layer will not take (another version) would be left out.
        if (!state.stream->pageIn(page)) {
            state.refusal = unreadablePage;
            return false;
        }
    }
}

long blockSize(vcedit_context& state, ogg_packet& packet) {
    long size = state.info->blockSize(packet);
    long result = state.previousBlockSize == 0 ? 0 : (size + state.previousBlockSize) / 4;
    state.previousBlockSize = size;
    return result;
}

enum class CopyResult { done, writeFailed, refused };

// Copies everything after the stream unchanged, up to the end of the input:
// the pages of the streams chained after it, and bytes that are no page (a
// tag some taggers append, padding), which readers may still look at.
CopyResult copyRest(vcedit_context& state, void* output) {
    if (!state.endOfInput) {
        // The input ran out inside the stream: what no page took there (a
        // page cut short, a few stray bytes) the rewritten stream would drop.
        state.endOfInput = true;
        if (state.sync->unread() == 0) return CopyResult::done;
        state.refusal = strayBytes;
        return CopyResult::refused;
    }
    bool serialReused = false;
    for (bool inputLeft = true; inputLeft;) {
        const unsigned char* at = state.sync->unreadBytes();
        ogg_page page;
        const long taken = state.sync->pageSeek(page);
        if (taken > 0 && ogg_page_serialno(&page) == state.serial) {
            // More of the rewritten stream here would leave two copies of it.
            if (ogg_page_bos(&page)) serialReused = true;
            if (!serialReused) {
                state.refusal = multiplexed;
                return CopyResult::refused;
            }
        }
        if (taken != 0) {
            const size_t count = static_cast<size_t>(taken > 0 ? taken : -taken);
            if (!writeBytes(state, at, count, output)) return CopyResult::writeFailed;
            continue;
        }
        inputLeft = readChunk(state) > 0;
    }
    // The last bytes, too few to be a page.
    if (!writeBytes(state, state.sync->unreadBytes(), state.sync->unread(), output)) return CopyResult::writeFailed;
    return CopyResult::done;
}

// Everything of write but the clean-up.
int writeStream(vcedit_context& state, void* output) {
    OggStreamState out(state.serial);
    std::string commentHeader = buildCommentHeader(state.vendor, *state.comments);
    ogg_packet identification = headerPacket(state.identificationHeader, true);
    ogg_packet comment = headerPacket(commentHeader, false);
    ogg_packet setup = headerPacket(state.setupHeader, false);
    out.packetIn(identification);
    out.packetIn(comment);
    out.packetIn(setup);

    ogg_page page;
    while (out.flush(page)) {
        if (!writePage(state, page, output)) return vceditWriteFailed;
    }

    int64_t granule = 0;
    bool flushNeeded = false;
    bool pageNeeded = false;
    ogg_packet packet;
    while (fetchPacket(state, packet)) {
        granule += blockSize(state, packet);
        if (flushNeeded) {
            if (out.flush(page) && !writePage(state, page, output)) return vceditWriteFailed;
        } else if (pageNeeded) {
            if (out.pageOut(page) && !writePage(state, page, output)) return vceditWriteFailed;
        }
        flushNeeded = pageNeeded = false;

        if (packet.granulepos == -1) {
            packet.granulepos = granule;
            out.packetIn(packet);
        } else if (granule > packet.granulepos) {
            // A shortened last block: its position wins and ends the page.
            granule = packet.granulepos;
            out.packetIn(packet);
            flushNeeded = true;
        } else {
            out.packetIn(packet);
            pageNeeded = true;
        }
    }
    // The start of a packet whose end never came would be left out.
    if (state.refusal == nullptr && state.stream->holdsPartOfAPacket()) state.refusal = cutPacket;
    if (state.refusal != nullptr) return vceditInputRefused;

    out.markEndOfStream();
    bool endWritten = false;
    while (out.flush(page)) {
        if (!writePage(state, page, output)) return vceditWriteFailed;
        endWritten = true;
    }
    // Every audio packet is out already: the mark would be lost, and readers
    // take the stream for one cut short.
    if (state.endMarked && !endWritten) {
        state.refusal = emptyEndPage;
        return vceditInputRefused;
    }
    if (state.extraPage && !writeBytes(state, state.heldPage.data(), state.heldPage.size(), output)) {
        return vceditWriteFailed;
    }

    switch (copyRest(state, output)) {
        case CopyResult::done:
            return 0;
        case CopyResult::refused:
            return vceditInputRefused;
        case CopyResult::writeFailed:
            break;
    }
    return vceditWriteFailed;
}

}  // namespace

vcedit_context* vcedit_new_state() {
    // The editor's C-style interface hands out a raw state that vcedit_clear frees.
    return new (std::nothrow) vcedit_context();
}

int vcedit_open(vcedit_context* state, FILE* in) {
    return vcedit_open_callbacks(state, in, readFile, writeFile);
}

int vcedit_open_callbacks(vcedit_context* state, void* input, vcedit_read_func read, vcedit_write_func write) try {
    if (state == nullptr || read == nullptr || write == nullptr) return -1;
    release(*state);
    state->lastError = nullptr;
    state->input = input;
    state->read = read;
    state->write = write;
    state->sync = std::make_unique<OggSyncState>();

    size_t bytes = readChunk(*state);
    ogg_page page;
    if (state->sync->pageOut(page) != 1) {
        return failOpen(*state, bytes < chunkSize ? truncatedInput : notOgg);
    }

    state->serial = ogg_page_serialno(&page);
    state->stream = std::make_unique<OggStreamState>(state->serial);
    state->info = std::make_unique<VorbisInfo>();
    VorbisComment comment;

    if (!state->stream->pageIn(page)) return failOpen(*state, badFirstPage);
    ogg_packet packet;
    if (state->stream->packetOut(packet) != 1) return failOpen(*state, badInitialHeader);
    if (!state->info->headerIn(comment, packet)) return failOpen(*state, notVorbis);
    state->identificationHeader.assign(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));

    int headers = 0;
    while (headers < 2) {
        while (headers < 2) {
            int result = state->sync->pageOut(page);
            if (result == 0) break;
            if (result < 0) return failOpen(*state, strayBytes);
            // Headers of two streams side by side: a multiplexed file.
            if (ogg_page_serialno(&page) != state->serial) return failOpen(*state, multiplexed);
            if (state->stream->wouldPassOver(page)) return failOpen(*state, partOfAPacket);
            if (!state->stream->pageIn(page)) return failOpen(*state, badSecondaryHeader);
            while (headers < 2) {
                result = state->stream->packetOut(packet);
                if (result == 0) break;
                if (result < 0) return failOpen(*state, badSecondaryHeader);
                // A comment header that does not parse would be written back
                // empty, dropping every tag; a bad setup header means no Vorbis.
                if (!state->info->headerIn(comment, packet)) return failOpen(*state, badSecondaryHeader);
                if (headers == 0) state->vendor = vendorOf(packet);
                if (headers == 1) {
                    state->setupHeader.assign(reinterpret_cast<const char*>(packet.packet),
                                              static_cast<size_t>(packet.bytes));
                }
                ++headers;
            }
        }
        // One chunk past the headers stays buffered, as the copy expects.
        if (readChunk(*state) == 0 && headers < 2) return failOpen(*state, headersCutShort);
    }

    state->comments = std::make_unique<VorbisCommentList>(comment.entries());
    return 0;
} catch (const std::bad_alloc&) {
    return failOpen(*state, truncatedInput);
}

VorbisCommentList* vcedit_comments(vcedit_context* state) {
    return state != nullptr ? state->comments.get() : nullptr;
}

int vcedit_write(vcedit_context* state, void* output) {
    if (state == nullptr) return vceditWriteFailed;
    // The headers are released by the first write; a second one cannot
    // reproduce them.
    if (state->written || state->stream == nullptr || state->comments == nullptr) {
        state->lastError = shortWrite;
        return vceditWriteFailed;
    }
    state->written = true;
    state->endOfInput = false;
    state->endMarked = false;
    state->extraPage = false;

    int result;
    try {
        result = writeStream(*state, output);
    } catch (const std::bad_alloc&) {
        result = vceditWriteFailed;
    }
    if (result == vceditInputRefused)
        state->lastError = state->refusal;
    else if (result != 0)
        state->lastError = shortWrite;

    state->identificationHeader.clear();
    state->identificationHeader.shrink_to_fit();
    state->setupHeader.clear();
    state->setupHeader.shrink_to_fit();
    state->heldPage.clear();
    return result;
}

const char* vcedit_error(vcedit_context* state) {
    return state != nullptr ? state->lastError : nullptr;
}

int vcedit_clear(vcedit_context* state) {
    // Frees the raw state vcedit_new_state handed out.
    delete state;
    return 0;
}
