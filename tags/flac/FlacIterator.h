// libFLAC's metadata iterator, owned: walks the blocks of a chain.
#pragma once

#include <cstdint>

#include "tags/flac/FlacChain.h"
#include "tags/flac/FlacCommentBlock.h"

struct FLAC__Metadata_Iterator;

enum class FlacBlockType { streamInfo, vorbisComment, other };

struct FlacStreamInfo {
    uint32_t sampleRate = 0;
    uint64_t totalSamples = 0;
};

class FlacIterator {
public:
    // Placed on the chain's first block; the chain must have been read.
    explicit FlacIterator(FlacChain& chain) noexcept;
    ~FlacIterator();
    FlacIterator(const FlacIterator&) = delete;
    FlacIterator& operator=(const FlacIterator&) = delete;

    // False when libFLAC could not allocate the iterator.
    bool created() const noexcept { return iterator_ != nullptr; }
    void toFirst() noexcept;
    // False at the last block.
    bool next() noexcept;

    FlacBlockType type() const noexcept;
    // Of the current block, which must be of that type.
    FlacStreamInfo streamInfo() noexcept;
    FlacCommentBlock comments() noexcept;

    // Puts a new, empty comment block after the current block and moves
    // onto it; false when that fails.
    bool insertCommentBlockAfter() noexcept;

private:
    FlacChain& chain_;
    FLAC__Metadata_Iterator* iterator_;
};
