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

// The song, checked, under the engine lock to the end of the expression that asks.
bridge::HeldObject<Song> songOf(JNIEnv* env, jlong handle) { return {env, handle}; }

jboolean hasFlag(JNIEnv* env, jlong song, uint32_t flag) {
    return (songOf(env, song)->flags & flag) != 0 ? JNI_TRUE : JNI_FALSE;
}

// Only this bit changes; the library is not marked changed.
void setFlag(JNIEnv* env, jlong song, uint32_t flag, bool on) {
    auto held = songOf(env, song);
    uint32_t& flags = held->flags;
    flags = on ? flags | flag : flags & ~flag;
}

jobject contributorPeer(JNIEnv* env, jlong song, int field) {
    try {
        auto held = songOf(env, song);
        return listener->getArtist(env, static_cast<Artist*>(held->getCustomField(field)));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasImage(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songHasImage);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setImage(JNIEnv* env, jclass, jlong song, jboolean on) {
    try {
        setFlag(env, song, songHasImage, on != JNI_FALSE);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getBitrate(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->bitrate;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getField(JNIEnv* env, jclass, jlong song, jint field) {
    try {
        std::wstring text = getField(songOf(env, song), field, false);
        if (text.size() >= fieldBufferSize) text.resize(fieldBufferSize - 1);
        return wideToJava(env, text.c_str());
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasPrint(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->fingerprint != nullptr ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasData(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->hasData() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isEnabled(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songDisabled) ? JNI_FALSE : JNI_TRUE;
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setEnabled(JNIEnv* env, jclass, jlong song, jboolean enabled) {
    try {
        setFlag(env, song, songDisabled, enabled == JNI_FALSE);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getRating(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->getIntField(SongCustomField::rating);
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setRating(JNIEnv* env, jclass, jlong song, jint rating) {
    try {
        songOf(env, song)->setIntField(SongCustomField::rating, rating);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isLocked(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songLocked);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setLocked(JNIEnv* env, jclass, jlong song, jboolean locked) {
    try {
        setFlag(env, song, songLocked, locked != JNI_FALSE);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jshortArray JNICALL Java_music_cpp_client_NativeSong_getRawValues(JNIEnv* env, jclass, jlong song) {
    static_assert(sizeof(jshort) == sizeof(songOf(env, 0)->values[0]));
    try {
        jshortArray values = env->NewShortArray(analysisValueCount);
        if (values == nullptr) {
            bridge::clearException(env);
            return nullptr;
        }
        env->SetShortArrayRegion(values, 0, analysisValueCount, songOf(env, song)->values);
        return values;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getProfile(JNIEnv* env, jclass, jlong song) {
    try {
        auto held = songOf(env, song);
        return listener->getProfile(env, const_cast<Profile*>(held->getProfile()));
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setCheckName(JNIEnv* env, jclass, jlong song, jboolean on) {
    try {
        setFlag(env, song, songCheckName, on != JNI_FALSE);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getCheckName(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songCheckName);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setIgnoreDuplicate(JNIEnv* env, jclass, jlong song,
                                                                           jboolean on) {
    try {
        setFlag(env, song, songIgnoreDuplicate, on != JNI_FALSE);
    } catch (...) {
        TRAPPED_NO_ANSWER();
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_ignoreDuplicate(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songIgnoreDuplicate);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getInsufficientResources(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songInsufficientResources);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getLastModified(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->modified;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getDateAdded(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->dateAdded;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isProcessed(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songProcessed);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getGenre(JNIEnv* env, jclass, jlong song) {
    try {
        auto held = songOf(env, song);
        return listener->getGenre(env, held->genre);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

// The two failure marks a retry should clear; each one cleared marks the library.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_resetStatus(JNIEnv* env, jclass, jlong engine, jlong handle) {
    try {
        bridge::LibraryCall library(env, engine);
        auto song = songOf(env, handle);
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
        // Held to the copy: a removal frees the text with the song.
        auto held = songOf(env, song);
        return held->title != nullptr ? wideToJava(env, held->title) : nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getFile(JNIEnv* env, jclass, jlong song) {
    try {
        return wideToJava(env, bridge::fullPathOf(songOf(env, song)).c_str());
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_bytes(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->size;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_seconds(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->seconds;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_year(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->year;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_track(JNIEnv* env, jclass, jlong song) {
    try {
        return songOf(env, song)->track;
    } catch (...) {
        TRAPPED();
        return 0;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isDead(JNIEnv* env, jclass, jlong song) {
    try {
        return hasFlag(env, song, songUnanalyzable);
    } catch (...) {
        TRAPPED();
        return JNI_FALSE;
    }
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasAnalysis(JNIEnv* env, jclass type, jlong song) {
    return Java_music_cpp_client_NativeSong_hasData(env, type, song);
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getPublisher(JNIEnv* env, jclass, jlong song) {
    try {
        auto held = songOf(env, song);
        auto* publisher = static_cast<const wchar_t*>(held->getCustomField(SongCustomField::publisher));
        return publisher != nullptr ? wideToJava(env, publisher) : nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getAlbum(JNIEnv* env, jclass, jlong song) {
    try {
        auto held = songOf(env, song);
        return listener->getAlbum(env, held->album);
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
        auto held = songOf(env, song);
        return listener->getArtist(env, held->artist);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

}  // extern "C"
