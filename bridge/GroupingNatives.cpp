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
    T* object = bridge::objectOf<T>(handle);
    bridge::JavaText text(env, name);
    if (bridge::refuse(env, text, "name")) return;
    renameIn(libraryHolding(bridge::knownLibraries(), object), *object, text.get());
}

jobject profilePeer(JNIEnv* env, const ProfileProvider* provider) {
    return listener->getProfile(env, const_cast<Profile*>(provider->getProfile()));
}

Album* albumOf(jlong handle) { return bridge::objectOf<Album>(handle); }
Artist* artistOf(jlong handle) { return bridge::objectOf<Artist>(handle); }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_music_cpp_client_NativeAlbum_setName(JNIEnv* env, jclass, jlong album, jstring name) {
    try {
        rename<Album>(env, album, name, renameAlbum);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_containsMultipleArtists(JNIEnv*, jclass, jlong album) {
    try {
        return albumOf(album)->containsMultipleArtists() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_containsMultipleGenres(JNIEnv*, jclass, jlong album) {
    try {
        return albumOf(album)->containsMultipleGenres() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_contains(JNIEnv*, jclass, jlong album, jlong genre) {
    try {
        return albumOf(album)->contains(bridge::objectOf<Genre>(genre)) ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeAlbum_getYear(JNIEnv*, jclass, jlong album) {
    return albumOf(album)->year;
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeAlbum_getProfile(JNIEnv* env, jclass, jlong album) {
    try {
        return profilePeer(env, albumOf(album));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeAlbum_hasProfile(JNIEnv*, jclass, jlong album) {
    try {
        return albumOf(album)->getProfile() != nullptr ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeAlbum_getArtist(JNIEnv* env, jclass, jlong album) {
    try {
        return listener->getArtist(env, albumOf(album)->getCommonArtist());
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeArtist_setName(JNIEnv* env, jclass, jlong artist, jstring name) {
    try {
        rename<Artist>(env, artist, name, renameArtist);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeArtist_getProfile(JNIEnv* env, jclass, jlong artist) {
    try {
        return profilePeer(env, artistOf(artist));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeArtist_hasProfile(JNIEnv*, jclass, jlong artist) {
    try {
        return artistOf(artist)->getProfile() != nullptr ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeGenreInfo_setName(JNIEnv* env, jclass, jlong genre,
                                                                     jstring name) {
    try {
        rename<Genre>(env, genre, name, renameGenre);
    } catch (...) {
        TRAPPED();
    }
}

}  // extern "C"
