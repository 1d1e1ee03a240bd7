// The current playlist commands through a listener on a loopback port, over
// a small library whose analysis values put the mix order in the tests'
// hands.
#include <gtest/gtest.h>

#include <filesystem>

#include "mix/ApiPlaylist.h"
#include "http/ApiPlaylistFiles.h"
#include "library/playlists/StoredMix.h"
#include "library/playlists/UserPlaylist.h"
#include "mix/MixFunctions.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::errorReply;
using httptest::refusalReply;
using httptest::RunningListener;
using qwtest::TempDir;

namespace {

// Songs /lib/s0.mp3 ... /lib/s8.mp3 with every value at 500 * k, each by its
// own artist; the current playlist starts as the mix of s0.
class CurrentPlaylistTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    CurrentPlaylistTest() : playlists(apiPlaylistsFolder, scratch.wfile("playlists")) {
        for (int k = 0; k <= 8; ++k) {
            std::wstring number = std::to_wstring(k);
            // Song k carries 500 * k in its analysis values, so songs lie farther from s0 as their
            // number grows: s1 at 500, s2 at 1000, s3 at 1500. Expected mixes can thus be written
            // down by number, with the nearest first.
            songs.push_back(addSong(engine, {L"/lib", L"s" + number + L".mp3", L"Song " + number,
                                             L"Artist " + number, L"Album " + number, L"Rock", 1, 500 * k}));
        }
        // A request that names no size gets three songs. storeMixOf() and the expected lists below
        // count on this.
        client.mixSize = 3;
        allowRemoteAccess = false;
        // The current playlist belongs to the process, not to the fixture, so one left by an
        // earlier test would still be in force here. EveryRefinementNeedsACurrentPlaylist needs it
        // gone.
        Quillwater::storeAPIPlaylist(nullptr);
    }

    // The current playlist holds Song pointers into this fixture's engine. A destructor's body
    // runs before the members are destroyed, so the playlist is dropped while those songs still
    // exist.
    ~CurrentPlaylistTest() override { Quillwater::storeAPIPlaylist(nullptr); }

    std::string get(const std::string& target) { return httptest::get(listener.port(), target); }

    // Gives the body's lines, or the whole reply as a single bracketed entry when the head is not
    // the usual text head. A refusal then fails the comparison with its own text in the failure
    // message, rather than looking like a list of songs.
    std::vector<std::string> listed(const std::string& target) {
        std::string reply = get(target);
        if (reply.rfind(textHead(), 0) != 0) return {"<" + reply + ">"};
        return linesOf(bodyOf(reply));
    }

    static std::string path(int k) { return "/lib/s" + std::to_string(k) + ".mp3"; }
    static std::vector<std::string> paths(std::initializer_list<int> numbers) {
        std::vector<std::string> result;
        for (int k : numbers) result.push_back(path(k));
        return result;
    }
    // Makes a mix of song k and keeps it as the current playlist through the store flag. The
    // assertion inside leaves this helper but not the calling test, which goes on with its own
    // checks.
    void storeMixOf(int k) { ASSERT_EQ(listed("/api/mix?store&song=" + path(k)).size(), 3u); }

    // The order of these members matters. The playlists setting needs the scratch folder's path,
    // and client, engineListener, engine and listener each take the address of the one before.
    // Destruction runs the other way, so the listener goes before the engine it serves.
    TempDir scratch;
    qwtest::Setting<std::wstring> playlists;
    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    std::vector<Song*> songs;
    RunningListener listener{&engine};
};

const std::string noMixKept = refusalReply("409 Conflict", "No mix is kept: make one with mix and store first.");

TEST_F(CurrentPlaylistTest, EveryRefinementNeedsACurrentPlaylist) {
    // The requests are well formed and s1 is in the library, so the missing mix is what each of
    // them has to be refused for.
    for (const char* target : {"/api/getPlaylist?stored", "/api/replace?song=/lib/s1.mp3",
                               "/api/moreLike?song=/lib/s1.mp3", "/api/lessLike?song=/lib/s1.mp3",
                               "/api/save?playlist=P", "/api/save?file=x.m3u"})
        EXPECT_EQ(get(target), noMixKept) << target;
    // The refused save must not leave a playlist named P behind.
    EXPECT_TRUE(engine.playlists.empty());
}

TEST_F(CurrentPlaylistTest, StoredMixIsReadBack) {
    storeMixOf(0);
    // The seed comes first, then its two nearest songs, s1 and s2.
    EXPECT_EQ(listed("/api/getPlaylist?stored"), paths({0, 1, 2}));
    // JSON of the same songs is valid for jq.
    std::string json = bodyOf(httptest::curl(listener.port(), "/api/getPlaylist?stored&content=json"));
    qwtest::writeFile(scratch.file("list.json"), json);
    // jq has to parse the whole reply before it can print the file of each track, so one
    // comparison checks both the syntax and the songs with their order.
    EXPECT_EQ(qwtest::run("jq -r '.tracklist[].file' " + scratch.file("list.json")).output,
              "/lib/s0.mp3\n/lib/s1.mp3\n/lib/s2.mp3\n");
}

TEST_F(CurrentPlaylistTest, RefinementsChangeTheListsAndRemix) {
    storeMixOf(0);
    // Excluding s1 lets s3 in.
    EXPECT_EQ(listed("/api/replace?song=/lib/s1.mp3"), paths({0, 2, 3}));
    EXPECT_EQ(Quillwater::apiPlaylist->excluded, std::vector<Song*>{songs[1]});
    // A seed cannot be excluded, but the playlist is still rebuilt.
    EXPECT_EQ(listed("/api/replace?song=/lib/s0.mp3"), paths({0, 2, 3}));

    // With one seed, moreLike makes a positive song.
    EXPECT_EQ(listed("/api/moreLike?song=/lib/s8.mp3").size(), 3u);
    EXPECT_EQ(Quillwater::apiPlaylist->positive, std::vector<Song*>{songs[8]});
    // The size in the request wins over the client's 3. The same step moves s8 from the positive
    // songs to the negative ones, which the two checks after the loop confirm.
    EXPECT_EQ(listed("/api/lessLike?song=/lib/s8.mp3&size=4").size(), 4u);
    // The reject unit under either spelling, as on mix.
    for (const char* target : {"/api/replace?song=/lib/s1.mp3&rejectype=hours",
                               "/api/moreLike?song=/lib/s8.mp3&rejecttype=hours",
                               "/api/lessLike?song=/lib/s8.mp3&rejectype=hours"})
        EXPECT_EQ(get(target).substr(0, 24), "HTTP/1.0 400 Bad Request") << target;
    // The three refused requests left the lists as the accepted lessLike made them. In particular,
    // the refused moreLike did not turn s8 back into a positive song.
    EXPECT_TRUE(Quillwater::apiPlaylist->positive.empty());
    EXPECT_EQ(Quillwater::apiPlaylist->negative, std::vector<Song*>{songs[8]});

    // replace?artist= excludes the artist's songs, seeds included.
    listed("/api/replace?artist=Artist%200");
    // s1 may be in the list as well from the first replace, so s0 is searched for instead of
    // comparing the whole list.
    EXPECT_NE(std::find(Quillwater::apiPlaylist->excluded.begin(), Quillwater::apiPlaylist->excluded.end(),
                        songs[0]),
              Quillwater::apiPlaylist->excluded.end());
}

TEST_F(CurrentPlaylistTest, RefinementFailures) {
    // With no mix kept even a well-formed refinement is answered 409, which could hide the causes
    // checked here.
    storeMixOf(0);
    const std::string noSong = refusalReply("400 Bad Request", "Missing parameter \"song\".");
    EXPECT_EQ(get("/api/replace?song="), noSong);                 // an empty value is skipped
    EXPECT_EQ(get("/api/moreLike?artist=Artist%201"), noSong);    // only replace reads artist
    // No separator finds nothing.
    EXPECT_EQ(get("/api/replace?song=nofolder.mp3"),
              refusalReply("404 Not Found", "No song of the library at \"nofolder.mp3\"."));
    EXPECT_EQ(get("/api/replace?artist=Nobody"), refusalReply("404 Not Found", "No artist named \"Nobody\"."));
    EXPECT_EQ(get("/api/lessLike?song=/lib/s1.mp3&filter=NoSuchFilter"),
              refusalReply("404 Not Found", "No filter or genre named \"NoSuchFilter\"."));
    // %3F is an encoded question mark. A value that starts with one is read as an expression and
    // can fail to parse, answering 400, while a plain word is looked up as a name and can only be
    // missing, answering 404.
    EXPECT_EQ(get("/api/lessLike?song=/lib/s1.mp3&filter=%3F((("),
              refusalReply("400 Bad Request", "The filter expression \"?(((\" cannot be read."));
    // Remote locations need remote access.
    EXPECT_EQ(get("/api/replace?song=/lib/s2.mp3&remote=h:1"), httptest::remoteAccessOff());
    // A size unit is read as mix reads it: an empty one is none of the units.
    EXPECT_EQ(get("/api/replace?song=/lib/s2.mp3&sizetype="),
              refusalReply("400 Bad Request",
                           "The parameter \"sizetype\" is not one of tracks, min and mbytes: \"\". Nothing was changed."));
    // A refused request changes nothing, not even for the song named before the refused remote.
    EXPECT_TRUE(Quillwater::apiPlaylist->excluded.empty());
}

TEST_F(CurrentPlaylistTest, SaveMakesAPlaylistAndWritesOnlyInsideThePlaylistsFolder) {
    storeMixOf(0);
    EXPECT_EQ(get("/api/save?playlist=Party"), textHead() + "1\n");
    ASSERT_EQ(engine.playlists.size(), 1u);
    EXPECT_STREQ(engine.playlists[0]->name, L"Party");
    EXPECT_EQ(listed("/api/getPlaylist?name=Party"), paths({0, 1, 2}));
    // Saving again under the same name updates that playlist.
    EXPECT_EQ(get("/api/save?playlist=Party"), textHead() + "1\n");
    // A second entry of the same name would make a later lookup by name ambiguous.
    EXPECT_EQ(engine.playlists.size(), 1u);

    EXPECT_EQ(get("/api/save?file=party.m3u"), textHead() + "1\n");
    // Read from the disk, not through the API, so the check does not depend on the server's own
    // reading of playlist files. The scratch path is the folder the playlists setting points to.
    std::string written = qwtest::run("cat " + scratch.file("playlists/party.m3u")).output;
    EXPECT_NE(written.find("#EXTM3U"), std::string::npos);
    EXPECT_NE(written.find("/lib/s2.mp3"), std::string::npos);

    // Anything but a bare .m3u name in that folder is refused.
    qwtest::writeFile(scratch.file("precious.txt"), "keep me");
    // The link is placed after the accepted save because it needs the playlists folder on disk.
    // Its name passes the ending rule, so it must be refused for what it is: writing through it
    // would overwrite a file outside the folder.
    std::filesystem::create_symlink(scratch.file("precious.txt"), scratch.file("playlists/link.m3u"));
    std::filesystem::create_directory(scratch.file("playlists/folder.m3u"));
    // The names cover an absolute path, a step to the parent folder, a wrong ending, a link, a
    // directory and an ending with no name before it. Each is answered with "0" and the name as
    // given, under the usual text head and not as an error status.
    for (std::string file : {scratch.file("escape.m3u"), std::string("../escape.m3u"), std::string("party.txt"),
                             std::string("link.m3u"), std::string("folder.m3u"), std::string(".m3u"),
                             std::string("")}) {
        EXPECT_EQ(get("/api/save?file=" + file),
                  textHead() + "0\nNot written: \"" + file +
                      "\": a playlist file is a plain name ending in .m3u, saved as a new or ordinary file of the "
                      "playlists folder.\n")
            << file;
    }
    // A save that names nothing to save into says so.
    for (const char* request : {"/api/save", "/api/save?playlist="})
        EXPECT_EQ(get(request), textHead() + "0\nNot saved: the request names no playlist file (file=NAME.m3u) and "
                                             "no playlist (playlist=).\n")
            << request;
    EXPECT_EQ(qwtest::run("cat " + scratch.file("precious.txt")).output, "keep me");
    // The absolute name and "../escape.m3u" both lead to this one file, since the playlists folder
    // lies directly in the scratch folder. A single check covers the two.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("escape.m3u")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("playlists/party.txt")));
}

TEST_F(CurrentPlaylistTest, SelectMakesAStoredMixCurrent) {
    storeMixOf(4);
    get("/api/save?playlist=Four");
    // A different mix is made current first, so that select has something to replace and a select
    // that did nothing would show s0 in front.
    storeMixOf(0);
    EXPECT_EQ(get("/api/select?playlist=Four"), textHead() + "1\n");
    std::vector<std::string> selected = listed("/api/getPlaylist?stored");
    ASSERT_EQ(selected.size(), 3u);
    // s3 and s5 are equally far from s4, 500 to either side, so the test fixes the seed's place
    // and the length but not the order of the other two.
    EXPECT_EQ(selected[0], path(4));
    EXPECT_EQ(get("/api/select?playlist=NoSuch"), textHead() + "0\n");
    // A file outside the library's folders is not looked at.
    qwtest::writeFile(scratch.file("outside.m3u"), "/lib/s1.mp3\n");
    // The file names a song the library does hold, so the "0" comes from where the file lies and
    // not from what is in it.
    EXPECT_EQ(get("/api/select?playlist=" + scratch.file("outside.m3u")), textHead() + "0\n");
}

TEST_F(CurrentPlaylistTest, GetPlaylistChoosesByIndexOrName) {
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Morning");
    playlist->loaded = true;
    // The two times differ, so a reply that swapped the modified and added lines would fail.
    playlist->fileTime = 1100000000;
    playlist->dateAdded = 1200000000;
    playlist->update(std::vector<Song*>{songs[5], songs[6]});
    engine.playlists.push_back(playlist);

    EXPECT_EQ(listed("/api/getPlaylist?index=0"), paths({5, 6}));
    EXPECT_EQ(listed("/api/getPlaylist?name=Morning&content=text"), paths({5, 6}));
    EXPECT_EQ(get("/api/getPlaylist?name=Morning&detail"), textHead() + "modified 1100000000\nadded 1200000000\n");
    // One playlist is present, so index 0 is the last valid one and 1 is already past the end.
    // Names are compared with their case: "morning" does not find "Morning". The stored case
    // relies on no mix having been made in this test.
    struct Refused {
        const char* target;
        std::string reply;
    } refused[] = {
        {"/api/getPlaylist?index=-1", refusalReply("400 Bad Request", "The parameter \"index\" is not a whole number: \"-1\". Nothing was changed.")},
        {"/api/getPlaylist?index=1", refusalReply("404 Not Found", "No playlist at the index \"1\".")},
        {"/api/getPlaylist?name=morning", refusalReply("404 Not Found", "No playlist named \"morning\".")},
        {"/api/getPlaylist?stored", noMixKept},
        {"/api/getPlaylist?file=Morning",
         refusalReply("400 Bad Request", "Missing parameter \"name\", \"index\" or \"stored\".")},
    };
    for (const Refused& test : refused) EXPECT_EQ(get(test.target), test.reply) << test.target;
    // XSPF of a user playlist is well-formed.
    std::string xspf = bodyOf(httptest::curl(listener.port(), "/api/getPlaylist?index=0&content=xspf"));
    qwtest::writeFile(scratch.file("list.xspf"), xspf);
    // With --noout xmllint prints no document and tells by its exit code whether the text parsed.
    // It checks that the XML is well formed, not that it follows the XSPF schema.
    EXPECT_EQ(qwtest::run("xmllint --noout " + scratch.file("list.xspf")).exitCode, 0) << xspf;
}

TEST_F(CurrentPlaylistTest, DuplicatesAndRecipesWithNothingToList) {
    // Nothing to list is still a success: the reply is the text head with no body after it.
    EXPECT_EQ(get("/api/duplicates"), textHead());
    EXPECT_EQ(get("/api/recipes"), textHead());
}

}  // namespace
