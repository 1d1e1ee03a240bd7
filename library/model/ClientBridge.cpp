#include "library/model/ClientBridge.h"

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"

namespace Quillwater {

DeleteGlobalRefFunction deleteGlobalRefFunction = nullptr;
LoadStringFunction loadStringFunction = nullptr;

void deleteGlobalRef(void* peer, void* ctx) {
    if (peer == nullptr || peer == releasedPeer() || ctx == nullptr || deleteGlobalRefFunction == nullptr) return;
    try {
        deleteGlobalRefFunction(peer, ctx);
    } catch (...) {
        logcrash(L"deleteGlobalRef");
    }
}

wchar_t* loadString(int id, void* ctx) {
    if (ctx == nullptr || loadStringFunction == nullptr) return nullptr;
    // The client's table is its own code, which may wait for a thread that
    // waits for the engine lock: asked with no hold only (IString keeps
    // nothing for a null, and the bridge loads every text at its start).
    if (innerLock.ownedByThisThread() || innerLock.sharedByThisThread()) return nullptr;
    try {
        return loadStringFunction(id, ctx);
    } catch (...) {
        logcrash(L"loadString");
        return nullptr;
    }
}

}  // namespace Quillwater
