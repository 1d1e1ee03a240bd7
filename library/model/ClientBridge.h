// The two services of the desktop client that the library model calls. The
// bridge installs its own functions at start-up; until then (and in the
// server program) peers are not released and numbered texts are not found.
#pragma once

#include <cstdint>

namespace Quillwater {

// Releases the client's global reference to a model object's peer through
// the calling thread's environment (ctx).
using DeleteGlobalRefFunction = void (*)(void* peer, void* ctx);
// The text of a numbered user-interface string as a new[] wide text owned
// by the caller, or null.
using LoadStringFunction = wchar_t* (*)(int id, void* ctx);

// Set once at start-up, before any other thread runs; null means none.
extern DeleteGlobalRefFunction deleteGlobalRefFunction;
extern LoadStringFunction loadStringFunction;

// Does nothing for a null peer or a null ctx, or without an installed
// function; an exception is caught and logged.
void deleteGlobalRef(void* peer, void* ctx);
// Null without a ctx or an installed function, and while the calling
// thread holds the engine lock in any form.
wchar_t* loadString(int id, void* ctx);

// The value a peer handle holds once its object was released through
// selfDestruct; destructors that find another value log an invalid delete.
inline void* releasedPeer() { return reinterpret_cast<void*>(uintptr_t{0xdeadbeef}); }

}  // namespace Quillwater
