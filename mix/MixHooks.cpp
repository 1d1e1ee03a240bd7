#include "mix/MixHooks.h"

#include "library/model/RemovalListener.h"
#include "library/playlists/StoredMix.h"
#include "mix/ApiPlaylist.h"

namespace Quillwater {

namespace {

class ApiPlaylistRemoval : public RemovalListener {
public:
    void removeSong(Song* song) override {
        if (apiPlaylist != nullptr) apiPlaylist->removeSong(song);
    }
    void removeAlbum(Album* album) override {
        if (apiPlaylist != nullptr) apiPlaylist->removeAlbum(album);
    }
    void removeArtist(Artist* artist) override {
        if (apiPlaylist != nullptr) apiPlaylist->removeArtist(artist);
    }
    void removeGenre(Genre* genre) override {
        if (apiPlaylist != nullptr) apiPlaylist->removeGenre(genre);
    }
    // The current playlist carries over to the new library, song by song.
    void libraryReplaced(Engine&, Engine* fresh) override {
        if (apiPlaylist == nullptr) return;
        noteApiPlaylistReplaced();
        if (fresh != nullptr) {
            apiPlaylist->findAgainIn(*fresh);
        } else {
            // apiPlaylist is a fixed process-wide raw pointer that owns its mix.
            delete apiPlaylist;
            apiPlaylist = nullptr;
        }
    }
};

constinit LastingListener<ApiPlaylistRemoval> apiPlaylistRemoval;

}  // namespace

void registerMixHooks() { addRemovalListener(&apiPlaylistRemoval.listener); }

}  // namespace Quillwater
