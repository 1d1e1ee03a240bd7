#include "library/model/RemovalListener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"

namespace Quillwater {

namespace {

// A handful of subsystems register; a fixed table needs no construction
// before start-up code runs, and readers never see a slot move.
std::array<std::atomic<RemovalListener*>, 16> listeners{};
std::atomic<size_t> listenerCount{0};
std::mutex registration;

// The lock log's name for a library being replaced.
constexpr int libraryReplacedLockSite = 30;

template <typename Call>
void notifyAll(Call call) {
    size_t count = listenerCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) call(*listeners[i].load(std::memory_order_relaxed));
}

}  // namespace

RemovalListener::~RemovalListener() {
    std::lock_guard<std::mutex> hold(registration);
    size_t count = listenerCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        if (listeners[i].load(std::memory_order_relaxed) != this) continue;
        for (size_t j = i + 1; j < count; ++j)
            listeners[j - 1].store(listeners[j].load(std::memory_order_relaxed), std::memory_order_relaxed);
        listenerCount.store(count - 1, std::memory_order_release);
        return;
    }
}

void addRemovalListener(RemovalListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> hold(registration);
    size_t count = listenerCount.load(std::memory_order_relaxed);
    if (count == listeners.size()) return;
    for (size_t i = 0; i < count; ++i)
        if (listeners[i].load(std::memory_order_relaxed) == listener) return;
    listeners[count].store(listener, std::memory_order_relaxed);
    listenerCount.store(count + 1, std::memory_order_release);
}

void notifySongRemoved(Song* song) {
    notifyAll([song](RemovalListener& listener) { listener.removeSong(song); });
}

void notifyAlbumRemoved(Album* album) {
    notifyAll([album](RemovalListener& listener) { listener.removeAlbum(album); });
}

void notifyArtistRemoved(Artist* artist) {
    notifyAll([artist](RemovalListener& listener) { listener.removeArtist(artist); });
}

void notifyGenreRemoved(Genre* genre) {
    notifyAll([genre](RemovalListener& listener) { listener.removeGenre(genre); });
}

void notifyRemoval(const void* object) noexcept {
    try {
        notifyAll([object](RemovalListener& listener) { listener.objectFreed(object); });
    } catch (...) {
        logcrash(L"notifyRemoval");
    }
}

void notifyLibraryReplaced(Engine& old, Engine* fresh) {
    LockOn hold(innerLock, libraryReplacedLockSite, 0);
    old.replaced = true;
    if (fresh != nullptr) fresh->replaced = false;
    notifyAll([&old, fresh](RemovalListener& listener) { listener.libraryReplaced(old, fresh); });
}

}  // namespace Quillwater
