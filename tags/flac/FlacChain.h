// libFLAC's metadata chain, owned: the metadata blocks of one FLAC file, read
// from and written back to streams the caller opened.
#pragma once

#include <cstdint>
#include <cstdio>

struct FLAC__Metadata_Chain;

// A FLAC file as libFLAC is to read it: the stream, with the bytes of a
// repaired block length put in place of the file's.
struct FlacSource {
    FILE* file = nullptr;
    int64_t patchAt = -1;  // none when negative
    uint8_t patch[3] = {};
};

class FlacChain {
public:
    FlacChain() noexcept;
    ~FlacChain();
    FlacChain(const FlacChain&) = delete;
    FlacChain& operator=(const FlacChain&) = delete;

    // False when libFLAC could not allocate the chain.
    bool created() const noexcept { return chain_ != nullptr; }
    // Reads the blocks from a seekable stream open for reading.
    bool read(FILE* file) noexcept;
    bool read(FlacSource& source) noexcept;
    // Whether writing, with padding used, needs the whole file rewritten.
    bool needsRewrite() noexcept;
    // Writes the blocks where the old ones stand, into the stream (open for update).
    bool writeInPlace(FILE* file) noexcept;
    // Writes the whole file anew into temporary, its audio read from source.
    bool writeRewritten(FlacSource& source, FILE* temporary) noexcept;

    FLAC__Metadata_Chain* get() noexcept { return chain_; }

private:
    FLAC__Metadata_Chain* chain_;
};
