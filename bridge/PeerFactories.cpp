// The Java peers of native objects: made once from the client's classes and
// kept in the objects, so the client sees one Java object per native one.
#include <cstdio>

#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/JniText.h"
#include "library/model/AutoTagEdits.h"
#include "devices/DeviceThunk.h"
#include "http/ServerImplementation.h"
#include "library/model/Album.h"
#include "library/model/ClientBridge.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/distance/Profile.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/scan/TagDecoder.h"
#include "library/playlists/UserPlaylist.h"

using namespace Quillwater;

namespace {

// Finds the constructor, or reports the kind on standard error.
jmethodID constructorOf(JNIEnv* env, jclass kind, const char* signature, const char* word) {
    jmethodID construct = kind != nullptr ? env->GetMethodID(kind, "<init>", signature) : nullptr;
    if (construct == nullptr) {
        bridge::clearException(env);
        std::fprintf(stderr, "No constructor for %s.\n", word);
    }
    return construct;
}

// An object whose peer was let go is leaving (its device library closed,
// kept whole only by a native still inside it): it has no peer, and gets
// none that nothing would let go.
bool peerReleased(const void* peer) { return peer == releasedPeer(); }

// Makes the peer once; later calls hand out the same global reference.
template <class... Args>
jobject cachedPeer(JNIEnv* env, void*& peer, jclass kind, const char* signature, const char* word, Args... args) {
    if (peerReleased(peer)) return nullptr;
    if (peer != nullptr) return static_cast<jobject>(peer);
    jmethodID construct = constructorOf(env, kind, signature, word);
    if (construct == nullptr) return nullptr;
    jobject local = env->NewObject(kind, construct, args...);
    if (bridge::clearException(env) || local == nullptr) return nullptr;
    jobject global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    peer = global;
    return global;
}

// A peer constructed from a name and a handle; the name is null when absent.
jobject namedPeer(JNIEnv* env, void*& peer, jclass kind, const char* word, const wchar_t* name, jlong handle) {
    if (peerReleased(peer)) return nullptr;
    if (peer != nullptr) return static_cast<jobject>(peer);
    jstring javaName = name != nullptr ? wideToJava(env, name) : nullptr;
    if (bridge::clearException(env)) return nullptr;
    jobject made = cachedPeer(env, peer, kind, "(Ljava/lang/String;J)V", word, javaName, handle);
    if (javaName != nullptr) env->DeleteLocalRef(javaName);
    return made;
}

// A String[] of the texts; null when it cannot be made.
jobjectArray stringArray(JNIEnv* env, jclass stringClass, int count, const std::wstring* texts) {
    jstring empty = env->NewStringUTF("");
    if (empty == nullptr) return nullptr;
    jobjectArray array = env->NewObjectArray(count, stringClass, empty);
    env->DeleteLocalRef(empty);
    if (array == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) {
        jstring text = wideToJava(env, texts[i].c_str());
        if (text == nullptr) return nullptr;
        env->SetObjectArrayElement(array, i, text);
        env->DeleteLocalRef(text);
    }
    return array;
}

}  // namespace

jobject NativeListener::getNativeEngine(JNIEnv* env, Engine* engine) {
    if (engine == nullptr) return nullptr;
    return cachedPeer(env, engine->peer, nativeEngineClass, "(J)V", "NativeEngine", bridge::handleOfLibrary(engine));
}

jobject NativeListener::getSong(JNIEnv* env, Song* song) {
    if (song == nullptr) return nullptr;
    return cachedPeer(env, song->peer, nativeSongClass, "(J)V", "NativeSong", bridge::handleOf(song));
}

jobject NativeListener::getAlbum(JNIEnv* env, Album* album) {
    if (album == nullptr) return nullptr;
    return namedPeer(env, album->peer, nativeAlbumClass, "NativeAlbum", album->name, bridge::handleOf(album));
}

jobject NativeListener::getArtist(JNIEnv* env, Artist* artist) {
    if (artist == nullptr) return nullptr;
    return namedPeer(env, artist->peer, nativeArtistClass, "NativeArtist", artist->name, bridge::handleOf(artist));
}

jobject NativeListener::getGenre(JNIEnv* env, Genre* genre) {
    if (genre == nullptr) return nullptr;
    return namedPeer(env, genre->peer, nativeGenreInfoClass, "NativeGenreInfo", genre->name, bridge::handleOf(genre));
}

jobject NativeListener::getUserPlaylist(JNIEnv* env, UserPlaylist* playlist) {
    if (playlist == nullptr) return nullptr;
    return namedPeer(env, playlist->peer, userPlaylistClass, "UserPlaylist", playlist->name, bridge::handleOf(playlist));
}

jobject NativeListener::getServerImplementation(JNIEnv* env, ServerImplementation* service) {
    if (service == nullptr) return nullptr;
    return namedPeer(env, service->peer, serverImplementationClass, "ServerImplementation", service->getName(),
                     bridge::handleOf(service));
}

jobject NativeListener::getDeviceThunk(JNIEnv* env, DeviceThunk* device) {
    if (device == nullptr) return nullptr;
    // A device without a peer is new to the client: an earlier device freed
    // at its address keeps no number that names it.
    if (device->peer == nullptr) bridge::forgetObject(device);
    return namedPeer(env, device->peer, deviceThunkClass, "DeviceThunk", device->getName().c_str(),
                     bridge::handleOf(device));
}

jobject NativeListener::getTagWriter(JNIEnv* env, TagWriter* writer) {
    if (writer == nullptr) return nullptr;
    if (writer->peer != nullptr) return static_cast<jobject>(writer->peer);
    jstring file = wideToJava(env, writer->getFile().c_str());
    if (bridge::clearException(env) || file == nullptr) return nullptr;
    jobject made = cachedPeer(env, writer->peer, tagWriterClass, "(Ljava/lang/String;JI)V", "TagWriter", file,
                              bridge::handleOf(writer), static_cast<jint>(writer->kind));
    env->DeleteLocalRef(file);
    return made;
}

jobject NativeListener::getAutoTagsTableRow(JNIEnv* env, AutoTagsTableRow* row) {
    if (row == nullptr) return nullptr;
    jmethodID construct = constructorOf(env, autoTagsTableRowClass,
                                        "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;)V",
                                        "AutoTagsTableRow");
    if (construct == nullptr) return nullptr;
    jstring file = wideToJava(env, row->file.c_str());
    jstring oldValue = wideToJava(env, row->getOldValue().c_str());
    jstring newValue = wideToJava(env, row->getNewValue().c_str());
    jobject made = nullptr;
    if (file != nullptr && oldValue != nullptr && newValue != nullptr)
        made = env->NewObject(autoTagsTableRowClass, construct, file, static_cast<jint>(row->getField()), oldValue,
                              newValue);
    if (bridge::clearException(env)) made = nullptr;
    for (jobject local : {static_cast<jobject>(file), static_cast<jobject>(oldValue), static_cast<jobject>(newValue)})
        if (local != nullptr) env->DeleteLocalRef(local);
    return made;
}

jobject NativeListener::getProfile(JNIEnv* env, Profile* profile) {
    if (profile == nullptr) return nullptr;
    if (peerReleased(profile->peer)) return nullptr;
    if (profile->peer != nullptr) return static_cast<jobject>(profile->peer);
    jdoubleArray values = env->NewDoubleArray(analysisValueCount);
    if (values == nullptr) {
        bridge::clearException(env);
        return nullptr;
    }
    env->SetDoubleArrayRegion(values, 0, analysisValueCount, profile->values);
    jobject made = cachedPeer(env, profile->peer, profileClass, "([DIJ)V", "Profile", values,
                              static_cast<jint>(profile->samples), bridge::handleOf(profile));
    env->DeleteLocalRef(values);
    // The peer's constructor takes the number, so it is given first; a
    // profile left without a peer tells no one when it is freed, so the
    // number must not outlive the peer that was refused.
    if (profile->peer == nullptr) bridge::forgetObject(profile);
    return made;
}

jobject NativeListener::getSongFilter(JNIEnv* env, SongFilter* songFilter) {
    if (songFilter == nullptr) return nullptr;
    if (peerReleased(songFilter->peer)) return nullptr;
    if (songFilter->peer != nullptr) return static_cast<jobject>(songFilter->peer);
    const int count = songFilter->count;
    jstring name = wideToJava(env, songFilter->name.c_str());
    jintArray fields = env->NewIntArray(count);
    jintArray operators = env->NewIntArray(count);
    jclass stringClass = env->FindClass("java/lang/String");
    std::vector<std::wstring> first(count), second(count);
    std::vector<jint> fieldIds(count), operatorIds(count);
    for (int i = 0; i < count; ++i) {
        fieldIds[i] = songFilter->getIndex1(i);
        operatorIds[i] = songFilter->getIndex2(i);
        first[i] = songFilter->getString1(i);
        second[i] = songFilter->getString2(i);
    }
    jobjectArray firstValues = nullptr, secondValues = nullptr;
    jobject made = nullptr;
    if (name != nullptr && fields != nullptr && operators != nullptr && stringClass != nullptr) {
        env->SetIntArrayRegion(fields, 0, count, fieldIds.data());
        env->SetIntArrayRegion(operators, 0, count, operatorIds.data());
        firstValues = stringArray(env, stringClass, count, first.data());
        secondValues = stringArray(env, stringClass, count, second.data());
        if (firstValues != nullptr && secondValues != nullptr)
            made = cachedPeer(env, songFilter->peer, songFilterClass,
                              "(Ljava/lang/String;I[I[I[Ljava/lang/String;[Ljava/lang/String;ZJ)V", "SongFilter", name,
                              static_cast<jint>(count), fields, operators, firstValues, secondValues,
                              static_cast<jboolean>(songFilter->matchAll), bridge::handleOf(songFilter));
    }
    bridge::clearException(env);
    for (jobject local : {static_cast<jobject>(name), static_cast<jobject>(fields), static_cast<jobject>(operators),
                          static_cast<jobject>(stringClass), static_cast<jobject>(firstValues),
                          static_cast<jobject>(secondValues)})
        if (local != nullptr) env->DeleteLocalRef(local);
    return made;
}

jobject createNativeStatus(JNIEnv* env, jclass statusClass, int unanalyzable, int pending, int processed, int data,
                           int unprocessedData, bool needsWork) {
    jmethodID construct = constructorOf(env, statusClass, "(IIIIIZ)V", "Status");
    if (construct == nullptr) return nullptr;
    jobject status = env->NewObject(statusClass, construct, unanalyzable, pending, processed, data, unprocessedData,
                                    static_cast<jboolean>(needsWork));
    return bridge::clearException(env) ? nullptr : status;
}
