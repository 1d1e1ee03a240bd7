// Handles of the library's objects as the client holds them: numbers given
// once, never an address. A song, album, artist, genre, playlist, song
// filter or profile's number names nothing from the moment the object is freed (a
// refresh or a removal), so a handle kept across one, 0, or a number never
// given is refused in the native's own failure form, never followed. A
// device's number is checked against the live devices (DeviceNatives.cpp).
#pragma once

#include <jni.h>

#include "foundation/Lock.h"

namespace Quillwater {
class Album;
class Artist;
class DeviceThunk;
class Genre;
class Profile;
class ServerImplementation;
class Song;
class SongFilter;
class TagWriter;
class UserPlaylist;
}  // namespace Quillwater

namespace bridge {

enum class ObjectKind { song, album, artist, genre, playlist, songFilter, profile, tagWriter, service, device };

template <class T> struct KindOf;
template <> struct KindOf<Quillwater::Song> { static constexpr ObjectKind kind = ObjectKind::song; };
template <> struct KindOf<Quillwater::Album> { static constexpr ObjectKind kind = ObjectKind::album; };
template <> struct KindOf<Quillwater::Artist> { static constexpr ObjectKind kind = ObjectKind::artist; };
template <> struct KindOf<Quillwater::Genre> { static constexpr ObjectKind kind = ObjectKind::genre; };
template <> struct KindOf<Quillwater::UserPlaylist> { static constexpr ObjectKind kind = ObjectKind::playlist; };
template <> struct KindOf<Quillwater::SongFilter> { static constexpr ObjectKind kind = ObjectKind::songFilter; };
template <> struct KindOf<Quillwater::Profile> { static constexpr ObjectKind kind = ObjectKind::profile; };
template <> struct KindOf<Quillwater::DeviceThunk> { static constexpr ObjectKind kind = ObjectKind::device; };
template <> struct KindOf<Quillwater::TagWriter> { static constexpr ObjectKind kind = ObjectKind::tagWriter; };
template <> struct KindOf<Quillwater::ServerImplementation> { static constexpr ObjectKind kind = ObjectKind::service; };

// The object's number, the same for as long as it lives; 0 for null.
jlong numberObject(const void* object, ObjectKind kind);
// The live object of that kind a number names; null for any other number.
void* findObject(jlong handle, ObjectKind kind);
// The object is freed: its number names nothing from here on.
void forgetObject(const void* object);
// The live object of that kind a number names, whose number names nothing
// from here on; null for any other number. Of two threads handed the same
// number, one takes the object: the one that frees it.
void* takeObject(jlong handle, ObjectKind kind);

template <class T>
jlong handleOf(const T* object) {
    return numberObject(object, KindOf<T>::kind);
}
// Null for a handle that names no live object of that kind.
template <class T>
T* findObject(jlong handle) {
    return static_cast<T*>(findObject(handle, KindOf<T>::kind));
}
// Throws RefusedHandle (NativeFrame.h) for a handle that names no live
// object of that kind, 0 included.
template <class T>
T* objectOf(JNIEnv* env, jlong handle);
// The same, taking the object (takeObject): for the native that frees it.
template <class T>
T* takeObjectOf(JNIEnv* env, jlong handle);
// The same, but 0 is null: where the native reads 0 as "none".
template <class T>
T* objectOrNull(JNIEnv* env, jlong handle) {
    return handle == 0 ? nullptr : objectOf<T>(env, handle);
}

// The engine lock, held shared while a native reads one object: a removal
// (which frees under the lock held alone) cannot come between the handle's
// check and the last read.
Lock& engineLock();
constexpr int objectLockSite = 40;

// The engine lock held shared for the rest of a native that reads the
// library: the objects it looks up stay whole until its last read (a
// removal frees under the lock held alone). Made after the native's
// LibraryCall, so that it is let go before the call's share of a device
// library.
class ReadHold {
public:
    explicit ReadHold(int site = objectLockSite) : hold(engineLock(), site) {}

private:
    SharedLockOn hold;
};

// The engine lock held alone for the rest of a native that changes the
// library (a refresh, a removal, a calibration, a filter's change), from
// the lookup of its object to its last change, as the server's refresh
// holds it: what it frees or replaces goes while no reader is inside. The
// client's own hold (NativeEngine.lock) nests.
constexpr int changeLockSite = 42;
class ChangeHold {
public:
    ChangeHold() : hold(engineLock(), changeLockSite, 0) {}

private:
    LockOn hold;
};

// One object of the library for the length of a native (or of the
// expression that makes it): checked under the engine lock, which it holds.
template <class T>
class HeldObject {
public:
    HeldObject(JNIEnv* env, jlong handle) : hold(engineLock(), objectLockSite), object(objectOf<T>(env, handle)) {}
    // Where the native reads 0 as "none": null then.
    struct ZeroIsNone {};
    HeldObject(JNIEnv* env, jlong handle, ZeroIsNone)
        : hold(engineLock(), objectLockSite), object(objectOrNull<T>(env, handle)) {}
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    operator T*() const { return object; }

private:
    SharedLockOn hold;
    T* object;
};

}  // namespace bridge
