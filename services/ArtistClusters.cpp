/*
 * Sorts the library's artists into groups of related ones and makes a playlist of the songs of
 * each group. One pass over the engine's artists calls getRelatedArtists for an artist not yet
 * placed, and the placed set keeps members of earlier groups from starting another. A finished
 * playlist joins engine->playlists first and is then announced to the listener.
 */
#include "services/RelatedArtists.h"

#include <algorithm>
#include <memory>
#include <set>

#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/playlists/UserPlaylist.h"

using Quillwater::Artist;
using Quillwater::Engine;

namespace {

const wchar_t* const clusterName = L"Cluster";
constexpr int clusterDepth = 100;
constexpr int mainArtistOnly = 1;

bool contains(const std::vector<Artist*>& list, const Artist* artist) {
    return std::find(list.begin(), list.end(), artist) != list.end();
}

}  // namespace

void extractClusters(Engine* engine, void* env) {
    const int64_t now = Quillwater::currentTime();
    std::set<const Artist*> placed;
    for (Artist* artist : engine->artists) {
        if (placed.count(artist) != 0) continue;
        std::vector<Artist*> group;
        getRelatedArtists(engine, artist, clusterDepth, group);
        // An artist without related artists gets no playlist and stays unplaced, so a later group
        // can still take it in.
        if (group.empty()) continue;
        // The walk leaves out the artist it starts from; its songs belong
        // to its own cluster.
        if (!contains(group, artist)) group.insert(group.begin(), artist);

        std::vector<Quillwater::Song*> songs;
        for (Artist* member : group) {
            member->addSongs(songs, nullptr, nullptr, mainArtistOnly);
            placed.insert(member);
        }

        auto playlist = std::make_unique<Quillwater::UserPlaylist>();
        playlist->setName(clusterName);
        playlist->loaded = true;
        playlist->dirty = true;
        playlist->dateAdded = now;
        playlist->update(songs);
        // The engine's list holds raw pointers, so the unique_ptr lets go here.
        Quillwater::UserPlaylist* added = playlist.release();
        engine->playlists.push_back(added);
        if (engine->engineListener != nullptr) engine->engineListener->addPlaylist(engine, added, env);
    }
}
