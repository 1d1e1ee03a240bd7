// What the engine and cache tests share: a listener that records its calls
// (the support one) and a way to put songs into a library as the adding code does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "support/RecordingListener.h"

namespace enginetest {

using namespace Quillwater;

using qwtest::nameOf;
using qwtest::RecordingListener;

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
// sorted song list, as adding a file leaves it.
inline Song* addSong(Engine& engine, const NewSong& what, void* ctx = nullptr) {
    auto* song = new Song();
    song->folder = engine.getCachedString(what.folder);
    song->fileName = engine.getCachedString(what.fileName);
    song->title = copyString(what.title.c_str());
    song->track = static_cast<int16_t>(what.track);
    song->genre = engine.createGenre(what.genre.c_str(), ctx);
    song->artist = engine.createArtist(what.artist.c_str(), ctx);
    song->setAlbum(engine.createAlbum(what.album.c_str(), song, ctx));
    engine.songs.insert(std::lower_bound(engine.songs.begin(), engine.songs.end(), song, SongFileCompare()), song);
    return song;
}

inline std::vector<std::wstring> namesOf(const std::vector<Artist*>& artists) {
    std::vector<std::wstring> names;
    for (const Artist* artist : artists) names.push_back(nameOf(artist->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Album*>& albums) {
    std::vector<std::wstring> names;
    for (const Album* album : albums) names.push_back(nameOf(album->name));
    return names;
}

inline std::vector<std::wstring> namesOf(const std::vector<Genre*>& genres) {
    std::vector<std::wstring> names;
    for (const Genre* genre : genres) names.push_back(nameOf(genre->name));
    return names;
}

inline std::vector<std::wstring> titlesOf(const std::vector<Song*>& songs) {
    std::vector<std::wstring> titles;
    for (const Song* song : songs) titles.push_back(nameOf(song->title));
    return titles;
}

}  // namespace enginetest
