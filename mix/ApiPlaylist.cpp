/*
 * Holds the playlist pointer, its replacement counter and its mutex; nothing here ties them
 * together, so replacing code must call noteApiPlaylistReplaced itself.
 */
#include "mix/ApiPlaylist.h"

#include <atomic>

namespace Quillwater {

BySongs* apiPlaylist = nullptr;

namespace {

std::atomic<uint64_t> replacements{0};

}  // namespace

uint64_t apiPlaylistReplacements() {
    return replacements.load(std::memory_order_acquire);
}

void noteApiPlaylistReplaced() {
    replacements.fetch_add(1, std::memory_order_acq_rel);
}

std::mutex& apiPlaylistMutex() {
    static std::mutex readingOrReplacing;
    return readingOrReplacing;
}

}  // namespace Quillwater
