/*
 * Bytes enter through buffer and then wrote, and leave as pages through pageOut or pageSeek.
 */
#include "tags/ogg/OggSyncState.h"

char* OggSyncState::buffer(size_t count) noexcept {
    return ogg_sync_buffer(&state_, static_cast<long>(count));
}

void OggSyncState::wrote(size_t count) noexcept {
    ogg_sync_wrote(&state_, static_cast<long>(count));
}

int OggSyncState::pageOut(ogg_page& page) noexcept {
    return ogg_sync_pageout(&state_, &page);
}

// fill counts the bytes handed over, returned those already taken: 4096 and 1000 leave 3096.
size_t OggSyncState::unread() const noexcept {
    return static_cast<size_t>(state_.fill - state_.returned);
}

long OggSyncState::pageSeek(ogg_page& page) noexcept {
    return ogg_sync_pageseek(&state_, &page);
}

const unsigned char* OggSyncState::unreadBytes() const noexcept {
    return state_.data + state_.returned;
}
