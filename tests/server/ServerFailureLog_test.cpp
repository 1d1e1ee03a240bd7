// The log of a server that follows README's advice for keeping lookups on
// the machine (a proxy where nothing listens): each failed exchange says
// what it tried and why, and a run of them is one line and a count.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// The entries of the log, without the time stamps some have.
std::vector<std::string> entries(const std::string& log) {
    const std::regex stamp(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4})");
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!std::regex_match(line, stamp)) found.push_back(line.rfind(" ", 0) == 0 ? line.substr(1) : line);
    return found;
}

size_t countOf(const std::vector<std::string>& lines, const std::regex& pattern) {
    size_t count = 0;
    for (const std::string& line : lines) count += std::regex_match(line, pattern) ? 1 : 0;
    return count;
}

std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(ServerFailureLog, ARunOfFailedLookupsIsOneLineThatSaysWhatAndWhy) {
    ServerFolders folders;
    const std::string music = folders.file("music");
    // Looked up by name as they come, too short to have their analysis sent.
    std::vector<SongToMake> songs = sixSongs();
    ASSERT_EQ(makeSongs(music + "/long", {songs[0], songs[1], songs[2]}, 12), "");
    ASSERT_EQ(makeSongs(music + "/short", {songs[3], songs[4], songs[5]}, 8), "");
    int deadPort;
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        deadPort = server.deadPort;
        ASSERT_EQ(server.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
        ASSERT_FALSE(settledPage(server).empty());
        ASSERT_EQ(server.get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
        const std::string page = settledPage(server);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(counter(page, "Ready to mix"), "6");
        EXPECT_EQ(server.shutdown().status, 0);
    }
    const std::vector<std::string> lines = entries(readText(folders.home() + "/log.txt"));
    const std::string refused = "Error (3): cannot connect to 127.0.0.1:" + std::to_string(deadPort) +
                                " (the proxy for lookup.quillwater.net): Connection refused";
    const std::string since = R"( since [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8}\))";
    EXPECT_EQ(countOf(lines, std::regex(escaped(refused))), 1u) << readText(folders.home() + "/log.txt");
    EXPECT_EQ(countOf(lines, std::regex(escaped(refused) + R"( \([0-9]+ more times?)" + since)), 1u);
    EXPECT_EQ(countOf(lines, std::regex(R"(Error \([0-9]\))")), 0u) << "a failure naming neither host nor cause";

    const std::string shortSong = "Unexpected song less than 10 seconds in SubmitAnalysis";
    EXPECT_EQ(countOf(lines, std::regex(escaped(shortSong) + ": the analysis of " + escaped(music) +
                                        R"(/short/0[456] [A-Za-z]+\.mp3 \(8 seconds\) is not sent)")),
              1u);
    EXPECT_EQ(countOf(lines, std::regex(escaped(shortSong) + R"( \([0-9]+ more times?)" + since)), 1u);
    EXPECT_EQ(countOf(lines, std::regex(escaped(shortSong))), 0u);
}

}  // namespace
