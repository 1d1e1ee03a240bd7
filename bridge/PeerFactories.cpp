// The Java peers of native objects: made once from the client's classes and
// kept in the objects, so the client sees one Java object per native one.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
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
    // A null class, as left by a failed class lookup, goes the same way as a missing constructor:
    // GetMethodID must not be given one.
    jmethodID construct = kind != nullptr ? env->GetMethodID(kind, "<init>", signature) : nullptr;
    if (construct == nullptr) {
        // A failed GetMethodID leaves a Java exception pending, and few JNI calls may be made
        // until it is cleared.
        bridge::clearException(env);
        std::fprintf(stderr, "No constructor for %s.\n", word);
    }
    return construct;
}

// An object whose peer was let go is leaving (its device library closed,
// kept whole only by a native still inside it): it has no peer, and gets
// none that nothing would let go.
bool peerReleased(const void* peer) { return peer == releasedPeer(); }

// One mutex for the peer fields of all kinds and of the libraries themselves. It is not recursive,
// so nothing that runs under it may take it again, and a thread that needs the engine lock too
// takes that one first, as makePeer does.
std::mutex& peerFields() {
    // Never freed: natives run while the process ends.
    static auto* lock = new std::mutex;
    return *lock;
}

// Where an object of that kind keeps its peer.
void*& peerField(bridge::ObjectKind kind, void* object) {
    using Kind = bridge::ObjectKind;
    // The cast from void* is unchecked, so kind must name the very type the pointer was converted
    // from. The answer is a reference because makePeer stores the new peer through it.
    switch (kind) {
    case Kind::song: return static_cast<Song*>(object)->peer;
    case Kind::album: return static_cast<Album*>(object)->peer;
    case Kind::artist: return static_cast<Artist*>(object)->peer;
    case Kind::genre: return static_cast<Genre*>(object)->peer;
    case Kind::playlist: return static_cast<UserPlaylist*>(object)->peer;
    case Kind::songFilter: return static_cast<SongFilter*>(object)->peer;
    case Kind::profile: return static_cast<Profile*>(object)->peer;
    case Kind::tagWriter: return static_cast<TagWriter*>(object)->peer;
    case Kind::service: return static_cast<ServerImplementation*>(object)->peer;
    case Kind::device: return static_cast<DeviceThunk*>(object)->peer;
    }
    // A kind without a case above ends here: a new kind needs its case before any recipe of it is
    // made.
    throw std::logic_error("no peer field");
}

// A new object of the class through the constructor, as a local reference;
// null when either is missing or the constructor threw.
template <class... Args>
jobject construct(JNIEnv* env, jclass kind, const char* signature, const char* word, Args... args) {
    jmethodID constructor = constructorOf(env, kind, signature, word);
    if (constructor == nullptr) return nullptr;
    jobject made = env->NewObject(kind, constructor, args...);
    return bridge::clearException(env) ? nullptr : made;
}

// A peer made from a name and a handle.
std::function<jobject(JNIEnv*)> namedConstructor(jclass kind, const char* word, const wchar_t* name, jlong handle) {
    // The name is copied now because the function returned below runs later, in makePeer, when the
    // object may be renamed or gone. A null name stays an empty optional and reaches the Java
    // constructor as null.
    std::optional<std::wstring> copy;
    if (name != nullptr) copy = name;
    return [kind, word, copy, handle](JNIEnv* env) -> jobject {
        jstring javaName = copy ? wideToJava(env, copy->c_str()) : nullptr;
        if (bridge::clearException(env)) return nullptr;
        jobject made = construct(env, kind, "(Ljava/lang/String;J)V", word, javaName, handle);
        // Let go at once: a PeerList may make many peers within one native, and local references
        // would otherwise pile up until it returns.
        if (javaName != nullptr) env->DeleteLocalRef(javaName);
        return made;
    };
}

// What the object's peer is: the one it has, or, numbered now, what a new
// one is made of. Under the engine lock, or where the object cannot go.
bridge::PeerRecipe recipeFor(JNIEnv* env, void* object, bridge::ObjectKind kind,
                             const std::function<std::function<jobject(JNIEnv*)>(jlong)>& constructor) {
    bridge::PeerRecipe recipe;
    recipe.env = env;
    // A recipe returned here, or for a released peer below, has neither an existing peer nor a
    // constructor, so makePeer answers null for it.
    if (object == nullptr) return recipe;
    // Held to the end of the function, so makePeer on another thread cannot set the field between
    // the look at it and the reference or number taken here.
    std::lock_guard<std::mutex> fields(peerFields());
    void* peer = peerField(kind, object);
    if (peerReleased(peer)) return recipe;
    recipe.object = object;
    recipe.kind = kind;
    if (peer != nullptr) {
        // The recipe takes a global reference of its own, so the Java object stays reachable until
        // makePeer runs, even if the native object lets its own reference go first.
        recipe.existing = env->NewGlobalRef(static_cast<jobject>(peer));
        return recipe;
    }
    recipe.handle = bridge::numberObject(object, kind);
    // This runs with peerFields held, so a constructor callback may copy data out of the object
    // but must neither take that mutex nor call into Java. The function it returns is what makes
    // the Java object, later and without the mutex.
    recipe.construct = constructor(recipe.handle);
    return recipe;
}

// A String[] of the texts; null when it cannot be made.
jobjectArray stringArray(JNIEnv* env, jclass stringClass, int count, const std::wstring* texts) {
    jstring empty = env->NewStringUTF("");
    if (empty == nullptr) return nullptr;
    // The empty string fills the slots from the start, and a count of 0 gives an array of length 0
    // rather than null.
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

namespace bridge {

// The source gives up its global reference, so that one destructor alone deletes it.
PeerRecipe::PeerRecipe(PeerRecipe&& other) noexcept
    : env(other.env), object(std::exchange(other.object, nullptr)), kind(other.kind), handle(other.handle),
      existing(std::exchange(other.existing, nullptr)), construct(std::move(other.construct)) {}

// A swap deletes nothing here: the reference this recipe held moves into other and is deleted when
// other is destroyed. Assigning a recipe to itself changes nothing.
PeerRecipe& PeerRecipe::operator=(PeerRecipe&& other) noexcept {
    std::swap(env, other.env);
    std::swap(object, other.object);
    std::swap(kind, other.kind);
    std::swap(handle, other.handle);
    std::swap(existing, other.existing);
    std::swap(construct, other.construct);
    return *this;
}

// The recipe keeps the JNIEnv it was made with, which is valid on one thread only, so it has to be
// used and destroyed on the thread that made it.
PeerRecipe::~PeerRecipe() {
    // A peer never handed out (a walk that started over, a native that threw).
    if (existing != nullptr) env->DeleteGlobalRef(existing);
}

// The second half of the work recipeFor began. An existing peer is just turned into a local
// reference; a new one is constructed first and then offered to the object under the locks, where
// everything recipeFor saw is checked again. The answer is a local reference, or null.
jobject makePeer(JNIEnv* env, PeerRecipe& recipe) {
    if (recipe.existing != nullptr) {
        // The local reference is taken before the global one is deleted, so the object is never
        // without a reference in between. The exchange keeps the destructor from deleting it a
        // second time.
        jobject local = env->NewLocalRef(recipe.existing);
        env->DeleteGlobalRef(std::exchange(recipe.existing, nullptr));
        return local;
    }
    if (!recipe.construct) return nullptr;
    // The Java constructor runs before this function takes its locks: a native called from it that
    // needs peerFields would otherwise wait for its own thread.
    jobject made = recipe.construct(env);
    // A recipe works once: a second makePeer on it answers null instead of making a second Java
    // object. The copied names and values are freed here too.
    recipe.construct = nullptr;
    // Kept in the object when it still lives and got no peer meanwhile; the
    // one it got is answered then, so the client sees one peer per object.
    SharedLockOn hold(engineLock(), objectLockSite);
    std::lock_guard<std::mutex> fields(peerFields());
    // Looked up by number, since the address alone could by now belong to another object.
    void* object = liveObject(recipe.handle, recipe.kind);
    // If the object was freed meanwhile, say song number 7 between recipe and peer, the Java
    // object carrying 7 is still answered but stored nowhere, and its number finds no object.
    if (object == nullptr || object != recipe.object) return made;
    void*& peer = peerField(recipe.kind, object);
    if (peerReleased(peer)) return made;
    // Two threads can both take a recipe while the field is null. The first to get here stores its
    // peer; the second finds it, drops its own and answers the first one's, even if its own
    // constructor failed.
    if (peer != nullptr) {
        if (made != nullptr) env->DeleteLocalRef(made);
        return env->NewLocalRef(static_cast<jobject>(peer));
    }
    if (made == nullptr) {
        // A profile or a device left without a peer tells no one when it is
        // freed: its number must not outlive the peer that was refused.
        if (recipe.kind == ObjectKind::profile || recipe.kind == ObjectKind::device) forgetObject(object);
        return nullptr;
    }
    // The object owns this global reference, while the caller gets the local one.
    peer = env->NewGlobalRef(made);
    return made;
}

PeerRecipe recipeOf(JNIEnv* env, Song* song) {
    jclass kind = listener->nativeSongClass;
    // The class is captured by value, so the function kept in the recipe touches neither listener
    // nor the song. The song is not read here at all, so a null one can be left to recipeFor.
    return recipeFor(env, song, ObjectKind::song, [kind](jlong handle) {
        return [kind, handle](JNIEnv* env) { return construct(env, kind, "(J)V", "NativeSong", handle); };
    });
}

PeerRecipe recipeOf(JNIEnv* env, Album* album) {
    if (album == nullptr) return {};
    // Capturing by reference is enough: recipeFor calls this lambda before it returns, or not at
    // all when the album has a peer. What outlives the call is the function from namedConstructor,
    // which holds its own copy of the name.
    return recipeFor(env, album, ObjectKind::album, [&](jlong handle) {
        return namedConstructor(listener->nativeAlbumClass, "NativeAlbum", album->name, handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, Artist* artist) {
    if (artist == nullptr) return {};
    return recipeFor(env, artist, ObjectKind::artist, [&](jlong handle) {
        return namedConstructor(listener->nativeArtistClass, "NativeArtist", artist->name, handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, Genre* genre) {
    if (genre == nullptr) return {};
    return recipeFor(env, genre, ObjectKind::genre, [&](jlong handle) {
        return namedConstructor(listener->nativeGenreInfoClass, "NativeGenreInfo", genre->name, handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, UserPlaylist* playlist) {
    if (playlist == nullptr) return {};
    return recipeFor(env, playlist, ObjectKind::playlist, [&](jlong handle) {
        return namedConstructor(listener->userPlaylistClass, "UserPlaylist", playlist->name, handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, ServerImplementation* service) {
    if (service == nullptr) return {};
    return recipeFor(env, service, ObjectKind::service, [&](jlong handle) {
        // getName is called while recipeFor holds peerFields, so it must not need that mutex.
        return namedConstructor(listener->serverImplementationClass, "ServerImplementation", service->getName(),
                                handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, DeviceThunk* device) {
    if (device == nullptr) return {};
    {
        // A device without a peer is new to the client: an earlier device
        // freed at its address keeps no number that names it.
        std::lock_guard<std::mutex> fields(peerFields());
        // The mutex is released at the end of this block, because recipeFor takes it again and
        // would deadlock on it.
        if (device->peer == nullptr) forgetObject(device);
    }
    // Read before recipeFor, and so outside peerFields, at the price of fetching the name even for
    // a device that already has its peer.
    const std::wstring name = device->getName();
    return recipeFor(env, device, ObjectKind::device, [&](jlong handle) {
        return namedConstructor(listener->deviceThunkClass, "DeviceThunk", name.c_str(), handle);
    });
}

PeerRecipe recipeOf(JNIEnv* env, TagWriter* writer) {
    if (writer == nullptr) return {};
    const std::wstring file = writer->getFile();
    const jint writerKind = writer->kind;
    jclass kind = listener->tagWriterClass;
    return recipeFor(env, writer, ObjectKind::tagWriter, [&](jlong handle) {
        return [kind, file, handle, writerKind](JNIEnv* env) -> jobject {
            jstring path = wideToJava(env, file.c_str());
            // Unlike a name in namedConstructor, a path that comes out null means no peer at all.
            if (bridge::clearException(env) || path == nullptr) return nullptr;
            jobject made = construct(env, kind, "(Ljava/lang/String;JI)V", "TagWriter", path, handle, writerKind);
            env->DeleteLocalRef(path);
            return made;
        };
    });
}

PeerRecipe recipeOf(JNIEnv* env, Profile* profile) {
    if (profile == nullptr) return {};
    std::array<double, analysisValueCount> values;
    // The copy runs to the end of profile->values, so that array must not be longer than
    // analysisValueCount.
    std::copy(std::begin(profile->values), std::end(profile->values), values.begin());
    const jint samples = profile->samples;
    jclass kind = listener->profileClass;
    return recipeFor(env, profile, ObjectKind::profile, [&](jlong handle) {
        return [kind, values, samples, handle](JNIEnv* env) -> jobject {
            jdoubleArray array = env->NewDoubleArray(analysisValueCount);
            if (array == nullptr) {
                bridge::clearException(env);
                return nullptr;
            }
            env->SetDoubleArrayRegion(array, 0, analysisValueCount, values.data());
            jobject made = construct(env, kind, "([DIJ)V", "Profile", array, samples, handle);
            env->DeleteLocalRef(array);
            return made;
        };
    });
}

PeerRecipe recipeOf(JNIEnv* env, SongFilter* songFilter) {
    if (songFilter == nullptr) return {};
    // Entry i of the four vectors below describes one condition of the filter, so they share this
    // length: a filter with 2 conditions gives four Java arrays of length 2.
    const int count = songFilter->count;
    std::vector<jint> fieldIds(count), operatorIds(count);
    std::vector<std::wstring> first(count), second(count);
    for (int i = 0; i < count; ++i) {
        fieldIds[i] = songFilter->getIndex1(i);
        operatorIds[i] = songFilter->getIndex2(i);
        first[i] = songFilter->getString1(i);
        second[i] = songFilter->getString2(i);
    }
    const std::wstring name = songFilter->name;
    const jboolean matchAll = songFilter->matchAll;
    jclass kind = listener->songFilterClass;
    return recipeFor(env, songFilter, ObjectKind::songFilter, [&](jlong handle) {
        // Captures everything by value: the filter may be edited or freed before this runs, and
        // the peer then still shows the conditions as they were read above.
        return [=](JNIEnv* env) -> jobject {
            jstring javaName = wideToJava(env, name.c_str());
            jintArray fields = env->NewIntArray(count);
            jintArray operators = env->NewIntArray(count);
            jclass stringClass = env->FindClass("java/lang/String");
            // Null from the start, so the clean-up loop below can go over all six references
            // whichever step failed.
            jobjectArray firstValues = nullptr, secondValues = nullptr;
            jobject made = nullptr;
            if (javaName != nullptr && fields != nullptr && operators != nullptr && stringClass != nullptr) {
                env->SetIntArrayRegion(fields, 0, count, fieldIds.data());
                env->SetIntArrayRegion(operators, 0, count, operatorIds.data());
                firstValues = stringArray(env, stringClass, count, first.data());
                secondValues = stringArray(env, stringClass, count, second.data());
                if (firstValues != nullptr && secondValues != nullptr)
                    made = construct(env, kind, "(Ljava/lang/String;I[I[I[Ljava/lang/String;[Ljava/lang/String;ZJ)V",
                                     "SongFilter", javaName, static_cast<jint>(count), fields, operators,
                                     firstValues, secondValues, matchAll, handle);
            }
            // Whatever failed above, the caller gets a null peer and no pending exception.
            bridge::clearException(env);
            for (jobject local : {static_cast<jobject>(javaName), static_cast<jobject>(fields),
                                  static_cast<jobject>(operators), static_cast<jobject>(stringClass),
                                  static_cast<jobject>(firstValues), static_cast<jobject>(secondValues)})
                if (local != nullptr) env->DeleteLocalRef(local);
            return made;
        };
    });
}

void PeerList::clear() { recipes.clear(); }

jobject PeerList::vector() {
    JavaVector result(env);
    // Without a vector the recipes stay in the list, and their references are released when they
    // are cleared or destroyed.
    if (result.get() == nullptr) return nullptr;
    for (PeerRecipe& recipe : recipes) {
        jobject peer = makePeer(env, recipe);
        // A null peer is passed to add as well, whereas appendTo leaves it out.
        result.add(peer);
        if (peer != nullptr) env->DeleteLocalRef(peer);
    }
    recipes.clear();
    return result.get();
}

jobject PeerList::first() {
    // Only the front recipe is made into a peer. The others are dropped unused by the clear below,
    // their destructors deleting any global references they hold.
    jobject peer = recipes.empty() ? nullptr : makePeer(env, recipes.front());
    recipes.clear();
    return peer;
}

void PeerList::appendTo(jobject vector, jmethodID add) {
    for (PeerRecipe& recipe : recipes) {
        jobject peer = makePeer(env, recipe);
        if (peer == nullptr) continue;
        // add must be a method that takes one object and returns a boolean, as java.util.Vector's
        // add does.
        env->CallBooleanMethod(vector, add, peer);
        // An exception from add costs that one peer its place; cleared, it does not stop the loop
        // from going on with the next.
        clearException(env);
        env->DeleteLocalRef(peer);
    }
    recipes.clear();
}

}  // namespace bridge

// Unlike the getters below, this answers the global reference kept in the engine itself, not a new
// local one, so the caller must not delete it.
jobject NativeListener::getNativeEngine(JNIEnv* env, Engine* engine) {
    if (engine == nullptr) return nullptr;
    {
        // Held for this block only: the construction that follows runs Java code, and
        // handleOfLibrary takes the lock of the open libraries.
        std::lock_guard<std::mutex> fields(peerFields());
        if (peerReleased(engine->peer)) return nullptr;
        if (engine->peer != nullptr) return static_cast<jobject>(engine->peer);
    }
    // Made with no lock held: the library lives while the caller's call on it does.
    jobject made = construct(env, nativeEngineClass, "(J)V", "NativeEngine", bridge::handleOfLibrary(engine));
    if (made == nullptr) return nullptr;
    std::lock_guard<std::mutex> fields(peerFields());
    // Another thread may have stored its peer during the construction; then that one is kept and
    // answered, and this one is dropped. Both carry the same handle, as handleOfLibrary gives a
    // library it already knows its old one.
    if (engine->peer == nullptr) engine->peer = env->NewGlobalRef(made);
    env->DeleteLocalRef(made);
    // Checked once more, since the peer may have been released while no lock was held.
    return peerReleased(engine->peer) ? nullptr : static_cast<jobject>(engine->peer);
}

namespace {

// The peer as a local reference, made at once: for a caller that keeps the
// object alive (it holds the engine lock, or the object is its own).
template <class T>
jobject peerNow(JNIEnv* env, T* object) {
    // The type of object picks the recipeOf overload. A null object gives an empty recipe and so a
    // null peer.
    bridge::PeerRecipe recipe = bridge::recipeOf(env, object);
    return bridge::makePeer(env, recipe);
}

}  // namespace

jobject NativeListener::getSong(JNIEnv* env, Song* song) { return peerNow(env, song); }
jobject NativeListener::getAlbum(JNIEnv* env, Album* album) { return peerNow(env, album); }
jobject NativeListener::getArtist(JNIEnv* env, Artist* artist) { return peerNow(env, artist); }
jobject NativeListener::getGenre(JNIEnv* env, Genre* genre) { return peerNow(env, genre); }
jobject NativeListener::getUserPlaylist(JNIEnv* env, UserPlaylist* playlist) { return peerNow(env, playlist); }
jobject NativeListener::getServerImplementation(JNIEnv* env, ServerImplementation* service) {
    return peerNow(env, service);
}
jobject NativeListener::getDeviceThunk(JNIEnv* env, DeviceThunk* device) { return peerNow(env, device); }
jobject NativeListener::getTagWriter(JNIEnv* env, TagWriter* writer) { return peerNow(env, writer); }
jobject NativeListener::getProfile(JNIEnv* env, Profile* profile) { return peerNow(env, profile); }
jobject NativeListener::getSongFilter(JNIEnv* env, SongFilter* filter) { return peerNow(env, filter); }

// A row has no handle and keeps no peer: each call makes a new Java object holding copies of the
// row's values.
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
    // Covers a text that failed to convert as well as a constructor that threw.
    if (bridge::clearException(env)) made = nullptr;
    for (jobject local : {static_cast<jobject>(file), static_cast<jobject>(oldValue), static_cast<jobject>(newValue)})
        if (local != nullptr) env->DeleteLocalRef(local);
    return made;
}

jobject createNativeStatus(JNIEnv* env, jclass statusClass, int unanalyzable, int pending, int processed, int data,
                           int unprocessedData, bool needsWork) {
    jmethodID construct = constructorOf(env, statusClass, "(IIIIIZ)V", "Status");
    if (construct == nullptr) return nullptr;
    // The five numbers must stay in the order of the Java constructor: all are ints, so two
    // swapped ones would go unnoticed. The result is a local reference and is kept nowhere.
    jobject status = env->NewObject(statusClass, construct, unanalyzable, pending, processed, data, unprocessedData,
                                    static_cast<jboolean>(needsWork));
    return bridge::clearException(env) ? nullptr : status;
}
