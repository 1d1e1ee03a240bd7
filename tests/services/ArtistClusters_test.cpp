/*
 * Checks that extractClusters turns groups of related artists into playlists. addArtist builds a
 * library in which artists point at each other by service number, so a relation can name an artist
 * that is added later. The engine reports new playlists to PlaylistListener, whose records the
 * test compares with engine.playlists, and titlesOf turns a playlist into the song titles it
 * holds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "services/RelatedArtists.h"
#include "support/LibraryBuilder.h"
#include "support/RecordingListener.h"

using namespace Quillwater;

namespace {

class PlaylistListener : public qwtest::QuietListener {
public:
    // Playlist and context are stored at the same index, in the order of the calls.
    void addPlaylist(Engine*, UserPlaylist* playlist, void* ctx) override {
        announced.push_back(playlist);
        contexts.push_back(ctx);
    }

    std::vector<UserPlaylist*> announced;
    std::vector<void*> contexts;
};

// Artists with one album each holding their songs.
class ClusterLibrary : public ::testing::Test {
protected:
    ClusterLibrary() : engine(&listener, false, false) {}

    Artist* addArtist(const wchar_t* name, int32_t serviceId, std::vector<int32_t> related, int songCount) {
        Artist* artist = qwtest::newArtist(name);
        artist->serviceId = serviceId;
        // An artist without relations gets no field at all, not an empty list.
        if (!related.empty()) {
            auto* ids = new RelatedArtistIds();
            ids->ids = std::move(related);
            artist->setCustomField(Artist::relatedArtistsField, ids);
        }
        engine.artists.push_back(artist);

        Album* album = qwtest::newAlbum(name);
        engine.albums.push_back(album);
        artist->add(album);
        for (int i = 0; i < songCount; ++i) {
            auto* song = new Song();
            song->folder = L"/music";
            song->fileName = L"song.mp3";
            song->title = copyString((std::wstring(name) + L" " + std::to_wstring(i)).c_str());
            song->artist = artist;
            song->album = album;
            album->songs.push_back(song);
            engine.songs.push_back(song);
        }
        return artist;
    }

    static std::vector<std::wstring> titlesOf(UserPlaylist* playlist, Engine* engine) {
        std::vector<Song*> songs;
        playlist->getSongs(songs, engine);
        std::vector<std::wstring> titles;
        for (const Song* song : songs) titles.emplace_back(song->title);
        return titles;
    }

    // Built before engine, which receives its address, and destroyed after it.
    PlaylistListener listener;
    Engine engine;
};

// a and b name each other; c names d but not the other way round, and one direction is enough.
// loner has no relations and is named by no one, so five artists give two playlists.
TEST_F(ClusterLibrary, OnePlaylistPerGroupOfRelatedArtists) {
    addArtist(L"a", 1, {2}, 2);
    addArtist(L"b", 2, {1}, 1);
    addArtist(L"loner", 3, {}, 1);
    addArtist(L"c", 4, {5}, 1);
    addArtist(L"d", 5, {}, 1);

    // Taken before the call, so that dateAdded can be checked without knowing the exact time.
    const int64_t before = currentTime();
    int context = 0;
    extractClusters(&engine, &context);

    ASSERT_EQ(engine.playlists.size(), 2u);
    EXPECT_EQ(listener.announced, engine.playlists);
    EXPECT_EQ(listener.contexts, (std::vector<void*>{&context, &context}));
    UserPlaylist* first = engine.playlists[0];
    EXPECT_STREQ(first->name, L"Cluster");
    EXPECT_TRUE(first->loaded);
    EXPECT_GE(first->dateAdded, before);
    // The artist a cluster starts from is part of it.
    EXPECT_EQ(titlesOf(first, &engine), (std::vector<std::wstring>{L"a 0", L"a 1", L"b 0"}));
    EXPECT_EQ(titlesOf(engine.playlists[1], &engine), (std::vector<std::wstring>{L"c 0", L"d 0"}));
}

}  // namespace
