// Natives of music.cpp.client.UserPlaylist, and those of NativeEngine that
// list, add, save and delete a library's playlists.
#include <optional>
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

// Checked, under the engine lock as the native's row holds it, to the end of
// the expression that asks: to read, or (a changing row only) to change.
bridge::HeldObject<UserPlaylist> playlistOf(JNIEnv* env, jlong handle) { return {env, handle}; }
bridge::ChangedObject<UserPlaylist> changedPlaylist(JNIEnv* env, jlong handle) { return {env, handle}; }
bridge::HeldObject<Song> songOf(JNIEnv* env, jlong handle) { return {env, handle}; }

// The handles of the song peers of a vector, its size read again before each
// element as the client may change it meanwhile; none when the argument
// lacks size or elementAt. Read with no hold: the vector's methods are the
// client's code, and wait for whatever its threads hold.
std::optional<std::vector<jlong>> songHandlesOf(JNIEnv* env, jobject vector) {
    bridge::VectorMethods methods(env, vector);
    if (methods.vectorClass != nullptr) env->DeleteLocalRef(methods.vectorClass);
    if (methods.size == nullptr || methods.elementAt == nullptr) return std::nullopt;
    std::vector<jlong> handles;
    for (jint i = 0;; ++i) {
        jint size = env->CallIntMethod(vector, methods.size);
        if (bridge::clearException(env) || i >= size) break;
        jobject peer = env->CallObjectMethod(vector, methods.elementAt, i);
        if (bridge::clearException(env)) break;
        if (const jlong handle = bridge::idOf(env, peer, listener->nativeSongClass); handle != 0)
            handles.push_back(handle);
        if (peer != nullptr) env->DeleteLocalRef(peer);
    }
    return handles;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setExtended(JNIEnv* env, jclass, jlong playlist,
                                                                      jboolean on) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->setExtended(on != JNI_FALSE, true);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isExtended(JNIEnv* env, jclass, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return playlistOf(env, playlist)->extended ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setRelative(JNIEnv* env, jclass, jlong playlist,
                                                                      jboolean on) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->setRelative(on != JNI_FALSE, true);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isRelative(JNIEnv* env, jclass, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return playlistOf(env, playlist)->relative ? JNI_TRUE : JNI_FALSE;
    });
}

// Only the flag: nothing is loaded.
JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setLoaded(JNIEnv* env, jclass, jlong playlist, jboolean on) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->loaded = on != JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isLoaded(JNIEnv* env, jclass, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return playlistOf(env, playlist)->isLoaded(false) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_unload(JNIEnv* env, jclass, jlong playlist) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->unload();
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_contains(JNIEnv* env, jclass, jlong playlist,
                                                                       jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return playlistOf(env, playlist)->contains(songOf(env, song)) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_clear(JNIEnv* env, jclass, jlong playlist) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->clear();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_removePointer(JNIEnv* env, jclass, jlong playlist,
                                                                        jlong song) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->removePointer(songOf(env, song));
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_removeSong(JNIEnv* env, jclass, jlong playlist, jlong song) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        auto held = changedPlaylist(env, playlist);
        held->removeSong(bridge::ChangedObject<Song>(env, song));
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_add__JJ(JNIEnv* env, jclass, jlong playlist, jlong song) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        auto held = changedPlaylist(env, playlist);
        held->add(bridge::ChangedObject<Song>(env, song));
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_add__JLjava_lang_String_2(JNIEnv* env, jclass,
                                                                                    jlong playlist, jstring file) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        bridge::JavaText path(env, file, bridge::TextUse::fileName);
        if (bridge::refuse(env, path, "file")) return;
        changedPlaylist(env, playlist)->add(path.get());
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_UserPlaylist_getName(JNIEnv* env, jclass, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        // Held to the copy: a removal frees the text with the playlist.
        auto held = playlistOf(env, playlist);
        return held->name != nullptr ? wideToJava(env, held->name) : nullptr;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setName(JNIEnv* env, jclass, jlong playlist,
                                                                  jstring name) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        bridge::JavaText text(env, name);
        if (bridge::refuse(env, text, "name")) return;
        changedPlaylist(env, playlist)->setName(text.get());
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_UserPlaylist_isDirty(JNIEnv* env, jclass, jlong playlist) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return playlistOf(env, playlist)->dirty ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_setDirty(JNIEnv* env, jclass, jlong playlist,
                                                                   jboolean dirty) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        changedPlaylist(env, playlist)->setDirty(dirty != JNI_FALSE);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_UserPlaylist_getSongs(JNIEnv* env, jclass, jlong playlist,
                                                                      jlong engine) {
    return bridge::libraryFrame(env, engine, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& library) -> jobject {
        bridge::PeerList peers(env);
        {
            // Held to the last song noted: a removal frees the songs listed under it.
            auto held = playlistOf(env, playlist);
            std::vector<Song*> songs;
            held->getSongs(songs, library.get());
            peers.addAll(songs);
        }
        return peers.vector();
    });
}

// The client's vector is read before the playlist is held: its methods may
// wait for a thread that waits for the engine lock.
JNIEXPORT void JNICALL Java_music_cpp_client_UserPlaylist_update(JNIEnv* env, jclass, jlong playlist,
                                                                 jobject vector) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        // The handle is checked first, as ever; the playlist is held once the vector is read.
        bridge::objectOf<UserPlaylist>(env, playlist);
        const std::optional<std::vector<jlong>> handles = songHandlesOf(env, vector);
        auto held = changedPlaylist(env, playlist);
        if (!handles) return;
        std::vector<Song*> songs;
        for (jlong handle : *handles)
            if (Song* song = bridge::findObject<Song>(handle)) songs.push_back(song);
        held->update(songs);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getPlaylists(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            peers.addAll(engine->playlists);
        }
        return peers.vector();
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_savePlaylist(JNIEnv* env, jclass, jlong engine,
                                                                          jlong handle) {
    return bridge::libraryFrame(
        env, engine, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& library) -> jstring {
            std::wstring path;
            std::optional<UserPlaylist::FileText> file;
            {
                auto playlist = playlistOf(env, handle);
                if (playlist->fullPath == nullptr) return nullptr;
                path = playlist->fullPath;
                file = playlist->textToSave(library.get());
            }
            // Written with the engine lock let go; the playlist found again to be marked saved.
            if (!file || !UserPlaylist::writeFile(*file)) {
                log(("savePlaylist: Not written: " + utf8Of(path) + ": " +
                     whyNotWritten(path, "the file could not be written") + ".")
                        .c_str());
                return nullptr;
            }
            bridge::ChangeHold change;
            UserPlaylist* again = bridge::findObject<UserPlaylist>(handle);
            if (again == nullptr || again->fullPath == nullptr || file->path != again->fullPath) {
                log(-1, ("savePlaylist: the playlist went or moved while its file was written: " + utf8Of(file->path))
                            .c_str());
                return nullptr;
            }
            again->saved(library.get(), *file);
            const std::wstring saved = again->fullPath;
            return wideToJava(env, saved.c_str());
        });
}

// A file the library already lists gives that playlist, so the client
// never holds two playlists of one file.
JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_addPlaylist(JNIEnv* env, jclass, jlong handle,
                                                                         jstring file) {
    return bridge::libraryFrame(env, handle, bridge::Row::changes, nullptr,
                                [&](bridge::LibraryCall& engine) -> jobject {
                                    bridge::JavaText path(env, file, bridge::TextUse::fileName);
                                    if (path.refused()) return nullptr;
                                    // Read first: no file is opened while the library is held alone.
                                    const std::optional<UserPlaylist::FileText> read =
                                        UserPlaylist::readFile(path.get());
                                    bridge::PeerList peers(env);
                                    {
                                        // Alone: the list grows under its readers.
                                        bridge::ChangeHold change;
                                        UserPlaylist* playlist =
                                            engine->addPlaylist(path.get(), true, env, read ? &*read : nullptr);
                                        if (playlist == nullptr) playlist = engine->getPlaylistByFile(path.get());
                                        peers.add(playlist);
                                    }
                                    return peers.first();
                                });
}

// The playlist leaves the list but lives on with the library, so its peer's
// handle stays good and a song freed later leaves it.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_deletePlaylist(JNIEnv* env, jclass, jlong handle,
                                                                         jlong playlist) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // Alone: the library's list of playlists changes under its readers.
        engine->retire(changedPlaylist(env, playlist));
    });
}

}  // extern "C"
