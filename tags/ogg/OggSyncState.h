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
    // Bytes handed over that no page has taken yet.
    size_t unread() const noexcept;

private:
    ogg_sync_state state_;
};
