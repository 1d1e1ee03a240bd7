#include "library/model/ClientBridge.h"

#include "foundation/Log.h"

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
    try {
        return loadStringFunction(id, ctx);
    } catch (...) {
        logcrash(L"loadString");
        return nullptr;
    }
}

}  // namespace Quillwater
