// Writes the server's user may not make: the count stays what the command
// answers, and a second line of the reply, and the log, say why nothing was
// written. Root writes every file, so as root the server runs as nobody, as
// a server usually does, and the locked folder stays root's.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "tests/server/MediaListings.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/tags/TagTestSupport.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

std::string userName(uid_t user) {
    const passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : std::to_string(user);
}

TEST(ServerWriteRefusals, AWriteTheServersUserMayNotMakeSaysWhy) {
    ServerFolders folders;
    const std::string locked = fs::canonical(folders.root()).string() + "/locked";
    ASSERT_EQ(makeSongs(locked, {sixSongs()[0], sixSongs()[1]}), "");
    const std::string inFolder = locked + "/" + sixSongs()[0].file;   // may be written, its folder not
    const std::string fileToo = locked + "/" + sixSongs()[1].file;    // may not be written either
    const std::string playlists = folders.home() + "/playlists";
    fs::create_directories(playlists);
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort()));

    const std::string user = userName(geteuid() == 0 ? 65534 : geteuid());
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(playlists.c_str(), 0555), 0);
    ASSERT_EQ(chmod(fileToo.c_str(), 0444), 0);
    std::unique_ptr<ServerRun> started = startAsAUser(folders, {locked, fileToo, playlists});
    ASSERT_NE(started, nullptr);
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    auto settled = [port] { return settledPage(port, 300); };
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(locked)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settled(), "Songs"), "2");
    get(port, "/server/validate?action=Start+Validation");
    ASSERT_EQ(counter(settled(), "Ready to mix"), "2");
    const std::string before = readText(inFolder) + readText(fileToo);

    const std::string folderLine = "Not written: " + inFolder + ": the server's user (" + user +
                                   ") may not write its folder " + locked +
                                   ", where a save writes the new file: Permission denied.\n";
    const std::string fileLine =
        "Not written: " + fileToo + ": the server's user (" + user + ") may not write the file: Permission denied.\n";
    EXPECT_EQ(get(port, "/api/setLyrics?lyrics=la&song=" + URLEncode(inFolder)).body, "0\n" + folderLine);
    EXPECT_EQ(get(port, "/api/setLyrics?lyrics=la&song=" + URLEncode(fileToo) + "&song=" + URLEncode(inFolder) +
                            "&song=%2Fnosuch.mp3")
                  .body,
              "0\n" + fileLine + folderLine);
    EXPECT_EQ(readText(inFolder) + readText(fileToo), before);
    // A rating lives in the library, not the file: it is kept.
    EXPECT_EQ(get(port, "/api/setRating?rating=4&song=" + URLEncode(fileToo)).body, "1\n");
    EXPECT_EQ(get(port, "/api/getRating?song=" + URLEncode(fileToo)).body, "4\n");

    // A playlist file saved where the server's user may not write, or named
    // where it may not go.
    ASSERT_EQ(get(port, "/api/mix?store&size=2&song=" + URLEncode(inFolder)).status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(get(port, "/api/save?file=party.m3u").body,
              "0\nNot written: \"party.m3u\": the server's user (" + user + ") may not write its folder " + playlists +
                  ", where a save writes the new file: Permission denied.\n");
    EXPECT_EQ(get(port, "/api/save?file=..%2Fparty.m3u").body,
              "0\nNot written: \"../party.m3u\": a playlist file is a plain name ending in .m3u, saved as a new or "
              "ordinary file of the playlists folder.\n");
    EXPECT_FALSE(fs::exists(playlists + "/party.m3u"));

    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_NE(log.find("setLyrics: " + folderLine.substr(0, folderLine.size() - 1)), std::string::npos) << log;
    EXPECT_NE(log.find("setLyrics: " + fileLine.substr(0, fileLine.size() - 1)), std::string::npos) << log;
    chmod(locked.c_str(), 0755);
    chmod(playlists.c_str(), 0755);
}

// The UPnP service's Browse of a folder's children: the IDs of the folders
// the reply lists.
std::vector<std::string> browsedFolders(int port, const std::string& objectId) {
    const std::string body = servertest::browseChildrenBody(objectId);
    const std::string reply = XMLDecode(httptest::roundTrip(
        port, "POST /upnp/upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
              "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
    std::vector<std::string> ids;
    const std::regex container("<container id=\"([0-9]+)\"");
    for (auto at = std::sregex_iterator(reply.begin(), reply.end(), container); at != std::sregex_iterator(); ++at)
        ids.push_back((*at)[1]);
    return ids;
}

// The files the server replaces in its home, each a link to another
// folder: the links stay, and the files they name are written there,
// keeping their mode and extended attributes. The held UPnP IDs are
// written anew at the start (the file holds a line naming nothing) and
// appended as folders are browsed.
TEST(ServerWriteRefusals, TheHomesFilesAreWrittenThroughTheirLinksKeepingWhatTheyAre) {
    ServerFolders folders;
    const std::string music = fs::canonical(folders.root()).string() + "/music";
    ASSERT_EQ(makeSongs(music, {sixSongs()[0]}), "");
    for (const char* description : {"ContentDirectory1.xml", "ConnectionManager1.xml"})
        fs::copy_file(std::string(QW_SOURCE_DIR) + "/media/upnp/" + description,
                      folders.install() + "/" + description);
    const std::string elsewhere = folders.file("elsewhere");
    fs::create_directories(elsewhere);
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort(), "upnp=1\nssdpaddress=127.0.0.1\n"));
    const std::string settings = elsewhere + "/qwx.ini", library = elsewhere + "/lib.qwlib";
    const std::string heldIds = elsewhere + "/upnpids.txt", heldIdsLink = folders.home() + "/upnpids.txt";
    fs::rename(folders.settings(), settings);
    fs::create_symlink(settings, folders.settings());
    fs::create_symlink(library, folders.cache());  // no library yet: made by the first save
    qwtest::writeFile(heldIds, std::string("a line naming nothing\n"));
    fs::create_symlink(heldIds, heldIdsLink);
    for (const std::string& file : {settings, heldIds}) {
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        qwtest::mustRun("setfattr -n user.keep -v yes " + shellQuoted(file));
    }
    auto identity = [](const std::string& path) {
        return qwtest::run("stat -c '%h %A' " + shellQuoted(path) + " && getfattr -d -m - " + shellQuoted(path) +
                           " | tail -n +2")
            .output;
    };
    const std::string settingsIdentity = identity(settings), heldIdsIdentity = identity(heldIds);
    std::unique_ptr<ServerRun> started = startAsAUser(folders);
    ASSERT_NE(started, nullptr);
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settledPage(port, 300), "Songs"), "1");
    EXPECT_EQ(get(port, "/server/updateMixSettings?size=9").status(), "HTTP/1.0 302 Found");
    std::vector<std::string> given = browsedFolders(port, "0");
    ASSERT_FALSE(given.empty());
    const std::vector<std::string> below = browsedFolders(port, given.front());
    given.insert(given.end(), below.begin(), below.end());
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);

    EXPECT_TRUE(fs::is_symlink(folders.settings()));
    EXPECT_NE(readText(settings).find("mixsize=9 tracks\n"), std::string::npos);
    EXPECT_EQ(identity(settings), settingsIdentity);
    EXPECT_TRUE(fs::is_symlink(folders.cache()));
    ASSERT_TRUE(fs::is_regular_file(library));
    EXPECT_GT(fs::file_size(library), 0u);
    EXPECT_TRUE(fs::is_symlink(heldIdsLink));
    const std::string rows = "\n" + readText(heldIds);
    EXPECT_EQ(rows.find("naming nothing"), std::string::npos) << rows;
    for (const std::string& id : given) EXPECT_NE(rows.find("\n" + id + " "), std::string::npos) << id << "\n" << rows;
    EXPECT_EQ(identity(heldIds), heldIdsIdentity);
    EXPECT_EQ(qwtest::namesIn(elsewhere), (std::set<std::string>{"lib.qwlib", "qwx.ini", "upnpids.txt"}));
    EXPECT_EQ(qwtest::namesIn(folders.home()).count("default.qwlib-saving"), 0u);
}

// Every way the server writes a file it was given, in every format, with a
// change that fits the tag's room and one that outgrows it, in every state
// of the file that must refuse: the answer is 0 with a line saying why, the
// log says it too, and the file keeps its inode, owner, mode, time and
// bytes, as stat and mutagen see them. A file the server's user may write
// is still written, keeping its owner and mode.
struct ServedState {
    const char* folder;
    mode_t fileMode;
    bool rootsFile;     // the file stays root's, in a folder of the server's user
    mode_t folderMode;
    const char* reason;  // after "the server's user (USER) "; empty: the write is made
};

const ServedState servedStates[] = {
    {"readOnlyFile", 0444, false, 0755, "may not write the file: Permission denied"},
    {"othersFile", 0644, true, 0755, "may not write the file: Permission denied"},
    {"othersWritableFile", 0666, true, 0755,
     "may not give the new file the owner and group of the file (root:root), which a save keeps"},
    {"lockedFolder", 0644, false, 0555, ""},  // the folder's own line, made below
    {"writable", 0640, false, 0755, ""},
};

// Each format as its own encoder makes it, with room in the tag for a short
// change (the MP3 and FLAC padding) but not a long one.
struct ServedFormat {
    const char* extension;
    std::string (*command)(const std::string& wav, const std::string& path);
};

const ServedFormat servedFormats[] = {
    {"mp3", [](const std::string& wav, const std::string& path) {
         return "lame --quiet --id3v2-only --tt Song " + shellQuoted(wav) + " " + shellQuoted(path);
     }},
    {"wav", [](const std::string& wav, const std::string& path) { return "cp " + shellQuoted(wav) + " " + shellQuoted(path); }},
    {"ogg", [](const std::string& wav, const std::string& path) {
         return "oggenc -Q -t Song -o " + shellQuoted(path) + " " + shellQuoted(wav);
     }},
    {"flac", [](const std::string& wav, const std::string& path) {
         return "flac -s --padding=8192 -T TITLE=Song -o " + shellQuoted(path) + " " + shellQuoted(wav);
     }},
};

const size_t lyricsSizes[] = {12, 20000};

// A three-second tone in the format; the failing command's output, or "".
std::string makeServedSong(const ServedFormat& format, const std::string& path, int tone) {
    const std::string wav = path + ".src.wav";
    qwtest::CommandResult made = qwtest::run("sox -n -r 44100 -c 2 -b 16 " + shellQuoted(wav) + " synth 3 sine " +
                                             std::to_string(200 + 37 * tone));
    if (made.exitCode == 0) made = qwtest::run(format.command(wav, path));
    fs::remove(wav);
    return made.exitCode == 0 ? "" : made.output;
}

// The server's writes into files it was given: the lyrics of a song, and a
// playlist file saved over one that is there.
struct ServedWrite {
    const char* name;
    bool songFile;
    std::function<std::string(const std::string& path, const std::string& text)> target;
    std::function<std::string(const std::string& path)> named;  // how the answer names the file
};

const ServedWrite servedWrites[] = {
    {"setLyrics", true,
     [](const std::string& path, const std::string& text) {
         return "/api/setLyrics?lyrics=" + text + "&song=" + URLEncode(path);
     },
     [](const std::string& path) { return path; }},
    {"save", false,
     [](const std::string& path, const std::string&) {
         return "/api/save?file=" + URLEncode(fs::path(path).filename().string());
     },
     [](const std::string& path) { return "\"" + fs::path(path).filename().string() + "\""; }},
};

TEST(ServerWriteRefusals, EveryWriteOfAGivenFileIsRefusedWhereTheServersUserMayNotReplaceIt) {
    if (geteuid() != 0) GTEST_SKIP() << "other users' files can only be arranged by root";
    ServerFolders folders;
    const std::string music = fs::canonical(folders.root()).string() + "/music";
    const std::string playlists = folders.home() + "/playlists";
    fs::create_directories(playlists);
    std::vector<std::string> songs;
    std::vector<std::string> rootKeeps;
    int tone = 0;
    for (const ServedState& state : servedStates) {
        fs::create_directories(music + "/" + state.folder);
        for (const ServedFormat& format : servedFormats) {
            const std::string path = music + "/" + state.folder + "/song." + format.extension;
            ASSERT_EQ(makeServedSong(format, path, tone++), "");
            songs.push_back(path);
            if (state.rootsFile) rootKeeps.push_back(path);
        }
        // A playlist file of each state but the locked folder's, which the
        // first test covers.
        if (state.folderMode == 0755) {
            const std::string list = playlists + "/" + state.folder + ".m3u";
            qwtest::writeFile(list, std::string("#EXTM3U\n"));
            if (state.rootsFile) rootKeeps.push_back(list);
        }
    }
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort()));
    std::unique_ptr<ServerRun> started = startAsAUser(folders, rootKeeps);
    ASSERT_NE(started, nullptr);
    for (const ServedState& state : servedStates) {
        for (const ServedFormat& format : servedFormats)
            ASSERT_EQ(chmod((music + "/" + state.folder + "/song." + format.extension).c_str(), state.fileMode), 0);
        if (state.folderMode == 0755) {
            ASSERT_EQ(chmod((playlists + "/" + state.folder + ".m3u").c_str(), state.fileMode), 0);
        }
        ASSERT_EQ(chmod((music + "/" + state.folder).c_str(), state.folderMode), 0);
    }
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settledPage(port, 300), "Songs"), std::to_string(songs.size()));
    // A mix to save as a playlist file.
    get(port, "/server/validate?action=Start+Validation");
    ASSERT_NE(counter(settledPage(port, 300), "Ready to mix"), "0");
    ASSERT_EQ(get(port, "/api/mix?store&size=2&song=" + URLEncode(songs.front())).status(), "HTTP/1.0 200 OK");

    const std::string user = "the server's user (" + userName(geteuid() == 0 ? 65534 : geteuid()) + ") ";
    std::vector<std::string> logged;
    for (const ServedWrite& write : servedWrites) {
        for (const ServedState& state : servedStates) {
            std::vector<std::string> files;
            if (write.songFile) {
                for (const ServedFormat& format : servedFormats)
                    files.push_back(music + "/" + state.folder + "/song." + format.extension);
            } else if (state.folderMode == 0755) {
                files.push_back(playlists + "/" + state.folder + ".m3u");
            }
            for (const std::string& path : files) {
                for (size_t size : write.songFile ? std::vector<size_t>(std::begin(lyricsSizes), std::end(lyricsSizes))
                                                  : std::vector<size_t>{0}) {
                    SCOPED_TRACE(std::string(write.name) + " " + path + " " + std::to_string(size));
                    const tagtest::FileView before = tagtest::viewOf(path, write.songFile);
                    const std::string text(size, 'w');
                    const std::string body = get(port, write.target(path, text)).body;
                    const tagtest::FileView after = tagtest::viewOf(path, write.songFile);
                    if (std::string(state.folder) == "writable") {
                        EXPECT_EQ(body, "1\n");
                        EXPECT_EQ(after.status.st_uid, before.status.st_uid);
                        EXPECT_EQ(after.status.st_gid, before.status.st_gid);
                        EXPECT_EQ(after.status.st_mode, before.status.st_mode);
                        if (write.songFile) {
                            EXPECT_FALSE(after.bytes == before.bytes);
                            bool found = false;
                            for (const std::string& line : after.outside)
                                found = found || line.find(text) != std::string::npos;
                            EXPECT_TRUE(found) << "mutagen does not read the lyrics";
                        }
                        continue;
                    }
                    const std::string reason =
                        *state.reason != '\0'
                            ? user + state.reason
                            : user + "may not write its folder " + fs::path(path).parent_path().string() +
                                  ", where a save writes the new file: Permission denied";
                    const std::string line = "Not written: " + write.named(path) + ": " + reason + ".";
                    EXPECT_EQ(body, "0\n" + line + "\n");
                    logged.push_back(std::string(write.name) + ": " + line);
                    tagtest::expectUntouched(before, after);
                }
            }
        }
    }
    // Four states refuse each format's song in both sizes; three refuse a
    // playlist file.
    EXPECT_EQ(logged.size(), 4 * std::size(servedFormats) * std::size(lyricsSizes) + 3);
    // Nothing was left beside the files.
    for (const ServedState& state : servedStates)
        EXPECT_EQ(qwtest::namesIn(music + "/" + state.folder).size(), std::size(servedFormats)) << state.folder;

    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    for (const std::string& line : logged) EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const ServedState& state : servedStates) chmod((music + "/" + state.folder).c_str(), 0755);
}


// What a file is besides its bytes, as outside tools see it: links, owner,
// mode, access control list and every extended attribute.
std::string servedIdentity(const std::string& path) {
    const std::string quoted = shellQuoted(path);
    return qwtest::run("stat -c '%h %U:%G %A' " + quoted + " && getfacl -p " + quoted + " && getfattr -d -m - " +
                       quoted)
        .output;
}

// Whether the user of this number, in this group alone, passes `test` on the
// file (-r, -w), access lists counted, as the kernel judges it.
bool userMay(const char* test, uid_t user, gid_t group, const std::string& path) {
    return qwtest::run("setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(group) +
                       " --clear-groups test " + test + " " + shellQuoted(path))
               .exitCode == 0;
}

// A song that is more than its bytes, saved through /api/setLyrics by the
// server's user: an access list and attributes are kept by the save, and
// nobody of the file's group may write it afterwards, as before; a song
// with a second name is refused, both names as they were.
struct ServedShape {
    const char* folder;
    const char* arrange;  // run as root on the file "$f"; "$o" names a place outside the music folder
    const char* reason;   // after "the server's user (USER) "; empty where the save is made
};

const ServedShape servedShapes[] = {
    // With an access list the group's mode bits are its mask: a save that
    // kept only the mode would let the whole group write.
    {"accessList", "setfacl -m u:daemon:rw \"$f\" && setfattr -n user.keep -v yes \"$f\"", ""},
    {"secondName", "ln \"$f\" \"$o\"",
     "may not replace a file that has 2 names (hard links): its other names would keep the old file"},
};

TEST(ServerWriteRefusals, ALyricsSaveKeepsWhatTheSongIsOrIsRefusedNamingWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "the group member who may not write is another user, whom only root can be";
    ServerFolders folders;
    const std::string root = fs::canonical(folders.root()).string();
    const std::string music = root + "/music", outside = root + "/outside";
    fs::create_directories(outside);
    std::vector<std::string> songs;
    int tone = 0;
    for (const ServedShape& shape : servedShapes) {
        fs::create_directories(music + "/" + shape.folder);
        for (const ServedFormat& format : servedFormats) {
            const std::string name = std::string("song.") + format.extension;
            const std::string path = music + "/" + shape.folder + "/" + name;
            ASSERT_EQ(makeServedSong(format, path, tone++), "");
            qwtest::mustRun("f=" + shellQuoted(path) + " o=" + shellQuoted(outside + "/" + name) + " && " +
                            shape.arrange);
            songs.push_back(path);
        }
    }
    const int port = freePort();
    folders.writeSettings(testSettings(port, qwtest::closedPort()));
    std::unique_ptr<ServerRun> started = startAsAUser(folders);
    ASSERT_NE(started, nullptr);
    // Others may pass through to the files: only their mode and list decide.
    for (const std::string& folder : {root, music, music + "/accessList", music + "/secondName", outside})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ServerRun& run = *started;
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    ASSERT_EQ(counter(settledPage(port, 300), "Songs"), std::to_string(songs.size()));

    const std::string user = "the server's user (" + userName(65534) + ") ";
    constexpr uid_t groupMember = 23456;  // no entry of its own: the file's group decides
    std::vector<std::string> logged;
    for (const ServedShape& shape : servedShapes) {
        for (const ServedFormat& format : servedFormats) {
            const std::string name = std::string("song.") + format.extension;
            const std::string path = music + "/" + shape.folder + "/" + name;
            const std::string other = outside + "/" + name;
            const gid_t group = qwtest::statOf(path).st_gid;
            ASSERT_TRUE(userMay("-r", groupMember, group, path));
            ASSERT_FALSE(userMay("-w", groupMember, group, path));
            for (size_t size : lyricsSizes) {
                SCOPED_TRACE(path + " " + std::to_string(size));
                const std::string identity = servedIdentity(path);
                const tagtest::FileView before = tagtest::viewOf(path);
                const std::string text(size, 'w');
                const std::string body = get(port, "/api/setLyrics?lyrics=" + text + "&song=" + URLEncode(path)).body;
                const tagtest::FileView after = tagtest::viewOf(path);
                if (*shape.reason != '\0') {
                    const std::string line = "Not written: " + path + ": " + user + shape.reason + ".";
                    EXPECT_EQ(body, "0\n" + line + "\n");
                    logged.push_back("setLyrics: " + line);
                    tagtest::expectUntouched(before, after);
                    EXPECT_EQ(servedIdentity(path), identity);
                    EXPECT_EQ(qwtest::statOf(other).st_ino, before.status.st_ino);
                    EXPECT_TRUE(qwtest::readFile(other) == before.bytes);
                    continue;
                }
                EXPECT_EQ(body, "1\n");
                // A new file, in the old one's place, is all the old one was.
                EXPECT_NE(after.status.st_ino, before.status.st_ino);
                EXPECT_EQ(servedIdentity(path), identity);
                bool found = false;
                for (const std::string& line : after.outside) found = found || line.find(text) != std::string::npos;
                EXPECT_TRUE(found) << "mutagen does not read the lyrics";
                EXPECT_FALSE(userMay("-w", groupMember, group, path)) << "the save let the file's group write";
                EXPECT_TRUE(userMay("-w", 1, 1, path)) << "the save took daemon's entry away";
            }
        }
        EXPECT_EQ(qwtest::namesIn(music + "/" + shape.folder).size(), std::size(servedFormats)) << shape.folder;
    }
    EXPECT_EQ(qwtest::namesIn(outside).size(), std::size(servedFormats));

    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    for (const std::string& line : logged) EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
