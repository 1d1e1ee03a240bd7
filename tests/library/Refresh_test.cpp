// Keeping a library in step with the disk: real files changed, moved and
// deleted under it, playlist files re-read, and the songs still needing work.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "MusicFiles.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/scan/AddMusic.h"
#include "library/cache/LibraryCache.h"
#include "library/model/SongFields.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/Refresher.h"
#include "library/model/RenameSearch.h"
#include "library/model/OwnedFields.h"

using namespace Quillwater;
using enginetest::RecordingListener;
using musicfiles::Tags;
using qwtest::TempDir;
using qwtest::widen;

namespace {

namespace fs = std::filesystem;

std::wstring text(const wchar_t* value) {
    return value == nullptr ? L"(null)" : value;
}

int64_t fileTime(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_mtime) : -1;
}

// Answers findFile from a table of old path → new path, counting every
// question and every refreshed song. While `searching`, a whole-library
// refresh asks a search answering from the same table instead.
class MovingListener : public RecordingListener {
public:
    bool findFile(Engine*, std::wstring& path, void*) override {
        ++asked[path];
        auto it = moves.find(path);
        if (it == moves.end()) return false;
        path = it->second;
        return true;
    }
    std::unique_ptr<RenameSearch> startRenameSearch(Engine*, void*) override;
    bool scanFile(const Engine*, bool, void*) override {
        ++scanned;
        return scanned < stopAfter;
    }
    std::map<std::wstring, std::wstring> moves;
    std::map<std::wstring, int> asked;
    int scanned = 0;
    int stopAfter = 1 << 30;
    bool searching = false;
    std::map<std::wstring, int> searched;
    int searchedHoldingAlone = 0;  // questions asked with the library held alone
    std::function<void()> onSearch;
};

class TableSearch : public RenameSearch {
public:
    explicit TableSearch(MovingListener& listener) : listener(listener) {}
    std::wstring find(const MissingSong& song) override {
        if (innerLock.ownedByThisThread()) ++listener.searchedHoldingAlone;
        ++listener.searched[song.path];
        if (listener.onSearch) listener.onSearch();
        auto it = listener.moves.find(song.path);
        return it != listener.moves.end() ? it->second : std::wstring();
    }

private:
    MovingListener& listener;
};

std::unique_ptr<RenameSearch> MovingListener::startRenameSearch(Engine*, void*) {
    return searching ? std::make_unique<TableSearch>(*this) : nullptr;
}

class Refresh : public ::testing::Test {
protected:
    void SetUp() override { musicfiles::registerFormats(); }
    void TearDown() override { allowDeleteDuringRefresh = true; }

    void addFolder() {
        ASSERT_TRUE(MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr,
                nullptr, nullptr));
        listener.scanned = 0;
    }

    Song* song(const std::string& path) { return engine.getSong(widen(path)); }

    TempDir dir;
    MovingListener listener;
    Engine engine{&listener, false, false};
};

}  // namespace

namespace {

// The file read first, with no lock held, as every caller does.
bool refreshFromItsFile(Engine& engine, UserPlaylist& playlist) {
    const std::optional<PlaylistText> read =
        playlist.fullPath != nullptr ? UserPlaylist::readFile(playlist.fullPath) : PlaylistText{};
    return read && Refresher(engine).refreshContents(&playlist, *read);
}

UserPlaylist* addReadPlaylist(Engine& engine, const std::wstring& path) {
    const std::optional<PlaylistText> read = UserPlaylist::readFile(path);
    return engine.addPlaylist(path.c_str(), true, nullptr, read ? &*read : nullptr);
}

}  // namespace

TEST_F(Refresh, ChangedFilesAreReadAgainAndUnchangedOnesOnlyWhenForced) {
    std::string a = dir.file("music/a.mp3");
    std::string b = dir.file("music/b.ogg");
    std::string c = dir.file("music/c.mp3");
    musicfiles::makeMp3(a, {"Before", "Artist", "Album", "Rock", "", "", ""});
    musicfiles::makeOgg(b, {"Ogg Before", "Artist", "Album", "Rock", "", "", ""});
    musicfiles::makeMp3(c, {"Kept", "Artist", "Album", "Rock", "", "", ""});
    musicfiles::setFileTime(a, "2001-01-01 00:00");
    musicfiles::setFileTime(b, "2001-01-01 00:00");
    musicfiles::setFileTime(c, "2001-01-01 00:00");
    addFolder();
    engine.dirty = false;

    // a gets new tags and a new time; b new tags under its old time, which
    // its size tells from the file read; c stays as it was.
    musicfiles::makeMp3(a, {"After", "New Artist", "Album", "Rock", "", "", ""}, 500);
    musicfiles::setFileTime(a, "2002-02-02 00:00");
    // The encoder's output size varies by a few bytes from run to run: the
    // new file is made again until its size tells it from the old one.
    const auto sizeBefore = fs::file_size(b);
    do
        musicfiles::makeOgg(b, {"Ogg After", "Artist", "Album", "Rock", "", "", ""});
    while (fs::file_size(b) == sizeBefore);
    musicfiles::setFileTime(b, "2001-01-01 00:00");
    // A song whose file is unchanged is not read: what it says stays.
    replaceOwnedText(song(c)->title, copyString(L"Edited"));

    EXPECT_TRUE(Refresher(engine).refresh(false, nullptr));
    EXPECT_TRUE(engine.dirty);
    EXPECT_EQ(text(song(a)->title), L"After");
    EXPECT_EQ(text(song(a)->artist->name), L"New Artist");
    EXPECT_EQ(song(a)->modified, fileTime(a));
    EXPECT_EQ(song(a)->size, static_cast<int64_t>(fs::file_size(a)));
    EXPECT_EQ(text(song(b)->title), L"Ogg After");
    EXPECT_EQ(text(song(c)->title), L"Edited");
    EXPECT_EQ(listener.scanned, 3);

    EXPECT_FALSE(Refresher(engine).refresh(false, nullptr));
    // Forced, c is read although its file did not change. A new title alone
    // is no change of groups.
    Refresher(engine).refresh(true, nullptr);
    EXPECT_EQ(text(song(c)->title), L"Kept");
}

namespace {

// Sets the file's modification time to the nanosecond.
void setFileTimeExactly(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the bytes into the file that is there, keeping its inode.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::trunc);
    out << bytes;
}

}  // namespace

// A file is the one a song was read from only while its size, its time to
// the nanosecond and its inode agree: files rewritten, replaced or swapped
// within the same second are read again, and a song whose very file now
// stands at another song's path goes with it (the rename search asked).
TEST_F(Refresh, FilesChangedWithinTheirSecondAreToldBySizeTimeAndInode) {
    constexpr time_t second = 1700000000;
    struct Case {
        const char* name;
        std::function<void(const TempDir&, MovingListener&, const std::string& a, const std::string& b)> change;
        const wchar_t* titleAtA;
        const wchar_t* titleAtB;  // null: no song there
        bool swapped;             // the songs went with their files
        size_t removed;
    };
    const Case cases[] = {
        {"rewritten in place, the same size",
         [](const TempDir& dir, MovingListener&, const std::string& a, const std::string&) {
             const std::string other = dir.file("other.mp3");
             musicfiles::makeMp3(other, {"Cedar", "Artist", "Album", "Rock", "", "", ""});
             ASSERT_EQ(fs::file_size(other), fs::file_size(a));
             rewriteInPlace(a, qwtest::readText(other));
             setFileTimeExactly(a, second, 300);
         },
         L"Cedar", L"Birch", false, 0},
        {"rewritten in place, another size",
         [](const TempDir& dir, MovingListener&, const std::string& a, const std::string&) {
             const std::string other = dir.file("other.mp3");
             musicfiles::makeMp3(other, {"Cedar", "Artist", "Album", "Rock", "", "", ""}, 440, 2);
             rewriteInPlace(a, qwtest::readText(other));
             setFileTimeExactly(a, second, 100);
         },
         L"Cedar", L"Birch", false, 0},
        {"written beside and renamed over it, the same size and time",
         [](const TempDir& dir, MovingListener&, const std::string& a, const std::string&) {
             const std::string other = dir.file("music/.other.mp3");
             musicfiles::makeMp3(other, {"Cedar", "Artist", "Album", "Rock", "", "", ""});
             setFileTimeExactly(other, second, 100);
             fs::rename(other, a);
         },
         L"Cedar", L"Birch", false, 0},
        {"the two swapped names",
         [](const TempDir& dir, MovingListener& listener, const std::string& a, const std::string& b) {
             fs::rename(a, dir.file("swap.mp3"));
             fs::rename(b, a);
             fs::rename(dir.file("swap.mp3"), b);
             listener.moves = {{widen(a), widen(b)}, {widen(b), widen(a)}};
         },
         L"Birch", L"Alder", true, 0},
        {"one renamed over the other",
         [](const TempDir&, MovingListener& listener, const std::string& a, const std::string& b) {
             fs::rename(b, a);
             listener.moves = {{widen(b), widen(a)}};
         },
         L"Birch", nullptr, true, 1},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{256}, size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(piece) + " a piece");
            Engine library(&listener, false, false);
            const auto at = [&library](const std::string& path) { return library.getSong(widen(path)); };
            listener.moves.clear();
            listener.searching = true;
            fs::remove_all(dir.file("music"));
            const std::string a = dir.file("music/a.mp3"), b = dir.file("music/b.mp3");
            musicfiles::makeMp3(a, {"Alder", "Artist", "Album", "Rock", "", "", ""});
            musicfiles::makeMp3(b, {"Birch", "Artist", "Album", "Rock", "", "", ""}, 660);
            ASSERT_EQ(fs::file_size(a), fs::file_size(b));
            setFileTimeExactly(a, second, 100);
            setFileTimeExactly(b, second, 200);
            ASSERT_TRUE(MusicAdder(library).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr,
                                                     nullptr, nullptr));
            Song* alder = at(a);
            Song* birch = at(b);
            ASSERT_NE(alder, nullptr);
            ASSERT_NE(birch, nullptr);
            c.change(dir, listener, a, b);

            RefreshReport report;
            Refresher refresher(library);
            refresher.report = &report;
            refresher.piece = piece;
            refresher.refresh(false, nullptr);
            ASSERT_NE(at(a), nullptr);
            EXPECT_EQ(text(at(a)->title), c.titleAtA);
            EXPECT_EQ(at(a), c.swapped ? birch : alder);
            if (c.titleAtB == nullptr) {
                EXPECT_EQ(at(b), nullptr);
            } else {
                ASSERT_NE(at(b), nullptr);
                EXPECT_EQ(text(at(b)->title), c.titleAtB);
                EXPECT_EQ(at(b), c.swapped ? alder : birch);
            }
            EXPECT_EQ(report.removedSongs.size(), c.removed);
            EXPECT_EQ(report.followedSongs.size(), c.swapped ? (c.removed == 0 ? 2u : 1u) : 0u);
            // Read again, nothing changed: nothing is read or followed.
            RefreshReport again;
            refresher.report = &again;
            library.dirty = false;
            refresher.refresh(false, nullptr);
            EXPECT_FALSE(library.dirty);
            EXPECT_TRUE(again.followedSongs.empty());
        }
    }
}

TEST_F(Refresh, DeletedFilesLeaveOnlyWhileDeletingIsAllowed) {
    std::string a = dir.file("music/a.mp3");
    musicfiles::makeMp3(a, {"Gone", "Leaver", "Album", "Rock", "", "", ""});
    musicfiles::makeMp3(dir.file("music/b.mp3"), {"Stays", "Stayer", "Album", "Rock", "", "", ""});
    addFolder();
    fs::remove(a);

    allowDeleteDuringRefresh = false;
    EXPECT_FALSE(Refresher(engine).refresh(false, nullptr));
    EXPECT_EQ(engine.songs.size(), 2u);

    allowDeleteDuringRefresh = true;
    EXPECT_TRUE(Refresher(engine).refresh(false, nullptr));
    ASSERT_EQ(engine.songs.size(), 1u);
    EXPECT_EQ(text(engine.songs.front()->title), L"Stays");
    EXPECT_TRUE(listener.saw(L"removeSong Gone"));
    EXPECT_TRUE(listener.saw(L"removeArtist Leaver"));

    // One song alone: removed at once, or handed back to the caller.
    Song* last = engine.songs.front();
    fs::remove(dir.file("music/b.mp3"));
    std::vector<Song*> removed;
    EXPECT_FALSE(Refresher(engine).refresh(last, &removed, false, nullptr));
    EXPECT_EQ(removed, std::vector<Song*>{last});
    EXPECT_EQ(engine.songs.size(), 1u);
    EXPECT_TRUE(Refresher(engine).refresh(last, nullptr, false, nullptr));
    EXPECT_TRUE(engine.songs.empty());
}

TEST_F(Refresh, MovedFilesAreFollowedAndEverySongIsVisitedOnce) {
    // Moves that send songs to the end of the sorted list, and one back to the front.
    std::vector<std::string> names = {"b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3"};
    for (size_t i = 0; i < names.size(); ++i)
        musicfiles::makeMp3(dir.file("music/old/" + names[i]),
                            {"Song " + names[i], "Artist", "Album", "Rock", "", std::to_string(i + 1), ""});
    addFolder();
    Album* oldAlbum = engine.songs.front()->album;
    engine.dirty = false;
    fs::create_directories(dir.file("music/new"));
    auto move = [&](const std::string& from, const std::string& to) {
        fs::rename(dir.file("music/old/" + from), dir.file("music/new/" + to));
        listener.moves[widen(dir.file("music/old/" + from))] = widen(dir.file("music/new/" + to));
    };
    move("b.mp3", "z1.mp3");
    move("c.mp3", "z2.mp3");
    move("f.mp3", "a.mp3");

    EXPECT_FALSE(Refresher(engine).refresh(false, nullptr));  // file times are unchanged
    EXPECT_EQ(listener.scanned, 5);
    EXPECT_EQ(listener.asked.size(), 3u);
    for (const auto& [path, count] : listener.asked) EXPECT_EQ(count, 1) << std::string(path.begin(), path.end());
    ASSERT_EQ(engine.songs.size(), 5u);
    EXPECT_TRUE(std::is_sorted(engine.songs.begin(), engine.songs.end(), SongFileCompare()));
    Song* moved = song(dir.file("music/new/z1.mp3"));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(text(moved->title), L"Song b.mp3");
    EXPECT_EQ(song(dir.file("music/old/b.mp3")), nullptr);
    // The new place must be saved although no tag changed.
    EXPECT_TRUE(engine.dirty);
    // Albums are bound to folders: the moved songs share a new album of the same name.
    EXPECT_NE(moved->album, oldAlbum);
    EXPECT_EQ(text(moved->album->name), L"Album");
    EXPECT_EQ(moved->album, song(dir.file("music/new/a.mp3"))->album);
    EXPECT_EQ(moved->album->songs.size(), 3u);
    EXPECT_EQ(oldAlbum->songs.size(), 2u);
    EXPECT_EQ(moved->artist->albums.size(), 2u);
}

// Nothing leaves the library unsaid: a refresh lists the songs it followed
// to their new files, the songs and playlists it removed, and only those.
TEST_F(Refresh, TheReportNamesWhatWasFollowedAndRemoved) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"})
        musicfiles::makeMp3(dir.file(std::string("music/") + name), {name, "X", "Y", "Z", "", "", ""});
    addFolder();
    const std::string list = dir.file("music/list.m3u");
    qwtest::writeFile(list, "a.mp3\n");
    ASSERT_NE(addReadPlaylist(engine, widen(list).c_str()), nullptr);
    fs::rename(dir.file("music/b.mp3"), dir.file("music/renamed.mp3"));
    listener.moves[widen(dir.file("music/b.mp3"))] = widen(dir.file("music/renamed.mp3"));
    fs::remove(dir.file("music/c.mp3"));
    fs::remove(dir.file("music/d.mp3"));
    fs::remove(list);

    RefreshReport report;
    Refresher refresher(engine);
    refresher.report = &report;
    EXPECT_TRUE(refresher.refresh(false, nullptr));
    using Moves = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(report.followedSongs, (Moves{{widen(dir.file("music/b.mp3")), widen(dir.file("music/renamed.mp3"))}}));
    EXPECT_EQ(report.removedSongs,
              (std::vector<std::wstring>{widen(dir.file("music/c.mp3")), widen(dir.file("music/d.mp3"))}));
    EXPECT_EQ(report.removedPlaylists, std::vector<std::wstring>{widen(list)});
    EXPECT_EQ(engine.songs.size(), 2u);

    // A song refreshed alone and removed at once is told too; a second pass
    // over a library in step tells nothing.
    fs::remove(dir.file("music/a.mp3"));
    RefreshReport alone;
    refresher.report = &alone;
    EXPECT_TRUE(refresher.refresh(song(dir.file("music/a.mp3")), nullptr, false, nullptr));
    EXPECT_EQ(alone.removedSongs, std::vector<std::wstring>{widen(dir.file("music/a.mp3"))});
    RefreshReport quiet;
    refresher.report = &quiet;
    EXPECT_FALSE(refresher.refresh(false, nullptr));
    EXPECT_TRUE(quiet.removedSongs.empty() && quiet.followedSongs.empty() && quiet.removedPlaylists.empty());
}

// A refresh passes through every folder of the library: what a save killed
// there since left behind goes.
TEST_F(Refresh, APassRemovesWhatKilledSavesLeftBesideTheSongs) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    musicfiles::makeOgg(dir.file("music/sub/b.ogg"), {"B", "X", "Y", "Z", "", "", ""});
    addFolder();
    const std::string ended = std::to_string(qwtest::endedProcess());
    const std::string first = dir.file("music/.qw-" + ended + "-k1.tmp");
    const std::string second = dir.file("music/sub/.qw-" + ended + "-k2.tmp");
    qwtest::writeFile(first, std::string(4096, 'x'));
    qwtest::writeFile(second, std::string(4096, 'x'));
    Refresher(engine).refresh(false, nullptr);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(engine.songs.size(), 2u);
}

TEST_F(Refresh, TheListenerCanStopAPass) {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        musicfiles::makeMp3(dir.file(std::string("music/") + name), {name, "X", "Y", "Z", "", "", ""});
    addFolder();
    for (Song* s : engine.songs) fs::remove(s->getFull());
    listener.stopAfter = 1;
    EXPECT_TRUE(Refresher(engine).refresh(false, nullptr));
    // The first song was collected before the stop; the others stay.
    EXPECT_EQ(engine.songs.size(), 2u);
}

TEST_F(Refresh, PlaylistFilesAreReadAgainWhenChangedAndDroppedWhenGone) {
    musicfiles::makeMp3(dir.file("music/a.mp3"), {"A", "X", "Y", "Z", "", "", ""});
    musicfiles::makeMp3(dir.file("music/b.mp3"), {"B", "X", "Y", "Z", "", "", ""});
    addFolder();
    std::string list = dir.file("music/list.m3u");
    std::string other = dir.file("music/other.m3u");
    qwtest::writeFile(list, "a.mp3\n");
    qwtest::writeFile(other, "b.mp3\n");
    UserPlaylist* playlist = addReadPlaylist(engine, widen(list).c_str());
    UserPlaylist* doomed = addReadPlaylist(engine, widen(other).c_str());
    ASSERT_NE(playlist, nullptr);
    ASSERT_NE(doomed, nullptr);
    ASSERT_EQ(playlist->references.size(), 1u);

    qwtest::writeFile(list, "#EXTM3U\na.mp3\n" + dir.file("music/b.mp3") + "\n");
    musicfiles::setFileTime(list, "2030-01-01 00:00");
    fs::remove(other);
    EXPECT_TRUE(Refresher(engine).refresh(false, nullptr));
    ASSERT_EQ(engine.playlists.size(), 1u);
    EXPECT_TRUE(listener.saw(L"removePlaylist"));
    EXPECT_EQ(playlist->fileTime, fileTime(list));
    ASSERT_EQ(playlist->references.size(), 2u);
    EXPECT_EQ(text(playlist->references[1]->path), widen(dir.file("music/b.mp3")));
    EXPECT_TRUE(playlist->extended);
}

TEST_F(Refresh, RefreshContentsReadsM3UFiles) {
    struct Case {
        const char* what;
        std::string contents;
        bool relativeBefore;
        bool relativeAfter;
        size_t references;
    };
    std::string absolute = dir.file("music/x.mp3");
    const Case cases[] = {
        {"relative lines only", "x.mp3\n../y.mp3  \n", false, true, 2},
        {"absolute lines only", absolute + "\n", true, false, 1},
        {"a mix keeps the setting (on)", "x.mp3\n" + absolute + "\n", true, true, 2},
        {"a mix keeps the setting (off)", "x.mp3\n" + absolute + "\n", false, false, 2},
        {"comments and blank lines", "#EXTINF:1,x\n\n   \n#comment\n", true, true, 0},
        {"a stream is no relative path", "x.mp3\nhttp://radio.example/stream\n", false, true, 2},
    };
    fs::create_directories(dir.file("music"));
    std::string path = dir.file("music/list.m3u");
    for (const Case& c : cases) {
        qwtest::writeFile(path, c.contents);
        UserPlaylist playlist;
        playlist.setFullPath(widen(path).c_str(), true);
        playlist.relative = c.relativeBefore;
        EXPECT_TRUE(refreshFromItsFile(engine, playlist)) << c.what;
        EXPECT_EQ(playlist.relative, c.relativeAfter) << c.what;
        EXPECT_EQ(playlist.references.size(), c.references) << c.what;
    }
    UserPlaylist playlist;
    playlist.setFullPath(widen(path).c_str(), true);
    qwtest::writeFile(path, "x.mp3\nhttp://radio.example/stream\n");
    refreshFromItsFile(engine, playlist);
    EXPECT_EQ(text(playlist.references[0]->path), widen(dir.file("music/x.mp3")));
    EXPECT_EQ(text(playlist.references[1]->path), L"http://radio.example/stream");

    // Unsaved changes of the playlist win over its file.
    playlist.dirty = true;
    qwtest::writeFile(path, "other.mp3\n");
    EXPECT_TRUE(refreshFromItsFile(engine, playlist));
    EXPECT_EQ(playlist.references.size(), 2u);

    // Other formats, missing files and playlists without a file.
    UserPlaylist xspf;
    xspf.setFullPath(widen(dir.file("music/list.xspf")).c_str(), true);
    qwtest::writeFile(dir.file("music/list.xspf"), "<playlist/>");
    EXPECT_FALSE(refreshFromItsFile(engine, xspf));
    UserPlaylist missing;
    missing.setFullPath(widen(dir.file("music/none.m3u")).c_str(), true);
    missing.add(L"/kept.mp3");
    EXPECT_FALSE(refreshFromItsFile(engine, missing));
    EXPECT_EQ(missing.references.size(), 1u);
    UserPlaylist stored;
    EXPECT_TRUE(refreshFromItsFile(engine, stored));
}

TEST_F(Refresh, SongLocationsKeepTheListSorted) {
    std::vector<Song*> made;
    for (const wchar_t* name : {L"a.mp3", L"m.mp3", L"z.mp3"}) {
        enginetest::NewSong what;
        what.fileName = name;
        made.push_back(enginetest::addSong(engine, what));
    }
    EXPECT_TRUE(engine.setSongFullLocation(made[0], L"/elsewhere/zz\\top.mp3"));
    EXPECT_EQ(text(made[0]->folder), L"/elsewhere");
    EXPECT_EQ(text(made[0]->fileName), L"zz\\top.mp3");
    EXPECT_EQ(engine.songs.back(), made[0]);
    EXPECT_TRUE(std::is_sorted(engine.songs.begin(), engine.songs.end(), SongFileCompare()));
    EXPECT_EQ(engine.getSongByFile(L"/elsewhere", L"zz\\top.mp3"), made[0]);
    EXPECT_TRUE(engine.setSongLocation(made[2], nullptr, engine.getCachedString(L"0.mp3")));
    EXPECT_EQ(engine.songs.front(), made[2]);
    EXPECT_EQ(text(made[2]->folder), L"/music");

    for (const wchar_t* bad : {L"nofolder.mp3", L"/music/", L""})
        EXPECT_FALSE(engine.setSongFullLocation(made[1], bad)) << bad;
    Song stranger;
    EXPECT_FALSE(engine.setSongLocation(&stranger, L"/x", L"y.mp3"));
    EXPECT_EQ(engine.songs.size(), 3u);
}

namespace {

class ProcessFilterClient : public Client {
public:
    void playSong(const Song*) override {}
    int getPreferredMixSize() override { return 0; }
    int getPreferredMixType() override { return 0; }
    int getPreferredMixStyle() override { return 0; }
    int getPreferredMixVariety() override { return 0; }
    int getPreferredRejectSize() override { return 0; }
    int getPreferredRejectType() override { return 0; }
    bool getRestrictMixGenre() override { return false; }
    SongFilter* getAddFilter() override { return nullptr; }
    SongFilter* getProcessFilter() override { return filter; }
    SongFilter* getMixFilter() override { return nullptr; }
    void getMoods(std::vector<std::wstring>&) override {}
    std::wstring getMoodPlaylist(std::wstring) override { return L""; }
    int getSongIndex(const Song*) override { return 0; }
    void addDownload(std::wstring) override {}
    std::wstring getCurrentTrack() override { return L""; }
    RecipeBook* getRecipeBook() override { return nullptr; }
    SongFilter* filter = nullptr;
};

class ClientListener : public RecordingListener {
public:
    Client* getClient() override { return &client; }
    ProcessFilterClient client;
};

}  // namespace

TEST(NeedsWork, SongsTheProcessFilterExcludesNeedNoWork) {
    ClientListener listener;
    Engine engine(&listener, false, false);
    enginetest::NewSong what;
    what.fileName = L"skip.mp3";
    Song* song = enginetest::addSong(engine, what);

    SongFilter filter(SongFilter::userType);
    filter.setData(1, new int[1]{SongFieldId::path}, new int[1]{0}, new std::wstring[1]{L"skip"},
                   new std::wstring[1]{L""}, true);
    struct Case {
        const char* what;
        uint32_t flags;
        SongFilter* filter;
        bool needsWork;
    };
    SongFilter empty(SongFilter::userType);
    const Case cases[] = {
        {"unprocessed", 0, nullptr, true},
        {"processed", songProcessed, nullptr, false},
        {"unanalyzable", songUnanalyzable, nullptr, false},
        {"excluded by the process filter", 0, &filter, false},
        {"a filter without conditions excludes nothing", 0, &empty, true},
        {"flagged as needing work, though processed and excluded", songProcessed | songNeedsWork, &filter, true},
    };
    for (const Case& c : cases) {
        song->flags = c.flags;
        listener.client.filter = c.filter;
        engine.needsWork = false;
        Refresher(engine).updateNeedsWork();
        EXPECT_EQ(engine.needsWork, c.needsWork) << c.what;
    }
    // Never lowered here.
    song->flags = songProcessed;
    engine.needsWork = true;
    Refresher(engine).updateNeedsWork();
    EXPECT_TRUE(engine.needsWork);
}

TEST(NeedsWork, ALoadedLibraryKnowsItsWorkAndItsCalibration) {
    TempDir dir;
    std::string cache = dir.file("library.qwlib");
    {
        Engine engine(nullptr, false, false);
        enginetest::addSong(engine, {});
        engine.needsWork = false;
        ASSERT_TRUE(engine.save(widen(cache).c_str()));
    }
    std::unique_ptr<Engine> loaded(loadEngine(widen(cache).c_str(), false, false, nullptr, nullptr, nullptr));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->needsWork);
    // A secondary library is left as read.
    std::unique_ptr<Engine> archive(loadEngine(widen(cache).c_str(), true, false, nullptr, nullptr, nullptr));
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->needsWork);
}

TEST(Unanalyzable, VisibleUnanalyzableSongsInListOrder) {
    Engine engine(nullptr, false, false);
    auto add = [&](const wchar_t* file, const wchar_t* artist, const wchar_t* title, uint32_t flags) {
        enginetest::NewSong what;
        what.fileName = file;
        what.artist = artist;
        what.title = title;
        Song* song = enginetest::addSong(engine, what);
        song->flags = flags;
        return song;
    };
    Song* zed = add(L"1.mp3", L"Zed", L"Song", songUnanalyzable);
    Song* beatles = add(L"2.mp3", L"The Beatles", L"Yesterday", songUnanalyzable);
    Song* abba = add(L"3.mp3", L"Abba", L"Waterloo", songUnanalyzable | songHasData);
    add(L"4.mp3", L"Abba", L"Hidden", songUnanalyzable | songHidden);
    add(L"5.mp3", L"Abba", L"Fine", songProcessed);
    std::vector<Song*> out;
    engine.getUnanalyzable(out, false);
    EXPECT_EQ(out, (std::vector<Song*>{abba, beatles, zed}));
    out.clear();
    engine.getUnanalyzable(out, true);
    EXPECT_EQ(out, (std::vector<Song*>{beatles, zed}));
}

namespace {

// One library over its own folder for the refresh taken in pieces: five
// songs and two playlist files, all of known times.
struct PiecesLibrary {
    PiecesLibrary() {
        musicfiles::registerFormats();
        const char* names[] = {"a.mp3", "b.ogg", "c.mp3", "d.mp3", "e.mp3"};
        int frequency = 300;
        for (const char* name : names) {
            const std::string path = file(name);
            const Tags tags{name, "Artist", "Album", "Rock", "", "", ""};
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ogg") == 0)
                musicfiles::makeOgg(path, tags, frequency);
            else
                musicfiles::makeMp3(path, tags, frequency);
            musicfiles::setFileTime(path, "2001-01-01 00:00");
            frequency += 50;
        }
        qwtest::writeFile(file("list.m3u"), "a.mp3\n");
        qwtest::writeFile(file("other.m3u"), "b.ogg\n");
        musicfiles::setFileTime(file("list.m3u"), "2001-01-01 00:00");
        musicfiles::setFileTime(file("other.m3u"), "2001-01-01 00:00");
        MusicAdder(engine).addMusic(widen(dir.file("music")).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        addReadPlaylist(engine, widen(file("list.m3u")));
        addReadPlaylist(engine, widen(file("other.m3u")));
        listener.scanned = 0;
    }

    std::string file(const std::string& name) const { return dir.file("music/" + name); }
    Song* song(const std::string& name) { return engine.getSong(widen(file(name))); }
    std::string relative(const std::wstring& path) const {
        const std::string full = utf8Of(path);
        const std::string root = dir.file("music/");
        return full.compare(0, root.size(), root) == 0 ? full.substr(root.size()) : full;
    }

    // Every song's file, fields, time (whether it is its file's) and size,
    // the playlists and their entries, and the report: what two refreshes
    // of the same change must agree on.
    std::vector<std::string> state(const RefreshReport& report) const {
        std::vector<std::string> lines;
        for (const Song* s : engine.songs) {
            const std::string path = utf8Of(s->getFull());
            lines.push_back("song " + relative(s->getFull()) + " " + utf8Of(text(s->title)) + " " +
                            utf8Of(s->artist != nullptr ? text(s->artist->name) : L"-") + " " +
                            utf8Of(s->album != nullptr ? text(s->album->name) : L"-") + " " +
                            std::to_string(s->modified == fileTime(path)) + " " +
                            std::to_string(s->size == static_cast<int64_t>(fs::file_size(path))));
        }
        for (const UserPlaylist* playlist : engine.playlists) {
            std::string line = "playlist " + relative(text(playlist->fullPath));
            for (const auto& reference : playlist->references) line += " " + relative(text(reference->path));
            lines.push_back(line);
        }
        for (const std::wstring& path : report.removedSongs) lines.push_back("removed " + relative(path));
        for (const auto& [from, to] : report.followedSongs)
            lines.push_back("followed " + relative(from) + " " + relative(to));
        for (const std::wstring& path : report.removedPlaylists) lines.push_back("gone " + relative(path));
        return lines;
    }

    TempDir dir;
    MovingListener listener;
    Engine engine{&listener, false, false};
};

struct PiecesCase {
    const char* name;
    std::function<void(PiecesLibrary&)> change;
    bool changed;
    size_t songsAfter;
};

const std::vector<PiecesCase>& piecesCases() {
    static const std::vector<PiecesCase> cases = {
        {"unchanged", [](PiecesLibrary&) {}, false, 5},
        {"file changed",
         [](PiecesLibrary& l) {
             musicfiles::makeMp3(l.file("a.mp3"), {"A New", "New Artist", "Album", "Rock", "", "", ""}, 900);
             musicfiles::setFileTime(l.file("a.mp3"), "2002-02-02 00:00");
         },
         true, 5},
        {"file gone", [](PiecesLibrary& l) { fs::remove(l.file("c.mp3")); }, true, 4},
        {"file moved",
         [](PiecesLibrary& l) {
             fs::create_directories(l.file("moved"));
             fs::rename(l.file("b.ogg"), l.file("moved/b.ogg"));
             l.listener.moves[widen(l.file("b.ogg"))] = widen(l.file("moved/b.ogg"));
         },
         false, 5},
        {"playlist file gone", [](PiecesLibrary& l) { fs::remove(l.file("other.m3u")); }, true, 5},
        {"playlist file changed",
         [](PiecesLibrary& l) {
             qwtest::writeFile(l.file("list.m3u"), "a.mp3\nd.mp3\n");
             musicfiles::setFileTime(l.file("list.m3u"), "2030-01-01 00:00");
         },
         false, 5},
        {"all at once",
         [](PiecesLibrary& l) {
             musicfiles::makeMp3(l.file("e.mp3"), {"E New", "Artist", "Other Album", "Rock", "", "", ""}, 950);
             musicfiles::setFileTime(l.file("e.mp3"), "2003-03-03 00:00");
             fs::remove(l.file("a.mp3"));
             fs::remove(l.file("d.mp3"));
             fs::rename(l.file("c.mp3"), l.file("c moved.mp3"));
             l.listener.moves[widen(l.file("c.mp3"))] = widen(l.file("c moved.mp3"));
             fs::remove(l.file("list.m3u"));
         },
         true, 3},
    };
    return cases;
}

// Each case with the listener's findFile and with its search.
std::vector<std::pair<PiecesCase, bool>> casesWithSearch() {
    std::vector<std::pair<PiecesCase, bool>> all;
    for (const PiecesCase& c : piecesCases())
        for (bool searching : {false, true}) all.emplace_back(c, searching);
    return all;
}

}  // namespace

// The refresh in pieces (one song a piece, no lock held by the caller) ends
// where the same refresh held whole under the caller's lock does: songs,
// fields, playlists, report and answer.
// A search the listener gives, asked between the holds, ends there too.
TEST(RefreshInPieces, EndsAsTheRefreshUnderOneHold) {
    for (const auto& [c, searching] : casesWithSearch()) {
        SCOPED_TRACE(std::string(c.name) + (searching ? ", searched" : ""));
        std::vector<std::string> states[2];
        bool answers[2] = {};
        for (int whole = 0; whole < 2; ++whole) {
            PiecesLibrary library;
            library.listener.searching = searching;
            c.change(library);
            RefreshReport report;
            Refresher refresher(library.engine);
            refresher.report = &report;
            if (whole == 1) {
                LockOn hold(innerLock, 0, 0);
                answers[whole] = refresher.refresh(false, nullptr);
            } else {
                refresher.piece = 1;
                answers[whole] = refresher.refresh(false, nullptr);
            }
            EXPECT_EQ(library.engine.songs.size(), c.songsAfter);
            EXPECT_EQ(library.listener.scanned, 5);
            if (searching) {
                EXPECT_TRUE(library.listener.asked.empty());
                if (whole == 0) {
                    EXPECT_EQ(library.listener.searchedHoldingAlone, 0);
                }
            }
            states[whole] = library.state(report);
        }
        EXPECT_EQ(answers[0], c.changed);
        EXPECT_EQ(answers[1], c.changed);
        EXPECT_EQ(states[0], states[1]);
    }
}

// Files are read with no lock held: a reader holding the lock shared does
// not keep the refresh from reading a changed file.
TEST(RefreshInPieces, FilesAreReadWhileAReaderHoldsTheLock) {
    PiecesLibrary library;
    musicfiles::makeMp3(library.file("a.mp3"), {"A New", "Artist", "Album", "Rock", "", "", ""}, 900);
    musicfiles::setFileTime(library.file("a.mp3"), "2002-02-02 00:00");
    Refresher refresher(library.engine);
    std::promise<void> read;
    bool told = false;
    refresher.betweenHolds = [&] {
        if (!std::exchange(told, true)) read.set_value();
    };
    std::future<void> readDone = read.get_future();
    std::thread refreshing;
    {
        SharedLockOn reader(innerLock, 0);
        refreshing = std::thread([&] { refresher.refresh(false, nullptr); });
        // Read under the lock, the refresh would wait for this reader forever.
        EXPECT_EQ(readDone.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the files were not read beside the reader";
    }
    refreshing.join();
    EXPECT_EQ(text(library.song("a.mp3")->title), L"A New");
}

// Songs the library loses between the refresh's holds are skipped, never
// touched (the sanitizers' build sees a freed one used). A song moved
// meanwhile is read at its new place while the library freed nothing; else
// its old identity finds nothing, and the next refresh reads it.
TEST(RefreshInPieces, SongsRemovedOrMovedBetweenHoldsAreFoundAgainByIdentity) {
    for (bool alsoRemove : {false, true}) {
        for (size_t piece : {size_t{1}, size_t{256}}) {
            SCOPED_TRACE(std::to_string(piece) + (alsoRemove ? " with removals" : ""));
            PiecesLibrary library;
            // a changed, c, d and e gone; b's song moves to a new file meanwhile.
            musicfiles::makeMp3(library.file("a.mp3"), {"A New", "Artist", "Album", "Rock", "", "", ""}, 900);
            musicfiles::setFileTime(library.file("a.mp3"), "2002-02-02 00:00");
            musicfiles::makeMp3(library.file("b2.mp3"), {"B Moved", "Artist", "Album", "Rock", "", "", ""}, 920);
            musicfiles::setFileTime(library.file("b2.mp3"), "2004-04-04 00:00");
            for (const char* name : {"c.mp3", "d.mp3", "e.mp3"}) fs::remove(library.file(name));
            Engine& engine = library.engine;
            Refresher refresher(engine);
            RefreshReport report;
            refresher.report = &report;
            refresher.piece = piece;
            const int pieces = static_cast<int>((5 + piece - 1) / piece);
            int gaps = 0;
            refresher.betweenHolds = [&] {
                LockOn hold(innerLock, 0, 0);
                ++gaps;
                if (gaps == 1) {
                    // Before anything is applied: b's song moves; a (its file
                    // read) and c (gone) leave.
                    engine.setSongFullLocation(library.song("b.ogg"), widen(library.file("b2.mp3")).c_str());
                    if (alsoRemove) {
                        engine.remove(library.song("a.mp3"), nullptr);
                        engine.remove(library.song("c.mp3"), nullptr);
                    }
                } else if (gaps == pieces + 1) {
                    // Before the songs found gone leave: d leaves first.
                    engine.remove(library.song("d.mp3"), nullptr);
                }
            };
            EXPECT_TRUE(refresher.refresh(false, nullptr));
            EXPECT_EQ(gaps, pieces + 1);
            std::vector<std::wstring> removed{widen(library.file("c.mp3")), widen(library.file("e.mp3"))};
            if (alsoRemove) removed.erase(removed.begin());
            EXPECT_EQ(report.removedSongs, removed);
            ASSERT_EQ(engine.songs.size(), alsoRemove ? 1u : 2u);
            ASSERT_NE(library.song("b2.mp3"), nullptr);
            if (alsoRemove) {
                EXPECT_EQ(text(library.song("b2.mp3")->title), L"b.ogg");
                refresher.betweenHolds = nullptr;
                // A new title alone is no change of groups: the answer is not asked.
                refresher.refresh(false, nullptr);
            } else {
                EXPECT_EQ(text(library.song("a.mp3")->title), L"A New");
            }
            EXPECT_EQ(text(library.song("b2.mp3")->title), L"B Moved");
        }
    }
}

// The songs gone are searched for with no lock held: a reader holding the
// library does not keep the search from its folders. What it found is
// applied under the lock alone, unless a song took that file meanwhile.
TEST(RefreshInPieces, FilesGoneAreSearchedForBesideAReaderAndTakenOnlyWhileFree) {
    for (bool takenMeanwhile : {false, true}) {
        SCOPED_TRACE(takenMeanwhile ? "taken meanwhile" : "free");
        PiecesLibrary library;
        fs::rename(library.file("c.mp3"), library.file("c2.mp3"));
        fs::remove(library.file("e.mp3"));
        MovingListener& listener = library.listener;
        listener.searching = true;
        listener.moves[widen(library.file("c.mp3"))] = widen(library.file("c2.mp3"));
        Song* songOfD = library.song("d.mp3");
        std::promise<void> asked;
        int searches = 0;
        listener.onSearch = [&] {
            if (++searches == 1) asked.set_value();
        };
        Refresher refresher(library.engine);
        RefreshReport report;
        refresher.report = &report;
        refresher.betweenHolds = [&] {
            // After the search, before its answer is applied: d's song takes c's new file.
            if (!takenMeanwhile || library.song("d.mp3") == nullptr) return;
            LockOn hold(innerLock, 0, 0);
            library.engine.setSongFullLocation(library.song("d.mp3"), widen(library.file("c2.mp3")).c_str());
        };
        std::future<void> searched = asked.get_future();
        std::thread refreshing;
        {
            SharedLockOn reader(innerLock, 0);
            refreshing = std::thread([&] { refresher.refresh(false, nullptr); });
            // Asked under the lock alone, the search would wait for this reader forever.
            EXPECT_EQ(searched.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "the search waited for the reader";
        }
        refreshing.join();
        EXPECT_EQ(listener.searched.size(), 2u);
        EXPECT_EQ(listener.searchedHoldingAlone, 0);
        EXPECT_TRUE(listener.asked.empty());
        if (takenMeanwhile) {
            EXPECT_TRUE(report.followedSongs.empty());
            EXPECT_EQ(report.removedSongs,
                      (std::vector<std::wstring>{widen(library.file("c.mp3")), widen(library.file("e.mp3"))}));
            // d's song holds the file, read again there: another file than its own.
            EXPECT_EQ(library.song("c2.mp3"), songOfD);
        } else {
            ASSERT_EQ(report.followedSongs.size(), 1u);
            EXPECT_EQ(report.followedSongs[0].second, widen(library.file("c2.mp3")));
            EXPECT_EQ(report.removedSongs, std::vector<std::wstring>{widen(library.file("e.mp3"))});
            ASSERT_NE(library.song("c2.mp3"), nullptr);
            EXPECT_EQ(text(library.song("c2.mp3")->title), L"c.mp3");
        }
    }
}

// A song found gone whose file comes back before the songs found gone
// leave keeps its place: deleted, its file put back and added again as a
// new song meanwhile, or left in the library while its file came back. A
// song whose file is still gone leaves.
TEST(RefreshInPieces, SongsWhoseFilesCameBackBeforeTheCleanupStay) {
    for (bool addedAgain : {true, false}) {
        SCOPED_TRACE(addedAgain ? "deleted and added again" : "left in the library");
        PiecesLibrary library;
        const std::string kept = library.file("c.mp3");
        const std::string saved = library.file("c.saved");
        fs::rename(kept, saved);
        fs::remove(library.file("d.mp3"));
        Engine& engine = library.engine;
        Refresher refresher(engine);
        RefreshReport report;
        refresher.report = &report;
        refresher.piece = 2;
        int gaps = 0;
        refresher.betweenHolds = [&] {
            // The last gap is the one before the songs found gone leave.
            if (++gaps != 4) return;
            if (addedAgain) {
                LockOn hold(innerLock, 0, 0);
                ASSERT_TRUE(engine.remove(library.song("c.mp3"), nullptr));
            }
            fs::rename(saved, kept);
            if (addedAgain) {
                size_t added = 0;
                ASSERT_TRUE(MusicAdder(engine).addMusicInPieces(widen(kept).c_str(), added, nullptr));
                ASSERT_EQ(added, 1u);
            }
        };
        EXPECT_TRUE(refresher.refresh(false, nullptr));
        EXPECT_EQ(gaps, 4);
        EXPECT_EQ(report.removedSongs, std::vector<std::wstring>{widen(library.file("d.mp3"))});
        ASSERT_NE(library.song("c.mp3"), nullptr) << "removed with its file present";
        EXPECT_EQ(library.song("d.mp3"), nullptr);
        EXPECT_EQ(engine.songs.size(), 4u);
    }
}
