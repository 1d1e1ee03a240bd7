// Line breaks inside values cannot forge records: every text reply that
// writes a value on a line (song records, song lists, listings, M3U files,
// the player's list) keeps each value on its line, while the JSON and XSPF
// replies give the values back exactly, as their parsers read them.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Encoders.h"
#include "http/ApiPlaylistFiles.h"
#include "http/ApiSongLists.h"
#include "library/playlists/StoredMix.h"
#include "mix/ApiPlaylist.h"
#include "mix/MixFunctions.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/http/RecordingPlayer.h"

using namespace apitest;
using httptest::RunningListener;
using qwtest::TempDir;

namespace {

// A title that would add a record "file /etc/passwd" to a text reply, and
// names with every kind of line break.
const wchar_t* const forgedTitle = L"Evil\nfile /etc/passwd\r\nname Fake";
const wchar_t* const breakingArtist = L"Ada\rDrone";
const wchar_t* const breakingAlbum = L"Tones\u2028Two";

class LineBreaksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    LineBreaksTest() {
        forged = addSong(engine, {L"/lib", L"a.mp3", forgedTitle, breakingArtist, breakingAlbum, L"Rock\nPop", 1, 100});
        addSong(engine, {L"/lib", L"b.mp3", L"Plain", L"Brook", L"Weather", L"Jazz", 2, 140});
        // A file name may hold a line break too.
        addSong(engine, {L"/lib/two\nlines", L"c.mp3", L"Third", L"Brook", L"Weather", L"Jazz", 3, 180});
        engineListener.player = &player;
        for (const Song* song : engine.songs) player.nowPlaying.push_back(song->getFull());
        apiPlaylistsFolder = qwtest::widen(scratch.file("playlists"));
        client.mixSize = 3;
    }
    ~LineBreaksTest() override {
        apiPlaylistsFolder.clear();
        Quillwater::storeAPIPlaylist(nullptr);
    }

    std::string body(const std::string& target) { return bodyOf(httptest::get(listener.port(), target)); }

    // Parses a reply body with Python and prints the titles it holds, one
    // per line, as JSON strings.
    std::string titlesParsed(const std::string& program, const std::string& text) {
        qwtest::CommandResult result =
            qwtest::runPython("import sys, json\ndata = open(sys.argv[1], 'rb').read().decode('utf-8')\n" + program, text);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    TempDir scratch;
    MixClient client;
    PlayerListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    RecordingPlayer player;
    Song* forged = nullptr;
    RunningListener listener{&engine};
};

TEST_F(LineBreaksTest, TextRepliesKeepEveryValueOnItsLine) {
    ASSERT_EQ(body("/api/mix?store&size=3&style=0&song=%2Flib%2Fa.mp3").empty(), false);
    ASSERT_EQ(body("/api/save?file=kept.m3u"), "1\n");

    // Song records: one "key value" line per fact, records apart by a blank line.
    const std::string records = body("/api/songs?extended");
    size_t recordCount = 1;
    for (const std::string& line : linesOf(records)) {
        if (line.empty()) {
            ++recordCount;
            continue;
        }
        EXPECT_NE(line.find(' '), std::string::npos) << line;
        EXPECT_NE(line.rfind("file /etc/passwd", 0), 0u) << records;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    EXPECT_EQ(recordCount, 3u) << records;
    EXPECT_NE(records.find("name Evil file /etc/passwd  name Fake\n"), std::string::npos) << records;
    EXPECT_NE(records.find("artist Ada Drone\n"), std::string::npos) << records;
    EXPECT_NE(records.find("album Tones Two\n"), std::string::npos) << records;
    EXPECT_NE(records.find("file /lib/two lines/c.mp3\n"), std::string::npos) << records;
    EXPECT_EQ(linesOf(body("/api/getSong?song=%2Flib%2Fa.mp3")).size(), linesOf(appendSongRecord(forged, 0)).size());

    // Lists: one line for each song, artist, album, genre, playlist.
    struct List {
        std::string target;
        size_t lines;
    } lists[] = {
        {"/api/songs", 3},
        {"/api/songs?content=m3u", 3},
        {"/api/getPlaylist?stored", 3},
        {"/api/getNowPlaying", 3},
        {"/api/artists", 2},
        // Albums follow folders: two of them are called Weather.
        {"/api/albums", 3},
        {"/api/albums?bysong", 3},
        {"/api/genres", 2},
    };
    for (const List& list : lists) {
        const std::string text = body(list.target);
        EXPECT_EQ(linesOf(text).size(), list.lines) << list.target << "\n" << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << list.target << "\n" << text;
    }

    // The M3U file: "#EXTINF" and location lines only; a location that
    // cannot stay on one line is left out.
    const qwtest::Bytes file = qwtest::readFile(scratch.file("playlists/kept.m3u"));
    const std::string saved(file.begin(), file.end());
    std::vector<std::string> lines = linesOf(saved);
    ASSERT_EQ(lines.size(), 5u) << saved;
    EXPECT_EQ(lines[0], "#EXTM3U");
    for (size_t k = 1; k < lines.size(); k += 2) {
        EXPECT_EQ(lines[k].rfind("#EXTINF:", 0), 0u) << saved;
        EXPECT_EQ(lines[k + 1].rfind("/lib/", 0), 0u) << saved;
    }
}

TEST_F(LineBreaksTest, JsonAndXspfKeepValuesExact) {
    std::string fromJson = titlesParsed(
        "for track in json.loads(data, strict=True)['tracklist']:\n"
        "    print(json.dumps([track['name'], track['artist'], track['album'], track['genre'], track['file']]))\n",
        body("/api/songs?content=json"));
    std::string fromXspf = titlesParsed(
        "import xml.etree.ElementTree as tree\n"
        "ns = {'x': 'http://xspf.org/ns/0/'}\n"
        "for track in tree.fromstring(data).iter('{http://xspf.org/ns/0/}track'):\n"
        "    print(json.dumps([track.find(k, ns).text or '' for k in ('x:title', 'x:creator', 'x:album')]))\n",
        body("/api/songs?content=xspf"));
    EXPECT_NE(fromJson.find(R"(["Evil\nfile /etc/passwd\r\nname Fake", "Ada\rDrone", "Tones\u2028Two", "Rock\nPop", "/lib/a.mp3"])"),
              std::string::npos)
        << fromJson;
    EXPECT_NE(fromJson.find(R"("/lib/two\nlines/c.mp3"])"), std::string::npos) << fromJson;
    EXPECT_NE(fromXspf.find(R"(["Evil\nfile /etc/passwd\r\nname Fake", "Ada\rDrone", "Tones\u2028Two"])"),
              std::string::npos)
        << fromXspf;
}

}  // namespace
