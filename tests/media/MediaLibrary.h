// Library pieces the media tests share.
#pragma once

#include <initializer_list>

#include "library/model/Engine.h"
#include "library/playlists/UserPlaylist.h"

namespace mediatest {

// A playlist of the library, loaded, listing the songs in this order.
inline Quillwater::UserPlaylist* addPlaylist(Quillwater::Engine& engine, const wchar_t* name,
                                             std::initializer_list<Quillwater::Song*> songs) {
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(name);
    playlist->loaded = true;
    for (Quillwater::Song* song : songs) playlist->add(song);
    engine.playlists.push_back(playlist);
    return playlist;
}

}  // namespace mediatest
