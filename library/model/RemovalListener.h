// Lists outside the library that hold its objects (the API's current
// playlist, the analysis queues, the TiVo mix, the media menus) register here
// to drop an object before the library frees it, or to forget it once it is
// freed, and to give up a whole library that another one replaces.
#pragma once

#include "foundation/Lock.h"

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Genre;
class Song;

class RemovalListener {
public:
    // Leaves the list, so an object freed after it (at exit) does not call it.
    virtual ~RemovalListener();
    // The library is about to drop the object from its lists.
    virtual void removeSong(Song*) {}
    virtual void removeAlbum(Album*) {}
    virtual void removeArtist(Artist*) {}
    virtual void removeGenre(Genre*) {}
    // A song, album, artist, genre, user playlist or song filter is being
    // destroyed, whichever way it went.
    virtual void objectFreed(const void*) {}
    // Another library takes the place of `old` in service (a reload; `fresh`
    // is null when none does). Called under the exclusive engine lock before
    // any request can use `fresh`: from then on the list holds nothing of
    // `old`, finding a song again by its path in `fresh` or letting it go.
    // `old` stays whole during the call. Every list says what it does.
    virtual void libraryReplaced(Engine& old, Engine* fresh) = 0;
    // The outermost RemovalBatch of this thread ends, still under its hold:
    // the list does what it put off while the batch freed objects.
    virtual void batchEnded() {}
};

// Many objects freed under one exclusive hold of the engine lock, which the
// batch takes for its life. Each object is still told as it is freed, and
// the list lets go of it then; but work that grows with the list itself
// (taking entries out of it) may wait for the batch's end, done once for
// all of them rather than once for each. Batches nest.
class RemovalBatch {
public:
    RemovalBatch();
    ~RemovalBatch();
    RemovalBatch(const RemovalBatch&) = delete;
    RemovalBatch& operator=(const RemovalBatch&) = delete;

private:
    LockOn hold;
};

// Whether a RemovalBatch lives on this thread.
bool inRemovalBatch();

// Called in registration order; a listener registered twice is kept once.
// Any number may register, also while other threads free objects. One
// leaves when destroyed, and must not be destroyed while it is being told
// something.
void addRemovalListener(RemovalListener* listener);

// The subsystems' listeners: made before any static initialisation runs (a
// registration made then finds it whole) and never destroyed, so a library
// freed on any thread, even while the process ends, tells a whole object.
// Declare one `constinit LastingListener<Kind> name;`.
template <class Listener>
union LastingListener {
    constexpr LastingListener() : listener() {}
    ~LastingListener() {}
    Listener listener;
};

void notifySongRemoved(Song* song);
void notifyAlbumRemoved(Album* album);
void notifyArtistRemoved(Artist* artist);
void notifyGenreRemoved(Genre* genre);
// Called by the destructors; a listener that throws is logged, not passed on.
void notifyRemoval(const void* object) noexcept;
// Marks `old` replaced (and `fresh` in service), then tells every listener,
// holding the engine lock exclusively throughout. The caller puts `fresh` in
// service before it lets the lock go.
void notifyLibraryReplaced(Engine& old, Engine* fresh);

}  // namespace Quillwater
