// The menu folders that list a kind of the library's objects, read a piece
// per shared hold ahead of their refresh: a writer gets in between pieces,
// the listing is the one a refresh in one hold makes, and objects freed
// meanwhile are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lock.h"
#include "library/filters/SongFilter.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "media/MenuFolders.h"
#include "media/MenuItems.h"
#include "support/LockProbe.h"
#include "support/TestSupport.h"
#include "tests/media/MediaLibrary.h"
#include "tests/http/ApiLibrarySupport.h"

namespace {

using apitest::addSong;

Quillwater::Genre* genreNamed(Quillwater::Engine& engine, const wchar_t* name) {
    for (Quillwater::Genre* genre : engine.genres)
        if (std::wstring(genre->name) == name) return genre;
    return nullptr;
}

struct FolderKind {
    const char* name;
    std::function<std::unique_ptr<FolderItem>(Quillwater::Engine&)> make;
};

const FolderKind folderKinds[] = {
    {"Tracks", [](Quillwater::Engine&) { return std::make_unique<TracksItem>(nullptr, L"Tracks"); }},
    {"Genres", [](Quillwater::Engine&) { return std::make_unique<GenresItem>(nullptr, L"Genres"); }},
    {"Artists", [](Quillwater::Engine&) { return std::make_unique<ArtistsItem>(nullptr, L"Artists"); }},
    {"Albums", [](Quillwater::Engine&) { return std::make_unique<AlbumsItem>(nullptr, L"Albums"); }},
    {"a genre's artists",
     [](Quillwater::Engine& engine) { return std::make_unique<GenreItem>(nullptr, genreNamed(engine, L"Rock")); }},
};

// The folders whose songs a select reads ahead.
struct SelectKind {
    const char* name;
    enum { filter, genre, artist, artistInGenre, album, playlist } folder;
};

const SelectKind selectKinds[] = {
    {"a filter", SelectKind::filter},   {"a genre", SelectKind::genre},   {"an artist", SelectKind::artist},
    {"an artist in a genre", SelectKind::artistInGenre}, {"an album", SelectKind::album},
    {"a playlist", SelectKind::playlist},
};

struct MenuGatheringTest : ::testing::Test {
    void SetUp() override { fresh(); }

    // A library of its own for each case.
    void fresh() {
        songs.clear();
        library.reset();
        library = std::make_unique<Library>();
        // Titles, artists and albums out of the files' order; two albums of
        // one title told apart by their artist.
        const apitest::SongSpec specs[] = {
            {L"/m", L"1.mp3", L"Zephyr", L"Cleo", L"Hits", L"Rock"},
            {L"/m", L"2.mp3", L"alpha", L"Bob", L"Hits", L"Jazz"},
            {L"/m", L"3.mp3", L"Meadow", L"Ann", L"Solo", L"pop"},
            {L"/m", L"4.mp3", L"Beta", L"Bob", L"Hits", L"Jazz"},
            {L"/m", L"5.mp3", L"Alpha", L"Dee", L"Dusk", L"Folk"},
            {L"/m", L"6.mp3", L"kite", L"Cleo", L"Hits", L"Rock"},
            {L"/m", L"7.mp3", L"Echo", L"Ann", L"Solo", L"Blues"},
            {L"/m", L"8.mp3", L"Yarrow", L"Eve", L"Tide", L"Rock"},
            {L"/m", L"9.mp3", L"Quartz", L"Ann", L"Solo", L"Rock"},
        };
        for (const apitest::SongSpec& spec : specs) songs.push_back(addSong(library->engine, spec));
        library->engine.resetFilter();
    }

    // A folder of this kind on the library; Ann's songs on three albums.
    std::unique_ptr<FolderItem> selectFolder(const SelectKind& kind) {
        Quillwater::Song* nimbus = addSong(engine(), {L"/m", L"10.mp3", L"Nimbus", L"Ann", L"Later", L"Rock"});
        Quillwater::Song* pebble = addSong(engine(), {L"/m", L"11.mp3", L"Pebble", L"Ann", L"Early", L"Rock"});
        songs.push_back(nimbus);
        songs.push_back(pebble);
        engine().resetFilter();
        Quillwater::Song* echo = songsTitled({L"Echo"}).front();
        Quillwater::Artist* ann = echo->artist;
        Quillwater::Genre* rock = genreNamed(engine(), L"Rock");
        switch (kind.folder) {
            case SelectKind::filter: {
                auto* every = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
                every->name = L"every";
                engine().filters.push_back(every);  // the library owns it
                return std::make_unique<FilterItem>(nullptr, every);
            }
            case SelectKind::genre:
                return std::make_unique<GenreItem>(nullptr, rock);
            case SelectKind::artist:
                return std::make_unique<ArtistItem>(nullptr, ann, nullptr);
            case SelectKind::artistInGenre:
                return std::make_unique<ArtistItem>(nullptr, ann, rock);
            case SelectKind::album:
                return std::make_unique<AlbumItem>(nullptr, echo->album, nullptr, nullptr);
            case SelectKind::playlist:
                // Out of the library's order, one song twice.
                return std::make_unique<PlaylistItem>(
                    nullptr, mediatest::addPlaylist(engine(), L"list", {pebble, echo, songs[0], echo, nimbus}));
        }
        return nullptr;
    }

    // Under the lock alone: the folder's ID, entered as a Browse hands it out.
    long idOf(FolderItem& folder) {
        LockOn hold(Quillwater::innerLock, 0, 0);
        return folder.getId();
    }

    // The entries a folder made now lists when it reads the library in one hold.
    std::vector<std::wstring> oneHoldNames(const FolderKind& kind) {
        auto fresh = kind.make(engine());
        LockOn hold(Quillwater::innerLock, 0, 0);
        fresh->refresh(&engine());
        std::vector<std::wstring> names;
        for (PlayerItem* child : fresh->children) names.push_back(child->getName());
        return names;
    }

    // Refreshes the folder as a Browse does, handed what was gathered when
    // that still stands; tells whether it was.
    bool refreshHanded(MenuGathering& gathering, FolderItem& folder, std::vector<std::wstring>& names) {
        LockOn hold(Quillwater::innerLock, 0, 0);
        const auto handed = gathering.handTo(&folder, &engine());
        refreshAsItStands(folder, &engine());
        names.clear();
        for (PlayerItem* child : folder.children) names.push_back(child->getName());
        return static_cast<bool>(handed);
    }

    // Between two pieces: a writer that takes the lock alone, and changes
    // nothing; counts the gaps it got in.
    std::function<void()> writerInGaps(int& writerIn) {
        return [&writerIn] {
            const bool in = std::async(std::launch::async, [] {
                                LockOn alone(Quillwater::innerLock, 0, 0, true);
                                return alone.isHeld();
                            }).get();
            if (in) ++writerIn;
        };
    }

    // Under the lock alone: an entry the folder shares (made for it), or null.
    static PlayerItem* firstShared(const FolderItem& folder) {
        const auto self = reinterpret_cast<long>(&folder);
        auto at = mdmap.lower_bound({self, LONG_MIN});
        return at != mdmap.end() && at->first.first == self ? at->second : nullptr;
    }

    // Songs of the library whose title is one of these.
    std::vector<Quillwater::Song*> songsTitled(std::initializer_list<const wchar_t*> titles) {
        std::vector<Quillwater::Song*> found;
        for (Quillwater::Song* song : songs)
            for (const wchar_t* title : titles)
                if (std::wstring(song->title) == title) found.push_back(song);
        return found;
    }

    struct Library {
        apitest::ClientListener listener;
        Quillwater::Engine engine{&listener, false, false};
    };
    std::unique_ptr<Library> library;
    std::vector<Quillwater::Song*> songs;
    Quillwater::Engine& engine() { return library->engine; }
};

TEST_F(MenuGatheringTest, AWriterGetsInBetweenPiecesAndTheListingIsTheOneHoldListing) {
    for (const FolderKind& kind : folderKinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<std::wstring> expected = oneHoldNames(kind);
        ASSERT_GT(expected.size(), 2u);
        auto folder = kind.make(engine());
        const long id = idOf(*folder);
        // A writer that takes the lock alone in a gap, and changes nothing.
        int writerIn = 0;
        MenuGathering gathering(2);
        gathering.gather(&engine(), nullptr, id, writerInGaps(writerIn));
        EXPECT_GT(writerIn, 0);
        ASSERT_TRUE(gathering.gathered());
        std::vector<std::wstring> names;
        EXPECT_TRUE(refreshHanded(gathering, *folder, names));
        EXPECT_EQ(names, expected);
    }
}

// Songs removed at the first gap free an album, an artist and a genre with
// them: the gathering starts again and lists none of them.
TEST_F(MenuGatheringTest, ObjectsFreedBetweenPiecesAreLeftOut) {
    for (const FolderKind& kind : folderKinds) {
        SCOPED_TRACE(kind.name);
        fresh();
        auto folder = kind.make(engine());
        const long id = idOf(*folder);
        qwtest::RemovalInAGap removal(engine(), songsTitled({L"alpha", L"Beta", L"Alpha"}));
        MenuGathering gathering(2);
        gathering.gather(&engine(), nullptr, id, removal.between());
        ASSERT_TRUE(removal.removed);
        ASSERT_TRUE(gathering.gathered());
        std::vector<std::wstring> names;
        EXPECT_TRUE(refreshHanded(gathering, *folder, names));
        EXPECT_EQ(names, oneHoldNames(kind));
        for (const std::wstring& name : names) {
            EXPECT_EQ(name.find(L"Bob"), std::wstring::npos);
            EXPECT_EQ(name.find(L"Jazz"), std::wstring::npos);
            EXPECT_EQ(name.find(L"Dusk"), std::wstring::npos);
        }
    }
}

// A change after the gathering, or in every try's gaps: the folder is not
// handed what was read, and reads the library in its one hold.
TEST_F(MenuGatheringTest, AListingTheLibraryChangedSinceIsNotUsed) {
    const FolderKind& tracks = folderKinds[0];
    auto folder = tracks.make(engine());
    const long id = idOf(*folder);
    Quillwater::Song* kite = songsTitled({L"kite"}).front();
    const std::vector<Quillwater::Song*> left = songsTitled({L"Zephyr", L"Meadow", L"Echo"});
    MenuGathering gathering(2);
    gathering.gather(&engine(), nullptr, id);
    ASSERT_TRUE(gathering.gathered());
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        ASSERT_TRUE(engine().remove(kite, nullptr));
    }
    std::vector<std::wstring> names;
    EXPECT_FALSE(refreshHanded(gathering, *folder, names));
    EXPECT_EQ(names, oneHoldNames(tracks));
    EXPECT_EQ(names.size(), 8u);

    // Each gap removes a song, so every try is spoilt at its first gap.
    size_t gaps = 0;
    gathering.gather(&engine(), nullptr, id, [&] {
        if (gaps >= left.size()) return;
        qwtest::RemovalInAGap removal(engine(), {left[gaps++]});
        removal.between()();
        EXPECT_TRUE(removal.removed);
    });
    EXPECT_EQ(gaps, static_cast<size_t>(MenuGathering::mostTries));
    EXPECT_FALSE(gathering.gathered());
    EXPECT_FALSE(refreshHanded(gathering, *folder, names));
    EXPECT_EQ(names, oneHoldNames(tracks));
    EXPECT_EQ(names.size(), 5u);
}

// The entries of what was gathered are made a piece per hold of the lock
// alone: a writer gets in between, the refresh handed them makes none and
// lists what a refresh in one hold lists.
TEST_F(MenuGatheringTest, EntriesMadeInPiecesAreTheOnesTheRefreshLists) {
    for (const FolderKind& kind : folderKinds) {
        SCOPED_TRACE(kind.name);
        fresh();
        const std::vector<std::wstring> expected = oneHoldNames(kind);
        auto folder = kind.make(engine());
        const long id = idOf(*folder);
        MenuGathering gathering(2);
        gathering.gather(&engine(), nullptr, id);
        ASSERT_TRUE(gathering.gathered());
        int writerIn = 0;
        const size_t before = menuEntryCount();
        gathering.makeEntries(&engine(), nullptr, [id] { return findItem(id); }, writerInGaps(writerIn));
        EXPECT_GT(writerIn, 0);
        const size_t made = menuEntryCount();
        EXPECT_GE(made - before, expected.size());
        std::vector<std::wstring> names;
        EXPECT_TRUE(refreshHanded(gathering, *folder, names));
        EXPECT_EQ(names, expected);
        EXPECT_EQ(menuEntryCount(), made);
    }
}

// Between two pieces of the entries' making: songs freed with their album,
// artist and genre, or an entry already made retired by the menu. The
// refresh lists neither, only what a refresh in one hold lists.
TEST_F(MenuGatheringTest, EntriesGoneBetweenPiecesAreNotListed) {
    for (const bool byLibrary : {true, false}) {
        for (const FolderKind& kind : folderKinds) {
            SCOPED_TRACE(testing::Message() << kind.name << (byLibrary ? ", songs freed" : ", entry retired"));
            fresh();
            auto folder = kind.make(engine());
            const long id = idOf(*folder);
            MenuGathering gathering(2);
            gathering.gather(&engine(), nullptr, id);
            ASSERT_TRUE(gathering.gathered());
            qwtest::RemovalInAGap removal(engine(), songsTitled({L"alpha", L"Beta", L"Alpha"}));
            PlayerItem* retired = nullptr;
            gathering.makeEntries(&engine(), nullptr, [id] { return findItem(id); }, [&] {
                if (byLibrary) {
                    removal.between()();
                    return;
                }
                if (retired != nullptr) return;
                LockOn alone(Quillwater::innerLock, 0, 0);
                retired = folder->children.empty() ? firstShared(*folder) : folder->children.front();
                if (retired != nullptr) retireItems({retired});
            });
            EXPECT_TRUE(byLibrary ? removal.removed : retired != nullptr);
            std::vector<std::wstring> names;
            refreshHanded(gathering, *folder, names);
            EXPECT_EQ(names, oneHoldNames(kind));
            LockOn alone(Quillwater::innerLock, 0, 0);
            for (PlayerItem* child : folder->children) {
                EXPECT_FALSE(child->retired);
                EXPECT_NE(child, retired);
            }
        }
    }
}

// A select's songs of each kind of folder: read in pieces they are those
// getAll gives in one hold, a writer getting in between pieces; a song freed
// between pieces is left out.
TEST_F(MenuGatheringTest, ASelectsSongsReadInPiecesAreThoseOfOneHold) {
    for (const SelectKind& kind : selectKinds) {
        for (const bool freeOne : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (freeOne ? ", freeing" : ""));
            fresh();
            std::unique_ptr<FolderItem> folder = selectFolder(kind);
            std::vector<Quillwater::Song*> before;
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
                folder->getAll(&engine(), before);
            }
            ASSERT_GE(before.size(), 2u);
            Quillwater::Song* echo = songsTitled({L"Echo"}).front();
            const auto listedBefore = static_cast<size_t>(std::count(before.begin(), before.end(), echo));
            qwtest::RemovalInAGap removal(engine(), {echo});
            int writerIn = 0;
            MenuGathering gathering(2);
            gathering.gather(&engine(), nullptr, [&] { return folder.get(); }, true,
                             freeOne ? removal.between() : writerInGaps(writerIn));
            EXPECT_TRUE(freeOne ? removal.removed : writerIn > 0);
            ASSERT_TRUE(gathering.gathered());
            LockOn hold(Quillwater::innerLock, 0, 0);
            std::vector<Quillwater::Song*> expected;
            folder->getAll(&engine(), expected);
            std::vector<Quillwater::Song*> read;
            ASSERT_TRUE(gathering.takeSongs(folder.get(), &engine(), read));
            EXPECT_EQ(read, expected);
            EXPECT_EQ(read.size(), before.size() - (freeOne ? listedBefore : 0));
            EXPECT_EQ(std::count(read.begin(), read.end(), echo), freeOne ? 0 : static_cast<long>(listedBefore));
        }
    }
}

// A playlist not loaded yet (here one without a file) is not read in pieces.
TEST_F(MenuGatheringTest, APlaylistNotLoadedIsNotReadInPieces) {
    Quillwater::UserPlaylist* playlist = mediatest::addPlaylist(engine(), L"list", {songs[0], songs[1]});
    playlist->loaded = false;
    PlaylistItem folder(nullptr, playlist);
    MenuGathering gathering(2);
    gathering.gather(&engine(), nullptr, [&] { return &folder; }, true);
    gathering.makeEntries(&engine(), nullptr, [&] { return &folder; });
    LockOn hold(Quillwater::innerLock, 0, 0);
    std::vector<Quillwater::Song*> read;
    EXPECT_FALSE(gathering.takeSongs(&folder, &engine(), read));
    EXPECT_FALSE(gathering.takeMenu(&folder, &engine()));
    EXPECT_TRUE(read.empty());
}

// A playlist's file is read before every hold, never under one: getAll and
// wouldList under the lock alone read no file, and the gathering, which
// holds nothing while it reads, loads the playlist first.
TEST_F(MenuGatheringTest, APlaylistsFileIsReadBeforeTheHoldsNeverUnderThem) {
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("list.m3u"), "/m/3.mp3\n/m/1.mp3\n");
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setFullPath(dir.wfile("list.m3u").c_str(), true);
    engine().playlists.push_back(playlist);  // the library owns it
    PlaylistItem folder(nullptr, playlist);
    SongItem meadow(nullptr, songs[2]);
    {
        LockOn hold(Quillwater::innerLock, 0, 0);
        std::vector<Quillwater::Song*> read;
        folder.getAll(&engine(), read);
        EXPECT_FALSE(folder.wouldList(&engine(), meadow));
        EXPECT_TRUE(read.empty());
        EXPECT_FALSE(playlist->loaded);
    }
    for (const bool songsToo : {false, true}) {
        MenuGathering gathering(2);
        gathering.gather(&engine(), nullptr, [&] { return &folder; }, songsToo);
        ASSERT_TRUE(playlist->loaded);
        LockOn hold(Quillwater::innerLock, 0, 0);
        std::vector<Quillwater::Song*> read;
        folder.getAll(&engine(), read);
        EXPECT_EQ(read, (std::vector<Quillwater::Song*>{songs[2], songs[0]}));
        EXPECT_TRUE(folder.wouldList(&engine(), meadow));
    }
}

// A select's menu entries made a piece per hold of the lock alone: a writer
// gets in between; the menu taken under the lock alone holds getAll's songs
// below the folder, as setPlayerMenu makes it, and making it there makes no
// entry. The menu it replaced is freed when the gathering goes.
TEST_F(MenuGatheringTest, ASelectsMenuMadeInPiecesIsTheOneHoldMenu) {
    for (const SelectKind& kind : selectKinds) {
        SCOPED_TRACE(kind.name);
        fresh();
        std::unique_ptr<FolderItem> folder = selectFolder(kind);
        std::vector<Quillwater::Song*> before = songsTitled({L"Echo", L"Quartz"});
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            setPlayerMenu(before, nullptr);
        }
        const size_t withOldMenu = menuEntryCount();
        size_t selected = 0;
        {
            MenuGathering gathering(2);
            gathering.gather(&engine(), nullptr, [&] { return folder.get(); }, true);
            ASSERT_TRUE(gathering.gathered());
            int writerIn = 0;
            gathering.makeEntries(&engine(), nullptr, [&] { return folder.get(); }, writerInGaps(writerIn));
            EXPECT_GT(writerIn, 0);
            LockOn hold(Quillwater::innerLock, 0, 0);
            std::vector<Quillwater::Song*> expected;
            folder->getAll(&engine(), expected);
            ASSERT_GE(expected.size(), 2u);
            selected = expected.size();
            const size_t made = menuEntryCount();
            EXPECT_EQ(made, withOldMenu + expected.size());
            playerMenuIndex = 2;
            ASSERT_TRUE(gathering.takeMenu(folder.get(), &engine()));
            EXPECT_EQ(menuEntryCount(), made);
            EXPECT_EQ(playerMenuIndex, 1);
            std::vector<Quillwater::Song*> listed;
            for (PlayerItem* entry : playerMenu) {
                ASSERT_TRUE(entry->isSong());
                EXPECT_TRUE(entry->menuOwned);
                EXPECT_EQ(entry->parent, folder.get());
                listed.push_back(static_cast<SongItem*>(entry)->song);
            }
            EXPECT_EQ(listed, expected);
            // Taken once.
            EXPECT_FALSE(gathering.takeMenu(folder.get(), &engine()));
        }
        EXPECT_EQ(menuEntryCount(), withOldMenu - before.size() + selected);
        LockOn hold(Quillwater::innerLock, 0, 0);
        clearPlayerMenu();
    }
}

// A song freed, or the folder retired, between two pieces of the menu's
// making or after it: the menu is not taken and stays as it was, the entries
// made are freed with the gathering, and the select reads its songs again.
TEST_F(MenuGatheringTest, ASelectsMenuIsNotTakenWhenALibraryObjectOrTheFolderWent) {
    struct Case {
        const char* name;
        bool songFreed;  // else the folder retired
        bool betweenPieces;  // else after the making
    };
    const Case cases[] = {
        {"song freed between pieces", true, true},
        {"song freed after", true, false},
        {"folder retired between pieces", false, true},
        {"folder retired after", false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        auto* every = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
        every->name = L"every";
        engine().filters.push_back(every);  // the library owns it
        auto folder = std::make_unique<FilterItem>(nullptr, every);
        std::vector<Quillwater::Song*> before = songsTitled({L"Echo"});
        {
            LockOn hold(Quillwater::innerLock, 0, 0);
            setPlayerMenu(before, nullptr);
        }
        qwtest::RemovalInAGap removal(engine(), songsTitled({L"kite"}));
        bool retired = false;
        size_t leftMade = 0;
        auto change = [&] {
            if (each.songFreed) {
                removal.between()();
            } else if (!retired) {
                retireItems({folder.get()});
                retired = true;
            }
        };
        {
            MenuGathering gathering(2);
            gathering.gather(&engine(), nullptr, [&] { return folder.get(); }, true);
            ASSERT_TRUE(gathering.gathered());
            gathering.makeEntries(&engine(), nullptr, [&] { return folder.get(); },
                                  each.betweenPieces ? std::function<void()>(change) : std::function<void()>());
            if (!each.betweenPieces) change();
            EXPECT_TRUE(each.songFreed ? removal.removed : retired);
            LockOn hold(Quillwater::innerLock, 0, 0);
            // The entries made after the last change, one per song, are freed with the gathering.
            leftMade = menuEntryCount() - (each.betweenPieces ? 0 : 9);
            EXPECT_FALSE(gathering.takeMenu(folder.get(), &engine()));
            ASSERT_EQ(playerMenu.size(), 1u);
            EXPECT_EQ(static_cast<SongItem*>(playerMenu.front())->song, before.front());
            std::vector<Quillwater::Song*> read;
            folder->getAll(&engine(), read);
            EXPECT_EQ(read.size(), each.songFreed ? 8u : 0u);
            for (Quillwater::Song* song : read) EXPECT_NE(std::wstring(song->title), L"kite");
        }
        EXPECT_EQ(menuEntryCount(), leftMade);
        LockOn hold(Quillwater::innerLock, 0, 0);
        clearPlayerMenu();
    }
}

}  // namespace

namespace {

// An ID whose song entry went is found again in its folder opened again:
// with the folder's listing read and its entries made ahead, the hold that
// finds it makes no entry, and finds the entry a hold alone finds; a song
// freed between pieces is found by neither.
TEST_F(MenuGatheringTest, AHeldSongIdIsFoundAgainInAFolderReadAhead) {
    for (const bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt ? "song freed between pieces" : "writer between pieces");
        fresh();
        auto folder = folderKinds[0].make(engine());
        const long folderId = idOf(*folder);
        Quillwater::Song* kite = songsTitled({L"kite"}).front();
        long id = 0;
        {
            LockOn alone(Quillwater::innerLock, 0, 0);
            folder->refresh(&engine());
            for (PlayerItem* child : folder->children)
                if (static_cast<SongItem*>(child)->song == kite) id = child->getId();
            ASSERT_NE(id, 0);
            EXPECT_EQ(heldAbove(id), 0);
            // As a reload does to the entries of the songs it replaces.
            retireItems({findItem(id)});
            EXPECT_EQ(heldAbove(id), folderId);
        }
        qwtest::RemovalInAGap removal(engine(), {kite});
        int writerIn = 0;
        MenuGathering gathering(2);
        gathering.gather(&engine(), nullptr, folderId);
        gathering.makeEntries(&engine(), nullptr, [folderId] { return findItem(folderId); },
                              freeIt ? removal.between() : writerInGaps(writerIn));
        EXPECT_TRUE(freeIt ? removal.removed : writerIn > 0);
        LockOn alone(Quillwater::innerLock, 0, 0);
        const size_t before = menuEntryCount();
        PlayerItem* found = nullptr;
        {
            const auto handed = gathering.handTo(findItem(folderId), &engine());
            found = findItemAgain(id, &engine());
        }
        if (freeIt) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(menuEntryCount(), before);
        EXPECT_EQ(found->getId(), id);
        EXPECT_EQ(static_cast<SongItem*>(found)->song, kite);
        EXPECT_EQ(found->parent, folder.get());
        // A hold alone finds the same entry.
        EXPECT_EQ(findItemAgain(id, &engine()), found);
        retireItems({found});
        PlayerItem* again = findItemAgain(id, &engine());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(static_cast<SongItem*>(again)->song, kite);
    }
}

}  // namespace
