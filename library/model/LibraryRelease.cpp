#include "library/model/LibraryRelease.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/Lock.h"
#include "foundation/Threads.h"
#include "library/filters/SongFilter.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

namespace Quillwater {

namespace {

// Objects freed under one hold of the lock.
constexpr size_t releasePiece = 256;

struct ReleaseQueue {
    std::mutex lock;
    std::deque<Engine*> waiting;  // under lock
    size_t pending = 0;           // handed over, not yet freed; under lock
    bool working = false;         // a thread takes from `waiting`; under lock
    ThreadGroup thread;
};
ReleaseQueue& releaseQueue() {
    // Never freed: a share may be let go while the process ends.
    static ReleaseQueue& owner = *new ReleaseQueue;
    return owner;
}

// Frees what is waiting, and ends once nothing is.
void releaseWaiting() {
    ReleaseQueue& owner = releaseQueue();
    for (;;) {
        Engine* library = nullptr;
        {
            std::lock_guard<std::mutex> hold(owner.lock);
            if (owner.waiting.empty()) {
                owner.working = false;
                return;
            }
            library = owner.waiting.front();
            owner.waiting.pop_front();
        }
        releaseInPieces(std::unique_ptr<Engine>(library), releasePiece);
        std::lock_guard<std::mutex> hold(owner.lock);
        --owner.pending;
    }
}

void handOverToRelease(Engine* library) {
    if (library == nullptr) return;
    ReleaseQueue& owner = releaseQueue();
    {
        std::lock_guard<std::mutex> hold(owner.lock);
        owner.waiting.push_back(library);
        ++owner.pending;
        if (owner.working) return;
        owner.working = true;
    }
    if (owner.thread.start(releaseWaiting)) return;
    // No thread to be had: freed here, as the one thread would, unless this
    // thread reads under the engine lock; the end's join frees it then.
    if (!innerLock.sharedByThisThread()) {
        releaseWaiting();
        return;
    }
    std::lock_guard<std::mutex> hold(owner.lock);
    owner.working = false;
}

// Frees the list's objects from its end, `piece` per hold.
template <typename T>
void releaseInPiecesOf(std::vector<T*>& list, size_t piece) {
    while (!list.empty()) {
        RemovalBatch batch;
        for (size_t freed = 0; freed < piece && !list.empty(); ++freed) {
            T* object = list.back();
            list.pop_back();
            // The library's lists own their objects through raw pointers.
            delete object;
        }
    }
}

}  // namespace

std::shared_ptr<Engine> shareLibrary(Engine* library) {
    return std::shared_ptr<Engine>(library, handOverToRelease);
}

bool joinLibraryRelease(std::chrono::milliseconds patience) {
    ReleaseQueue& owner = releaseQueue();
    if (!owner.thread.join(patience)) return false;
    {
        std::lock_guard<std::mutex> hold(owner.lock);
        if (owner.working || owner.waiting.empty()) return owner.waiting.empty();
        owner.working = true;
    }
    // Left waiting by a thread that could not start one.
    releaseWaiting();
    return true;
}

size_t librariesBeingReleased() {
    ReleaseQueue& owner = releaseQueue();
    std::lock_guard<std::mutex> hold(owner.lock);
    return owner.pending;
}

void releaseInPieces(std::unique_ptr<Engine> library, size_t piece) {
    if (library == nullptr) return;
    piece = std::max<size_t>(piece, 1);
    // In the order the library's end frees them, which each object's end
    // counts on; what is left (the lists whose objects tell nobody) goes
    // with the library.
    if (library->lyrics != nullptr)
        for (Song* song : library->songs) library->lyrics->removeSong(song);
    releaseInPiecesOf(library->artists, piece);
    releaseInPiecesOf(library->albums, piece);
    releaseInPiecesOf(library->genres, piece);
    releaseInPiecesOf(library->songs, piece);
    releaseInPiecesOf(library->serviceArtists, piece);
    releaseInPiecesOf(library->playlists, piece);
    releaseInPiecesOf(library->deletedPlaylists, piece);
    releaseInPiecesOf(library->filters, piece);
    library.reset();
}

}  // namespace Quillwater
