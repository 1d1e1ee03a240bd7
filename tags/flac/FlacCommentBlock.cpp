/*
 * Edits the comments inside a libFLAC block through libFLAC's own object functions, which keep the
 * count and the block's length in step. Indexes are checked against count(), which is 0 for a null
 * block, so that one test covers a null block too.
 */
#include "tags/flac/FlacCommentBlock.h"

#include <FLAC/metadata.h>

namespace {

FLAC__StreamMetadata_VorbisComment_Entry entryOf(std::string_view text) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    entry.length = static_cast<FLAC__uint32>(text.size());
    // libFLAC copies the bytes and does not change them.
    entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()));
    return entry;
}

// Keeps entryOf's narrowing to 32 bits from cutting a size: 4294967301 bytes would otherwise
// become a length of 5.
bool fitsEntry(std::string_view text) {
    return text.size() < UINT32_MAX;
}

}  // namespace

uint32_t FlacCommentBlock::count() const noexcept {
    return block_ != nullptr ? block_->data.vorbis_comment.num_comments : 0;
}

std::string_view FlacCommentBlock::entry(uint32_t index) const noexcept {
    if (index >= count()) return {};
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = block_->data.vorbis_comment.comments[index];
    if (entry.entry == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(entry.entry), entry.length);
}

bool FlacCommentBlock::set(uint32_t index, std::string_view text) noexcept {
    if (index >= count() || !fitsEntry(text)) return false;
    return FLAC__metadata_object_vorbiscomment_set_comment(block_, index, entryOf(text), true);
}

bool FlacCommentBlock::append(std::string_view text) noexcept {
    if (block_ == nullptr || !fitsEntry(text)) return false;
    // Inserting at count() puts the entry after the last; the final true makes libFLAC copy the
    // text, which entryOf only points to.
    return FLAC__metadata_object_vorbiscomment_insert_comment(block_, count(), entryOf(text), true);
}

bool FlacCommentBlock::remove(uint32_t index) noexcept {
    if (index >= count()) return false;
    return FLAC__metadata_object_vorbiscomment_delete_comment(block_, index);
}
