// What the natives of the song, album, artist, genre, playlist and filter
// peers share with the library queries: the libraries the bridge knows,
// song paths as the client sees them, and vectors of peers.
#pragma once

#include <functional>
#include <jni.h>
#include <string>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "library/model/HeldSong.h"

namespace Quillwater {
class Engine;
class Song;
}  // namespace Quillwater

namespace bridge {

// The libraries the client holds open and the library of every loaded device: the places where an object
// that a peer names can be listed.
std::vector<Quillwater::Engine*> knownLibraries();

// The folder, "/" and the file name.
std::wstring fullPathOf(const Quillwater::Song* song);

// Walks the library's songs in its order a piece at a time, each piece
// under a shared hold of the engine lock of its own, so that a change
// waits for one piece, not for the whole library. A library that moved
// between pieces (a song came, went or changed) starts the walk over,
// `start` told each time; after a few starts the walk is made in one hold.
// `visit` runs under the hold.
void walkSongsInPieces(const Quillwater::Engine& engine, const std::function<void()>& start,
                       const std::function<void(Quillwater::Song*)>& visit);

// The library's groups of duplicates, marked, as DuplicateFinder finds
// them: the prints read a piece per shared hold of the engine lock,
// compared with no lock, and the marks set a piece per hold alone, each
// song found again by identity. `betweenHolds` runs in each gap.
std::vector<Quillwater::HeldSong> duplicatesInPieces(Quillwater::Engine& engine, void* ctx,
                                                     const std::function<void()>& betweenHolds = {});

// A vector of the objects' peers in order; null when no vector can be made.
template <class T>
jobject peerVector(JNIEnv* env, const std::vector<T*>& objects, jobject (NativeListener::*peerOf)(JNIEnv*, T*)) {
    JavaVector result(env);
    if (result.get() == nullptr) return nullptr;
    for (T* object : objects) result.add((listener->*peerOf)(env, object));
    return result.get();
}

}  // namespace bridge
