// User playlists: naming, their own M3U file (reading, writing, entries that
// match no song, atomic saves, confinement to a device), the undo history of
// list generators and the cache record.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/DataStream.h"
#include "foundation/FileHandles.h"
#include "foundation/WideText.h"
#include "library/model/ClientBridge.h"
#include "library/model/ColumnLayout.h"
#include "library/model/Engine.h"
#include "library/cache/LibraryCache.h"
#include "library/playlists/ListGenerator.h"
#include "library/model/Song.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "support/TestSupport.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;
using qwtest::Bytes;
using qwtest::TempDir;

namespace {

// Playlists are ended through selfDestruct, not with a plain delete, so the smart pointer needs
// this deleter. The null argument is for playlists without a peer to release.
struct SelfDestruct {
    void operator()(UserPlaylist* playlist) const { playlist->selfDestruct(nullptr); }
};
using PlaylistPtr = std::unique_ptr<UserPlaylist, SelfDestruct>;

PlaylistPtr newPlaylist() {
    return PlaylistPtr(new UserPlaylist());
}

std::string text(const std::string& path) {
    Bytes bytes = qwtest::readFile(path);
    // Building the string from the byte range keeps embedded NULs, which the test with a NUL
    // inside a line depends on. A C string conversion would stop at the first one.
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::wstring> pathsOf(const UserPlaylist& playlist) {
    std::vector<std::wstring> paths;
    // Each path is a character pointer owned by its reference; storing it as a wstring copies the
    // text, so the result stays usable after the playlist changes or is destroyed.
    for (const auto& reference : playlist.references) paths.push_back(reference->path);
    return paths;
}

std::vector<std::wstring> titlesIn(UserPlaylist& playlist, const Engine* engine) {
    std::vector<Song*> songs;
    // The engine may be null. Entries that hold only a path need a library to find their song,
    // whereas songs from a history entry are returned without one.
    playlist.getSongs(songs, engine);
    return titlesOf(songs);
}

Bytes recordOf(const UserPlaylist& playlist, const Engine* engine) {
    BufferDataOutput out;
    // With a null engine a stored mix is left out of the record, because its songs could not be
    // turned into library positions.
    playlist.writeExternal(out, engine);
    return out.getBytes();
}

void readRecord(UserPlaylist& playlist, const Bytes& bytes) {
    BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
    playlist.readExternal(in);
    // A fatal assertion leaves only this helper. The calling test goes on after a failure, so its
    // later checks may report errors that follow from this one.
    ASSERT_FALSE(in.failed) << in.failMessage;
}

void setModificationTime(const std::string& path, time_t when) {
    // Sets access and modification time to a chosen second. Two writes within one clock tick could
    // otherwise carry the same time, and a changed file would look unchanged.
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// A library whose songs live in a scratch folder, and a playlist file there.
class PlaylistFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The music folder is only a path in the library and is not created on disk. That is why
        // the atomic save test can expect list.m3u to be the only name in the scratch folder.
        music = qwtest::widen(dir.path()) + L"/music";
        a = addSong(engine, {.folder = music, .fileName = L"a.mp3", .title = L"Alpha"});
        b = addSong(engine, {.folder = music, .fileName = L"b.mp3", .title = L"Beta"});
        c = addSong(engine, {.folder = music + L"/more", .fileName = L"c.mp3", .title = L"Gamma"});
        // The lengths appear in the #EXTINF lines that the writing tests compare, for example 181
        // for Alpha and 7 for Beta.
        a->seconds = 181;
        b->seconds = 7;
        c->seconds = 300;
        playlist->setFullPath(dir.wfile("list.m3u").c_str(), true);
    }

    std::string listPath() const { return dir.file("list.m3u"); }
    std::string musicPath(const std::string& rest) const { return dir.path() + "/music/" + rest; }

    // Members are destroyed in reverse order: the playlist first, then the engine whose songs it
    // points to, and the scratch folder last. Moving the playlist above the engine would leave it
    // with pointers to freed songs when it is destroyed.
    TempDir dir;
    std::wstring music;
    Engine engine{nullptr, false, false};
    Song* a = nullptr;
    Song* b = nullptr;
    Song* c = nullptr;
    PlaylistPtr playlist = newPlaylist();
};

// ---- names and fields ----

TEST(UserPlaylistNames, FullPathNamesThePlaylistAfterItsFile) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
    };
    const Case cases[] = {
        {L"/music/lists/Road.Trip.m3u", L"Road.Trip"},
        {L"/x/My.Mix.m3u", L"My.Mix"},
        {L"list", L"list"},
        {L"/music/lists/plain", L"plain"},
    };
    for (const Case& test : cases) {
        PlaylistPtr playlist = newPlaylist();
        playlist->setFullPath(test.path, true);
        EXPECT_STREQ(playlist->fullPath, test.path);
        EXPECT_STREQ(playlist->name, test.name);
    }
    PlaylistPtr kept = newPlaylist();
    kept->setName(L"Kept");
    // With false as the second argument the path is set and the name is left alone.
    kept->setFullPath(L"/a/b.m3u", false);
    EXPECT_STREQ(kept->name, L"Kept");
}

TEST(UserPlaylistNames, PatternFieldIsTheName) {
    PlaylistPtr playlist = newPlaylist();
    playlist->setName(L"Road Trip");
    for (const char* field : {"name", "N", "NAME", "n"}) {
        // The flag starts at the opposite of the expected result, here and for the unknown field
        // below, so the checks fail if getField does not write it at all.
        bool known = false;
        EXPECT_EQ(playlist->getField(nullptr, field, known), L"Road Trip") << field;
        EXPECT_TRUE(known) << field;
    }
    bool known = true;
    EXPECT_EQ(playlist->getField(nullptr, "title", known), L"");
    EXPECT_FALSE(known);
    EXPECT_EQ(playlist->getProviderType(), 5);
    EXPECT_EQ(playlist->getProfileType(), 5);
    EXPECT_EQ(playlist->getProviderAssociation(), playlist.get());
    EXPECT_EQ(playlist->getProfileAssociation(), playlist.get());
}

TEST(UserPlaylistNames, DescriptionWithoutClientTextsIsTheName) {
    PlaylistPtr playlist = newPlaylist();
    playlist->setName(L"Evening");
    EXPECT_EQ(playlist->getDescription(), L"Evening");
    playlist->kind = 5;
    EXPECT_EQ(playlist->getDescription(), L"Evening");
}

// ---- entries ----

TEST_F(PlaylistFile, EditingEntriesFollowsTheCachedSongs) {
    playlist->add(a);
    playlist->add(b);
    playlist->add(a);
    playlist->add(L"/elsewhere/x.mp3");
    // removeSong leaves a playlist alone until it counts as loaded, so the flag is set by hand
    // here. The next test shows the unloaded case.
    playlist->loaded = true;
    EXPECT_TRUE(playlist->contains(a));
    EXPECT_FALSE(playlist->contains(c));
    EXPECT_FALSE(playlist->dirty) << "adding leaves marking dirty to the caller";

    // Both entries for a go, the first and the third, and the change marks the playlist dirty
    // because its file no longer matches.
    playlist->removeSong(a);
    EXPECT_EQ(pathsOf(*playlist), (std::vector<std::wstring>{music + L"/b.mp3", L"/elsewhere/x.mp3"}));
    EXPECT_TRUE(playlist->dirty);

    // Unlike removeSong, this clears only the cached pointer. The entry and its path stay, so the
    // song can be found again later, for example after the library object was replaced.
    playlist->removePointer(b);
    EXPECT_EQ(playlist->references[0]->song, nullptr);
    EXPECT_EQ(playlist->references[0]->getSong(&engine), b) << "the path still resolves";

    // Songs of another library go with removeEngine; unresolved paths stay.
    Engine other(nullptr, false, true);
    Song* foreign = addSong(other, {.folder = L"/dev", .fileName = L"f.mp3"});
    // The custom field ties the song to its library; the test sets it by hand before asking the
    // playlist to let go of that library's songs.
    foreign->setCustomField(SongCustomField::engine, &other);
    playlist->add(foreign);
    playlist->dirty = false;
    // The other engine is a local of this test, while the playlist belongs to the fixture and
    // outlives it. The playlist has to drop the foreign songs before that engine is destroyed, or
    // it would keep dangling pointers.
    playlist->removeEngine(&other);
    EXPECT_EQ(pathsOf(*playlist), (std::vector<std::wstring>{music + L"/b.mp3", L"/elsewhere/x.mp3"}));
    EXPECT_TRUE(playlist->dirty);
}

TEST_F(PlaylistFile, UnloadedPlaylistKeepsItsEntriesOnRemoveSong) {
    playlist->add(a);
    playlist->removeSong(a);
    EXPECT_EQ(playlist->references.size(), 1u);
    EXPECT_FALSE(playlist->dirty);
}

TEST_F(PlaylistFile, ReferencesResolveOnlyPathsWithAFolder) {
    // A bare file name is not looked up, even though the library holds a song with exactly that
    // name. Only a path with a folder identifies a song.
    SongReference plain(copyString(L"a.mp3"));
    EXPECT_EQ(plain.getSong(&engine), nullptr);
    SongReference full(copyString((music + L"/A.MP3").c_str()));
    // Without a library the lookup gives null instead of failing. With one, A.MP3 finds a.mp3, so
    // case in the file name does not matter.
    EXPECT_EQ(full.getSong(nullptr), nullptr);
    EXPECT_EQ(full.getSong(&engine), a);
    SongReference missing(copyString((music + L"/none.mp3").c_str()));
    EXPECT_EQ(missing.getSong(&engine), nullptr);
}

TEST_F(PlaylistFile, CalibrateNeedsSixSongs) {
    for (Song* song : {a, b, c}) playlist->add(song);
    playlist->add(L"/not/there.mp3");
    playlist->add(a);
    playlist->add(b);
    // The list has six entries, but /not/there.mp3 finds no song, so five are left to calibrate
    // from and no profile is made. Counting entries instead of songs found would give the wrong
    // answer.
    playlist->calibrate(engine);
    EXPECT_EQ(playlist->getProfile(), nullptr);
}

// ---- reading the file ----

TEST_F(PlaylistFile, LoadsSongsAndMarksTheLibraryChanged) {
    // One line ends in CR LF and the other in trailing blanks. Both must be trimmed, or the paths
    // would match no song.
    qwtest::writeFile(listPath(), "#EXTM3U\n#EXTINF:181,Alpha\n" + musicPath("a.mp3") + "\r\n" + musicPath("b.mp3") +
                                      "   \n");
    setModificationTime(listPath(), 1000000);
    // Cleared first, because the check at the end must see the flag set by load and not by the
    // setup.
    engine.dirty = false;
    ASSERT_TRUE(playlist->load(&engine));
    EXPECT_EQ(titlesIn(*playlist, &engine), (std::vector<std::wstring>{L"Alpha", L"Beta"}));
    EXPECT_EQ(playlist->references[0]->song, a) << "found songs are cached";
    EXPECT_TRUE(playlist->extended);
    EXPECT_FALSE(playlist->relative);
    EXPECT_TRUE(playlist->loaded);
    EXPECT_FALSE(playlist->dirty);
    // load keeps the file's modification time. isLoaded compares it with the file later to notice
    // changes made by another program.
    EXPECT_EQ(playlist->fileTime, 1000000);
    EXPECT_TRUE(engine.dirty);
}

TEST_F(PlaylistFile, HeaderAndBlankLinesOnly) {
    // Starts as true so that the final check proves load sets the flag itself.
    playlist->relative = true;
    qwtest::writeFile(listPath(), "#EXTM3U\n\n   \n\n");
    ASSERT_TRUE(playlist->load(&engine));
    EXPECT_TRUE(playlist->references.empty());
    EXPECT_TRUE(playlist->extended);
    EXPECT_TRUE(playlist->dirty) << "blank lines are left out of the next save";
    EXPECT_FALSE(playlist->relative) << "blank lines count as absolute entries";
}

TEST_F(PlaylistFile, RelativeEntriesDecideTheRelativeFlag) {
    struct Case {
        std::string contents;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"music/a.mp3\nmusic/more/c.mp3\n", false, true},
        {"music/a.mp3\n" + musicPath("b.mp3") + "\n", false, false},
        {"music/a.mp3\n" + musicPath("b.mp3") + "\n", true, true},
        {musicPath("b.mp3") + "\n", true, false},
    };
    for (const Case& test : cases) {
        PlaylistPtr list = newPlaylist();
        list->setFullPath(qwtest::widen(listPath()).c_str(), true);
        list->relative = test.before;
        qwtest::writeFile(listPath(), test.contents);
        ASSERT_TRUE(list->load(&engine));
        EXPECT_EQ(list->relative, test.after) << test.contents;
        // The bracket is true, and counts as 1, when the first line break is also the last
        // character. The expected number is therefore 2 - 1 = 1 for one line and 2 for two lines.
        EXPECT_EQ(list->references.size(), 2u - (test.contents.find('\n') + 1 == test.contents.size()));
        for (const auto& reference : list->references) EXPECT_NE(reference->song, nullptr);
    }
}

TEST_F(PlaylistFile, MissingFileChangesNothing) {
    playlist->add(a);
    playlist->setFullPath(dir.wfile("none.m3u").c_str(), false);
    // The file has to be opened before the old entries are dropped, so a failed load leaves both
    // the list and the loaded flag as they were.
    EXPECT_FALSE(playlist->load(&engine));
    EXPECT_EQ(playlist->references.size(), 1u);
    EXPECT_FALSE(playlist->loaded);

    // This playlist was never given a path. load and save both report failure instead of using a
    // null file name.
    PlaylistPtr cacheOnly = newPlaylist();
    EXPECT_FALSE(cacheOnly->load(&engine));
    EXPECT_FALSE(cacheOnly->save(&engine));
}

// Streams, files on drives that are not mounted and files not scanned yet
// must survive a load and a save, line for line.
TEST_F(PlaylistFile, EntriesWithoutSongsAreWrittenBackUnchanged) {
    const std::string original = "#EXTM3U\n"
                                 "#EXTINF:-1,Radio Paradise\n"
                                 "http://stream.example.org:8000/rp.mp3\n"
                                 "#EXTINF:181,Alpha\n" +
                                 musicPath("a.mp3") +
                                 "\n"
                                 "#EXTINF:200,Away\n"
                                 "/media/usb-disk/Away.mp3\n"
                                 "music/not-yet-scanned.mp3\n"
                                 "E:\\Music\\Windows.mp3\n";
    qwtest::writeFile(listPath(), original);
    ASSERT_TRUE(playlist->load(&engine));
    ASSERT_EQ(playlist->references.size(), 5u);
    // Entries without a song are no reason to rewrite the file, so the playlist stays clean after
    // loading.
    EXPECT_FALSE(playlist->dirty);
    EXPECT_STREQ(playlist->references[0]->path, L"http://stream.example.org:8000/rp.mp3") << "URLs stay URLs";
    // In memory the relative line is expanded against the folder of the list file, yet the save
    // below writes the short form again. An entry without a song must therefore remember its line
    // as it was read, not only the expanded path.
    EXPECT_EQ(std::wstring(playlist->references[3]->path), music + L"/not-yet-scanned.mp3");

    ASSERT_TRUE(playlist->save(&engine));
    // The comparison covers the whole text, including the information lines of entries without a
    // song: their length and title come from the file and cannot be rebuilt from the library.
    EXPECT_EQ(text(listPath()), original);

    // Once the file is scanned, its entry is an ordinary song entry.
    Song* late = addSong(engine, {.folder = music, .fileName = L"not-yet-scanned.mp3", .title = L"Late"});
    late->seconds = 12;
    ASSERT_TRUE(playlist->load(&engine));
    ASSERT_TRUE(playlist->save(&engine));
    std::string again = text(listPath());
    // Now that a song is found, the line is built from the library: 12 seconds, its title and the
    // full path, because the playlist is not marked relative. The original short line is no longer
    // used for it.
    EXPECT_NE(again.find("#EXTINF:12,Late\n" + musicPath("not-yet-scanned.mp3") + "\n"), std::string::npos) << again;
    EXPECT_NE(again.find("#EXTINF:-1,Radio Paradise\nhttp://stream.example.org:8000/rp.mp3\n"), std::string::npos);
}

// As players write them: a byte-order mark before the first entry (kept by a
// save), CR LF ends, and a line with a NUL inside, which names no song (not
// the path before the NUL) and is written back as it was.
TEST_F(PlaylistFile, AMarkCrLfAndANulAreReadAsPlayersMeantThem) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that includes the NUL and the text after it. Without the
    // suffix the literal would be cut at the NUL and the test would lose its point.
    qwtest::writeFile(listPath(), "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:181,Alpha\r\n" + musicPath("a.mp3") + "\r\n" +
                                      musicPath("b.mp3") + "\0junk\r\n"s + musicPath("b.mp3") + "\r\n");
    ASSERT_TRUE(playlist->load(&engine));
    EXPECT_TRUE(playlist->extended);
    EXPECT_EQ(titlesIn(*playlist, &engine), (std::vector<std::wstring>{L"Alpha", L"Beta"}));
    ASSERT_EQ(playlist->references.size(), 3u);
    // Only the entry in the middle contains the NUL. Cutting the line there would leave the valid
    // path of b.mp3 and wrongly list Beta twice.
    EXPECT_EQ(playlist->references[1]->getSong(&engine), nullptr);

    ASSERT_TRUE(playlist->save(&engine));
    // Line ends become a plain LF and the byte-order mark is kept. The last entry had no
    // information line in the input but gets one now, since the list is extended and its song is
    // known: 7 seconds, Beta.
    EXPECT_EQ(text(listPath()), "\xEF\xBB\xBF#EXTM3U\n#EXTINF:181,Alpha\n" + musicPath("a.mp3") + "\n" +
                                    musicPath("b.mp3") + "\0junk\n"s + "#EXTINF:7,Beta\n" + musicPath("b.mp3") + "\n");
}

TEST_F(PlaylistFile, LongLinesAreReadWhole) {
    // Reading through a smaller fixed buffer would split this line into several entries. Exactly
    // two references, with a as the second, show that it was taken as one and that reading
    // continued at the right place.
    std::string longLine(5000, 'x');
    qwtest::writeFile(listPath(), "/" + longLine + "\n" + musicPath("a.mp3") + "\n");
    ASSERT_TRUE(playlist->load(&engine));
    ASSERT_EQ(playlist->references.size(), 2u);
    EXPECT_EQ(playlist->references[0]->song, nullptr);
    EXPECT_EQ(playlist->references[1]->song, a);
}

// ---- writing the file ----

TEST_F(PlaylistFile, SavesPlainAndExtendedLines) {
    playlist->add(a);
    playlist->add(c);
    ASSERT_TRUE(playlist->save(&engine));
    EXPECT_EQ(text(listPath()), musicPath("a.mp3") + "\n" + musicPath("more/c.mp3") + "\n");

    // The second argument says whether the change should mark the playlist dirty. It is false here
    // because the test saves explicitly.
    playlist->setExtended(true, false);
    playlist->setRelative(true, false);
    // This file lies under the list's folder, so it is written as other/z.mp3 although the library
    // has no song for it.
    playlist->add((qwtest::widen(dir.path()) + L"/other/z.mp3").c_str());
    ASSERT_TRUE(playlist->save(&engine));
    EXPECT_EQ(text(listPath()), "#EXTM3U\n#EXTINF:181,Alpha\nmusic/a.mp3\n#EXTINF:300,Gamma\nmusic/more/c.mp3\n"
                                "other/z.mp3\n")
        << "an unresolved entry has no information line";

    // What was written reads back as the same list.
    PlaylistPtr reread = newPlaylist();
    reread->setFullPath(qwtest::widen(listPath()).c_str(), true);
    ASSERT_TRUE(reread->load(&engine));
    // The file holds relative paths while the references hold full ones. Equality shows that the
    // folder of the list file is taken off when writing and put back when reading.
    EXPECT_EQ(pathsOf(*reread), pathsOf(*playlist));
    EXPECT_TRUE(reread->extended);
    EXPECT_FALSE(reread->dirty);
}

TEST_F(PlaylistFile, InformationLinesStayOnOneLine) {
    delete[] a->title;
    // CR, LF, tab, U+0085 and U+2028 each become one space, so CR LF gives two. Any of them
    // treated as a line end would push the rest of the title onto a line that a reader takes for a
    // path.
    a->title = copyString(L"Two\r\nLines\tand\x85more\x2028!");
    playlist->setExtended(true, false);
    playlist->add(a);
    ASSERT_TRUE(playlist->save(&engine));
    EXPECT_EQ(text(listPath()), "#EXTM3U\n#EXTINF:181,Two  Lines and more !\n" + musicPath("a.mp3") + "\n");
}

TEST_F(PlaylistFile, LocationsWithLineBreaksAreNotWritten) {
    playlist->setExtended(true, false);
    // Written as it stands, this one entry would be read back as three lines, one of them a
    // different path. The whole entry is left out, the save still succeeds, and the following
    // entry is not affected.
    playlist->add(L"/music/evil\n#EXTINF:1,injected\n/etc/passwd");
    playlist->add(a);
    ASSERT_TRUE(playlist->save(&engine));
    EXPECT_EQ(text(listPath()), "#EXTM3U\n#EXTINF:181,Alpha\n" + musicPath("a.mp3") + "\n");
}

TEST_F(PlaylistFile, SaveReplacesTheFileAtomically) {
    qwtest::writeFile(listPath(), "old contents\n");
    // The replacement is a new file and would get default permissions, so the save must copy the
    // mode of the old one. An unusual mode such as 0640 makes a missing copy visible.
    ASSERT_EQ(chmod(listPath().c_str(), 0640), 0);
    // The old file, held open: an in-place rewrite would change it too.
    FileDescriptor old(open(listPath().c_str(), O_RDONLY | O_CLOEXEC));

    playlist->add(a);
    ASSERT_TRUE(playlist->save(&engine));
    ASSERT_TRUE(playlist->save(&engine)) << "a second save over the first";
    EXPECT_EQ(text(listPath()), musicPath("a.mp3") + "\n");
    char kept[32] = {};
    // pread returns -1 on an error; the maximum with 0 turns that into an empty string, so the
    // comparison fails cleanly instead of using a huge length.
    EXPECT_EQ(std::string(kept, static_cast<size_t>(std::max<ssize_t>(0, pread(old.get(), kept, sizeof kept, 0)))),
              "old contents\n");
    struct stat info;
    ASSERT_EQ(stat(listPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The time is taken over after saving. Otherwise isLoaded(true) would see the playlist's own
    // save as a change made from outside.
    EXPECT_EQ(playlist->fileTime, static_cast<int64_t>(info.st_mtime));
    // ls -A also lists names that start with a dot, so a hidden temporary file would be found too.
    EXPECT_EQ(qwtest::run("ls -A " + dir.path()).output, "list.m3u\n") << "no temporary file is left behind";
}

TEST_F(PlaylistFile, SaveIntoMissingFolderFails) {
    // The folders on the way are missing. save reports failure and does not count on anyone having
    // created them.
    playlist->setFullPath(dir.wfile("no/such/folder/list.m3u").c_str(), false);
    playlist->add(a);
    EXPECT_FALSE(playlist->save(&engine));
}

TEST_F(PlaylistFile, IsLoadedNoticesAFileChangedOnDisk) {
    qwtest::writeFile(listPath(), musicPath("a.mp3") + "\n");
    setModificationTime(listPath(), 2000000);
    ASSERT_TRUE(playlist->load(&engine));
    EXPECT_TRUE(playlist->isLoaded(true));

    qwtest::writeFile(listPath(), musicPath("b.mp3") + "\n");
    // The time is moved on by 100 seconds by hand, because the file is rewritten immediately after
    // the load and the clock alone might not show a difference.
    setModificationTime(listPath(), 2000100);
    // With false the question is only whether the list was loaded; with true the time of the file
    // on disk is compared as well.
    EXPECT_TRUE(playlist->isLoaded(false));
    EXPECT_FALSE(playlist->isLoaded(true));
    // Unsaved edits keep the answer true, so a caller that reloads on false does not throw them
    // away.
    playlist->setDirty(true);
    EXPECT_TRUE(playlist->isLoaded(true)) << "unsaved changes win over the file";

    playlist->setDirty(false);
    qwtest::run("rm " + listPath());
    EXPECT_TRUE(playlist->isLoaded(true)) << "a file that cannot be examined leaves the answer";
    // unload drops the entries together with the flag, so the list has to be read from its file
    // again before use.
    playlist->unload();
    EXPECT_FALSE(playlist->isLoaded(false));
    EXPECT_TRUE(playlist->references.empty());
}

TEST_F(PlaylistFile, FlagsMarkDirtyOnlyWhenLoadedAndAsked) {
    // The flag does change here, but the playlist is not loaded, so it stays clean. The steps
    // after it take one condition at a time: loaded without a change, then a change without
    // asking, then all conditions together.
    playlist->setExtended(true, true);
    EXPECT_FALSE(playlist->dirty);
    playlist->loaded = true;
    playlist->setExtended(true, true);
    EXPECT_FALSE(playlist->dirty) << "no change";
    playlist->setRelative(true, false);
    EXPECT_FALSE(playlist->dirty);
    playlist->setRelative(false, true);
    EXPECT_TRUE(playlist->dirty);
}

// ---- devices and peers ----

TEST_F(PlaylistFile, DevicePlaylistsAreWrittenOnlyInsideTheDeviceRoot) {
    const std::string root = dir.path() + "/device";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    struct Case {
        std::string path;
        bool written;
    };
    const Case cases[] = {
        {root + "/lists/ok.m3u", true},
        {root + "/../escaped.m3u", false},
        {root + "/lists/../../escaped2.m3u", false},
        {dir.path() + "/outside.m3u", false},
        {root + "-sibling/x.m3u", false},
        {root, false},
    };
    // The folders for the listed paths exist, so a refused save must come from the confinement and
    // not from a missing folder.
    ASSERT_EQ(mkdir((root + "/lists").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "-sibling").c_str(), 0700), 0);
    for (const Case& test : cases) {
        PlaylistPtr list = newPlaylist();
        list->setFullPath(qwtest::widen(test.path).c_str(), true);
        list->add(a);
        // The root is given with a trailing slash, which must not change the result of the
        // comparison.
        list->confineTo(qwtest::widen(root + "/"));
        EXPECT_EQ(list->save(&engine), test.written) << test.path;
        struct stat info;
        // A regular file is required, because the last path exists as a folder and stat alone
        // would succeed for it.
        EXPECT_EQ(stat(test.path.c_str(), &info) == 0 && S_ISREG(info.st_mode), test.written) << test.path;
    }

    // A peer's playlists have no root here at all.
    engine.playlists.push_back(newPlaylist().release());
    engine.playlists.back()->setFullPath(dir.wfile("peer.m3u").c_str(), true);
    confinePlaylists(engine, L"");
    EXPECT_FALSE(engine.playlists.back()->save(&engine));
    EXPECT_FALSE(qwtest::run("test -e " + dir.file("peer.m3u")).exitCode == 0);
    // The engine's list holds raw pointers. The playlist is destroyed by hand and the list cleared
    // right after, so the engine is not left with a pointer to a destroyed object.
    engine.playlists.back()->selfDestruct(nullptr);
    engine.playlists.clear();
}

// ---- history ----

TEST_F(PlaylistFile, UndoAndRedoWalkTheHistory) {
    std::vector<Song*> first{a, b};
    std::vector<Song*> second{c};
    playlist->update(new Playlist(first));
    // With one entry the index is 0 and there is nothing before it, so undo returns false and
    // changes nothing.
    EXPECT_FALSE(playlist->hasUndo());
    EXPECT_FALSE(playlist->undo()) << "one entry";
    EXPECT_TRUE(playlist->dirty);

    playlist->update(new Playlist(second));
    EXPECT_TRUE(playlist->hasUndo());
    EXPECT_FALSE(playlist->hasRedo());
    // Reset so that the next check shows undo itself marking the playlist dirty: going back
    // changes the contents that a save would write.
    playlist->dirty = false;
    ASSERT_TRUE(playlist->undo());
    EXPECT_TRUE(playlist->dirty);
    EXPECT_EQ(titlesIn(*playlist, nullptr), (std::vector<std::wstring>{L"Alpha", L"Beta"}));
    EXPECT_TRUE(playlist->hasRedo());
    ASSERT_TRUE(playlist->redo());
    EXPECT_EQ(titlesIn(*playlist, nullptr), (std::vector<std::wstring>{L"Gamma"}));
    EXPECT_FALSE(playlist->redo());

    // A new entry after an undo drops the entries after the current one.
    ASSERT_TRUE(playlist->undo());
    std::vector<Song*> third{b};
    // Undo moved the index from 1 to 0. The update drops the entry at 1, Gamma, and appends the
    // new one in its place, so the size is again 2 and the index 1. Redo can no longer reach
    // Gamma.
    playlist->update(new Playlist(third));
    EXPECT_EQ(playlist->history.size(), 2u);
    EXPECT_EQ(playlist->historyIndex, 1);
    EXPECT_EQ(titlesIn(*playlist, nullptr), (std::vector<std::wstring>{L"Beta"}));

    // A plain list of songs discards the history.
    playlist->update(std::vector<Song*>{a});
    EXPECT_TRUE(playlist->history.empty());
    EXPECT_EQ(playlist->historyIndex, -1);
    EXPECT_FALSE(playlist->hasRedo());
}

TEST_F(PlaylistFile, HistoryKeepsTheLatestEntries) {
    std::vector<Song*> songs;
    std::vector<Song*> all{a, b, c};
    // Eleven entries, described as "0" to "10", go into a history limited to ten. The oldest, "0",
    // is dropped, so "1" is first and the current entry "10" sits at index 9. The index must not
    // grow past the end when an entry is removed at the front.
    for (int i = 0; i < 11; ++i) {
        songs.assign(1, all[i % 3]);
        playlist->update(new Playlist(songs, std::to_wstring(i)));
    }
    ASSERT_EQ(maxPlaylistHistory, 10);
    EXPECT_EQ(playlist->history.size(), 10u);
    EXPECT_EQ(playlist->historyIndex, 9);
    EXPECT_EQ(playlist->history.front()->getDescription(), L"1") << "the oldest went";
    EXPECT_EQ(playlist->getDescription(), L"10");
    // The cast picks the overload for generators, since a bare nullptr would fit more than one
    // kind of pointer. A null generator is ignored and adds no entry.
    playlist->update(static_cast<Playlist*>(nullptr));
    EXPECT_EQ(playlist->history.size(), 10u);
}

TEST_F(PlaylistFile, HistoryEntriesForgetRemovedSongs) {
    std::vector<Song*> songs{a, b, a};
    playlist->update(new Playlist(songs));
    playlist->update(std::vector<Song*>{});  // history gone
    playlist->update(new Playlist(songs));
    playlist->removeSong(a);
    std::vector<Song*> left;
    EmptyListFilter filter;
    // The earlier update with an empty list cleared the history, so entry 0 is the second
    // Playlist. Its own song list is checked, because an undo could otherwise bring a removed song
    // back as a dangling pointer.
    playlist->history[0]->getSongs(filter, left);
    EXPECT_EQ(titlesOf(left), std::vector<std::wstring>{L"Beta"}) << "every copy of the song goes";
}

TEST_F(PlaylistFile, CopyOfAnotherPlaylistTakesItsPathsOnly) {
    PlaylistPtr other = newPlaylist();
    other->add(a);
    other->add(L"/x/y.mp3");
    std::vector<Song*> songs{c};
    playlist->update(new Playlist(songs));
    // The other playlist has a cached song for its first entry. Only the path is copied, so the
    // copy looks the song up itself and does not depend on pointers held by the source.
    playlist->update(other.get());
    EXPECT_TRUE(playlist->history.empty());
    EXPECT_EQ(pathsOf(*playlist), pathsOf(*other));
    EXPECT_EQ(playlist->references[0]->song, nullptr) << "copied entries are not resolved";
}

// ---- the cache record ----

TEST(UserPlaylistRecord, WritesVersionSevenByteForByte) {
    PlaylistPtr playlist = newPlaylist();
    playlist->setName(L"Mix");
    playlist->setFullPath(L"/p/Mix.m3u", false);
    playlist->dateAdded = 0x1122334455;
    playlist->storedFlag = true;
    playlist->loaded = true;
    playlist->relative = true;
    playlist->fileTime = 0x66;
    playlist->add(L"/m/a.mp3");
    EXPECT_EQ(qwtest::hex(recordOf(*playlist, nullptr)),
              "07 00 00 00 00 11 22 33 44 55 01 01 00 01 00 00 03 4D 69 78 00 0A 2F 70 2F 4D 69 78 2E 6D 33 75 "
              "00 00 00 00 00 00 00 66 00 00 00 01 00 08 2F 6D 2F 61 2E 6D 70 33");

    PlaylistPtr unnamed = newPlaylist();
    EXPECT_EQ(qwtest::hex(recordOf(*unnamed, nullptr)),
              "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
        << "no name and no file are written as empty texts";
}

TEST(UserPlaylistRecord, RoundTripKeepsFieldsAndLayout) {
    PlaylistPtr playlist = newPlaylist();
    playlist->setName(L"Ünïcode 🎵");
    playlist->setFullPath(L"/music/Ünïcode.m3u", false);
    playlist->dateAdded = 1700000000;
    // Larger than 2147483647, the highest signed 32-bit value, so a time squeezed through such a
    // field would come back changed.
    playlist->fileTime = 4102444800;  // beyond 32 bits
    playlist->extended = true;
    playlist->setMapField(UserPlaylist::userFields, L"key", L"value");
    // Both lists and the single value are filled with different numbers, so values read in the
    // wrong order would not pass the checks below.
    auto* layout = new ColumnLayout();
    layout->firstValues = {1, 2};
    layout->secondValues = {3, 4};
    layout->value = 7;
    playlist->setColumnLayout(layout);
    playlist->add(L"/music/a.mp3");
    playlist->add(L"/music/b.mp3");

    PlaylistPtr copy = newPlaylist();
    readRecord(*copy, recordOf(*playlist, nullptr));
    EXPECT_STREQ(copy->name, L"Ünïcode 🎵");
    EXPECT_STREQ(copy->fullPath, L"/music/Ünïcode.m3u");
    EXPECT_EQ(copy->dateAdded, 1700000000);
    EXPECT_EQ(copy->fileTime, 4102444800);
    EXPECT_TRUE(copy->extended);
    EXPECT_FALSE(copy->relative);
    EXPECT_FALSE(copy->loaded);
    EXPECT_EQ(copy->getMapField(UserPlaylist::userFields, L"key"), L"value");
    ASSERT_NE(copy->getColumnLayout(), nullptr);
    EXPECT_EQ(copy->getColumnLayout()->secondValues, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(copy->getColumnLayout()->value, 7);
    EXPECT_EQ(pathsOf(*copy), pathsOf(*playlist));
    // Comparing the two records also covers stored fields that have no check of their own above.
    EXPECT_EQ(recordOf(*copy, nullptr), recordOf(*playlist, nullptr));
}

TEST(UserPlaylistRecord, OlderVersionsReadWhatTheyHold) {
    // Version 5: stored flag, loaded, extended, relative, fields, name, path, time, count.
    Bytes five = qwtest::fromHex("05 01 00 01 00 00 00 01 41 00 00 00 00 00 00 00 00 12 34 00 00 00 01 00 03 2F 61 62");
    PlaylistPtr playlist = newPlaylist();
    readRecord(*playlist, five);
    EXPECT_TRUE(playlist->storedFlag);
    EXPECT_TRUE(playlist->extended);
    EXPECT_STREQ(playlist->name, L"A");
    EXPECT_EQ(playlist->fullPath, nullptr) << "an empty path means no file";
    EXPECT_EQ(playlist->fileTime, 0x1234);
    EXPECT_EQ(playlist->dateAdded, 0x1234) << "before version 6 the file time stands in";
    EXPECT_EQ(pathsOf(*playlist), (std::vector<std::wstring>{L"/ab"}));

    // Version 1 starts directly with the name "B", then the path "/b", the time 9 and a count of
    // 0. The flags and custom fields of later versions are absent, and the time again serves as
    // the date.
    Bytes one = qwtest::fromHex("01 00 01 42 00 02 2F 62 00 00 00 00 00 00 00 09 00 00 00 00");
    PlaylistPtr oldest = newPlaylist();
    readRecord(*oldest, one);
    EXPECT_STREQ(oldest->name, L"B");
    EXPECT_STREQ(oldest->fullPath, L"/b");
    EXPECT_EQ(oldest->dateAdded, 9);
}

TEST(UserPlaylistRecord, BadRecords) {
    for (const char* version : {"00", "08", "FF"}) {
        // The record is the version byte alone. It must be refused before anything else is read,
        // since the layout that follows depends on the version.
        Bytes bytes = qwtest::fromHex(version);
        BufferDataInput in(bytes.data(), static_cast<int>(bytes.size()));
        PlaylistPtr playlist = newPlaylist();
        try {
            playlist->readExternal(in);
            ADD_FAILURE() << "version " << version << " was accepted";
        } catch (const char* message) {
            EXPECT_STREQ(message, "Unsupported version (UserPlaylist)");
        }
    }

    // An empty entry is skipped; an impossible count fails the stream.
    Bytes gaps = qwtest::fromHex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 02 2F 78");
    PlaylistPtr skipped = newPlaylist();
    readRecord(*skipped, gaps);
    EXPECT_EQ(pathsOf(*skipped), (std::vector<std::wstring>{L"/x"}));

    // The count claims 2147483647 entries while 4 bytes remain. The bytes would be enough for one
    // entry, "/x", yet the list stays empty, so the count is refused before any entry is read.
    Bytes huge = qwtest::fromHex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7F FF FF FF 00 02 2F 78");
    BufferDataInput in(huge.data(), static_cast<int>(huge.size()));
    PlaylistPtr bounded = newPlaylist();
    bounded->readExternal(in);
    EXPECT_TRUE(in.failed);
    EXPECT_TRUE(bounded->references.empty());
}

TEST(UserPlaylistRecord, CatalogueOptionsAreNeverStored) {
    PlaylistPtr playlist = newPlaylist();
    EXPECT_FALSE(playlist->isCustomFieldSerialized(UserPlaylist::catalogueOptionsField, nullptr));
    BufferDataOutput out;
    EXPECT_THROW(playlist->writeCustomField(out, UserPlaylist::catalogueOptionsField, nullptr, nullptr), const char*);
    // Version 2 with one custom field, number CA = 202. The reader has to throw, because it cannot
    // know how many bytes an unknown field takes and so cannot skip it.
    Bytes record = qwtest::fromHex("02 01 CA 00");
    BufferDataInput in(record.data(), static_cast<int>(record.size()));
    try {
        playlist->readExternal(in);
        ADD_FAILURE() << "field 202 was read";
    } catch (const char* message) {
        EXPECT_STREQ(message, "UserPlaylist::readCustomField");
    }
}

TEST(UserPlaylistRecord, StoredMixTravelsWithTheRecord) {
    Engine engine(nullptr, false, false);
    Song* a = addSong(engine, {.folder = L"/m", .fileName = L"a.mp3", .title = L"A"});
    Song* b = addSong(engine, {.folder = L"/m", .fileName = L"b.mp3", .title = L"B"});
    std::vector<MusicData*> seeds{a};
    std::vector<Song*> songs{b, a};
    PlaylistPtr playlist = newPlaylist();
    playlist->setName(L"Mixed");
    playlist->update(new BySongs(seeds, songs, L"Filter", 20, nullptr));
    ASSERT_TRUE(playlist->isMix());
    // Byte 1 says whether a mix follows. The same playlist gives 0 here and 1 below, so whether
    // the mix is kept depends on the engine passed to writeExternal.
    EXPECT_EQ(recordOf(*playlist, nullptr)[1], 0) << "without a library the mix is not written";

    Bytes record = recordOf(*playlist, &engine);
    EXPECT_EQ(record[1], 1);
    PlaylistPtr copy = newPlaylist();
    readRecord(*copy, record);
    ASSERT_TRUE(copy->isMix());
    // The mix that was read becomes the only history entry, at index 0, so there is nothing to
    // undo right after reading.
    EXPECT_EQ(copy->historyIndex, 0);
    EXPECT_FALSE(copy->hasUndo());
    // Until this step the mix has only positions from the record. The flag is raised while they
    // are turned into songs and lowered afterwards, as the cache reader does it.
    engine.reading = true;
    copy->resolve(&engine);
    engine.reading = false;
    BySongs* mix = copy->getMix();
    EXPECT_EQ(mix->songs, songs);
    EXPECT_EQ(mix->filterName, L"Filter");
    EXPECT_EQ(mix->style, 20);

    EXPECT_TRUE(copy->removeReferencesTo(L"Filter"));
    // The first call cleared the filter name, so the second finds no match and reports that
    // nothing changed.
    EXPECT_FALSE(copy->removeReferencesTo(L"Filter"));
    copy->updateReferences(L"", L"Renamed");
    EXPECT_EQ(copy->getMix()->filterName, L"Renamed");
}

TEST(UserPlaylistLifecycle, SelfDestructReleasesThePeer) {
    // A lambda without captures is needed for the plain function pointer, so the list has to be
    // static. It is cleared first because a static list keeps its contents when the test runs
    // again in the same process.
    static std::vector<void*> released;
    released.clear();
    DeleteGlobalRefFunction saved = deleteGlobalRefFunction;
    deleteGlobalRefFunction = [](void* peer, void*) { released.push_back(peer); };
    int token = 0;
    auto* playlist = new UserPlaylist();
    playlist->peer = &token;
    playlist->add(L"/a.mp3");
    // selfDestruct ends the playlist, so the raw pointer must not be used after this call. The
    // peer has to be released exactly once, as the single element in the list shows.
    playlist->selfDestruct(&token);
    // The global hook is restored before the check, so that other tests do not call this lambda
    // even when the expectation fails.
    deleteGlobalRefFunction = saved;
    EXPECT_EQ(released, std::vector<void*>{&token});
}

}  // namespace

namespace {

// ---- through the library cache ----

void destroyLibrary(Engine* engine) {
    // The playlists are ended while the engine and its songs still exist. The list is then
    // cleared, so the engine's destructor finds no pointers to destroyed playlists.
    for (UserPlaylist* playlist : engine->playlists) playlist->selfDestruct(nullptr);
    engine->playlists.clear();
    delete engine;
}

TEST(UserPlaylistCache, PlaylistsAndTheirMixesSurviveTheCache) {
    Engine engine(nullptr, false, false);
    Song* a = addSong(engine, {.folder = L"/m", .fileName = L"a.mp3", .title = L"A"});
    Song* b = addSong(engine, {.folder = L"/m", .fileName = L"b.mp3", .title = L"B"});
    auto* file = new UserPlaylist();
    engine.playlists.push_back(file);
    file->setFullPath(L"/lists/Road.m3u", true);
    // Larger than 4294967295, so the date survives only if all 8 bytes go through the cache.
    file->dateAdded = 5000000000;
    file->add(b);
    file->add(L"http://radio.example.org/live");
    auto* mixed = new UserPlaylist();
    engine.playlists.push_back(mixed);
    mixed->setName(L"Mixed");
    std::vector<Song*> first{a};
    mixed->update(new Playlist(first));
    std::vector<MusicData*> seeds{a};
    std::vector<Song*> songs{b, a};
    // The history now holds a plain list and, as the current entry, a stored mix. Only the mix can
    // be written to the record, which is why no undo is possible after reading.
    mixed->update(new BySongs(seeds, songs, L"", 3, nullptr));
    auto* other = new UserPlaylist();
    engine.playlists.push_back(other);
    other->kind = 2;  // kinds other than 0 and 5 are not kept

    BufferDataOutput out;
    ASSERT_TRUE(engine.writeOn(out, 32));
    // The input reads straight from the output's buffer, so out has to stay alive and unchanged
    // while the engine is read.
    BufferDataInput in(out.getStart(), out.getLength());
    Engine* copy = readEngine(in, nullptr, false, false, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    // Three playlists were added and the one of kind 2 is left out when writing. The others keep
    // their order, which the indexes below rely on.
    ASSERT_EQ(copy->playlists.size(), 2u);
    UserPlaylist* road = copy->playlists[0];
    EXPECT_STREQ(road->name, L"Road");
    EXPECT_STREQ(road->fullPath, L"/lists/Road.m3u");
    EXPECT_EQ(road->dateAdded, 5000000000);
    EXPECT_EQ(pathsOf(*road), pathsOf(*file));
    // The stream address stays in the list of paths but finds no song, so only B has a title.
    EXPECT_EQ(titlesIn(*road, copy), std::vector<std::wstring>{L"B"});

    UserPlaylist* mix = copy->playlists[1];
    ASSERT_TRUE(mix->isMix()) << "the current stored mix is kept, the older entries are not";
    EXPECT_EQ(titlesOf(mix->getMix()->songs), (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_EQ(titlesIn(*mix, copy), (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_FALSE(mix->hasUndo());
    std::vector<Song*> later{copy->songs[0]};
    // The mix that was read must work as an ordinary history entry: a new list goes on top of it,
    // undo returns to the mix and redo to the new list.
    mix->update(new Playlist(later));
    ASSERT_TRUE(mix->undo());
    EXPECT_EQ(titlesIn(*mix, nullptr), (std::vector<std::wstring>{L"B", L"A"}));
    ASSERT_TRUE(mix->redo());
    EXPECT_EQ(titlesIn(*mix, nullptr), std::vector<std::wstring>{L"A"});

    destroyLibrary(copy);
    // This engine is a local variable and must not go through destroyLibrary, which deletes its
    // argument. Only its playlists are ended by hand.
    for (UserPlaylist* playlist : engine.playlists) playlist->selfDestruct(nullptr);
    engine.playlists.clear();
}

}  // namespace
