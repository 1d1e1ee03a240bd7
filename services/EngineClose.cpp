#include "services/EngineClose.h"

#include <memory>
#include <string>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "services/Scheduler.h"

namespace Quillwater {

namespace {

constexpr int closeEngineLockSite = 61;

// The client's objects for the library's own are let go: nothing else
// would release them once the library is gone.
template <class T>
void releasePeers(const std::vector<T*>& objects, void* ctx) {
    for (T* object : objects) {
        if (object == nullptr || object->peer == nullptr || object->peer == releasedPeer()) continue;
        deleteGlobalRef(object->peer, ctx);
        object->peer = releasedPeer();
    }
}

}  // namespace

bool closeEngine(Engine* engine, void* ctx) {
    if (engine == nullptr) return false;
    try {
        // Workers keep songs of the library in their queues and jobs; their
        // run must be over first.
        if (areWorkersRunning()) {
            log(-1, "closeEngine: refused while the analysis workers run");
            return false;
        }
        // Owned through shared pointers: the last share frees it.
        if (!engine->weak_from_this().expired()) {
            log(-1, "closeEngine: refused for a library that is still shared");
            return false;
        }
        // Alone under the engine lock from the save to the free: readers
        // under the lock have left, a change cannot come between the save
        // and the free, and the lists outside the library let go of its
        // objects before any of them is freed.
        LockOn alone(innerLock, closeEngineLockSite, 0);
        // A library without a cache file has nowhere to keep its changes.
        if (engine->file != nullptr && (!engine->flush(false, ctx) || engine->isDirty())) {
            std::string why = engine->saveFailure();
            if (why.empty()) why = "a change came during its save";
            log(-1, ("closeEngine: refused, the library's changes could not be saved (" + why +
                     "); the library stays open with them")
                        .c_str());
            return false;
        }
        notifyLibraryReplaced(*engine, nullptr);
        releasePeers(engine->songs, ctx);
        releasePeers(engine->albums, ctx);
        releasePeers(engine->artists, ctx);
        releasePeers(engine->serviceArtists, ctx);
        releasePeers(engine->genres, ctx);
        releasePeers(engine->playlists, ctx);
        releasePeers(engine->deletedPlaylists, ctx);
        releasePeers(engine->filters, ctx);
        if (engine->peer != nullptr) deleteGlobalRef(engine->peer, ctx);
        engine->peer = nullptr;
        // A raw library, as loadEngine and the bridge hand them out; it frees what it holds.
        delete engine;
        return true;
    } catch (...) {
        logcrash(L"closeEngine");
        return false;
    }
}

}  // namespace Quillwater
