// Natives of music.cpp.client.UserPlaylist, and those of NativeEngine that
// list, add, save and delete a library's playlists.
#include <algorithm>
#include <string>
#include <vector>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"

using namespace Quillwater;

namespace {

UserPlaylist* playlistOf(jlong handle) { return bridge::objectOf<UserPlaylist>(handle); }
Song* songOf(jlong handle) { return bridge::objectOf<Song>(handle); }

// The songs behind a vector of song peers, its size read again before each
// element as the client may change it meanwhile; false when the argument
// lacks size or elementAt.
bool songsOf(JNIEnv* env, jobject vector, std::vector<Song*>& songs) {
    bridge::VectorMethods methods(env, vector);
    if (methods.vectorClass != nullptr) env->DeleteLocalRef(methods.vectorClass);
    if (methods.size == nullptr || methods.elementAt == nullptr) return false;
    for (jint i = 0;; ++i) {
        jint size = env->CallIntMethod(vector, methods.size);
        if (bridge::clearException(env) || i >= size) break;
        jobject peer = env->CallObjectMethod(vector, methods.elementAt, i);
        if (bridge::clearException(env)) break;
        if (Song* song = songOf(bridge::idOf(env, peer, listener->nativeSongClass))) songs.push_back(song);
        if (peer != nullptr) env->DeleteLocalRef(peer);
    }
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setExtended(JNIEnv*, jclass, jlong playlist, jboolean on) {
    try {
        playlistOf(playlist)->setExtended(on != JNI_FALSE, true);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isExtended(JNIEnv*, jclass, jlong playlist) {
    return playlistOf(playlist)->extended ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setRelative(JNIEnv*, jclass, jlong playlist, jboolean on) {
    try {
        playlistOf(playlist)->setRelative(on != JNI_FALSE, true);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isRelative(JNIEnv*, jclass, jlong playlist) {
    return playlistOf(playlist)->relative ? JNI_TRUE : JNI_FALSE;
}

// Only the flag: nothing is loaded.
JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setLoaded(JNIEnv*, jclass, jlong playlist, jboolean on) {
    playlistOf(playlist)->loaded = on != JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isLoaded(JNIEnv*, jclass, jlong playlist) {
    try {
        return playlistOf(playlist)->isLoaded(false) ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_unload(JNIEnv*, jclass, jlong playlist) {
    try {
        playlistOf(playlist)->unload();
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_contains(JNIEnv*, jclass, jlong playlist, jlong song) {
    try {
        return playlistOf(playlist)->contains(songOf(song)) ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_clear(JNIEnv*, jclass, jlong playlist) {
    try {
        playlistOf(playlist)->clear();
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_removePointer(JNIEnv*, jclass, jlong playlist,
                                                                        jlong song) {
    try {
        playlistOf(playlist)->removePointer(songOf(song));
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_removeSong(JNIEnv*, jclass, jlong playlist, jlong song) {
    try {
        playlistOf(playlist)->removeSong(songOf(song));
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_add__JJ(JNIEnv*, jclass, jlong playlist, jlong song) {
    try {
        playlistOf(playlist)->add(songOf(song));
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_add__JLjava_lang_String_2(JNIEnv* env, jclass,
                                                                                    jlong playlist, jstring file) {
    try {
        bridge::JavaText path(env, file, bridge::TextUse::fileName);
        if (bridge::refuse(env, path, "file")) return;
        playlistOf(playlist)->add(path.get());
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_UserPlaylist_getName(JNIEnv* env, jclass, jlong playlist) {
    try {
        const wchar_t* name = playlistOf(playlist)->name;
        return name != nullptr ? wideToJava(env, name) : nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setName(JNIEnv* env, jclass, jlong playlist,
                                                                  jstring name) {
    try {
        bridge::JavaText text(env, name);
        if (bridge::refuse(env, text, "name")) return;
        playlistOf(playlist)->setName(text.get());
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isDirty(JNIEnv*, jclass, jlong playlist) {
    return playlistOf(playlist)->dirty ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setDirty(JNIEnv*, jclass, jlong playlist,
                                                                   jboolean dirty) {
    try {
        playlistOf(playlist)->setDirty(dirty != JNI_FALSE);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_UserPlaylist_getSongs(JNIEnv* env, jclass, jlong playlist,
                                                                      jlong engine) {
    try {
        bridge::LibraryCall library(env, engine);
        std::vector<Song*> songs;
        playlistOf(playlist)->getSongs(songs, library.get());
        return bridge::peerVector(env, songs, &NativeListener::getSong);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_update(JNIEnv* env, jclass, jlong playlist,
                                                                 jobject vector) {
    try {
        std::vector<Song*> songs;
        if (songsOf(env, vector, songs)) playlistOf(playlist)->update(songs);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getPlaylists(JNIEnv* env, jclass, jlong handle) {
    try {
        bridge::LibraryCall engine(env, handle);
        return bridge::peerVector(env, engine->playlists, &NativeListener::getUserPlaylist);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_savePlaylist(JNIEnv* env, jclass, jlong engine,
                                                                          jlong handle) {
    try {
        bridge::LibraryCall library(env, engine);
        UserPlaylist* playlist = playlistOf(handle);
        if (playlist->fullPath == nullptr) return nullptr;
        if (!playlist->save(library.get())) {
            const std::wstring path = playlist->fullPath;
            log(("savePlaylist: Not written: " + utf8Of(path) + ": " +
                 whyNotWritten(path, "the file could not be written") + ".")
                    .c_str());
            return nullptr;
        }
        return wideToJava(env, playlist->fullPath);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

// A file the library already lists gives that playlist, so the client
// never holds two playlists of one file.
JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_addPlaylist(JNIEnv* env, jclass, jlong handle,
                                                                         jstring file) {
    try {
        bridge::LibraryCall engine(env, handle);
        bridge::JavaText path(env, file, bridge::TextUse::fileName);
        if (path.refused()) return nullptr;
        UserPlaylist* playlist = engine->addPlaylist(path.get(), true, env);
        if (playlist == nullptr) playlist = engine->getPlaylistByFile(path.get());
        return listener->getUserPlaylist(env, playlist);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

// The playlist leaves the list but lives on, so its peer's handle stays good.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_deletePlaylist(JNIEnv* env, jclass, jlong handle,
                                                                         jlong playlist) {
    try {
        bridge::LibraryCall engine(env, handle);
        auto it = std::find(engine->playlists.begin(), engine->playlists.end(), playlistOf(playlist));
        if (it == engine->playlists.end()) return;
        engine->setDirty(false);
        engine->playlists.erase(it);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

}  // extern "C"
