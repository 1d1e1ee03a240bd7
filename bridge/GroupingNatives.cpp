// Natives of music.cpp.client.NativeAlbum, NativeArtist and NativeGenreInfo:
// renaming, the album's questions about its songs, and profile peers.
#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/PeerNatives.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Renaming.h"

using namespace Quillwater;

namespace {

// The peer carries only the object: the library whose lists hold it is
// looked up, so the rename keeps those lists sorted and marks it changed.
template <class T>
void rename(JNIEnv* env, jlong handle, jstring name, void (*renameIn)(Engine*, T&, const wchar_t*)) {
    bridge::JavaText text(env, name);
    if (bridge::refuse(env, text, "name")) return;
    // Alone: the rename takes the object out of its library's sorted lists
    // and frees the old name under their readers.
    bridge::ChangedObject<T> object(env, handle);
    renameIn(libraryHolding(bridge::knownLibraries(), object.get()), *object, text.get());
}

// The peer of the object's profile, made once the object is let go.
template <class T>
jobject profilePeer(JNIEnv* env, jlong handle) {
    bridge::PeerList peers(env);
    {
        bridge::HeldObject<T> held(env, handle);
        peers.add(const_cast<Profile*>(held->getProfile()));
    }
    return peers.first();
}

// Checked, under the engine lock to the end of the expression that asks.
bridge::HeldObject<Album> albumOf(JNIEnv* env, jlong handle) { return {env, handle}; }
bridge::HeldObject<Artist> artistOf(JNIEnv* env, jlong handle) { return {env, handle}; }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_music_cpp_client_NativeAlbum_setName(JNIEnv* env, jclass, jlong album, jstring name) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        rename<Album>(env, album, name, renameAlbum);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_containsMultipleArtists(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return albumOf(env, album)->containsMultipleArtists() ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_containsMultipleGenres(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return albumOf(env, album)->containsMultipleGenres() ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_contains(JNIEnv* env, jclass, jlong album, jlong genre) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return albumOf(env, album)->contains(bridge::HeldObject<Genre>(env, genre)) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeAlbum_getYear(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        return albumOf(env, album)->year;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeAlbum_getProfile(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        return profilePeer<Album>(env, album);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_hasProfile(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return albumOf(env, album)->getProfile() != nullptr ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeAlbum_getArtist(JNIEnv* env, jclass, jlong album) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        bridge::PeerList peers(env);
        {
            auto held = albumOf(env, album);
            peers.add(held->getCommonArtist());
        }
        return peers.first();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeArtist_setName(JNIEnv* env, jclass, jlong artist, jstring name) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        rename<Artist>(env, artist, name, renameArtist);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeArtist_getProfile(JNIEnv* env, jclass, jlong artist) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        return profilePeer<Artist>(env, artist);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeArtist_hasProfile(JNIEnv* env, jclass, jlong artist) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return artistOf(env, artist)->getProfile() != nullptr ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeGenreInfo_setName(JNIEnv* env, jclass, jlong genre,
                                                                     jstring name) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        rename<Genre>(env, genre, name, renameGenre);
    });
}

}  // extern "C"
