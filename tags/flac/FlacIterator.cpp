/*
 * Walks a chain's blocks with a libFLAC iterator and hands out what the current block holds. The
 * chain is kept by reference and owns the blocks, so it must outlive both the iterator and the
 * FlacCommentBlock objects made here. created() must be checked first, since the other methods
 * pass the iterator on untested.
 */
#include "tags/flac/FlacIterator.h"

#include <FLAC/metadata.h>

FlacIterator::FlacIterator(FlacChain& chain) noexcept : chain_(chain), iterator_(FLAC__metadata_iterator_new()) {
    if (iterator_ != nullptr) FLAC__metadata_iterator_init(iterator_, chain_.get());
}

FlacIterator::~FlacIterator() {
    if (iterator_ != nullptr) FLAC__metadata_iterator_delete(iterator_);
}

void FlacIterator::toFirst() noexcept {
    FLAC__metadata_iterator_init(iterator_, chain_.get());
}

bool FlacIterator::next() noexcept {
    return FLAC__metadata_iterator_next(iterator_);
}

FlacBlockType FlacIterator::type() const noexcept {
    switch (FLAC__metadata_iterator_get_block_type(iterator_)) {
        case FLAC__METADATA_TYPE_STREAMINFO:
            return FlacBlockType::streamInfo;
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            return FlacBlockType::vorbisComment;
        default:
            return FlacBlockType::other;
    }
}

FlacStreamInfo FlacIterator::streamInfo() noexcept {
    FlacStreamInfo info;
    const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator_);
    if (block == nullptr || block->type != FLAC__METADATA_TYPE_STREAMINFO) return info;
    info.sampleRate = block->data.stream_info.sample_rate;
    info.totalSamples = block->data.stream_info.total_samples;
    return info;
}

FlacCommentBlock FlacIterator::comments() noexcept {
    FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator_);
    // A block of another type becomes null, so the result is empty and refuses edits instead of
    // reading the wrong member of the data union.
    if (block != nullptr && block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) block = nullptr;
    return FlacCommentBlock(block);
}

bool FlacIterator::insertCommentBlockAfter() noexcept {
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr) return false;
    // Once inserted, the block belongs to the chain; when that fails it is still owned here and
    // must be deleted.
    if (!FLAC__metadata_iterator_insert_block_after(iterator_, block)) {
        FLAC__metadata_object_delete(block);
        return false;
    }
    return true;
}
