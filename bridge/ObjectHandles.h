// Handles of the library's objects as the client holds them: numbers given
// once, never an address. A song, album, artist, genre, playlist, song
// filter or profile's number names nothing from the moment the object is freed (a
// refresh or a removal), so a handle kept across one, 0, or a number never
// given is refused in the native's own failure form, never followed. A
// device's number is checked against the live devices (DeviceNatives.cpp).
//
// Each of those numbers also names the library the object belongs to, the
// one a native worked in when it handed the object out (LibraryScope). A
// native working in one library is refused another library's object by the
// lookup itself, as it is a freed one: a library's lists hold its own
// objects only, and a close frees them whatever another library still
// points at.
#pragma once

#include <jni.h>

#include <optional>

#include "foundation/Lock.h"

namespace Quillwater {
class Album;
class Engine;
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

// The library this thread's native works in, from its LibraryCall, or from
// the first object it holds when it was given no library; null outside any.
// Scopes nest: the innermost one counts, and the one before it is back at
// its end. A call into the client's Java code opens one of null, so a native
// it calls starts afresh.
class LibraryScope {
public:
    explicit LibraryScope(const Quillwater::Engine* library);
    ~LibraryScope();
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
    static const Quillwater::Engine* current();

private:
    const Quillwater::Engine* previous;
};

// The object's number, the same for as long as it lives; 0 for null. A
// song, album, artist, genre, playlist, song filter or profile numbered the
// first time belongs to the thread's library (LibraryScope); the other kinds
// belong to none.
jlong numberObject(const void* object, ObjectKind kind);
// The live object of that kind a number names; null for any other number,
// and for an object of another library than the thread's (said in the log).
void* findObject(jlong handle, ObjectKind kind);
// The live object of that kind a number names, whatever library the thread
// works in; null for any other number.
void* liveObject(jlong handle, ObjectKind kind);
// The object is freed: its numbers name nothing from here on.
void forgetObject(const void* object);
// The library is closed: no number names any of its objects from here on,
// those it never freed (a deleted filter) included.
void forgetLibraryObjects(const Quillwater::Engine* library);
// The library a number's object belongs to; null for none, or for a number
// that names nothing.
const Quillwater::Engine* libraryOfObject(jlong handle);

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
// object of that kind, 0 included, or one of another library than the
// thread's.
template <class T>
T* objectOf(JNIEnv* env, jlong handle);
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

// Throws RowBroken (NativeFrame.h) unless the native's row changes the
// library: what = what it was about to do.
void requireChangingRow(const char* what);

// The engine lock held shared for the rest of a native that reads the
// library: the objects it looks up stay whole until its last read (a
// removal frees under the lock held alone). Made after the native's
// LibraryCall, so that it is let go before the call's share of a device
// library. Refused (RowBroken) in a native whose row reaches no library.
class ReadHold {
public:
    explicit ReadHold(int site = objectLockSite);

private:
    SharedLockOn hold;
};

// The engine lock held alone for the rest of a native that changes the
// library (a refresh, a removal, a calibration, a filter's change), from
// the lookup of its object to its last change, as the server's refresh
// holds it: what it frees or replaces goes while no reader is inside. The
// client's own hold (NativeEngine.lock) nests. Refused (RowBroken) unless
// the native's row changes the library or works in pieces.
constexpr int changeLockSite = 42;
class ChangeHold {
public:
    ChangeHold();

private:
    LockOn hold;
};

// The engine lock as the native's row holds it: alone in a row that
// changes, shared in one that reads or works in pieces.
class RowHold {
public:
    explicit RowHold(int site = objectLockSite);
    RowHold(const RowHold&) = delete;
    RowHold& operator=(const RowHold&) = delete;

private:
    std::optional<LockOn> alone;
    std::optional<SharedLockOn> shared;
};

// One object of the library for the length of a native (or of the
// expression that makes it), to read: checked under the engine lock, which
// it holds as the native's row does, and handed out const. In a native given
// no library, the first object held names the library the others must
// belong to (a playlist and the song added to it).
template <class T>
class HeldObject {
public:
    HeldObject(JNIEnv* env, jlong handle) : object(objectOf<T>(env, handle)), scope(scopeFor(handle)) {}
    // Where the native reads 0 as "none": null then.
    struct ZeroIsNone {};
    HeldObject(JNIEnv* env, jlong handle, ZeroIsNone)
        : object(objectOrNull<T>(env, handle)), scope(scopeFor(handle)) {}
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
    const T* get() const { return object; }
    const T* operator->() const { return object; }
    const T& operator*() const { return *object; }
    operator const T*() const { return object; }

protected:
    static const Quillwater::Engine* scopeFor(jlong handle) {
        const Quillwater::Engine* current = LibraryScope::current();
        return current != nullptr || handle == 0 ? current : libraryOfObject(handle);
    }
    // Taken before the lookup.
    RowHold hold;
    T* object;
    LibraryScope scope;
};

// One object of the library to change, held as HeldObject holds one, with
// the engine lock alone: only a native whose row changes the library may
// make one (RowBroken otherwise).
template <class T>
class ChangedObject : public HeldObject<T> {
public:
    ChangedObject(JNIEnv* env, jlong handle) : HeldObject<T>(allowed(env), handle) {}
    ChangedObject(JNIEnv* env, jlong handle, typename HeldObject<T>::ZeroIsNone none)
        : HeldObject<T>(allowed(env), handle, none) {}
    T* get() const { return this->object; }
    T* operator->() const { return this->object; }
    T& operator*() const { return *this->object; }
    operator T*() const { return this->object; }

private:
    static JNIEnv* allowed(JNIEnv* env) {
        requireChangingRow("an object changed");
        return env;
    }
};

}  // namespace bridge
