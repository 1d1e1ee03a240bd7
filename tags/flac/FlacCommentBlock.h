// The entries of one Vorbis-comment block of a FLAC chain (not owned: the
// chain owns the block). Entries are "KEY=value" as raw bytes.
#pragma once

#include <cstdint>
#include <string_view>

struct FLAC__StreamMetadata;

class FlacCommentBlock {
public:
    // A null block has no entries and takes none.
    explicit FlacCommentBlock(FLAC__StreamMetadata* block) noexcept : block_(block) {}

    uint32_t count() const noexcept;
    std::string_view entry(uint32_t index) const noexcept;
    // Each stores a copy; false when libFLAC refuses the entry (not a legal
    // comment) or memory runs out.
    bool set(uint32_t index, std::string_view text) noexcept;
    bool append(std::string_view text) noexcept;
    // The later entries move down by one.
    bool remove(uint32_t index) noexcept;

private:
    FLAC__StreamMetadata* block_;
};
