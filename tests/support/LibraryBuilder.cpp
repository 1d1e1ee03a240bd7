/*
 * Makes library objects directly, without reading any music file. Artists and albums come back
 * unattached, while genres and songs are put into the engine's own lists. A song gets its genre,
 * artist and album through the engine's create calls.
 */
#include "support/LibraryBuilder.h"

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

#include <algorithm>

namespace qwtest {

Quillwater::Artist* newArtist(const wchar_t* name) {
    auto* artist = new Quillwater::Artist();
    // Frees the name the constructor left before the pointer is replaced, or it would leak.
    delete[] artist->name;
    artist->name = copyString(name);
    return artist;
}

Quillwater::Album* newAlbum(const wchar_t* name) {
    auto* album = new Quillwater::Album();
    album->name = copyString(name);
    return album;
}

Quillwater::Genre* addGenre(Quillwater::Engine& engine, const wchar_t* name) {
    // The number equals the genre's index in the list: after three genres, the next is 3.
    auto* genre = new Quillwater::Genre(static_cast<int>(engine.genres.size()));
    genre->name = copyString(name);
    engine.genres.push_back(genre);
    return genre;
}

Quillwater::Song* addSong(Quillwater::Engine& engine, const NewSong& what, void* ctx) {
    auto* song = new Quillwater::Song();
    song->folder = engine.getCachedString(what.folder);
    song->fileName = engine.getCachedString(what.fileName);
    song->title = copyString(what.title.c_str());
    song->track = static_cast<int16_t>(what.track);
    song->genre = engine.createGenre(what.genre.c_str(), ctx);
    song->artist = engine.createArtist(what.artist.c_str(), ctx);
    song->setAlbum(engine.createAlbum(what.album.c_str(), song, ctx));
    // The binary search needs a list already sorted by this same comparison. The song's folder and
    // file name are set before it runs, and inserting at the found place keeps the order.
    engine.songs.insert(std::lower_bound(engine.songs.begin(), engine.songs.end(), song, Quillwater::SongFileCompare()),
                        song);
    return song;
}

}  // namespace qwtest
