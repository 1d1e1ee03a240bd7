#include "tags/FileDigest.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/FileHandles.h"
#include "foundation/FileSystem.h"
#include "foundation/Digest.h"
#include "tags/mpeg/MpegHeader.h"

namespace Quillwater {

namespace {

constexpr size_t blockSize = 8192;
constexpr size_t stashSize = 4;

bool endsWithExactly(const std::wstring& path, const wchar_t* end) {
    size_t length = wcslen(end);
    return path.size() > length && path.compare(path.size() - length, length, end) == 0;
}

FileHandle openForReading(const std::wstring& path) {
    try {
        return FileHandle(wcsfopen(path.c_str(), L"rb"));
    } catch (...) {
        return nullptr;
    }
}

void digestRest(FILE* file, Digest& digest) {
    uint8_t block[blockSize];
    size_t n;
    while ((n = fread(block, 1, blockSize, file)) > 0) digest.update(block, n);
}

// One pass that feeds every block to the whole-file digest and the chains of
// frames found in it to the audio digest. The stash keeps the start of a
// header cut by the end of a block. The order of feeds, including the bytes
// fed twice and the frames left out, defines the audio digest: keep it as is.
int64_t digestMp3(FILE* file, Digest& whole, Digest& audio) {
    uint8_t buffer[stashSize + blockSize] = {};
    uint8_t* const stash = buffer;
    uint8_t* const block = buffer + stashSize;  // block[p] for p >= -3 is buffer[4 + p]
    int64_t carry = 0;
    int64_t frames = 0;
    bool inFrame = false;

    size_t got;
    while ((got = fread(block, 1, blockSize, file)) > 0) {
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
    if (endsWithExactly(path, L".mp3")) {
        Digest audio(Digest::Kind::sha1);
        int64_t frames = digestMp3(file.get(), whole, audio);
        whole.finish(wholeDigest);
        audio.finish(secondDigest);
        return frames > 0 ? wholeFileDigestBit | audioDigestBit : wholeFileDigestBit;
    }
    digestRest(file.get(), whole);
    whole.finish(wholeDigest);
    if (m4aOffset && endsWithExactly(path, L".m4a")) {
        Digest tail(Digest::Kind::sha1);
        if (fseeko(file.get(), *m4aOffset, SEEK_SET) == 0) digestRest(file.get(), tail);
        tail.finish(secondDigest);
        return wholeFileDigestBit | audioDigestBit;
    }
    return wholeFileDigestBit;
}

}  // namespace

int32_t nextMP3Frame(const uint8_t* header) {
    return static_cast<int32_t>(decodeFrameHeader(header).frameLength(mpeg1SamplesPerFrame));
}

int generateSHA1(const std::wstring& path, uint8_t* wholeDigest, uint8_t* audioDigest) {
    return digestFile(path, wholeDigest, audioDigest, nullptr);
}

int generateSHA1withOffset(const std::wstring& path, uint8_t* wholeDigest, uint8_t* secondDigest, int64_t offset) {
    return digestFile(path, wholeDigest, secondDigest, &offset);
}

int generateSHA1(const std::string& text, uint8_t* digest) {
    Digest sha1(Digest::Kind::sha1);
    sha1.update(text.data(), text.size());
    sha1.finish(digest);
    return 1;
}

}  // namespace Quillwater
