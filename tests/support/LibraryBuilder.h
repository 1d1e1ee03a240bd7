// Library objects made by hand for tests.
#pragma once

#include <string>

namespace Quillwater {
class Album;
class Artist;
class Engine;
class Genre;
class Song;
}  // namespace Quillwater

namespace qwtest {

// A new artist of that name, in no library.
Quillwater::Artist* newArtist(const wchar_t* name);
// A new album of that name, in no library.
Quillwater::Album* newAlbum(const wchar_t* name);
// A new genre of that name, numbered and listed after the engine's others;
// the engine owns it.
Quillwater::Genre* addGenre(Quillwater::Engine& engine, const wchar_t* name);

struct NewSong {
    std::wstring folder = L"/music";
    std::wstring fileName = L"a.mp3";
    std::wstring title = L"A";
    std::wstring artist = L"Artist";
    std::wstring album = L"Album";
    std::wstring genre = L"Rock";
    int track = 1;
};

// A song linked to its genre, artist and album and kept in the library's
// sorted song list, as adding a file leaves it; the engine owns it.
Quillwater::Song* addSong(Quillwater::Engine& engine, const NewSong& what, void* ctx = nullptr);

}  // namespace qwtest
