// Renaming an artist, album or genre of a library. The name is replaced by a
// copy, every list sorted by that name is put back in order (lookups search
// them by halving), and the library is marked changed so the cache keeps it.
#pragma once

#include <vector>

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Genre;

// The library may be null (an object that no known library holds): then only
// the name changes, and the album's place in its artists' lists. A null name
// leaves an artist or a genre with the empty name and an album without one,
// as creating them does.
void renameArtist(Engine* engine, Artist& artist, const wchar_t* name);
void renameAlbum(Engine* engine, Album& album, const wchar_t* name);
// Genres are listed in id order, so only the library is marked.
void renameGenre(Engine* engine, Genre& genre, const wchar_t* name);

// The first of the libraries whose lists hold the very object; null when none does.
Engine* libraryHolding(const std::vector<Engine*>& libraries, const Artist* artist);
Engine* libraryHolding(const std::vector<Engine*>& libraries, const Album* album);
Engine* libraryHolding(const std::vector<Engine*>& libraries, const Genre* genre);

}  // namespace Quillwater
