// Natives of music.cpp.client.NativeSong: the fields and flags of one song,
// and the peers of its album, artists, genre and profile.
#include <string>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/OpenLibraries.h"
#include "bridge/NativeListener.h"
#include "bridge/PeerNatives.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"

using namespace Quillwater;

namespace {

// The client shows a field in a buffer of this many characters, the last for the terminator.
constexpr size_t fieldBufferSize = 4096;

Song* songOf(jlong handle) { return bridge::objectOf<Song>(handle); }

jboolean hasFlag(jlong song, uint32_t flag) { return (songOf(song)->flags & flag) != 0 ? JNI_TRUE : JNI_FALSE; }

// Only this bit changes; the library is not marked changed.
void setFlag(jlong song, uint32_t flag, bool on) {
    uint32_t& flags = songOf(song)->flags;
    flags = on ? flags | flag : flags & ~flag;
}

jobject contributorPeer(JNIEnv* env, jlong song, int field) {
    try {
        return listener->getArtist(env, static_cast<Artist*>(songOf(song)->getCustomField(field)));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasImage(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songHasImage);
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setImage(JNIEnv*, jclass, jlong song, jboolean on) {
    setFlag(song, songHasImage, on != JNI_FALSE);
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getBitrate(JNIEnv*, jclass, jlong song) {
    return songOf(song)->bitrate;
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getField(JNIEnv* env, jclass, jlong song, jint field) {
    try {
        std::wstring text = getField(songOf(song), field, false);
        if (text.size() >= fieldBufferSize) text.resize(fieldBufferSize - 1);
        return wideToJava(env, text.c_str());
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasPrint(JNIEnv*, jclass, jlong song) {
    return songOf(song)->fingerprint != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasData(JNIEnv*, jclass, jlong song) {
    try {
        return songOf(song)->hasData() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isEnabled(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songDisabled) ? JNI_FALSE : JNI_TRUE;
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setEnabled(JNIEnv*, jclass, jlong song, jboolean enabled) {
    setFlag(song, songDisabled, enabled == JNI_FALSE);
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getRating(JNIEnv*, jclass, jlong song) {
    try {
        return songOf(song)->getIntField(SongCustomField::rating);
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setRating(JNIEnv*, jclass, jlong song, jint rating) {
    try {
        songOf(song)->setIntField(SongCustomField::rating, rating);
    } catch (...) {
        TRAPPED();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isLocked(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songLocked);
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setLocked(JNIEnv*, jclass, jlong song, jboolean locked) {
    setFlag(song, songLocked, locked != JNI_FALSE);
}

JNIEXPORT jshortArray JNICALL Java_music_cpp_client_NativeSong_getRawValues(JNIEnv* env, jclass, jlong song) {
    static_assert(sizeof(jshort) == sizeof(songOf(0)->values[0]));
    try {
        jshortArray values = env->NewShortArray(analysisValueCount);
        if (values == nullptr) {
            bridge::clearException(env);
            return nullptr;
        }
        env->SetShortArrayRegion(values, 0, analysisValueCount, songOf(song)->values);
        return values;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getProfile(JNIEnv* env, jclass, jlong song) {
    try {
        return listener->getProfile(env, const_cast<Profile*>(songOf(song)->getProfile()));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setCheckName(JNIEnv*, jclass, jlong song, jboolean on) {
    setFlag(song, songCheckName, on != JNI_FALSE);
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getCheckName(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songCheckName);
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setIgnoreDuplicate(JNIEnv*, jclass, jlong song,
                                                                           jboolean on) {
    setFlag(song, songIgnoreDuplicate, on != JNI_FALSE);
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_ignoreDuplicate(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songIgnoreDuplicate);
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getInsufficientResources(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songInsufficientResources);
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getLastModified(JNIEnv*, jclass, jlong song) {
    return songOf(song)->modified;
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getDateAdded(JNIEnv*, jclass, jlong song) {
    return songOf(song)->dateAdded;
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isProcessed(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songProcessed);
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getGenre(JNIEnv* env, jclass, jlong song) {
    try {
        return listener->getGenre(env, songOf(song)->genre);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

// The two failure marks a retry should clear; each one cleared marks the library.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_resetStatus(JNIEnv* env, jclass, jlong engine, jlong handle) {
    try {
        bridge::LibraryCall library(env, engine);
        Song* song = songOf(handle);
        for (uint32_t flag : {songInsufficientResources, songUnanalyzable}) {
            if ((song->flags & flag) == 0) continue;
            song->flags &= ~flag;
            library->setDirty(true);
        }
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getName(JNIEnv* env, jclass, jlong song) {
    try {
        const wchar_t* title = songOf(song)->title;
        return title != nullptr ? wideToJava(env, title) : nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getFile(JNIEnv* env, jclass, jlong song) {
    try {
        return wideToJava(env, bridge::fullPathOf(songOf(song)).c_str());
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_bytes(JNIEnv*, jclass, jlong song) {
    return songOf(song)->size;
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_seconds(JNIEnv*, jclass, jlong song) {
    return songOf(song)->seconds;
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_year(JNIEnv*, jclass, jlong song) {
    return songOf(song)->year;
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_track(JNIEnv*, jclass, jlong song) {
    return songOf(song)->track;
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isDead(JNIEnv*, jclass, jlong song) {
    return hasFlag(song, songUnanalyzable);
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasAnalysis(JNIEnv* env, jclass type, jlong song) {
    return Java_music_cpp_client_NativeSong_hasData(env, type, song);
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getPublisher(JNIEnv* env, jclass, jlong song) {
    try {
        auto* publisher = static_cast<const wchar_t*>(songOf(song)->getCustomField(SongCustomField::publisher));
        return publisher != nullptr ? wideToJava(env, publisher) : nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getAlbum(JNIEnv* env, jclass, jlong song) {
    try {
        return listener->getAlbum(env, songOf(song)->album);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getOrchestra(JNIEnv* env, jclass, jlong song) {
    return contributorPeer(env, song, SongCustomField::orchestra);
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getLyricist(JNIEnv* env, jclass, jlong song) {
    return contributorPeer(env, song, SongCustomField::lyricist);
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getConductor(JNIEnv* env, jclass, jlong song) {
    return contributorPeer(env, song, SongCustomField::conductor);
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getComposer(JNIEnv* env, jclass, jlong song) {
    return contributorPeer(env, song, SongCustomField::composer);
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getArtist(JNIEnv* env, jclass, jlong song) {
    try {
        return listener->getArtist(env, songOf(song)->artist);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

}  // extern "C"
