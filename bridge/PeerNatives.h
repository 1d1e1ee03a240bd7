// What the natives of the song, album, artist, genre, playlist and filter
// peers share with the library queries: the libraries the bridge knows,
// song paths as the client sees them, and vectors of peers.
#pragma once

#include <jni.h>
#include <string>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"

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

// A vector of the objects' peers in order; null when no vector can be made.
template <class T>
jobject peerVector(JNIEnv* env, const std::vector<T*>& objects, jobject (NativeListener::*peerOf)(JNIEnv*, T*)) {
    JavaVector result(env);
    if (result.get() == nullptr) return nullptr;
    for (T* object : objects) result.add((listener->*peerOf)(env, object));
    return result.get();
}

}  // namespace bridge
