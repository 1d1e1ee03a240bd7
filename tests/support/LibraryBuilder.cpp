#include "support/LibraryBuilder.h"

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"

namespace qwtest {

Quillwater::Artist* newArtist(const wchar_t* name) {
    auto* artist = new Quillwater::Artist();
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
    auto* genre = new Quillwater::Genre(static_cast<int>(engine.genres.size()));
    genre->name = copyString(name);
    engine.genres.push_back(genre);
    return genre;
}

}  // namespace qwtest
