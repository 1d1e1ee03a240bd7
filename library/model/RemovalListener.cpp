#include "library/model/RemovalListener.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"

namespace Quillwater {

namespace {

// The listeners in registration order, as a list that only grows: a
// notification walks it without a lock while another thread registers, and
// a listener that goes leaves an empty place rather than moving the others.
struct Registration {
    std::atomic<RemovalListener*> listener{nullptr};
    std::atomic<Registration*> next{nullptr};
};
std::atomic<Registration*> firstRegistration{nullptr};
std::mutex registration;

// The lock log's names for a library being replaced and for a batch of frees.
constexpr int libraryReplacedLockSite = 30;
constexpr int removalBatchLockSite = 32;

// This thread's RemovalBatch objects.
thread_local int batchDepth = 0;

template <typename Call>
void notifyAll(Call call) {
    for (Registration* at = firstRegistration.load(std::memory_order_acquire); at != nullptr;
         at = at->next.load(std::memory_order_acquire))
        if (RemovalListener* listener = at->listener.load(std::memory_order_acquire)) call(*listener);
}

}  // namespace

RemovalListener::~RemovalListener() {
    std::lock_guard<std::mutex> hold(registration);
    for (Registration* at = firstRegistration.load(std::memory_order_relaxed); at != nullptr;
         at = at->next.load(std::memory_order_relaxed))
        if (at->listener.load(std::memory_order_relaxed) == this) at->listener.store(nullptr, std::memory_order_release);
}

void addRemovalListener(RemovalListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> hold(registration);
    std::atomic<Registration*>* end = &firstRegistration;
    for (Registration* at = end->load(std::memory_order_relaxed); at != nullptr; at = end->load(std::memory_order_relaxed)) {
        if (at->listener.load(std::memory_order_relaxed) == listener) return;
        end = &at->next;
    }
    // Never freed: a notification may be walking past it at any time.
    auto* added = new Registration();
    added->listener.store(listener, std::memory_order_relaxed);
    end->store(added, std::memory_order_release);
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

RemovalBatch::RemovalBatch() : hold(innerLock, removalBatchLockSite, 0) {
    ++batchDepth;
}

RemovalBatch::~RemovalBatch() {
    if (--batchDepth > 0) return;
    try {
        notifyAll([](RemovalListener& listener) { listener.batchEnded(); });
    } catch (...) {
        logcrash(L"RemovalBatch");
    }
}

bool inRemovalBatch() {
    return batchDepth > 0;
}

}  // namespace Quillwater
