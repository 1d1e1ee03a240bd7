// Adding a folder in pieces: walked and read with no lock held, the
// library taking the songs in short holds of the engine lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "EngineTestSupport.h"
#include "MusicFiles.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/AddMusic.h"
#include "library/scan/MusicAdder.h"
#include "library/filters/SongFilter.h"
#include "library/model/SongFields.h"

using namespace Quillwater;

using qwtest::TempDir;
using qwtest::widen;

namespace {

namespace fs = std::filesystem;

std::string piecesText(const std::wstring& text) {
    return toUTF8(text.c_str());
}

std::string shown(const wchar_t* text) {
    return text == nullptr ? "(null)" : piecesText(text);
}

// Everything an add leaves in a library, and what it told, as lines.
std::string addedAndTold(const Engine& engine, bool result, size_t songsAdded,
                     const std::vector<SkippedFile>& skipped) {
    std::string text = "result " + std::to_string(result) + ", added " + std::to_string(songsAdded) + "\n";
    for (const Song* song : engine.songs) {
        text += piecesText(song->getFull()) + " | " + shown(song->title) + " | " +
                (song->artist != nullptr ? shown(song->artist->name) : "-") + " | " +
                (song->album != nullptr ? shown(song->album->name) : "-") + " | " +
                (song->genre != nullptr ? shown(song->genre->name) : "-") + " | " + std::to_string(song->year) +
                " | " + std::to_string(song->track) + " | " + std::to_string(song->bitrate) + " | " +
                std::to_string(song->seconds) + " | " + std::to_string(song->size) + " | " +
                std::to_string(song->modified) + " | " + std::to_string(song->flags) + "\n";
    }
    for (const SkippedFile& file : skipped)
        text += "skipped " + piecesText(file.path) + " | " + std::to_string(static_cast<int>(file.reason)) + " | " +
                piecesText(file.heldAs) + " | " + std::to_string(file.error) + "\n";
    for (const UserPlaylist* playlist : engine.playlists) {
        text += "playlist " + shown(playlist->name) + " | " + shown(playlist->fullPath) + "\n";
        for (const auto& reference : playlist->references) {
            const Song* song = reference->getSong(const_cast<Engine*>(&engine));
            text += "  " + shown(reference->path) + " -> " + (song != nullptr ? piecesText(song->getFull()) : "-") + "\n";
        }
    }
    return text;
}

class AddInPieces : public ::testing::Test {
protected:
    void SetUp() override { musicfiles::registerFormats(); }

    std::string music() const { return dir.file("music"); }

    TempDir dir;
    enginetest::RecordingListener listener;
    Engine engine{&listener, false, false};
};

// Every kind of thing a folder holds comes out of the add in pieces as out
// of the add under one hold: the same songs with the same fields, in the
// same order, the same files left out and why, the same playlist.
TEST_F(AddInPieces, AddsWhatTheWholeHoldAddAdds) {
    const std::string m = music();
    musicfiles::makeMp3(m + "/known.mp3", {"Known", "Ann", "Old", "Rock", "1999", "1", ""}, 300);
    musicfiles::makeMp3(m + "/new1.mp3", {"One", "Ann", "New", "Rock", "2001", "2", "Bo"}, 400);
    fs::create_directories(m + "/many");
    musicfiles::makeOgg(m + "/sub/new2.ogg", {"Two", "Cy", "Deep", "Jazz", "1959", "3", ""}, 500);
    musicfiles::makeFlac(m + "/sub/deep/new3.flac", {"Three", "Cy", "Deep", "Jazz", "1960", "4", ""}, 600);
    musicfiles::makeWav(m + "/sub/04 untagged.wav", 700);
    musicfiles::makeMp3(m + "/locked.mp3", {"Locked", "Ann", "New", "Rock", "", "", ""}, 800);
    ASSERT_EQ(chmod((m + "/locked.mp3").c_str(), 0), 0);
    qwtest::writeFile(m + "/empty.mp3", std::string());
    qwtest::writeFile(m + "/noise.flac", std::string("not a flac file at all"));
    qwtest::writeFile(m + "/notes.txt", std::string("not music"));
    qwtest::writeFile(m + "/list.m3u", std::string("#EXTM3U\nnew1.mp3\nsub/new2.ogg\nknown.mp3\n"));
    fs::copy_file(m + "/new1.mp3", m + "/caf\xE9.mp3");
    fs::create_symlink("new1.mp3", m + "/link.mp3");
    fs::create_symlink("known.mp3", m + "/known-link.mp3");
    fs::create_symlink("gone.mp3", m + "/dangling.mp3");
    fs::create_directory_symlink("sub", m + "/sub-link");
    // More files than one hold of the library takes.
    for (int i = 0; i < 130; ++i) fs::copy_file(m + "/new1.mp3", m + "/many/" + std::to_string(i) + ".mp3");
    // Read as nobody, the locked file cannot be read even when the test runs as root.
    for (const std::string& folder : {dir.path(), m, m + "/sub", m + "/sub/deep", m + "/many"})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    const auto work = [&] {
        std::string told;
        for (const bool inPieces : {false, true}) {
            enginetest::RecordingListener heard;
            Engine library(&heard, false, false);
            MusicAdder(library).addMusic(widen(m + "/known.mp3").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            std::vector<SkippedFile> skipped;
            MusicAdder adder(library);
            adder.skipped = &skipped;
            const size_t before = library.songs.size();
            size_t songsAdded = 0;
            bool result;
            if (inPieces) {
                result = adder.addMusicInPieces(widen(m).c_str(), songsAdded, nullptr);
            } else {
                result = adder.addMusic(widen(m).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
                songsAdded = library.songs.size() - before;
            }
            told += addedAndTold(library, result, songsAdded, skipped) + "----\n";
        }
        return told;
    };
    addPlaylistsOnScan = true;
    const std::string told = geteuid() == 0 ? qwtest::answerAsNobody(work) : work();
    addPlaylistsOnScan = false;

    const size_t split = told.find("----\n");
    ASSERT_NE(split, std::string::npos) << told;
    const std::string whole = told.substr(0, split);
    const std::string pieces = told.substr(split + 5, told.size() - split - 10);
    EXPECT_EQ(pieces, whole);
    // The fixture holds what it is meant to: each kind met once.
    EXPECT_NE(whole.find("result 1, added 134\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find(m + "/sub/deep/new3.flac | Three | Cy | Deep | Jazz | 1960 | 4"), std::string::npos) << whole;
    EXPECT_NE(whole.find(m + "/sub/04 untagged.wav | "), std::string::npos) << whole;
    for (const SkippedFile::Reason reason :
         {SkippedFile::Reason::nameNotUTF8, SkippedFile::Reason::noAudio, SkippedFile::Reason::sameFile,
          SkippedFile::Reason::unreadable, SkippedFile::Reason::folderLinkPassedOver,
          SkippedFile::Reason::linkLeadsNowhere})
        EXPECT_NE(whole.find(" | " + std::to_string(static_cast<int>(reason)) + " | "), std::string::npos)
            << static_cast<int>(reason) << "\n" << whole;
    EXPECT_NE(whole.find("skipped " + m + "/locked.mp3 | " +
                         std::to_string(static_cast<int>(SkippedFile::Reason::unreadable)) + " |  | " +
                         std::to_string(EACCES)),
              std::string::npos)
        << whole;
    EXPECT_NE(whole.find("  " + m + "/new1.mp3 -> " + m + "/new1.mp3\n"), std::string::npos) << whole;
}

// The files are read while a reader holds the library; the library takes
// the songs only once the reader has gone.
TEST_F(AddInPieces, FilesAreReadWhileAReaderHoldsTheLock) {
    const std::string m = music();
    const std::set<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
    int frequency = 300;
    for (const std::string& name : names)
        musicfiles::makeMp3(m + "/" + name, {name, "Ann", "Gold", "Rock", "", "", ""}, frequency += 100);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, m.c_str(), IN_CLOSE_NOWRITE), 0);

    bool result = false;
    size_t songsAdded = 0;
    std::optional<SharedLockOn> reader(std::in_place, innerLock, 1);
    std::thread adding([&] { result = MusicAdder(engine).addMusicInPieces(widen(m).c_str(), songsAdded, nullptr); });
    // Read under the lock, the files would wait for the reader forever.
    EXPECT_TRUE(qwtest::closedAfterReading(watch, names, std::chrono::seconds(60))) << "the files were not read beside the reader";
    EXPECT_TRUE(engine.songs.empty()) << "the library changed under a reader's hold";
    reader.reset();
    adding.join();
    close(watch);
    EXPECT_TRUE(result);
    EXPECT_EQ(songsAdded, 3u);
    ASSERT_EQ(engine.songs.size(), 3u);
    EXPECT_EQ(shown(engine.getSong(widen(m + "/b.mp3"))->title), "b.mp3");
}

// A song that came or went at a file's path between the reading and the
// library's taking of it: one song at the path, none freed is used.
TEST_F(AddInPieces, ASongThatCameOrWentMeanwhileIsFoundAgainByItsPath) {
    struct Case {
        const char* name;
        bool knownBefore;  // the library holds a.mp3 as the add starts
    };
    for (const Case c : {Case{"came meanwhile", false}, Case{"went meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string m = folder.file("music");
        musicfiles::makeMp3(m + "/a.mp3", {"A", "Ann", "Gold", "Rock", "", "1", ""}, 440);
        musicfiles::makeMp3(m + "/b.mp3", {"B", "Ann", "Gold", "Rock", "", "2", ""}, 550);
        const std::wstring a = widen(m + "/a.mp3");
        enginetest::RecordingListener heard;
        Engine library(&heard, false, false);
        if (c.knownBefore) MusicAdder(library).addMusic(a.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        Song* cameMeanwhile = nullptr;
        bool meddled = false;
        // Before the library first takes what was read, another writer
        // adds a.mp3 or removes its song.
        const LibraryHold meddling = [&](bool alone, const std::function<void()>& work) {
            if (alone && !meddled) {
                meddled = true;
                LockOn hold(innerLock, 1, 0);
                if (c.knownBefore) {
                    ASSERT_TRUE(library.remove(library.getSong(a), nullptr));
                } else {
                    std::vector<Song*> met;
                    MusicAdder(library).addMusic(a.c_str(), &met, nullptr, nullptr, nullptr, nullptr);
                    ASSERT_EQ(met.size(), 1u);
                    cameMeanwhile = met.front();
                }
            }
            MusicAdder::holdLibrary(alone, work);
        };
        size_t songsAdded = 0;
        EXPECT_TRUE(MusicAdder(library).addMusicInPieces(widen(m).c_str(), songsAdded, nullptr, meddling));
        EXPECT_TRUE(meddled);
        ASSERT_EQ(library.songs.size(), 2u);
        Song* song = library.getSong(a);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(shown(song->title), "A");
        EXPECT_EQ(shown(library.getSong(widen(m + "/b.mp3"))->title), "B");
        if (c.knownBefore) {
            EXPECT_EQ(songsAdded, 2u);
        } else {
            EXPECT_EQ(song, cameMeanwhile);
            EXPECT_EQ(songsAdded, 1u);
        }
    }
}

// Beside a large library, the add copies the library's paths a few at a
// time, and the new songs take their places in its order, one among the
// library's own by name.
TEST_F(AddInPieces, TheLibrarysPathsAreCopiedInSeveralHoldsAndTheNewSongsJoinItsOrder) {
    constexpr int librarySongs = 5000;
    for (int i = 0; i < librarySongs; ++i)
        qwtest::addSong(engine, {.folder = L"/elsewhere", .fileName = L"e" + std::to_wstring(i) + L".mp3"});
    for (const char* name : {"a.mp3", "e2500.mp3", "zz.mp3"})
        musicfiles::makeMp3(music() + "/" + name, {name, "Ann", "Gold", "Rock", "", "", ""});
    int sharedHolds = 0;
    bool applied = false;
    const LibraryHold counting = [&](bool alone, const std::function<void()>& work) {
        applied |= alone;
        if (!applied) ++sharedHolds;
        MusicAdder::holdLibrary(alone, work);
    };
    size_t songsAdded = 0;
    EXPECT_TRUE(MusicAdder(engine).addMusicInPieces(widen(music()).c_str(), songsAdded, nullptr, counting));
    EXPECT_GT(sharedHolds, 1) << "one hold copied the whole library";
    EXPECT_EQ(songsAdded, 3u);
    ASSERT_EQ(engine.songs.size(), librarySongs + 3u);
    EXPECT_TRUE(std::is_sorted(engine.songs.begin(), engine.songs.end(), SongFileCompare()));
    for (const char* name : {"a.mp3", "e2500.mp3", "zz.mp3"})
        EXPECT_NE(engine.getSong(widen(music() + "/" + name)), nullptr) << name;
}

// The add in pieces meets the songs the add under one hold meets (a file
// the library holds already, the new ones) and leaves out what the add
// filter matches: the caller is told each met song's path.
TEST_F(AddInPieces, TellsTheSongsItMetAndLeavesOutWhatTheFilterMatches) {
    const std::string m = music();
    musicfiles::makeMp3(m + "/known.mp3", {"Known", "Ann", "Old", "Rock", "", "1", ""}, 300);
    musicfiles::makeMp3(m + "/new1.mp3", {"One", "Ann", "New", "Rock", "", "2", ""}, 400);
    musicfiles::makeMp3(m + "/skip/left.mp3", {"Left", "Bo", "Out", "Jazz", "", "1", ""}, 500);
    musicfiles::makeOgg(m + "/sub/new2.ogg", {"Two", "Cy", "Deep", "Jazz", "", "3", ""}, 600);
    SongFilter skip(1);
    skip.setData(1, new int[1]{SongFieldId::path}, new int[1]{0}, new std::wstring[1]{L"/skip/"},
                 new std::wstring[1]{L""}, true);
    struct Case {
        const char* what;
        std::string path;
        std::set<std::string> met;
    };
    const Case cases[] = {
        {"a folder", m, {m + "/known.mp3", m + "/new1.mp3", m + "/sub/new2.ogg"}},
        {"a file the library holds", m + "/known.mp3", {m + "/known.mp3"}},
        {"a new file", m + "/new1.mp3", {m + "/new1.mp3"}},
        {"a file the filter matches", m + "/skip/left.mp3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> libraries[2];
        for (const bool inPieces : {false, true}) {
            Engine library(nullptr, false, false);
            MusicAdder(library).addMusic(widen(m + "/known.mp3").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            std::set<std::string> met;
            if (inPieces) {
                std::vector<std::wstring> paths;
                size_t songsAdded = 0;
                MusicAdder(library).addMusicInPieces(widen(c.path).c_str(), songsAdded, nullptr,
                                                     MusicAdder::holdLibrary, &skip, &paths);
                for (const std::wstring& path : paths) met.insert(piecesText(path));
                EXPECT_EQ(paths.size(), met.size()) << "each song told once";
            } else {
                std::vector<Song*> songs;
                MusicAdder(library).addMusic(widen(c.path).c_str(), &songs, nullptr, &skip, nullptr, nullptr);
                for (const Song* song : songs) met.insert(piecesText(song->getFull()));
            }
            EXPECT_EQ(met, c.met) << (inPieces ? "in pieces" : "under one hold");
            for (const Song* song : library.songs) libraries[inPieces].insert(piecesText(song->getFull()));
        }
        EXPECT_EQ(libraries[0], libraries[1]);
        EXPECT_EQ(libraries[1].count(m + "/skip/left.mp3"), 0u);
    }
}

}  // namespace

namespace {

// No file is opened while the library is held alone: each playlist the add
// meets is read before the hold that takes it. The hold here puts other
// entries into the files for its length, so a playlist read inside it would
// hold those.
TEST_F(AddInPieces, PlaylistsAreReadBeforeTheHoldThatTakesThem) {
    const std::string m = music();
    musicfiles::makeMp3(m + "/a.mp3", {"A", "Ann", "Gold", "Rock", "", "", ""});
    musicfiles::makeMp3(m + "/b.mp3", {"B", "Ann", "Gold", "Rock", "", "", ""});
    const std::string lists[] = {m + "/first.m3u", m + "/lists/second.m3u", dir.file("third.m3u")};
    fs::create_directories(m + "/lists");
    for (const std::string& list : lists) qwtest::writeFile(list, m + "/a.mp3\n");
    const LibraryHold meddling = [&](bool alone, const std::function<void()>& work) {
        if (alone)
            for (const std::string& list : lists) qwtest::writeFile(list, m + "/b.mp3\n");
        MusicAdder::holdLibrary(alone, work);
        for (const std::string& list : lists) qwtest::writeFile(list, m + "/a.mp3\n");
    };
    addPlaylistsOnScan = true;
    size_t songsAdded = 0;
    // The folder, its playlists met by the walk; then one named alone.
    EXPECT_TRUE(MusicAdder(engine).addMusicInPieces(widen(m).c_str(), songsAdded, nullptr, meddling));
    EXPECT_TRUE(MusicAdder(engine).addMusicInPieces(widen(lists[2]).c_str(), songsAdded, nullptr, meddling));
    addPlaylistsOnScan = false;
    ASSERT_EQ(engine.playlists.size(), 3u);
    for (UserPlaylist* playlist : engine.playlists) {
        SCOPED_TRACE(shown(playlist->fullPath));
        ASSERT_EQ(playlist->references.size(), 1u);
        EXPECT_EQ(shown(playlist->references[0]->path), m + "/a.mp3");
    }
}

}  // namespace
