// The server program reads "recipes.xml" from its home folder at start-up,
// prints the book's errors, and mixes by the recipes /api/mix names.
#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "foundation/WideText.h"
#include "mix/MixTestSupport.h"
#include "tests/server/ServerProcess.h"

using namespace servertest;

namespace {

// Songs /music/s0.mp3 .. s5.mp3 on a line, even ones Rock, odd ones Jazz,
// saved as the server's library cache.
void writeLibrary(const std::string& cache) {
    mixtest::Library library;
    for (int k = 0; k < 6; ++k)
        library.add({L"s" + std::to_wstring(k), k, L"Artist " + std::to_wstring(k), L"Album", k % 2 ? L"Jazz" : L"Rock"});
    ASSERT_TRUE(library.engine->save(expand(cache.c_str()).c_str()));
}

std::string mixOf(const TestServer& server, const std::string& query) {
    Reply reply = server.get("/api/mix?song=/music/s0.mp3&size=3" + query);
    return reply.status() == "HTTP/1.0 200 OK" ? reply.body : reply.status();
}

}  // namespace

TEST(ServerRecipes, TheRecipeBookOfTheHomeFolderIsLoadedAtStartUp) {
    ServerFolders folders;
    writeLibrary(folders.cache());
    qwtest::writeFile(folders.home() + "/recipes.xml",
                      "<recipes>\n"
                      "  <recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>\n"
                      "  <recipe name=\"Broken\"><input param=\"x\" type=\"radio\"/><constraint/></recipe>\n"
                      "</recipes>\n");
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();

    std::string out = server.run->output();
    EXPECT_NE(out.find("[x] Unknown control type: radio\n"
                       "[Broken] Incomplete constraint.\n"
                       "[Broken] Spice was unable to initialize: constraint\n"),
              std::string::npos)
        << out;

    EXPECT_EQ(mixOf(server, ""), "/music/s0.mp3\n/music/s1.mp3\n/music/s2.mp3\n");
    EXPECT_EQ(mixOf(server, "&recipe=Only%20rock"), "/music/s0.mp3\n/music/s2.mp3\n/music/s4.mp3\n");
    // A recipe with errors still loads with what it could read.
    EXPECT_EQ(mixOf(server, "&recipe=Broken"), "/music/s0.mp3\n/music/s1.mp3\n/music/s2.mp3\n");
    EXPECT_EQ(mixOf(server, "&recipe=Missing"), "HTTP/1.0 404 Not Found");
    // A genre as the seed keeps the whole mix to rock too.
    Reply rock = server.get("/api/mix?genre=Rock&size=3&recipe=Only%20rock");
    ASSERT_EQ(rock.status(), "HTTP/1.0 200 OK") << rock.body;
    const std::vector<std::string> songs = lines(rock.body);
    EXPECT_EQ(std::set<std::string>(songs.begin(), songs.end()),
              (std::set<std::string>{"/music/s0.mp3", "/music/s2.mp3", "/music/s4.mp3"}))
        << rock.body;
    EXPECT_EQ(server.shutdown().status, 0);
}

// README's recipe as a user types it, with no seed: every mix starts from
// a rock song and holds nothing else; a recipe no song passes mixes nothing.
TEST(ServerRecipes, AMixWithoutASeedStartsFromASongTheRecipeKeeps) {
    ServerFolders folders;
    {
        // Few rock songs among many: a seed drawn from the whole library is
        // seldom rock.
        mixtest::Library library;
        for (int k = 0; k < 24; ++k)
            library.add({L"s" + std::to_wstring(k), k, L"Artist " + std::to_wstring(k), L"Album",
                         k % 8 == 0 ? L"Rock" : L"Jazz"});
        ASSERT_TRUE(library.engine->save(expand(folders.cache().c_str()).c_str()));
    }
    qwtest::writeFile(folders.home() + "/recipes.xml",
                      "<recipes><recipe name=\"Only rock\"><constraint>genre is rock</constraint></recipe>"
                      "<recipe name=\"Only polka\"><constraint>genre is polka</constraint></recipe></recipes>\n");
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::set<std::string> rock = {"/music/s0.mp3", "/music/s8.mp3", "/music/s16.mp3"};
    for (int mix = 0; mix < 20; ++mix) {
        Reply reply = server.get("/api/mix?recipe=Only%20rock&size=3");
        ASSERT_EQ(reply.status(), "HTTP/1.0 200 OK") << reply.body;
        const std::vector<std::string> songs = lines(reply.body);
        EXPECT_EQ(songs.size(), 3u) << reply.body;
        for (const std::string& song : songs) EXPECT_EQ(rock.count(song), 1u) << reply.body;
    }
    Reply none = server.get("/api/mix?recipe=Only%20polka");
    EXPECT_EQ(none.status(), "HTTP/1.0 409 Conflict") << none.body;
    EXPECT_NE(none.body.find("The mix is empty"), std::string::npos) << none.body;
    EXPECT_EQ(server.shutdown().status, 0);
}

TEST(ServerRecipes, WithoutARecipeFileNoRecipeIsFoundAndNothingIsPrinted) {
    ServerFolders folders;
    writeLibrary(folders.cache());
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(mixOf(server, "&recipe=Only%20rock"), "HTTP/1.0 404 Not Found");
    Exit ended = server.shutdown();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out.find('['), std::string::npos) << ended.out;
}
