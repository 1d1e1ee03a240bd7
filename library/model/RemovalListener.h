// Lists outside the library that hold its objects (the API's current
// playlist, the analysis queues, the media menus) register here to drop an
// object before the library frees it, or to forget it once it is freed.
#pragma once

namespace Quillwater {

class Album;
class Artist;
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
};

// Called in registration order; a listener registered twice is kept once.
// Listeners are static objects of their subsystems and are never removed;
// one may register while other threads free objects.
void addRemovalListener(RemovalListener* listener);

void notifySongRemoved(Song* song);
void notifyAlbumRemoved(Album* album);
void notifyArtistRemoved(Artist* artist);
void notifyGenreRemoved(Genre* genre);
// Called by the destructors; a listener that throws is logged, not passed on.
void notifyRemoval(const void* object) noexcept;

}  // namespace Quillwater
