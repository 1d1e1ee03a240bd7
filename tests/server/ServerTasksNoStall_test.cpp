// A refresh of a large folder whose files were partly deleted and renamed,
// and an add of a large folder beside many songs, started from the /server
// page as a user starts them: a reader asking the library and a client that
// always has a change waiting are answered while the task is still shown
// under way, and each change lands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

// Copies of one short real MP3 under names of their own, each of its own
// size (zeros after the last frame), as a renamed file is told by its size.
std::string copiesOf(const std::string& original, const std::string& folder, const std::string& prefix, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string copy = folder + "/" + prefix + std::to_string(i) + ".mp3";
        std::error_code failed;
        fs::copy_file(original, copy, failed);
        if (failed) return failed.message();
        fs::resize_file(copy, fs::file_size(original) + static_cast<uintmax_t>(i), failed);
        if (failed) return failed.message();
    }
    return "";
}

class TasksBesideClients : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(folders.root()).string();
        ASSERT_EQ(makeSongs(root + "/one", {{"one.mp3", "One", "Ada", "Tones", "sine 440"}}, 1), "");
        original = root + "/one/one.mp3";
        server = std::make_unique<TestServer>(folders, "", std::vector<std::string>{"start"},
                                              std::vector<std::string>{}, root);
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    // Starts a task from the /server page; false when it was not taken.
    bool start(const std::string& target) { return server->get(target).status() == "HTTP/1.0 302 Found"; }

    bool settled() { return !settledPage(*server).empty(); }

    std::set<std::string> songPaths() {
        std::set<std::string> paths;
        std::istringstream lines(server->get("/api/songs").body);
        for (std::string line; std::getline(lines, line);) paths.insert(line);
        return paths;
    }

    // Until the task ends: one client sends a change after another to the
    // song at `changed` (so one is always waiting for the lock alone) and
    // another reads the song count, then looks at the page. Answers how
    // many reads were answered while the page still showed the task; the
    // last rating sent is in `lastRating`.
    int readsWhileUnderWay(const std::string& changed, int& lastRating) {
        std::atomic<bool> ended{false};
        std::future<int> changes = std::async(std::launch::async, [&] {
            int rating = 0;
            while (!ended) {
                rating = rating % 5 + 1;
                const Reply reply = server->get("/api/setRating?song=" + URLEncode(changed) +
                                                "&rating=" + std::to_string(rating));
                EXPECT_EQ(reply.status(), "HTTP/1.0 200 OK") << reply.body;
            }
            return rating;
        });
        int underWay = 0;
        for (;;) {
            const Reply count = server->get("/api/getSongCount");
            EXPECT_EQ(count.status(), "HTTP/1.0 200 OK");
            if (server->get("/server").body.find("tracks...") == std::string::npos) break;
            ++underWay;
        }
        ended = true;
        lastRating = changes.get();
        return underWay;
    }

    int ratingOf(const std::string& path) {
        return std::stoi(server->get("/api/getRating?song=" + URLEncode(path)).body);
    }

    ServerFolders folders;
    std::string root;
    std::string original;
    std::unique_ptr<TestServer> server;
};

TEST_F(TasksBesideClients, ARefreshOfAFolderWithFilesGoneAndRenamedAnswersReadsAndChanges) {
    constexpr int files = 2000;
    const std::string music = root + "/music";
    ASSERT_EQ(copiesOf(original, music, "s", files), "");
    ASSERT_TRUE(start("/server/add?root=" + URLEncode(music)));
    ASSERT_TRUE(settled());
    ASSERT_EQ(songPaths().size(), static_cast<size_t>(files));
    // A tenth deleted, a tenth renamed, half read again as their time changed.
    std::set<std::string> expected;
    for (int i = 0; i < files; ++i) {
        std::string path = music + "/s" + std::to_string(i) + ".mp3";
        if (i % 10 == 1) {
            fs::remove(path);
            continue;
        }
        if (i % 10 == 2) {
            const std::string renamed = music + "/r" + std::to_string(i) + ".mp3";
            fs::rename(path, renamed);
            path = renamed;
        } else if (i % 10 >= 5) {
            fs::last_write_time(path, fs::file_time_type::clock::now());
        }
        expected.insert(path);
    }
    const std::string changed = music + "/s0.mp3";

    ASSERT_TRUE(start("/server/refresh"));
    int lastRating = 0;
    EXPECT_GT(readsWhileUnderWay(changed, lastRating), 0) << "no read answered while the refresh ran";
    ASSERT_TRUE(settled());
    EXPECT_EQ(songPaths(), expected);
    EXPECT_EQ(ratingOf(changed), lastRating);
}

TEST_F(TasksBesideClients, AnAddOfALargeFolderBesideManySongsAnswersReadsAndChanges) {
    constexpr int beside = 3000;
    constexpr int added = 1500;
    const std::string library = root + "/library";
    const std::string arriving = root + "/arriving";
    ASSERT_EQ(copiesOf(original, library, "s", beside), "");
    ASSERT_EQ(copiesOf(original, arriving, "a", added), "");
    ASSERT_TRUE(start("/server/add?root=" + URLEncode(library)));
    ASSERT_TRUE(settled());
    ASSERT_EQ(songPaths().size(), static_cast<size_t>(beside));
    const std::string changed = library + "/s7.mp3";

    ASSERT_TRUE(start("/server/add?root=" + URLEncode(arriving)));
    int lastRating = 0;
    EXPECT_GT(readsWhileUnderWay(changed, lastRating), 0) << "no read answered while the add ran";
    ASSERT_TRUE(settled());
    EXPECT_EQ(songPaths().size(), static_cast<size_t>(beside + added));
    EXPECT_EQ(ratingOf(changed), lastRating);
}

}  // namespace
