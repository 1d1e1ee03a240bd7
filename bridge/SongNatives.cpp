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

// The song, checked, under the engine lock as the native's row holds it, to
// the end of the expression that asks: to read, or (a changing row only) to change.
bridge::HeldObject<Song> songOf(JNIEnv* env, jlong handle) { return {env, handle}; }
bridge::ChangedObject<Song> changedSong(JNIEnv* env, jlong handle) { return {env, handle}; }

// The peer of what the song names, made once the song is let go.
template <class T>
jobject peerOf(JNIEnv* env, jlong song, T* (*of)(const Song&)) {
    // Declared outside the inner block because it has to outlive the hold: it takes the pointer
    // while the song is held and is asked for the peer afterwards.
    bridge::PeerList peers(env);
    {
        auto held = songOf(env, song);
        // The pointer must be read inside this block, since the song may change or go once the
        // hold ends. It can be null, for a song without an album for instance, and goes to add as
        // it is.
        peers.add(of(*held));
    }
    // The hold ended with the brace above, so nothing from here on may touch the song.
    return peers.first();
}

// The flag word is read through a temporary hold that lasts to the end of the return expression,
// and what leaves is a plain value. The comparison with zero is needed because jboolean has eight
// bits: a masked result of 0x100 converted directly would become 0 and answer false for a set
// flag.
jboolean hasFlag(JNIEnv* env, jlong song, uint32_t flag) {
    return (songOf(env, song)->flags & flag) != 0 ? JNI_TRUE : JNI_FALSE;
}

// Only this bit changes; the library is not marked changed.
void setFlag(JNIEnv* env, jlong song, uint32_t flag, bool on) {
    // Named, so that one hold covers both the read and the write of the flag word. A temporary
    // would end with its own statement and leave the reference below without a hold, and a change
    // made by another thread in between could be lost.
    auto held = changedSong(env, song);
    uint32_t& flags = held->flags;
    // With flags 0b0110 and flag 0b0010, on leaves 0b0110 and off gives 0b0100. Repeating a call
    // changes nothing further.
    flags = on ? flags | flag : flags & ~flag;
}

// The field is a template argument because peerOf takes a plain function pointer: a lambda that
// captured the field could not be converted to one.
template <int field>
Artist* contributor(const Song& song) {
    // The custom field comes back without a usable type, so this cast is right only for fields
    // whose value is an Artist, as the orchestra, lyricist, conductor and composer natives use it.
    // The publisher field holds wide text and must not be read through here.
    return static_cast<Artist*>(song.getCustomField(field));
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasImage(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return hasFlag(env, song, songHasImage);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setImage(JNIEnv* env, jclass, jlong song, jboolean on) {
    // The row has to be the changing one, because setFlag takes the song through changedSong.
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        // Tested against JNI_FALSE and not JNI_TRUE, so that a nonzero value other than 1 still
        // counts as on.
        setFlag(env, song, songHasImage, on != JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getBitrate(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        // The number is copied into the result before the temporary hold ends, so nothing that
        // points into the song leaves the native. The other plain number getters rely on the same
        // order.
        return songOf(env, song)->bitrate;
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getField(JNIEnv* env, jclass, jlong song, jint field) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        // The text becomes a string of its own under a hold that ends with this statement, so the
        // cut and the Java copy below work without the song.
        std::wstring text = getField(songOf(env, song), field, false);
        // A text of 4095 characters passes whole; one of 4096 or more is cut to 4095, which leaves
        // room for the terminator.
        if (text.size() >= fieldBufferSize) text.resize(fieldBufferSize - 1);
        return wideToJava(env, text.c_str());
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasPrint(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        // Only the presence of the record is asked; its contents are not looked at.
        return songOf(env, song)->fingerprint != nullptr ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasData(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return songOf(env, song)->hasData() ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isEnabled(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        // The stored bit has the opposite sense, so the answer is turned round: a song whose flag
        // word is 0 is enabled.
        return hasFlag(env, song, songDisabled) ? JNI_FALSE : JNI_TRUE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setEnabled(JNIEnv* env, jclass, jlong song, jboolean enabled) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        // Turned round to match isEnabled: JNI_TRUE makes the comparison false and clears
        // songDisabled, JNI_FALSE sets it. Changing the sense in one of the two natives alone
        // would make them disagree.
        setFlag(env, song, songDisabled, enabled == JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_getRating(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        return songOf(env, song)->getIntField(SongCustomField::rating);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setRating(JNIEnv* env, jclass, jlong song, jint rating) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        // The field vector grows under its readers: alone.
        changedSong(env, song)->setIntField(SongCustomField::rating, rating);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isLocked(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return hasFlag(env, song, songLocked);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setLocked(JNIEnv* env, jclass, jlong song, jboolean locked) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        setFlag(env, song, songLocked, locked != JNI_FALSE);
    });
}

JNIEXPORT jshortArray JNICALL Java_music_cpp_client_NativeSong_getRawValues(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jshortArray {
        // sizeof does not evaluate its operand, so songOf is never called with handle 0 here; the
        // expression only names the element type. The sizes must agree because the values are
        // copied below as jshort without conversion.
        static_assert(sizeof(jshort) == sizeof(songOf(env, 0)->values[0]));
        // The array is allocated before the song is held, so that an allocation, which may wait
        // for the garbage collector, does not prolong the hold.
        jshortArray values = env->NewShortArray(analysisValueCount);
        if (values == nullptr) {
            // A failed allocation leaves an OutOfMemoryError pending; it is cleared so that the
            // client gets null and no exception.
            bridge::clearException(env);
            return nullptr;
        }
        // One hold spans the whole copy, so all the values come from the same state of the song.
        // The count is the one the array was made with, which keeps the region within its bounds.
        env->SetShortArrayRegion(values, 0, analysisValueCount, songOf(env, song)->values);
        return values;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getProfile(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        // The unary plus turns the lambda into a function pointer, without which T could not be
        // deduced from a closure. The const_cast makes T come out as Profile and not const
        // Profile.
        return peerOf(env, song, +[](const Song& held) { return const_cast<Profile*>(held.getProfile()); });
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setCheckName(JNIEnv* env, jclass, jlong song, jboolean on) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        setFlag(env, song, songCheckName, on != JNI_FALSE);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getCheckName(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return hasFlag(env, song, songCheckName);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_setIgnoreDuplicate(JNIEnv* env, jclass, jlong song,
                                                                           jboolean on) {
    bridge::nativeFrame(bridge::Row::changes, bridge::NoAnswer::raise, [&] {
        setFlag(env, song, songIgnoreDuplicate, on != JNI_FALSE);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_ignoreDuplicate(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return hasFlag(env, song, songIgnoreDuplicate);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_getInsufficientResources(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        // Among the natives here only resetStatus changes this mark, and it only clears it.
        return hasFlag(env, song, songInsufficientResources);
    });
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getLastModified(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jlong {
        // The stored number is passed on without conversion, as in getDateAdded, so its unit is
        // the one the library keeps.
        return songOf(env, song)->modified;
    });
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_getDateAdded(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jlong {
        return songOf(env, song)->dateAdded;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isProcessed(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        return hasFlag(env, song, songProcessed);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getGenre(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        return peerOf(env, song, +[](const Song& held) { return held.genre; });
    });
}

// The two failure marks a retry should clear; each one cleared marks the library.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeSong_resetStatus(JNIEnv* env, jclass, jlong engine, jlong handle) {
    // This native takes the engine as well as the song because clearing a mark also has to reach
    // the library; the song's handle is still checked separately, by changedSong.
    bridge::libraryFrame(env, engine, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& library) {
        auto song = changedSong(env, handle);
        for (uint32_t flag : {songInsufficientResources, songUnanalyzable}) {
            // Skipping a clear flag keeps the library unmarked when there is nothing to reset.
            // With only songUnanalyzable set, the first turn is skipped and the second clears the
            // bit and marks the library.
            if ((song->flags & flag) == 0) continue;
            song->flags &= ~flag;
            library->setDirty(true);
        }
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getName(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        // Held to the copy: a removal frees the text with the song.
        auto held = songOf(env, song);
        // A song without a title answers null, while an empty title is still a text and is
        // converted.
        return held->title != nullptr ? wideToJava(env, held->title) : nullptr;
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getFile(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        // The hold and the other temporaries live until wideToJava returns, which keeps the
        // pointer from c_str valid throughout. Storing that pointer for a later statement would
        // break this.
        return wideToJava(env, bridge::fullPathOf(songOf(env, song)).c_str());
    });
}

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeSong_bytes(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jlong {
        // Answered as a jlong, since a jint could not count beyond 2,147,483,647 bytes.
        return songOf(env, song)->size;
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_seconds(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        return songOf(env, song)->seconds;
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_year(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        return songOf(env, song)->year;
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeSong_track(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, 0, [&]() -> jint {
        return songOf(env, song)->track;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_isDead(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE, [&]() -> jboolean {
        // Reads one of the two marks resetStatus clears, so a song reset there is no longer dead
        // until it is marked again.
        return hasFlag(env, song, songUnanalyzable);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeSong_hasAnalysis(JNIEnv* env, jclass type, jlong song) {
    // Calls the hasData native itself, so the two answers cannot drift apart. The frames nest: a
    // reading row is entered inside a reading row on the same thread, which nativeFrame has to
    // allow.
    return bridge::nativeFrame(bridge::Row::reads, JNI_FALSE,
                               [&] { return Java_music_cpp_client_NativeSong_hasData(env, type, song); });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeSong_getPublisher(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jstring {
        // Named, so that finding the text, testing it for null and copying it to Java all happen
        // under one hold.
        auto held = songOf(env, song);
        auto* publisher = static_cast<const wchar_t*>(held->getCustomField(SongCustomField::publisher));
        return publisher != nullptr ? wideToJava(env, publisher) : nullptr;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getAlbum(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        return peerOf(env, song, +[](const Song& held) { return held.album; });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getOrchestra(JNIEnv* env, jclass, jlong song) {
    // contributor is already a function, so its address fits peerOf without a lambda, and T is
    // deduced as Artist.
    return bridge::nativeFrame(bridge::Row::reads, nullptr,
                               [&] { return peerOf(env, song, &contributor<SongCustomField::orchestra>); });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getLyricist(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr,
                               [&] { return peerOf(env, song, &contributor<SongCustomField::lyricist>); });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getConductor(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr,
                               [&] { return peerOf(env, song, &contributor<SongCustomField::conductor>); });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getComposer(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr,
                               [&] { return peerOf(env, song, &contributor<SongCustomField::composer>); });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeSong_getArtist(JNIEnv* env, jclass, jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, nullptr, [&]() -> jobject {
        // The main artist is a member of the song and not a custom field, so it is read directly
        // and not through contributor.
        return peerOf(env, song, +[](const Song& held) { return held.artist; });
    });
}

}  // extern "C"
