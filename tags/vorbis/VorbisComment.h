// libvorbis's comment list, owned, as the header parser fills it.
#pragma once

#include <string>
#include <vector>
#include <vorbis/codec.h>

class VorbisComment {
public:
    VorbisComment() noexcept { vorbis_comment_init(&comment_); }
    ~VorbisComment() { vorbis_comment_clear(&comment_); }
    VorbisComment(const VorbisComment&) = delete;
    VorbisComment& operator=(const VorbisComment&) = delete;

    vorbis_comment* get() noexcept { return &comment_; }
    // The entries in order, each with all its bytes; the walk stops at a
    // missing entry.
    std::vector<std::string> entries() const;

    // The same for a list that libvorbisfile owns.
    static std::vector<std::string> entriesOf(const vorbis_comment* comment);

private:
    vorbis_comment comment_;
};
