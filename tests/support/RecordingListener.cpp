/*
 * Turns library callbacks into text lines, appended in call order to a list that tests search or
 * compare. Names are copied while the callback runs, so a line about a removed object stays
 * readable after that object is gone. The list has no lock, so callbacks must not overlap with
 * each other or with a reader.
 */
#include "support/RecordingListener.h"

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

namespace qwtest {

void RecordingListener::addGenre(Engine*, Quillwater::Genre* genre, void*) {
    note(L"addGenre " + nameOf(genre->name));
}

void RecordingListener::removeGenre(Engine*, Quillwater::Genre* genre, void*) {
    note(L"removeGenre " + nameOf(genre->name));
}

void RecordingListener::removeSong(Engine*, Quillwater::Song* song, void*) {
    note(L"removeSong " + nameOf(song->title));
}

void RecordingListener::addArtist(Engine*, Quillwater::Artist* artist, void*) {
    note(L"addArtist " + nameOf(artist->name));
}

void RecordingListener::removeArtist(Engine*, Quillwater::Artist* artist, void*) {
    note(L"removeArtist " + nameOf(artist->name));
}

void RecordingListener::addAlbum(Engine*, Quillwater::Album* album, void*) {
    note(L"addAlbum " + nameOf(album->name));
}

void RecordingListener::removeAlbum(Engine*, Quillwater::Album* album, void*) {
    note(L"removeAlbum " + nameOf(album->name));
}

}  // namespace qwtest
