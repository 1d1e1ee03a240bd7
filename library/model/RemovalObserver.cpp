/*
 * Keeps one process-wide callback in an atomic pointer, so it may be set on one thread while
 * another reports a freed object.
 */
#include "library/model/RemovalObserver.h"

#include <atomic>

#include "foundation/Log.h"

namespace Quillwater {

namespace {
std::atomic<RemovalObserver> observer{nullptr};
}

void setRemovalObserver(RemovalObserver next) noexcept {
    observer.store(next);
}

void notifyRemoval(const void* object) noexcept {
    // Loaded once, so the null test and the call use the same pointer.
    RemovalObserver current = observer.load();
    if (current == nullptr) return;
    try {
        current(object);
    } catch (...) {
        logcrash(L"notifyRemoval");
    }
}

}  // namespace Quillwater
