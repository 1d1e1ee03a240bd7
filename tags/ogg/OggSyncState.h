// libogg's page finder, owned: pages are found in bytes fed to it in chunks.
#pragma once

#include <cstddef>
#include <ogg/ogg.h>

class OggSyncState {
public:
    OggSyncState() noexcept { ogg_sync_init(&state_); }
    ~OggSyncState() { ogg_sync_clear(&state_); }
    OggSyncState(const OggSyncState&) = delete;
    OggSyncState& operator=(const OggSyncState&) = delete;

    // Room for count more bytes; null when libogg cannot provide it.
    char* buffer(size_t count) noexcept;
    // Hands over the bytes put into the last buffer.
    void wrote(size_t count) noexcept;
    // 1: a page (valid until the next call on this state); 0: more bytes are
    // needed; -1: bytes were skipped to find the next page.
    int pageOut(ogg_page& page) noexcept;
    // As pageOut, but telling how many bytes it took: n > 0 a page of n
    // bytes; 0 more bytes are needed; -n: n bytes that begin no page were
    // passed over.
    long pageSeek(ogg_page& page) noexcept;
    // Bytes handed over that no page has taken yet, and where they stand
    // (valid until the next call on this state).
    size_t unread() const noexcept;
    const unsigned char* unreadBytes() const noexcept;

private:
    ogg_sync_state state_;
};
