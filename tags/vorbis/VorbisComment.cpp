/*
 * Copies a libvorbis comment list into strings, whether owned or borrowed.
 */
#include "tags/vorbis/VorbisComment.h"

std::vector<std::string> VorbisComment::entries() const {
    return entriesOf(&comment_);
}

std::vector<std::string> VorbisComment::entriesOf(const vorbis_comment* comment) {
    std::vector<std::string> result;
    if (comment == nullptr || comment->user_comments == nullptr) return result;
    for (int i = 0; i < comment->comments; ++i) {
        const char* entry = comment->user_comments[i];
        if (entry == nullptr) break;
        int length = comment->comment_lengths != nullptr ? comment->comment_lengths[i] : 0;
        // Pointer and length keep zero bytes inside an entry; without a positive length the entry
        // becomes an empty string and keeps its place.
        result.emplace_back(entry, length > 0 ? static_cast<size_t>(length) : 0);
    }
    return result;
}
