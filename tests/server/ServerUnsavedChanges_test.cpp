// A library whose cache cannot be written (here a folder in the way of the
// file the save writes first, which fails the same for root as for anyone)
// keeps its changes: the /server page and the log say so, the save is
// tried again until it works, and a stop says what was not saved.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

const char* const notSaved = "changes could not be saved to ";

class ServerUnsavedChanges : public ::testing::Test {
protected:
    void SetUp() override {
        music = folders.file("music");
        ASSERT_EQ(makeSongs(music, sixSongs()), "");
        song = URLEncode(music + "/02 High Whistle.mp3");
    }

    // A running server with the music saved in its cache, whose next save
    // then fails.
    std::unique_ptr<TestServer> serverThatCannotSave() {
        auto server = std::make_unique<TestServer>(folders);
        EXPECT_TRUE(server->listening) << server->run->errors();
        server->get("/server/add?root=" + URLEncode(music));
        EXPECT_EQ(counter(settledPage(*server), "Songs"), "6");
        EXPECT_EQ(server->get("/api/flush").body, "1\n");
        saved = readText(folders.cache());
        EXPECT_FALSE(saved.empty());
        std::filesystem::create_directory(blocker());
        qwtest::writeFile(blocker() + "/keep", std::string("x"));
        return server;
    }

    std::string blocker() const { return folders.cache() + "-saving"; }

    ServerFolders folders;
    std::string music;
    std::string song;
    std::string saved;  // the cache as last saved
};

TEST_F(ServerUnsavedChanges, AFailedSaveIsShownKeptAndTriedAgain) {
    {
        std::unique_ptr<TestServer> server = serverThatCannotSave();
        ASSERT_EQ(server->get("/api/setSongField?key=mood&value=bright&song=" + song).body, "1\n");
        EXPECT_EQ(server->get("/api/flush").body, "0\n");

        std::string page = server->get("/server").body;
        EXPECT_NE(page.find(notSaved + folders.cache()), std::string::npos) << page;
        EXPECT_NE(page.find("tried again"), std::string::npos) << page;
        EXPECT_NE(readText(folders.home() + "/log.txt").find(notSaved + folders.cache()), std::string::npos);
        EXPECT_EQ(readText(folders.cache()), saved) << "the old cache stays whole";
        EXPECT_EQ(server->get("/api/getSongField?key=mood&song=" + song).body, "bright") << "kept in memory";

        // Room again: a later try saves without being asked.
        std::filesystem::remove_all(blocker());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (server->get("/server").body.find(notSaved) != std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server->get("/server").body.find(notSaved), std::string::npos) << "the save was not tried again";
        EXPECT_NE(readText(folders.cache()), saved);
        EXPECT_NE(readText(folders.home() + "/log.txt").find("saved to its cache after all"), std::string::npos);
        // Killed: only what is on disk comes back.
        server->run->signal(SIGKILL);
        server->run->finish();
    }
    TestServer again(folders);
    ASSERT_TRUE(again.listening) << again.run->errors();
    EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + song).body, "bright");
    EXPECT_EQ(again.shutdown().status, 0);
}

TEST_F(ServerUnsavedChanges, AStopSaysWhatWasNotSaved) {
    {
        std::unique_ptr<TestServer> server = serverThatCannotSave();
        ASSERT_EQ(server->get("/api/setSongField?key=mood&value=dark&song=" + song).body, "1\n");
        Exit ended = server->shutdown();
        EXPECT_NE(ended.err.find("the changes made since the last save are lost: the library's " +
                                 std::string(notSaved) + folders.cache()),
                  std::string::npos)
            << ended.err;
        EXPECT_NE(readText(folders.home() + "/log.txt").find("the changes made since the last save are lost"),
                  std::string::npos);
        EXPECT_EQ(readText(folders.cache()), saved);
    }
    std::filesystem::remove_all(blocker());
    TestServer again(folders);
    ASSERT_TRUE(again.listening) << again.run->errors();
    EXPECT_EQ(counter(again.get("/server").body, "Songs"), "6");
    EXPECT_EQ(again.get("/api/getSongField?key=mood&song=" + song).body, "");
    EXPECT_EQ(again.shutdown().status, 0);
}

}  // namespace
