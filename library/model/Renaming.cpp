/*
 * Renames an artist or album by taking it out of the lists sorted by its name, changing the name
 * and inserting it again at its new place. The order matters: putBack searches by halving, which
 * needs the entries already in the list to be sorted, and an object renamed where it stands could
 * break that. A genre only gets its new text. libraryHolding finds the library to pass in by
 * comparing addresses, not names.
 */
#include "library/model/Renaming.h"

#include <algorithm>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/OwnedFields.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// Takes the object out of a sorted list; false when it was not there.
template <class T>
bool takeOut(std::vector<T*>& list, const T* object) {
    // Searched by address from the start: two objects may have equal names, and only this one may
    // go.
    auto it = std::find(list.begin(), list.end(), object);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

template <class T, class Compare>
void putBack(std::vector<T*>& list, T* object, Compare before) {
    // The list must already be sorted by the same comparison; among equals the object goes in
    // first.
    list.insert(std::lower_bound(list.begin(), list.end(), object, before), object);
}

// The artists whose album lists hold the album: those of its songs, in any role.
std::vector<Artist*> artistsListing(const Album& album) {
    // An artist found in several songs or roles is kept once, and only if its list holds the album
    // now, so putting the album back adds no new entry.
    std::vector<Artist*> found;
    std::vector<Artist*> roles;
    for (const Song* song : album.songs) {
        roles.clear();
        song->getArtists(roles);
        for (Artist* artist : roles)
            if (std::find(found.begin(), found.end(), artist) == found.end() &&
                std::find(artist->albums.begin(), artist->albums.end(), &album) != artist->albums.end())
                found.push_back(artist);
    }
    return found;
}

template <class T>
Engine* firstHolding(const std::vector<Engine*>& libraries, const T* object, std::vector<T*> Engine::*list) {
    for (Engine* engine : libraries)
        if (engine != nullptr && std::find((engine->*list).begin(), (engine->*list).end(), object) !=
                                     (engine->*list).end())
            return engine;
    return nullptr;
}

}  // namespace

void renameArtist(Engine* engine, Artist& artist, const wchar_t* name) {
    // Copied before the old text is replaced, so the caller may pass the artist's own current
    // name.
    wchar_t* copy = copyString(name == nullptr ? L"" : name);
    bool listed = engine != nullptr && takeOut(engine->artists, &artist);
    replaceOwnedText(artist.name, copy);
    if (listed) {
        // The comparison has to be the one the library's list is sorted by, or lookups miss
        // artists.
        if (engine->artistSort == 0)
            putBack(engine->artists, &artist, ArtistSmushCompare());
        else
            putBack(engine->artists, &artist, ArtistFullCompare());
    }
    if (engine != nullptr) engine->setDirty(false);
}

void renameAlbum(Engine* engine, Album& album, const wchar_t* name) {
    wchar_t* copy = name == nullptr ? nullptr : copyString(name);
    // Gathered before the album is taken out, since afterwards the lists no longer show which
    // artists had it.
    std::vector<Artist*> artists = artistsListing(album);
    for (Artist* artist : artists) takeOut(artist->albums, &album);
    bool listed = engine != nullptr && takeOut(engine->albums, &album);
    replaceOwnedText(album.name, copy);
    // Artists keep their albums apart by folder whatever the library does.
    for (Artist* artist : artists) putBack(artist->albums, &album, AlbumCompare(true));
    if (listed) putBack(engine->albums, &album, AlbumCompare(engine->restrictAlbumsToDirectories));
    if (engine != nullptr) engine->setDirty(false);
}

void renameGenre(Engine* engine, Genre& genre, const wchar_t* name) {
    replaceOwnedText(genre.name, copyString(name == nullptr ? L"" : name));
    if (engine != nullptr) engine->setDirty(false);
}

Engine* libraryHolding(const std::vector<Engine*>& libraries, const Artist* artist) {
    return firstHolding(libraries, artist, &Engine::artists);
}

Engine* libraryHolding(const std::vector<Engine*>& libraries, const Album* album) {
    return firstHolding(libraries, album, &Engine::albums);
}

Engine* libraryHolding(const std::vector<Engine*>& libraries, const Genre* genre) {
    return firstHolding(libraries, genre, &Engine::genres);
}

}  // namespace Quillwater
