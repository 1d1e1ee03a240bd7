// Lists outside the library that hold its songs and groups (the API's
// current playlist, the analysis queues) register here to drop an object
// before the library frees it.
#pragma once

namespace Quillwater {

class Album;
class Artist;
class Genre;
class Song;

class RemovalListener {
public:
    virtual ~RemovalListener() = default;
    virtual void removeSong(Song*) {}
    virtual void removeAlbum(Album*) {}
    virtual void removeArtist(Artist*) {}
    virtual void removeGenre(Genre*) {}
};

// Called in registration order; a listener registered twice is kept once.
// Listeners are static objects of their subsystems and are never removed.
void addRemovalListener(RemovalListener* listener);

void notifySongRemoved(Song* song);
void notifyAlbumRemoved(Album* album);
void notifyArtistRemoved(Artist* artist);
void notifyGenreRemoved(Genre* genre);

}  // namespace Quillwater
