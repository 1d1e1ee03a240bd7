// Adding music from the /server page as a new user would: a folder named
// in several spellings is one folder, and every add says what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;

namespace {

class ServerAddMusic : public ::testing::Test {
protected:
    void SetUp() override {
        // The working folder as the server sees it (no link in it).
        root = std::filesystem::canonical(folders.root()).string();
        music = root + "/music";
        ASSERT_EQ(makeSongs(music, sixSongs()), "");
        server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start"},
                                              std::vector<std::string>{}, root);
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    // Adds one path and waits for the task to end; the settled page.
    std::string add(const std::string& path) {
        EXPECT_EQ(server->get("/server/add?root=" + URLEncode(path)).status(), "HTTP/1.0 302 Found");
        std::string page = settledPage(*server);
        EXPECT_FALSE(page.empty()) << "the add did not end";
        return page;
    }

    std::vector<std::string> songPaths() {
        std::vector<std::string> paths;
        std::istringstream lines(server->get("/api/songs").body);
        for (std::string line; std::getline(lines, line);) paths.push_back(line);
        return paths;
    }

    ServerFolders folders;
    std::string root;
    std::string music;
    std::unique_ptr<TestServer> server;
};

TEST_F(ServerAddMusic, OneFolderUnderEverySpellingIsAddedOnce) {
    // Relative to the server's working folder.
    std::string page = add("music");
    EXPECT_EQ(counter(page, "Songs"), "6");
    EXPECT_NE(page.find("Added 6 songs from " + music + "."), std::string::npos) << page;

    const std::string spellings[] = {root + "//music", music + "/", root + "/./music/../music//.", "./music",
                                     music + "/sub/.."};
    for (const std::string& spelling : spellings) {
        page = add(spelling);
        EXPECT_EQ(counter(page, "Songs"), "6") << spelling;
        EXPECT_NE(page.find("Nothing was added: " + music + " holds no music that is not in the library already."),
                  std::string::npos)
            << spelling << "\n" << page;
    }
    // One file of it, spelt differently, is the same song too.
    page = add(root + "//music/./01 Low Hum.mp3");
    EXPECT_EQ(counter(page, "Songs"), "6");
    EXPECT_NE(page.find(music + "/01 Low Hum.mp3 is in the library already"), std::string::npos) << page;

    std::vector<std::string> paths = songPaths();
    ASSERT_EQ(paths.size(), 6u);
    for (const std::string& path : paths) {
        EXPECT_EQ(path.rfind(music + "/", 0), 0u) << path;
        EXPECT_EQ(path.find("//"), std::string::npos) << path;
        EXPECT_EQ(path.find("/./"), std::string::npos) << path;
    }
}

TEST_F(ServerAddMusic, ALinkToTheFolderKeepsItsOwnName) {
    std::filesystem::create_directory_symlink(music, root + "/linked");
    std::string page = add("linked/");
    EXPECT_EQ(counter(page, "Songs"), "6");
    for (const std::string& path : songPaths()) EXPECT_EQ(path.rfind(root + "/linked/", 0), 0u) << path;
}

// One file is one song, whatever path reaches it: a link to its folder or
// to the file itself adds nothing, and the add says the file is there.
TEST_F(ServerAddMusic, AFileReachedThroughALinkIsHeldOnce) {
    std::string page = add(music);
    EXPECT_EQ(counter(page, "Songs"), "6");
    std::filesystem::create_directory_symlink(music, root + "/linked");
    page = add(root + "/linked");
    EXPECT_EQ(counter(page, "Songs"), "6");
    EXPECT_NE(page.find("<P>Nothing was added: " + root + "/linked holds no music that is not in the library "
                        "already.</P>"),
              std::string::npos)
        << page;
    // Each of them by name, not one for all.
    for (const SongToMake& song : sixSongs())
        EXPECT_NE(page.find("<P>Left out " + root + "/linked/" + song.file +
                            ", which is in the library already as " + music + "/" + song.file + ".</P>"),
                  std::string::npos)
            << song.file << "\n" << page;

    // A link to one file, beside it and on its own.
    std::filesystem::create_symlink(music + "/03 Rain.mp3", music + "/Rain again.mp3");
    page = add(music + "/Rain again.mp3");
    EXPECT_NE(page.find("<P>Nothing was added: " + music + "/Rain again.mp3 is in the library already as " +
                        music + "/03 Rain.mp3.</P>"),
              std::string::npos)
        << page;
    const std::string more = root + "/more";
    ASSERT_EQ(makeSongs(more, {{"07 Hiss.mp3", "Hiss", "Dana", "More", "whitenoise vol 0.2"}}, 2), "");
    std::filesystem::create_symlink(music + "/05 Pulse.mp3", more + "/Pulse.mp3");
    page = add(more);
    EXPECT_NE(page.find("<P>Added 1 song from " + more + ".</P><P>Left out " + more +
                        "/Pulse.mp3, which is in the library already as " + music + "/05 Pulse.mp3.</P>"),
              std::string::npos)
        << page;
    EXPECT_EQ(counter(page, "Songs"), "7");

    // Added under the link first, the file is still one song.
    ASSERT_EQ(server->shutdown().status, 0);
    std::filesystem::remove(folders.cache());
    server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start"}, std::vector<std::string>{},
                                          root);
    ASSERT_TRUE(server->listening) << server->run->errors();
    add(root + "/linked");
    page = add(music);
    EXPECT_EQ(counter(page, "Songs"), "6");
    for (const std::string& path : songPaths()) EXPECT_EQ(path.rfind(root + "/linked/", 0), 0u) << path;
}

// Links to files of the library, two and then many: the page names each,
// up to a limit, and counts the rest, which the log names.
TEST_F(ServerAddMusic, EveryLinkToAFileOfTheLibraryIsNamed) {
    namespace fs = std::filesystem;
    add(music);
    const std::vector<SongToMake> songs = sixSongs();
    struct Case {
        const char* folder;
        size_t links;
        size_t namedOnThePage;
    } cases[] = {{"two", 2, 2}, {"many", 25, 20}};
    for (const Case& c : cases) {
        const std::string folder = root + "/" + c.folder;
        fs::create_directories(folder);
        std::vector<std::string> told;
        for (size_t k = 0; k < c.links; ++k) {
            const std::string target = music + "/" + songs[k % songs.size()].file;
            const std::string link = folder + "/link " + std::to_string(k) + ".mp3";
            fs::create_symlink(target, link);
            told.push_back("Left out " + link + ", which is in the library already as " + target + ".");
        }
        const std::string page = add(folder);
        EXPECT_EQ(counter(page, "Songs"), "6");
        size_t named = 0;
        for (const std::string& line : told) named += page.find("<P>" + line + "</P>") != std::string::npos;
        EXPECT_EQ(named, c.namedOnThePage) << page;
        const std::string rest = "Left out " + std::to_string(c.links - c.namedOnThePage) +
                                 " more files that are in the library already under another path (the log names "
                                 "them).";
        EXPECT_EQ(page.find(rest) != std::string::npos, c.links > c.namedOnThePage) << page;
    }
    ASSERT_EQ(server->shutdown().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    for (const Case& c : cases)
        for (size_t k = 0; k < c.links; ++k) {
            const std::string link = root + "/" + c.folder + "/link " + std::to_string(k) + ".mp3";
            EXPECT_NE(log.find("Left out " + link + ", which is in the library already as "), std::string::npos)
                << link;
        }
}

// A folder with links, and a file renamed between two refreshes, as a user
// would have them: the library holds the real files, so deleting the links
// loses nothing; a refresh follows the renamed file in its folder with its
// rating and analysis, and says on the page and in the log what it removed.
TEST_F(ServerAddMusic, LinksAndARenameBetweenTwoRefreshesAreToldAndLoseNothing) {
    namespace fs = std::filesystem;
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(makeSongs(elsewhere, {{"07 Hiss.mp3", "Hiss", "Dana", "More", "whitenoise vol 0.2"}}, 2), "");
    fs::create_symlink("03 Rain.mp3", music + "/00 Rain again.mp3");
    fs::create_directory_symlink("../elsewhere", music + "/far");
    fs::create_directories(music + "/sub");
    fs::create_directory_symlink("..", music + "/sub/up");

    std::string page = add(music);
    EXPECT_EQ(counter(page, "Songs"), "7");
    for (const std::string& told :
         {"<P>Added 7 songs from " + music + ".</P>",
          "<P>Followed the link " + music + "/far to the folder " + elsewhere + ": its songs are kept under that path.</P>",
          "<P>Passed over the link " + music + "/sub/up: it leads to " + music + ", which this add has walked already.</P>",
          "<P>Left out " + music + "/00 Rain again.mp3, which is in the library already as " + music + "/03 Rain.mp3.</P>"})
        EXPECT_NE(page.find(told), std::string::npos) << told << "\n" << page;
    const std::string whistle = music + "/02 High Whistle.mp3";
    ASSERT_EQ(server->get("/api/setRating?rating=4&song=" + URLEncode(whistle)).body, "1\n");
    server->get("/server/validate?action=Start+Validation");
    ASSERT_EQ(counter(settledPage(*server, 300), "Ready to mix"), "7");

    ASSERT_EQ(server->get("/server/refresh").status(), "HTTP/1.0 302 Found");
    page = settledPage(*server);
    EXPECT_NE(page.find("<P>Refreshed the library: every file is where it was.</P>"), std::string::npos) << page;

    const std::string renamed = music + "/02 Whistle (renamed).mp3";
    fs::rename(whistle, renamed);
    fs::remove(music + "/00 Rain again.mp3");
    fs::remove(music + "/far");
    fs::remove(music + "/05 Pulse.mp3");
    ASSERT_EQ(server->get("/server/refresh").status(), "HTTP/1.0 302 Found");
    page = settledPage(*server);
    EXPECT_NE(page.find("<P>Followed 1 renamed file, its song keeping its rating and analysis: " + whistle +
                        " is now " + renamed + ".</P>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<P>Removed 1 song whose file is gone: " + music + "/05 Pulse.mp3."), std::string::npos)
        << page;
    EXPECT_EQ(counter(page, "Songs"), "6");
    EXPECT_EQ(counter(page, "Ready to mix"), "6");
    EXPECT_EQ(server->get("/api/getRating?song=" + URLEncode(renamed)).body, "4\n");
    const std::vector<std::string> paths = songPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), elsewhere + "/07 Hiss.mp3"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), music + "/03 Rain.mp3"), paths.end());
    ASSERT_EQ(server->shutdown().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_NE(log.find("Removed from the library, its file is gone: " + music + "/05 Pulse.mp3"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Followed a renamed file: " + whistle + " is now " + renamed + "."), std::string::npos) << log;
    EXPECT_NE(log.find("Followed the link " + music + "/far to the folder " + elsewhere), std::string::npos) << log;
}

// A renamed file with a copy of it beside: its song follows its very file
// (its inode), not the copy. After a restart the library knows the size and
// the time of each file alone, until a refresh sees it: then both would do,
// so neither is taken, and the refresh says that rather than that the file
// is gone.
TEST_F(ServerAddMusic, ARenamedFileWithALookAlikeBesideItIsNotGuessed) {
    namespace fs = std::filesystem;
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "seen by the running server");
        // A folder of its own each time.
        const std::string music = restarted ? root + "/again" : this->music;
        if (restarted) {
            ASSERT_EQ(makeSongs(music, sixSongs()), "");
        }
        const std::string hum = music + "/01 Low Hum.mp3";
        add(music);
        if (restarted) {
            ASSERT_EQ(server->shutdown().status, 0);
            server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start"},
                                                  std::vector<std::string>{}, root);
            ASSERT_TRUE(server->listening) << server->run->errors();
        }
        const auto time = fs::last_write_time(hum);
        fs::rename(hum, music + "/01 Hum a.mp3");
        fs::copy_file(music + "/01 Hum a.mp3", music + "/01 Hum b.mp3");
        fs::last_write_time(music + "/01 Hum b.mp3", time);
        ASSERT_EQ(server->get("/server/refresh").status(), "HTTP/1.0 302 Found");
        const std::string page = settledPage(*server);
        if (!restarted) {
            const std::vector<std::string> paths = songPaths();
            EXPECT_NE(std::find(paths.begin(), paths.end(), music + "/01 Hum a.mp3"), paths.end()) << page;
            EXPECT_EQ(std::find(paths.begin(), paths.end(), music + "/01 Hum b.mp3"), paths.end()) << page;
            EXPECT_EQ(page.find("neither was taken"), std::string::npos) << page;
            continue;
        }
        for (const std::string& told :
             {"<P>Removed from the library: " + hum + " is not there, and 2 files of its folder match it (",
              music + "/01 Hum a.mp3", music + "/01 Hum b.mp3",
              std::string("), so neither was taken for it; adding the folder again adds them as new songs.</P>")})
            EXPECT_NE(page.find(told), std::string::npos) << told << "\n" << page;
        EXPECT_EQ(page.find("whose file is gone"), std::string::npos) << page;
    }
}

// Files that are no songs are left out, and the add names each and why: one
// without audio (a newcomer's empty test file) and one whose name the
// library could not name again.
TEST_F(ServerAddMusic, FilesThatAreNoSongsAreLeftOutAndNamed) {
    const std::string odd = root + "/odd";
    ASSERT_EQ(makeSongs(odd, {{"07 Hiss.mp3", "Hiss", "Dana", "More", "whitenoise vol 0.2"}}, 2), "");
    for (const char* empty : {"zero.flac", "zero.mp3", "zero.ogg", "zero.wav"}) qwtest::writeFile(odd + "/" + empty, "");
    qwtest::writeFile(odd + "/notes.mp3", std::string("these are notes, not music\n"));
    // A name in Latin-1, as an old disk or archive may hold it, and a folder
    // named so with a song inside.
    std::filesystem::copy_file(music + "/01 Low Hum.mp3", odd + "/caf\xE9.mp3");
    std::filesystem::create_directories(odd + "/Cr\xE8me");
    std::filesystem::copy_file(music + "/02 High Whistle.mp3", odd + "/Cr\xE8me/whistle.mp3");
    // A link whose file was deleted.
    std::filesystem::create_symlink("gone.mp3", odd + "/broken.mp3");

    std::string page = add(odd);
    EXPECT_EQ(counter(page, "Songs"), "1");
    EXPECT_NE(page.find("<P>Added 1 song from " + odd + ".</P>"), std::string::npos) << page;
    for (const char* empty : {"zero.flac", "zero.mp3", "zero.ogg", "zero.wav", "notes.mp3"})
        EXPECT_NE(page.find("<P>Left out " + odd + "/" + empty + ", which holds no audio.</P>"), std::string::npos)
            << empty << "\n" << page;
    for (const char* shown : {"caf\\xE9.mp3", "Cr\\xE8me"})
        EXPECT_NE(page.find("<P>Left out " + odd + "/" + shown + ", which has a name that is not valid UTF-8"),
                  std::string::npos)
            << shown << "\n" << page;
    EXPECT_NE(page.find("<P>Left out " + odd + "/broken.mp3, which is a link to a file that cannot be reached: "
                        "no such file or directory.</P>"),
              std::string::npos)
        << page;
    // Each is in the log as well.
    EXPECT_NE(readText(folders.home() + "/log.txt").find("Left out " + odd + "/zero.flac, which holds no audio."),
              std::string::npos);

    // One such file on its own.
    page = add(odd + "/zero.wav");
    EXPECT_NE(page.find("<P>Nothing was added: " + odd + "/zero.wav holds no audio.</P>"), std::string::npos) << page;
    EXPECT_EQ(lines(server->get("/api/songs").body), std::vector<std::string>{odd + "/07 Hiss.mp3"});
}

// Each task's outcome takes the place of the last one's: a refresh after an
// add shows what the refresh did, not the add's lines under it.
TEST_F(ServerAddMusic, ANewTaskReplacesTheLastOnesOutcome) {
    std::string page = add(music);
    EXPECT_NE(page.find("<P>Added 6 songs from " + music + ".</P>"), std::string::npos) << page;
    ASSERT_EQ(server->get("/server/refresh").status(), "HTTP/1.0 302 Found");
    page = settledPage(*server);
    EXPECT_NE(page.find("<P>Refreshed the library: every file is where it was.</P>"), std::string::npos) << page;
    EXPECT_EQ(page.find("Added 6 songs"), std::string::npos) << page;
    page = add(music + "/01 Low Hum.mp3");
    EXPECT_NE(page.find(music + "/01 Low Hum.mp3 is in the library already"), std::string::npos) << page;
    EXPECT_EQ(page.find("Refreshed the library"), std::string::npos) << page;
}

// Random bytes under every ending the adder takes hold no audio, although
// four bytes of them pass for an MPEG frame header now and then: each file
// is left out and named, the song beside them added.
TEST_F(ServerAddMusic, FilesOfRandomBytesAreLeftOutAndNamed) {
    const std::string noise = root + "/noise";
    ASSERT_EQ(makeSongs(noise, {{"07 Hiss.mp3", "Hiss", "Dana", "More", "whitenoise vol 0.2"}}, 2), "");
    std::vector<std::string> randomFiles;
    for (const char* ending : {"mp3", "MP3", "wav", "wave", "ogg", "flac", "fla"}) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            std::mt19937 draw(seed * 7919 + static_cast<unsigned>(randomFiles.size()));
            std::string bytes(50000, '\0');
            for (char& byte : bytes) byte = static_cast<char>(draw());
            randomFiles.push_back("random" + std::to_string(seed) + "." + ending);
            qwtest::writeFile(noise + "/" + randomFiles.back(), bytes);
        }
    }
    const std::string page = add(noise);
    EXPECT_NE(page.find("<P>Added 1 song from " + noise + ".</P>"), std::string::npos) << page;
    for (const std::string& file : randomFiles)
        EXPECT_NE(page.find("<P>Left out " + noise + "/" + file + ", which holds no audio.</P>"), std::string::npos)
            << file << "\n" << page;
    EXPECT_EQ(counter(page, "Songs"), "1") << page;
}

// A file the server may not read is a good song to its owner: the add says
// it cannot be read and why, never that it holds no audio. Root reads every
// file, so as root the server runs as nobody, as a server usually does.
TEST(ServerAddMusicAsAUser, AFileThatCannotBeReadIsToldAsSuch) {
    ServerFolders folders;
    const std::string music = folders.file("music");
    ASSERT_EQ(makeSongs(music, {sixSongs()[0], sixSongs()[1]}), "");
    const std::string locked = music + "/" + sixSongs()[1].file;
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort()));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    std::unique_ptr<ServerRun> started = startAsAUser(folders);
    ASSERT_NE(started, nullptr);
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    auto settled = [port] { return settledPage(port); };

    const std::string told = locked + ", which cannot be read: permission denied.";
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    std::string page = settled();
    EXPECT_NE(page.find("<P>Added 1 song from " + music + ".</P><P>Left out " + told + "</P>"), std::string::npos)
        << page;
    EXPECT_EQ(page.find("holds no audio"), std::string::npos) << page;
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(locked)).status(), "HTTP/1.0 302 Found");
    page = settled();
    EXPECT_NE(page.find("<P>Nothing was added: " + locked + " cannot be read: permission denied.</P>"),
              std::string::npos)
        << page;
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_NE(readText(folders.home() + "/log.txt").find("Left out " + told), std::string::npos);
}

TEST_F(ServerAddMusic, EveryAddSaysWhatItDid) {
    qwtest::writeFile(root + "/notes.txt", std::string("not music"));
    struct Case {
        std::string asked;
        std::string said;
    };
    const Case cases[] = {
        {"", "Nothing was added: no folder was given."},
        {"nowhere", "Nothing was added: " + root + "/nowhere does not exist."},
        // A shell would expand it; the field takes the path as typed.
        {"~/music", "Nothing was added: " + root + "/~/music does not exist. A ~ is not expanded to a home folder: "
                    "give the folder's full path, starting with /."},
        {music + "/missing/deeper", "Nothing was added: " + music + "/missing/deeper does not exist."},
        {root + "/notes.txt", "Nothing was added: " + root + "/notes.txt is a file, not a folder of music."},
        {root + "/notes.txt/inside", "Nothing was added: " + root + "/notes.txt/inside does not exist."},
        {music + "/03 Rain.mp3", "Added " + music + "/03 Rain.mp3."},
        {music, "Added 5 songs from " + music + "."},
    };
    for (const Case& c : cases) {
        std::string page = add(c.asked);
        EXPECT_NE(page.find("<P>" + c.said + "</P>"), std::string::npos) << c.asked << "\n" << page;
    }
    EXPECT_EQ(counter(settledPage(*server), "Songs"), "6");
    // Each outcome is in the log as well.
    std::string log = readText(folders.home() + "/log.txt");
    for (const Case& c : cases) EXPECT_NE(log.find(c.said), std::string::npos) << c.said;

    // Two paths in one add: both are told.
    std::string page;
    EXPECT_EQ(server->get("/server/add?root=nowhere&root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    page = settledPage(*server);
    EXPECT_NE(page.find(root + "/nowhere does not exist."), std::string::npos) << page;
    EXPECT_NE(page.find(music + " holds no music that is not in the library already."), std::string::npos) << page;
}

// Playlists kept beside the music, in a folder of their own: the added
// folder's whole tree is the library's, now and after a restart.
TEST_F(ServerAddMusic, PlaylistFilesAnywhereInAnAddedFolderReachItsSongs) {
    const std::string tree = root + "/tree";
    std::vector<SongToMake> songs = sixSongs();
    ASSERT_EQ(makeSongs(tree + "/Ada Drone", {songs[0], songs[1]}), "");
    ASSERT_EQ(makeSongs(tree + "/Brook Static", {songs[2]}), "");
    std::filesystem::create_directories(tree + "/Playlists");
    const std::string listed = "#EXTM3U\n" + tree + "/Ada Drone/" + songs[0].file + "\n" + tree + "/Brook Static/" +
                               songs[2].file + "\n";
    qwtest::writeFile(tree + "/Playlists/mine.m3u", listed);
    std::filesystem::create_directories(root + "/elsewhere");
    qwtest::writeFile(root + "/elsewhere/outside.m3u", listed);
    add(tree);

    auto selected = [this](const std::string& playlist) {
        return server->get("/api/select?playlist=" + URLEncode(playlist)).body;
    };
    EXPECT_EQ(selected(tree + "/Playlists/mine.m3u"), "1\n");
    EXPECT_EQ(selected(root + "/elsewhere/outside.m3u"), "0\n");

    ASSERT_EQ(server->shutdown().status, 0);
    server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start"}, std::vector<std::string>{},
                                          root);
    ASSERT_TRUE(server->listening) << server->run->errors();
    EXPECT_EQ(selected(tree + "/Playlists/mine.m3u"), "1\n");
    EXPECT_EQ(selected(root + "/elsewhere/outside.m3u"), "0\n");
}

// A playlist file counts where it really is: a link in an added folder to
// a file outside every allowed folder is refused as a missing file is, so
// a request learns nothing of files outside; a link within the library's
// folders is read.
TEST_F(ServerAddMusic, APlaylistLinkLeadingOutsideIsRefusedLikeAMissingFile) {
    const std::string tree = root + "/tree";
    std::vector<SongToMake> songs = sixSongs();
    ASSERT_EQ(makeSongs(tree, {songs[0], songs[1]}), "");
    const std::string listed = "#EXTM3U\n" + tree + "/" + songs[0].file + "\n";
    qwtest::writeFile(tree + "/mine.m3u", listed);
    std::filesystem::create_directories(root + "/elsewhere");
    qwtest::writeFile(root + "/elsewhere/outside.m3u", listed);
    std::filesystem::create_directories(tree + "/lists");
    std::filesystem::create_symlink(tree + "/mine.m3u", tree + "/lists/inside.m3u");
    std::filesystem::create_symlink("../../elsewhere/outside.m3u", tree + "/lists/outside.m3u");
    std::filesystem::create_symlink("/etc/passwd", tree + "/lists/passwd.m3u");
    std::filesystem::create_symlink("/proc/self/environ", tree + "/lists/environ.m3u");
    std::filesystem::create_directory_symlink(root + "/elsewhere", tree + "/away");
    add(tree);

    auto mixOf = [this](const std::string& playlist) {
        return server->get("/api/mix?size=5&playlist=" + URLEncode(playlist));
    };
    const std::string missingList = tree + "/lists/missing.m3u";
    const Reply missing = mixOf(missingList);
    ASSERT_EQ(missing.status(), "HTTP/1.0 404 Not Found");
    ASSERT_NE(missing.body.find(missingList), std::string::npos) << missing.body;
    for (const std::string& outside : {tree + "/lists/outside.m3u", tree + "/lists/passwd.m3u",
                                       tree + "/lists/environ.m3u", tree + "/away/outside.m3u"}) {
        SCOPED_TRACE(outside);
        const Reply refused = mixOf(outside);
        EXPECT_EQ(refused.status(), missing.status());
        // The same words, but for the name the request gave.
        std::string told = missing.body;
        told.replace(told.find(missingList), missingList.size(), outside);
        EXPECT_EQ(refused.body, told);
        EXPECT_EQ(server->get("/api/select?playlist=" + URLEncode(outside)).body, "0\n");
        EXPECT_EQ(server->get("/api/setSongField?key=k&value=v&playlist=" + URLEncode(outside)).body, "0\n");
    }
    EXPECT_EQ(server->get("/api/select?playlist=" + URLEncode(tree + "/lists/inside.m3u")).body, "1\n");
    EXPECT_EQ(server->get("/api/setSongField?key=k&value=v&playlist=" + URLEncode(tree + "/lists/inside.m3u")).body,
              "1\n");
}

}  // namespace
