// Renaming artists, albums and genres: the library's sorted lists stay in
// order (so lookups by name find the new name), and the library is marked
// changed so the cache is written again.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/model/Renaming.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;

namespace {

std::vector<std::wstring> albumNamesOf(const Artist* artist) { return namesOf(artist->albums); }

// In mode 1 "The Abc" comes before "Moby", so the leading article doesn't count there. "Zappa"
// goes last and "Nena" lands between the other two, which covers a move to the end, a move to the
// middle and a name that keeps the front.
TEST(Renaming, ArtistMovesToItsPlaceInEitherSortOrder) {
    struct Case {
        int artistSort;
        const wchar_t* newName;
        std::vector<std::wstring> order;
    };
    const Case cases[] = {
        {0, L"The Zombies", {L"Moby", L"Queen", L"The Zombies"}},
        {0, L"Nena", {L"Moby", L"Nena", L"Queen"}},
        {1, L"Zappa", {L"Moby", L"Queen", L"Zappa"}},
        {1, L"The Abc", {L"The Abc", L"Moby", L"Queen"}},
    };
    for (const Case& c : cases) {
        Engine engine(nullptr, false, false);
        engine.setArtistSort(c.artistSort);
        addSong(engine, {.fileName = L"1.mp3", .artist = L"Abba"});
        addSong(engine, {.fileName = L"2.mp3", .artist = L"Moby"});
        addSong(engine, {.fileName = L"3.mp3", .artist = L"Queen"});
        // "Abba" sorts ahead of the other two names, so the front entry is the one to rename.
        // Keeping the pointer lets the checks below prove that the same object was moved, not
        // replaced by a new one.
        Artist* abba = engine.artists.front();
        ASSERT_EQ(nameOf(abba->name), L"Abba");
        // Adding songs leaves the library unmarked here, so the mark checked at the end can only
        // come from the rename and the lookups after it.
        ASSERT_FALSE(engine.isDirty());

        renameArtist(&engine, *abba, c.newName);
        EXPECT_EQ(namesOf(engine.artists), c.order) << c.newName;
        EXPECT_EQ(engine.getArtist(c.newName, nullptr), abba) << c.newName;
        // The old name must lead nowhere, or a later song by "Abba" would be filed under the
        // renamed artist.
        EXPECT_EQ(engine.getArtist(L"Abba", nullptr), nullptr) << c.newName;
        // Adding a song by the new name joins the renamed artist.
        EXPECT_EQ(engine.createArtist(c.newName, nullptr), abba) << c.newName;
        // Still three: the call above found the renamed artist and added no fourth one.
        EXPECT_EQ(engine.artists.size(), 3u);
        EXPECT_TRUE(engine.isDirty()) << c.newName;
    }
}

TEST(Renaming, AlbumKeepsTheLibraryAndItsArtistsListsInOrder) {
    // Run with albums bound to their folder and without. The first and last songs share both the
    // folder "/m/a" and the album name, so they meet in one album under either rule, which the
    // size check of 2 confirms.
    for (bool byFolder : {true, false}) {
        Engine engine(nullptr, false, false);
        engine.restrictAlbumsToDirectories = byFolder;
        Song* first = addSong(engine, {.folder = L"/m/a", .fileName = L"1.mp3", .artist = L"Ann", .album = L"Alpha"});
        addSong(engine, {.folder = L"/m/b", .fileName = L"2.mp3", .artist = L"Ann", .album = L"Beta"});
        addSong(engine, {.folder = L"/m/c", .fileName = L"3.mp3", .artist = L"Ann", .album = L"Gamma"});
        addSong(engine, {.folder = L"/m/a", .fileName = L"4.mp3", .artist = L"Bob", .album = L"Alpha", .track = 2});
        Artist* ann = engine.getArtist(L"Ann", nullptr);
        Artist* bob = engine.getArtist(L"Bob", nullptr);
        // Alpha has songs by Ann and by Bob, so it has to stand in both artists' lists before the
        // rename. That gives the rename two artist lists to keep right besides the library's own.
        for (Song* song : engine.songs) song->artist->add(song->album);
        Album* alpha = first->album;
        ASSERT_EQ(albumNamesOf(ann), (std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}));
        ASSERT_EQ(alpha->songs.size(), 2u);

        renameAlbum(&engine, *alpha, L"The Omega");
        // "The Omega" belongs after "Gamma" whether it is sorted under T or under O, so this order
        // doesn't depend on how articles are treated.
        EXPECT_EQ(namesOf(engine.albums), (std::vector<std::wstring>{L"Beta", L"Gamma", L"The Omega"}));
        EXPECT_EQ(albumNamesOf(ann), (std::vector<std::wstring>{L"Beta", L"Gamma", L"The Omega"}));
        EXPECT_EQ(albumNamesOf(bob), std::vector<std::wstring>{L"The Omega"});
        // A song of the same folder and name joins the renamed album.
        Song probe;
        // The probe carries only a folder, which is what tells albums of one name apart when they
        // are bound to directories. The name itself is passed to createAlbum.
        probe.folder = engine.getCachedString(L"/m/a");
        EXPECT_EQ(engine.createAlbum(L"The Omega", &probe, nullptr), alpha);
        EXPECT_EQ(engine.albums.size(), 3u);
        EXPECT_TRUE(engine.isDirty());
    }
}

// Unlike artists and albums, genres are not sorted by name: "Zydeco" stays ahead of "Jazz" because
// a genre's place in the list goes with its id. Moving it would make ids point at other genres.
TEST(Renaming, GenreKeepsItsIdOrderAndMarksTheLibrary) {
    Engine engine(nullptr, false, false);
    addSong(engine, {.fileName = L"1.mp3", .genre = L"Rock"});
    addSong(engine, {.fileName = L"2.mp3", .genre = L"Jazz"});
    Genre* rock = engine.genres.front();
    renameGenre(&engine, *rock, L"Zydeco");
    EXPECT_EQ(namesOf(engine.genres), (std::vector<std::wstring>{L"Zydeco", L"Jazz"}));
    // The lookup ignores case: "zydeco" finds the genre stored as "Zydeco".
    EXPECT_EQ(engine.getGenreByName(L"zydeco"), rock);
    EXPECT_EQ(engine.getGenreByName(L"Rock"), nullptr);
    EXPECT_TRUE(engine.isDirty());
}

// A null name isn't stored alike everywhere: artists and genres end up with an empty string, while
// an album's name stays null. Code that reads an album's name has to allow for that.
TEST(Renaming, NullNamesAreTheNamesOfNewObjects) {
    Engine engine(nullptr, false, false);
    Song* song = addSong(engine, {.artist = L"Ann", .album = L"Alpha", .genre = L"Rock"});
    renameArtist(&engine, *song->artist, nullptr);
    renameAlbum(&engine, *song->album, nullptr);
    renameGenre(&engine, *song->genre, nullptr);
    ASSERT_NE(song->artist->name, nullptr);
    EXPECT_EQ(std::wstring(song->artist->name), L"");
    EXPECT_EQ(song->album->name, nullptr);
    ASSERT_NE(song->genre->name, nullptr);
    EXPECT_EQ(std::wstring(song->genre->name), L"");
    // An artist with an empty name is still found by the empty string, so its place in the sorted
    // list holds too.
    EXPECT_EQ(engine.getArtist(L"", nullptr), song->artist);
}

TEST(Renaming, TheHoldingLibraryIsFoundByIdentity) {
    Engine main(nullptr, false, false);
    Engine device(nullptr, false, false);
    // Both libraries get the same names on purpose, so a search by name would find a match in the
    // wrong one and only comparing the objects themselves gives the right answer.
    Song* here = addSong(main, {.artist = L"Ann", .album = L"Alpha", .genre = L"Rock"});
    Song* there = addSong(device, {.artist = L"Ann", .album = L"Alpha", .genre = L"Rock"});
    const std::vector<Engine*> both{&main, &device};
    EXPECT_EQ(libraryHolding(both, here->artist), &main);
    EXPECT_EQ(libraryHolding(both, there->artist), &device);
    EXPECT_EQ(libraryHolding(both, there->album), &device);
    EXPECT_EQ(libraryHolding(both, here->genre), &main);
    // When none of the listed libraries holds the object the answer is null, and the rename below
    // is given exactly that.
    EXPECT_EQ(libraryHolding({&main}, there->genre), nullptr);

    // Renamed without its library, the artist only changes its name.
    renameArtist(libraryHolding({&main}, there->artist), *there->artist, L"Aaron");
    EXPECT_EQ(nameOf(there->artist->name), L"Aaron");
    EXPECT_FALSE(main.isDirty());
    EXPECT_FALSE(device.isDirty());
}

}  // namespace
