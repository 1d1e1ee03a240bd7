#include "tags/FileDigest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "foundation/ReadFile.h"
#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Digest.h"
#include "tags/FormatNames.h"
#include "tags/flac/FlacLayout.h"
#include "tags/id3/ID3Reader.h"
#include "tags/id3/Id3Content.h"
#include "tags/id3/Id3Size.h"
#include "tags/mpeg/MpegHeader.h"
#include "tags/mpeg/MpegScan.h"
#include "tags/mpeg/WavHeader.h"
#include "tags/ogg/OggPages.h"

namespace Quillwater {

namespace {

constexpr size_t blockSize = 8192;
constexpr size_t stashSize = 4;

// Song.MP3 is as much an MP3 file as song.mp3.
bool hasEnding(const std::wstring& path, const wchar_t* lowerEnding) {
    return endsWithIgnoringCase(path.c_str(), static_cast<int>(path.size()), lowerEnding);
}

FileHandle openForReading(const std::wstring& path) {
    try {
        return ReadFile::open(path.c_str()).stream();
    } catch (...) {
        return nullptr;
    }
}

// Feeds the file from the current position to its end; answers how many bytes.
uint64_t digestRest(FILE* file, Digest& digest) {
    uint8_t block[blockSize];
    size_t n;
    uint64_t fed = 0;
    while ((n = fread(block, 1, blockSize, file)) > 0) {
        digest.update(block, n);
        fed += n;
    }
    return fed;
}

// One pass that feeds every block to the whole-file digest and the chains of
// frames found in it to the audio digest, from the current position to the
// end of the file or over length bytes. The stash keeps the start of a
// header cut by the end of a block. The order of feeds, including the bytes
// fed twice and the frames left out, defines the audio digest: keep it as is.
int64_t digestMp3(FILE* file, Digest& whole, Digest& audio, int64_t length = -1) {
    uint8_t buffer[stashSize + blockSize] = {};
    uint8_t* const stash = buffer;
    uint8_t* const block = buffer + stashSize;  // block[p] for p >= -3 is buffer[4 + p]
    int64_t carry = 0;
    int64_t frames = 0;
    bool inFrame = false;

    size_t got;
    auto nextPiece = [&] {
        const size_t want = length < 0 ? blockSize : static_cast<size_t>(std::min<int64_t>(length, blockSize));
        const size_t read = want > 0 ? fread(block, 1, want, file) : 0;
        if (length >= 0) length -= static_cast<int64_t>(read);
        return read;
    };
    while ((got = nextPiece()) > 0) {
        const int64_t n = static_cast<int64_t>(got);
        whole.update(block, got);

        if (carry < 0) {
            const int64_t held = -carry;
            memmove(stash + held, block, static_cast<size_t>(stashSize - held));
            if (isMP3FrameHeader(stash, 0, stashSize)) {
                ++frames;
                inFrame = true;
                audio.update(stash, static_cast<size_t>(held));
                carry = nextMP3Frame(stash) - held;
                audio.update(block, static_cast<size_t>(carry));
            }
        }
        if (inFrame && carry > 0) audio.update(block, static_cast<size_t>(carry));

        for (int64_t i = carry; i < n;) {
            if (!isMP3FrameHeader(block, i, n)) {
                inFrame = false;
                ++i;
                continue;
            }
            ++frames;
            inFrame = true;
            uint8_t header[stashSize];
            memcpy(header, block + i, stashSize);  // i may be negative: read all before writing
            memcpy(stash, header, stashSize);
            const int64_t length = nextMP3Frame(stash);
            if (i + length > n - 3) {
                carry = i + length - n;
                if (carry >= 0)
                    audio.update(block + i, static_cast<size_t>(n - i));
                else
                    memmove(stash, block + i + length, static_cast<size_t>(-carry));
                break;
            }
            audio.update(block + i, static_cast<size_t>(length));
            i += length;
        }
    }
    return frames;
}

int digestFile(const std::wstring& path, uint8_t* wholeDigest, uint8_t* secondDigest, const int64_t* m4aOffset) {
    FileHandle file = openForReading(path);
    if (!file) return 0;
    Digest whole(Digest::Kind::sha1);
    if (hasEnding(path, L".mp3")) {
        Digest audio(Digest::Kind::sha1);
        int64_t frames = digestMp3(file.get(), whole, audio);
        whole.finish(wholeDigest);
        audio.finish(secondDigest);
        return frames > 0 ? wholeFileDigestBit | audioDigestBit : wholeFileDigestBit;
    }
    digestRest(file.get(), whole);
    whole.finish(wholeDigest);
    if (m4aOffset && hasEnding(path, L".m4a")) {
        Digest tail(Digest::Kind::sha1);
        if (fseeko(file.get(), *m4aOffset, SEEK_SET) == 0) digestRest(file.get(), tail);
        tail.finish(secondDigest);
        return wholeFileDigestBit | audioDigestBit;
    }
    return wholeFileDigestBit;
}

// What holds a file's audio, apart from its tags.
enum class AudioKind { none, mp3, flac, wav, ogg };

bool readExactly(FILE* file, uint8_t* into, size_t count) { return fread(into, 1, count, file) == count; }

// Feeds count bytes from the current position; false when the file ends first.
bool digestSpan(FILE* file, uint64_t count, Digest& digest) {
    uint8_t block[blockSize];
    while (count > 0) {
        const size_t piece = count < blockSize ? static_cast<size_t>(count) : blockSize;
        if (!readExactly(file, block, piece)) return false;
        digest.update(block, piece);
        count -= piece;
    }
    return true;
}

// The length of an ID3v2 tag at the start, footer included; 0 without one.
int64_t leadingId3Length(FILE* file) {
    uint8_t header[id3HeaderSize];
    if (fseeko(file, 0, SEEK_SET) != 0 || !readExactly(file, header, sizeof header) || memcmp(header, "ID3", 3) != 0)
        return 0;
    bool syncsafe = true;  // a tag header's size always is
    const uint32_t body = readSize(header, 6, syncsafe, id3HeaderSize);
    if (!syncsafe) return 0;
    return id3HeaderSize + int64_t{body} + ((header[5] & 0x10) != 0 ? id3HeaderSize : 0);
}

// The frames of an MP3 file between its tags, where the tag reader and a
// save put them.
bool digestMp3Audio(FILE* file, const std::wstring& path, Digest& audio) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    const Mp3AudioRange range = mp3AudioRange(readDiskTag(fileno(file), status.st_size, false, path), status.st_size);
    Digest whole(Digest::Kind::sha1);
    return range.known && range.end > range.start && fseeko(file, range.start, SEEK_SET) == 0 &&
           digestMp3(file, whole, audio, range.end - range.start) > 0;
}

// Moves past the metadata blocks; the file is just past "fLaC". A comment
// block declared shorter than its comments ends where they do, as the tag
// writer reads and rewrites it.
bool skipFlacMetadata(FILE* file) {
    const off_t after = ftello(file);
    const FlacLayout layout = readFlacLayout(file);
    if (layout.repairAt >= 0) return fseeko(file, layout.audioStart, SEEK_SET) == 0;
    if (after < 0 || fseeko(file, after, SEEK_SET) != 0) return false;
    for (bool last = false; !last;) {
        uint8_t header[4];
        if (!readExactly(file, header, sizeof header) || (header[0] & 0x7f) == 0x7f) return false;
        last = (header[0] & 0x80) != 0;
        const off_t length = header[1] << 16 | header[2] << 8 | header[3];
        if (fseeko(file, length, SEEK_CUR) != 0) return false;
    }
    return true;
}

// The frames after the metadata blocks; the file is just past "fLaC".
bool digestFlacFrames(FILE* file, Digest& audio) {
    return skipFlacMetadata(file) && digestRest(file, audio) > 0;
}

// The "data" chunk, found by the tag reader's RIFF walk; one of open size
// holds whatever follows it, so it identifies nothing.
bool digestWavData(FILE* file, Digest& audio) {
    struct stat status;
    AudioProperties ignored;
    WavLayout layout;
    return fstat(fileno(file), &status) == 0 && readWavHeader(fileno(file), status.st_size, ignored, layout) &&
           !layout.dataOpen && fseeko(file, layout.dataStart, SEEK_SET) == 0 &&
           digestSpan(file, static_cast<uint64_t>(layout.dataSize), audio);
}

// The bodies of the pages from the first one that ends audio on. Header
// pages have granule position 0, or -1 where a header packet goes on to the
// next page; a comment that grows may renumber the pages after it and change
// their CRCs, but not their bodies.
bool digestOggAudio(FILE* file, Digest& audio) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    OggPageFile pages(fileno(file), status.st_size);
    OggPageView page;
    bool inAudio = false;
    for (int64_t at = 0; at < pages.fileSize(); at = page.end()) {
        if (!pages.pageAt(at, page)) return false;
        inAudio = inAudio || page.granule > 0;
        if (inAudio) audio.update(page.body.data(), page.body.size());
    }
    return inAudio;
}

// Whether audio frames follow the metadata blocks; the file is just past "fLaC".
bool flacFramesFollow(FILE* file) {
    if (!skipFlacMetadata(file)) return false;
    // Every frame starts with the 14-bit sync code and a reserved 0 bit.
    uint8_t sync[2];
    return readExactly(file, sync, sizeof sync) && sync[0] == 0xFF && (sync[1] & 0xFE) == 0xF8;
}

bool wavDataHoldsBytes(FILE* file) {
    struct stat status;
    AudioProperties ignored;
    WavLayout layout;
    return fstat(fileno(file), &status) == 0 && readWavHeader(fileno(file), status.st_size, ignored, layout) &&
           (layout.dataOpen ? status.st_size > layout.dataStart : layout.dataSize > 0);
}

// A page that ends audio: header pages have granule position 0, or -1.
bool oggAudioPageFollows(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    OggPageFile pages(fileno(file), status.st_size);
    OggPageView page;
    for (int64_t at = 0; at < pages.fileSize(); at = page.end()) {
        if (!pages.pageAt(at, page)) return false;
        if (page.granule > 0) return true;
    }
    return false;
}

// Where the first frame of an MP3 file is searched for after its tag, and
// the room the frames that follow it take (a Layer III frame is at most
// 1441 bytes).
constexpr int64_t frameSearchBytes = int64_t{1} << 20;
constexpr int64_t roomForFrames = 8192;
// Four bytes of any data pass for a frame header now and then: a file holds
// MPEG audio only where headers follow each other, each where the frame
// before ends, this many in a row, or up to the file's end or its ID3v1 tag.
constexpr int framesInARow = 3;

bool mpegFramesFollow(FILE* file, int64_t audioStart) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || status.st_size <= audioStart) return false;
    const int64_t audioEnd = status.st_size;
    const int64_t count = std::min(audioEnd - audioStart, frameSearchBytes + roomForFrames);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (fseeko(file, audioStart, SEEK_SET) != 0 || !readExactly(file, bytes.data(), bytes.size())) return false;
    for (int64_t first = 0; first < count - 3 && first < frameSearchBytes; ++first) {
        int64_t at = first;
        for (int frames = 1; isMP3FrameHeader(bytes.data(), at, count); ++frames) {
            const MpegFrameHeader header = decodeFrameHeader(bytes.data() + at);
            const int64_t length = header.frameLength(header.samplesPerFrame());
            if (length <= 4) break;
            at += length;
            const bool tagFollows = at + 3 <= count && memcmp(bytes.data() + at, "TAG", 3) == 0 &&
                                    audioStart + at == audioEnd - id3v1Size;
            if (frames >= framesInARow || audioStart + at == audioEnd || tagFollows) return true;
        }
    }
    return false;
}

// Which kind the file is and the digest of its audio; none when the kind is
// not one of these or the file does not read as it.
AudioKind digestAudio(const std::wstring& path, uint8_t* digest) {
    FileHandle file = openForReading(path);
    if (!file) return AudioKind::none;
    FILE* f = file.get();
    Digest audio(Digest::Kind::sha1);
    AudioKind kind = AudioKind::none;
    bool read = false;
    uint8_t start[12] = {};
    if (readExactly(f, start, sizeof start) && memcmp(start, "RIFF", 4) == 0 && memcmp(start + 8, "WAVE", 4) == 0) {
        kind = AudioKind::wav;
        read = digestWavData(f, audio);
    } else if (memcmp(start, "OggS", 4) == 0) {
        kind = AudioKind::ogg;
        read = digestOggAudio(f, audio);
    } else {
        uint8_t magic[4];
        const int64_t id3 = leadingId3Length(f);
        if (fseeko(f, id3, SEEK_SET) == 0 && readExactly(f, magic, sizeof magic) && memcmp(magic, "fLaC", 4) == 0) {
            kind = AudioKind::flac;
            read = digestFlacFrames(f, audio);
        } else if (endsWithIgnoringCase(path.c_str(), static_cast<int>(path.size()), L".mp3")) {
            // Only the audio between the tags: bytes of a tag that happen to
            // read as frame headers would make a retagged file seem another.
            kind = AudioKind::mp3;
            read = digestMp3Audio(f, path, audio);
        }
    }
    audio.finish(digest);
    return read ? kind : AudioKind::none;
}

}  // namespace

bool holdsAudio(const std::wstring& path) {
    try {
        FileHandle file = openForReading(path);
        if (!file) return false;
        FILE* f = file.get();
        uint8_t start[12] = {};
        if (!readExactly(f, start, sizeof start)) return false;
        if (memcmp(start, "RIFF", 4) == 0 && memcmp(start + 8, "WAVE", 4) == 0) return wavDataHoldsBytes(f);
        if (memcmp(start, "OggS", 4) == 0) return oggAudioPageFollows(f);
        const int64_t id3 = leadingId3Length(f);
        uint8_t magic[4];
        if (fseeko(f, id3, SEEK_SET) == 0 && readExactly(f, magic, sizeof magic) && memcmp(magic, "fLaC", 4) == 0)
            return flacFramesFollow(f);
        return mpegFramesFollow(f, id3);
    } catch (...) {
        return false;
    }
}

int32_t nextMP3Frame(const uint8_t* header) {
    return static_cast<int32_t>(decodeFrameHeader(header).frameLength(mpeg1SamplesPerFrame));
}

int generateSHA1(const std::wstring& path, uint8_t* wholeDigest, uint8_t* audioDigest) {
    return digestFile(path, wholeDigest, audioDigest, nullptr);
}

int generateSHA1withOffset(const std::wstring& path, uint8_t* wholeDigest, uint8_t* secondDigest, int64_t offset) {
    return digestFile(path, wholeDigest, secondDigest, &offset);
}

bool holdSameAudio(const std::wstring& first, const std::wstring& second) {
    try {
        uint8_t one[Digest::sha1Size], other[Digest::sha1Size];
        const AudioKind kind = digestAudio(first, one);
        return kind != AudioKind::none && digestAudio(second, other) == kind && memcmp(one, other, sizeof one) == 0;
    } catch (...) {
        return false;
    }
}

int generateSHA1(const std::string& text, uint8_t* digest) {
    Digest sha1(Digest::Kind::sha1);
    sha1.update(text.data(), text.size());
    sha1.finish(digest);
    return 1;
}

}  // namespace Quillwater
