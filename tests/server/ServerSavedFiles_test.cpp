// The library and the settings file are replaced as tags are: a file the
// server may not replace (a second name, marked immutable, another user's)
// is named at the start, before any change is taken, and a change answered
// as done is found again after a stop and a start. As root a file of
// another owner is replaced keeping its owner; as that other user it may
// not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

constexpr int nobody = 65534;

// What makes a file one the server may not replace, and how it is undone.
struct Mark {
    const char* name;
    std::string (*make)(const std::string& path);  // the words the server uses for it
    void (*undo)(const std::string& path);
};

std::string secondName(const std::string& path) {
    EXPECT_EQ(link(path.c_str(), (path + ".backup").c_str()), 0);
    return "may not replace a file that has 2 names (hard links): its other names would keep the old file";
}

std::string immutable(const std::string& path) {
    EXPECT_EQ(qwtest::run("chattr +i " + qwtest::shellQuoted(path)).exitCode, 0);
    return "may not change the file: it is marked immutable (chattr +i)";
}

void unmark(const std::string& path) { qwtest::run("chattr -i " + qwtest::shellQuoted(path)); }
void nothingToUndo(const std::string&) {}

const Mark marks[] = {{"a second name", secondName, nothingToUndo}, {"immutable", immutable, unmark}};

std::unique_ptr<ServerRun> start(const ServerFolders& folders) {
    return std::make_unique<ServerRun>(folders, std::vector<std::string>{"-home", folders.install(), "start"});
}

std::string mixSizeShown(int port) {
    const std::string page = get(port, "/server").body;
    const std::string field = "name=\"size\" value=\"";
    const size_t at = page.find(field);
    return at == std::string::npos ? "" : page.substr(at + field.size(), page.find('"', at + field.size()) - at - field.size());
}

class ServerSavedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        port = freePort();
        folders.writeSettings(testSettings(port, qwtest::closedPort()));
        song = fs::canonical(folders.root()).string() + "/music/tone.wav";
        fs::create_directories(fs::path(song).parent_path());
        qwtest::mustRun("sox -n -r 8000 -c 1 -b 16 " + qwtest::shellQuoted(song) + " synth 1 sine 300");
    }

    // A library holding the song, rated 2, saved by a first run.
    void makeLibrary() {
        auto run = start(folders);
        ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
        ASSERT_EQ(get(port, "/server/add?root=" + URLEncode(song)).status(), "HTTP/1.0 302 Found");
        ASSERT_FALSE(settledPage(port).empty());
        ASSERT_EQ(get(port, "/api/setRating?rating=2&song=" + URLEncode(song)).body, "1\n");
        httptest::get(port, "/shutdown");
        ASSERT_EQ(run->finish().status, 0);
    }

    ServerFolders folders;
    int port = 0;
    std::string song;
};

// A library the server could not save is named, and the server does not
// start: every change it took would be lost at the stop.
TEST_F(ServerSavedFiles, ALibraryThatCannotBeReplacedStopsTheStart) {
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    const std::string library = folders.cache();
    const qwtest::Bytes saved = qwtest::readFile(library);
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        const std::string words = mark.make(library);
        Exit exit = start(folders)->finish();
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.err, "TervolaServer: the library " + library + " cannot be saved: the server's user (root) " +
                                words + "; the server does not start, or the changes it takes would be lost\n");
        EXPECT_NE(readText(folders.home() + "/log.txt").find("the library " + library + " cannot be saved"),
                  std::string::npos);
        EXPECT_EQ(qwtest::readFile(library), saved);
        mark.undo(library);
        fs::remove(library + ".backup");
    }
}

// As root, another user's library is saved keeping its owner: a change is
// there after a stop and a start.
TEST_F(ServerSavedFiles, ALibraryOfAnotherOwnerKeepsItsOwnerAndItsChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    const std::string library = folders.cache();
    ASSERT_EQ(chown(library.c_str(), nobody, nobody), 0);
    auto run = start(folders);
    ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
    EXPECT_EQ(get(port, "/api/setRating?rating=4&song=" + URLEncode(song)).body, "1\n");
    httptest::get(port, "/shutdown");
    Exit exit = run->finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    struct stat status {};
    ASSERT_EQ(stat(library.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, static_cast<uid_t>(nobody));

    run = start(folders);
    ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
    EXPECT_EQ(get(port, "/api/getRating?song=" + URLEncode(song)).body, "4\n");
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run->finish().status, 0);
}

// A server run as an ordinary user may not replace the library of another
// (root's here): the start says so.
TEST_F(ServerSavedFiles, ALibraryOfAnotherUserStopsTheStartOfAnOrdinaryUsersServer) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may run the server as another user";
    ASSERT_NO_FATAL_FAILURE(makeLibrary());
    const std::string library = folders.cache();
    const qwtest::Bytes saved = qwtest::readFile(library);
    std::unique_ptr<ServerRun> run = startAsAUser(folders, {library});
    ASSERT_NE(run, nullptr);
    Exit exit = run->finish();
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "TervolaServer: the library " + library +
                            " cannot be saved: the server's user (nobody) may not write the file: Permission denied; "
                            "the server does not start, or the changes it takes would be lost\n");
    EXPECT_EQ(qwtest::readFile(library), saved);
}

// A settings file the server could not save is named at the start; the
// server runs, and a settings form says why it saves nothing: the change
// lasts for the run alone, as the page says, and after a stop and a start
// the old setting is back.
TEST_F(ServerSavedFiles, ASettingsFileThatCannotBeReplacedIsNamedAndRefusesForms) {
    const std::string settings = folders.settings();
    const std::string text = readText(settings);
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        const std::string words = mark.make(settings);
        const std::string cause = "the server's user (root) " + words;
        auto run = start(folders);
        ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
        EXPECT_EQ(run->errors(), "TervolaServer: the settings file " + settings + " cannot be saved: " + cause +
                                     "; the settings forms of the /server page cannot save while it is so\n");
        const std::string shown = mixSizeShown(port);
        Reply reply = get(port, "/server/updateMixSettings?size=9&type=0");
        EXPECT_EQ(reply.status(), "HTTP/1.0 500 Internal Server Error");
        EXPECT_NE(reply.body.find("<P>The settings were not saved: cannot write the settings file: " +
                                  stringToHTML(cause.c_str()) + ".</P>"),
                  std::string::npos)
            << reply.body;
        EXPECT_EQ(mixSizeShown(port), "9");
        httptest::get(port, "/shutdown");
        EXPECT_EQ(run->finish().status, 0);

        run = start(folders);
        ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
        EXPECT_EQ(mixSizeShown(port), shown);
        httptest::get(port, "/shutdown");
        EXPECT_EQ(run->finish().status, 0);
        EXPECT_EQ(readText(settings), text);
        mark.undo(settings);
        fs::remove(settings + ".backup");
    }
}

// As root, another user's settings file is saved keeping its owner.
TEST_F(ServerSavedFiles, ASettingsFileOfAnotherOwnerKeepsItsOwnerAndItsChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const std::string settings = folders.settings();
    ASSERT_EQ(chown(settings.c_str(), nobody, nobody), 0);
    auto run = start(folders);
    ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
    EXPECT_EQ(run->errors(), "");
    EXPECT_EQ(get(port, "/server/updateMixSettings?size=9&type=0").status(), "HTTP/1.0 302 Found");
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run->finish().status, 0);
    struct stat status {};
    ASSERT_EQ(stat(settings.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, static_cast<uid_t>(nobody));

    run = start(folders);
    ASSERT_TRUE(run->waitUntilListening(port)) << run->errors();
    EXPECT_EQ(mixSizeShown(port), "9");
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run->finish().status, 0);
}

}  // namespace
