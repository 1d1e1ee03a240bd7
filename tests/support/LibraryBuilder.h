// Library objects made by hand for tests.
#pragma once

namespace Quillwater {
class Album;
class Artist;
class Engine;
class Genre;
}  // namespace Quillwater

namespace qwtest {

// A new artist of that name, in no library.
Quillwater::Artist* newArtist(const wchar_t* name);
// A new album of that name, in no library.
Quillwater::Album* newAlbum(const wchar_t* name);
// A new genre of that name, numbered and listed after the engine's others;
// the engine owns it.
Quillwater::Genre* addGenre(Quillwater::Engine& engine, const wchar_t* name);

}  // namespace qwtest
