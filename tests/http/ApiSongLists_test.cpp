// Song-list replies in text, M3U, XSPF and JSON, and the per-song record.
// JSON is read back with Python's json module and XSPF with xmllint and
// Python's namespace-aware XML reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiPlayer.h"
#include "http/ApiSongLists.h"
#include "http/BrowseFilter.h"
#include "library/cache/AnalysisRecord.h"
#include "library/filters/GenreFilter.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Fingerprint.h"
#include "library/scan/Duplicates.h"
#include "library/playlists/UserPlaylist.h"
#include "support/LockProbe.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/http/RecordingPlayer.h"

using namespace apitest;
using qwtest::hexOf;
using Quillwater::SongCustomField::composer;
using Quillwater::SongCustomField::conductor;
using Quillwater::SongCustomField::lastPlayed;
using Quillwater::SongCustomField::lyricist;
using Quillwater::SongCustomField::orchestra;
using Quillwater::SongCustomField::playCount;
using Quillwater::SongCustomField::rating;
using qwtest::run;
using qwtest::systemPython;
using qwtest::TempDir;

namespace {

// A title with a quote, a tab, a carriage return and another control character.
const std::wstring trickyTitle = L"Say \"hi\"\tthere\rnow\x01!";

class SongListTest : public ::testing::Test {
protected:
    SongListTest() {
        full = addSong(engine, {L"/m", L"a b.mp3", trickyTitle, L"Art & Co <x>", L"Alb", L"Jazz", 3, 100});
        full->year = 1999;
        full->bitrate = 192;
        full->seconds = 215;
        full->size = 1234567890123;
        full->modified = 1600000001;
        full->dateAdded = 1600000002;
        full->setCustomField(composer, engine.createArtist(L"Comp", nullptr));
        full->setCustomField(conductor, engine.createArtist(L"Cond", nullptr));
        full->setCustomField(orchestra, engine.createArtist(L"Orch", nullptr));
        full->setCustomField(lyricist, engine.createArtist(L"Lyr", nullptr));
        full->setIntField(rating, 4);
        full->setIntField(lastPlayed, 1700000000);
        full->setIntField(playCount, 7);
        full->flags |= Quillwater::songHasPUID;
        for (int i = 0; i < Song::puidSize; ++i) full->puid[i] = static_cast<uint8_t>(0x10 + i);

        plain = addSong(engine, {L"/m", L"plain.mp3", L"Plain", L"Solo", L"Other", L"Pop", 0});
        plain->seconds = 60;
        plain->modified = 5;
        plain->dateAdded = 6;
        songs = {full, plain};
    }

    std::string reply(int type, long total = 0, int options = 0, const std::string& remote = "") {
        return apiImplementation.playlistResponse(songs, type, remote, total, options);
    }

    std::string albumId(const Song* song) const { return std::to_string(reinterpret_cast<uintptr_t>(song->album)); }

    Engine engine{nullptr, false, false};
    Song* full;
    Song* plain;
    std::vector<Song*> songs;
    TempDir scratch;
};

// Decodes a JSON reply body with Python: "total <value>" and one line
// "<record> <key> <hex of the UTF-8 value>" per pair, in reply order.
std::vector<std::string> readJSON(const TempDir& scratch, const std::string& body) {
    qwtest::writeFile(scratch.file("reply.json"), body);
    qwtest::writeFile(scratch.file("read.py"),
                      "import json, sys\n"
                      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                      "print('total', d.get('total', '-'))\n"
                      "for i, t in enumerate(d['tracklist']):\n"
                      "    for k, v in t.items():\n"
                      "        print(i, k, v.encode('utf-8').hex())\n");
    auto result = run(std::string(systemPython) + " " + scratch.file("read.py") + " " + scratch.file("reply.json"));
    EXPECT_EQ(result.exitCode, 0) << result.output << body;
    return linesOf(result.output);
}


}  // namespace

TEST_F(SongListTest, PlainTextIsOnePathPerLineWithTheTotalFirst) {
    EXPECT_EQ(reply(apiPlainText), textHead() + "/m/a b.mp3\n/m/plain.mp3\n");
    EXPECT_EQ(reply(apiPlainText, 25), textHead() + "25\r\n/m/a b.mp3\n/m/plain.mp3\n");
    // Unknown type numbers answer as plain text.
    EXPECT_EQ(reply(7), reply(apiPlainText));
    std::vector<Song*> none;
    EXPECT_EQ(apiImplementation.playlistResponse(none, apiPlainText, "", 0, 0), textHead());
}

TEST_F(SongListTest, M3UHasItsOwnHeadAndNoExtendedLines) {
    const std::string head =
        "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: audio/playlist\r\n"
        "Content-Disposition: filename=\"TervolaMixer Playlist.m3u\"\r\n\r\n";
    EXPECT_EQ(reply(apiM3U), head + "/m/a b.mp3\n/m/plain.mp3\n");
    EXPECT_EQ(reply(apiM3U, 25), head + "# 25\r\n/m/a b.mp3\n/m/plain.mp3\n");
}

TEST_F(SongListTest, RemoteLocationsPointAtTheAudioPathFormWithTheirPathEncoded) {
    Song* odd = addSong(engine, {L"/m/R&B", L"x+y?#%.mp3", L"Odd", L"A", L"B", L"C", 1});
    songs = {full, odd};
    std::string body = bodyOf(reply(apiPlainText, 0, 0, "10.0.0.2:10002"));
    EXPECT_EQ(body,
              "http://10.0.0.2:10002/api/getAudio//m/a%20b.mp3\n"
              "http://10.0.0.2:10002/api/getAudio//m/R%26B/x%2By%3F%23%25.mp3\n");
    // The getAudio path form decodes the rest of its command word back to the path.
    std::string encoded = linesOf(body)[1].substr(std::strlen("http://10.0.0.2:10002/api/getAudio/"));
    EXPECT_EQ(URLDecode(encoded), "/m/R&B/x+y?#%.mp3");

    // JSON keeps naming the file by its path.
    std::vector<std::string> pairs = readJSON(scratch, bodyOf(reply(apiJSON, 0, 0, "10.0.0.2:10002")));
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), "0 file " + hexOf("/m/a b.mp3")), pairs.end());
}

TEST_F(SongListTest, JSONRecordsCarryEveryFactAndEscapeEveryControlCharacter) {
    std::string whole = reply(apiJSON, 0, showIdentifierOption | showDataOption);
    EXPECT_EQ(whole.substr(0, whole.find("\r\n\r\n") + 4),
              "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nContent-Type: text/plain\r\n"
              "Content-Disposition: filename=\"TervolaMixer Playlist.txt\"\r\n\r\n");
    std::string body = bodyOf(whole);
    // No raw control character may stand inside a JSON string.
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(body.find('\t'), std::string::npos);
    EXPECT_NE(body.find("\\\"hi\\\"\\tthere\\rnow\\u0001!"), std::string::npos) << body;

    std::string data = Quillwater::getDataString(full);
    ASSERT_FALSE(data.empty());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"name", toUTF8(trickyTitle.c_str())},
        {"artist", "Art & Co <x>"},
        {"album", "Alb"},
        {"album-id", albumId(full)},
        {"file", "/m/a b.mp3"},
        {"genre", "Jazz"},
        {"track", "3"},
        {"active", "yes"},
        {"seconds", "215"},
        {"bytes", "1234567890123"},
        {"year", "1999"},
        {"bitrate", "192"},
        {"composer", "Comp"},
        {"conductor", "Cond"},
        {"orchestra", "Orch"},
        {"lyricist", "Lyr"},
        {"rating", "4"},
        {"modified", "1600000001"},
        {"added", "1600000002"},
        {"lastplayed", "1700000000"},
        {"playcount", "7"},
        {"puid", "10111213-1415-1617-1819-1a1b1c1d1e1f"},
        {"data", data},
    };
    std::vector<std::string> wanted = {"total -"};
    for (const auto& [key, value] : expected) wanted.push_back("0 " + key + " " + hexOf(value));
    // The second song has none of the optional facts.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"name", "Plain"},
                                                          {"artist", "Solo"},
                                                          {"album", "Other"},
                                                          {"album-id", albumId(plain)},
                                                          {"file", "/m/plain.mp3"},
                                                          {"genre", "Pop"},
                                                          {"active", "no"},
                                                          {"seconds", "60"},
                                                          {"bytes", "4000000"},
                                                          {"modified", "5"},
                                                          {"added", "6"}})
        wanted.push_back("1 " + key + " " + hexOf(value));
    EXPECT_EQ(readJSON(scratch, body), wanted);
}

TEST_F(SongListTest, JSONLayoutTotalAndEmptyList) {
    std::vector<Song*> twice = {plain, plain};
    std::string body = bodyOf(apiImplementation.playlistResponse(twice, apiJSON, "", 3, 0));
    const std::string record = "{\"name\": \"Plain\",\n\"artist\": \"Solo\",\n\"album\": \"Other\",\n\"album-id\": \"" +
                               albumId(plain) +
                               "\",\n\"file\": \"/m/plain.mp3\",\n\"genre\": \"Pop\",\n\"active\": \"no\",\n"
                               "\"seconds\": \"60\",\n\"bytes\": \"4000000\",\n\"modified\": \"5\",\n\"added\": \"6\"\n}";
    EXPECT_EQ(body, "{\"total\": \"3\",\n\"tracklist\": [\n" + record + ",\n" + record + "\n]}\n");
    EXPECT_EQ(readJSON(scratch, body)[0], "total 3");

    std::vector<Song*> none;
    body = bodyOf(apiImplementation.playlistResponse(none, apiJSON, "", 0, 0));
    EXPECT_EQ(body, "{\"tracklist\": [\n]}\n");
    EXPECT_EQ(readJSON(scratch, body), std::vector<std::string>{"total -"});
}

TEST_F(SongListTest, XSPFIsWellFormedAndCarriesTheExtensionsAsked) {
    // Print location, duration, track number, identifier and data of each
    // track, resolving the namespaces.
    qwtest::writeFile(scratch.file("read.py"),
                      "import sys, xml.etree.ElementTree as ET\n"
                      "x = '{http://xspf.org/ns/0/}'\n"
                      "m = '{http://musicbrainz.org/ns/mmd-1.0#}'\n"
                      "root = ET.parse(sys.argv[1]).getroot()\n"
                      "print('total', root.get('total'))\n"
                      "for t in root.iter(x + 'track'):\n"
                      "    p = t.find('.//' + m + 'puid')\n"
                      "    d = [e for e in t.iter() if e.tag.endswith('}data')]\n"
                      "    print(t.findtext(x + 'location'), t.findtext(x + 'title').encode('utf-8').hex(),\n"
                      "          t.findtext(x + 'creator'), t.findtext(x + 'duration'), t.findtext(x + 'trackNum'),\n"
                      "          p.get('id') if p is not None else None, d[0].get('data') if d else None)\n");
    struct Case {
        int options;
        long total;
        std::string remote;
    } cases[] = {{0, 0, ""}, {showIdentifierOption | showDataOption, 40, ""}, {showDataOption, 0, "h:1"}};
    for (const Case& c : cases) {
        std::string whole = reply(apiXSPF, c.total, c.options, c.remote);
        EXPECT_EQ(whole.substr(0, whole.find("\r\n\r\n") + 4),
                  "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n"
                  "Content-Type: application/xspf+xml\r\n"
                  "Content-Disposition: filename=\"TervolaMixer Playlist.xspf\"\r\n\r\n");
        std::string body = bodyOf(whole);
        qwtest::writeFile(scratch.file("reply.xspf"), body);
        auto lint = run("xmllint --noout " + scratch.file("reply.xspf"));
        EXPECT_EQ(lint.exitCode, 0) << lint.output << body;
        EXPECT_EQ(lint.output, "");
        auto read = run(std::string(systemPython) + " " + scratch.file("read.py") + " " + scratch.file("reply.xspf"));
        ASSERT_EQ(read.exitCode, 0) << read.output << body;

        std::string location = c.remote.empty() ? "file:///m/a b.mp3" : "http://h:1/api/getAudio//m/a%20b.mp3";
        std::string plainLocation = c.remote.empty() ? "file:///m/plain.mp3" : "http://h:1/api/getAudio//m/plain.mp3";
        std::string puid = (c.options & showIdentifierOption) ? "10111213-1415-1617-1819-1a1b1c1d1e1f" : "None";
        std::string data = (c.options & showDataOption) ? Quillwater::getDataString(full) : "None";
        EXPECT_EQ(linesOf(read.output),
                  (std::vector<std::string>{
                      "total " + (c.total > 0 ? std::to_string(c.total) : std::string("None")),
                      // XML drops the control character and reads the carriage return as a line feed.
                      location + " " + hexOf("Say \"hi\"\tthere\rnow!") + " Art & Co <x> 215000 3 " + puid + " " +
                          data,
                      plainLocation + " " + hexOf("Plain") + " Solo 60000 None None None"}))
            << body;
    }
}

TEST_F(SongListTest, XSPFDeclaresOnlyTheNamespacesItUses) {
    songs = {plain};  // no identifier, no data
    std::string body = bodyOf(reply(apiXSPF, 0, showIdentifierOption | showDataOption));
    EXPECT_EQ(body.find("xmlns:mmd"), std::string::npos);
    EXPECT_EQ(body.find("xmlns:tvl"), std::string::npos);
    EXPECT_EQ(body.find("<extension"), std::string::npos);
    EXPECT_EQ(body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
              " <trackList>\n"
              "  <track>\n"
              "  <location>file:///m/plain.mp3</location>\n"
              "  <creator>Solo</creator>\n"
              "  <album>Other</album>\n"
              "  <title>Plain</title>\n"
              "  <duration>60000</duration>\n"
              "  </track>\n"
              " </trackList>\n"
              "</playlist>\n");
}

TEST_F(SongListTest, SongRecordListsTheFactsInReplyOrder) {
    std::string data = Quillwater::getDataString(full);
    // Control characters of a value become blanks: it stays on its line.
    EXPECT_EQ(appendSongRecord(full, showIdentifierOption | showDataOption),
              "name Say \"hi\" there now !\nartist Art & Co <x>\nalbum Alb\nalbum-id " + albumId(full) +
                  "\nfile /m/a b.mp3\ngenre Jazz\ntrack 3\nactive yes\nseconds 215\nbytes 1234567890123\n"
                  "year 1999\nbitrate 192\ncomposer Comp\nconductor Cond\norchestra Orch\nlyricist Lyr\n"
                  "rating 4\nmodified 1600000001\nadded 1600000002\nlastplayed 1700000000\nplaycount 7\n"
                  "puid 10111213-1415-1617-1819-1a1b1c1d1e1f\ndata " + data + "\n");
    EXPECT_EQ(appendSongRecord(plain, showIdentifierOption | showDataOption),
              "name Plain\nartist Solo\nalbum Other\nalbum-id " + albumId(plain) +
                  "\nfile /m/plain.mp3\ngenre Pop\nactive no\nseconds 60\nbytes 4000000\nmodified 5\nadded 6\n");
}

TEST(SongListTypes, MimeTypeWords) {
    struct Case {
        const char* content;
        int type;
    } cases[] = {{"m3u", 1}, {"M3U", 1}, {"xspf", 2}, {"XSPF", 2}, {"json", 3}, {"Json", 3},
                 {"text", 0}, {"", 0},    {"mp3", 0},  {"m3u8", 0}, {" json", 0}};
    for (const Case& c : cases) EXPECT_EQ(getMimeType(c.content), c.type) << c.content;
}

TEST(SongListTypes, FixJSONEscapesForAStringLiteral) {
    EXPECT_EQ(fixJSON(L"a\"b\\c\td\ne\rf\bg\fh\x1fi"), "a\\\"b\\\\c\\td\\ne\\rf\\bg\\fh\\u001fi");
    EXPECT_EQ(fixJSON(L"Bj\u00f6rk \U0001F600"), "Bj\xc3\xb6rk \xf0\x9f\x98\x80");
    EXPECT_EQ(fixJSON(nullptr), "");
}

namespace {

// More songs than two pieces of a reply made in pieces, some analysed; the
// reply lists them in another order than the library's.
struct LongList {
    LongList() {
        for (int k = 0; k < 2600; ++k) {
            const std::wstring n = std::to_wstring(k);
            songs.push_back(addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song " + n, L"Artist " + n, L"Album",
                                             L"Rock", k % 20, k % 3 == 0 ? k % 90 : -1}));
        }
        // The one song with an acoustic identifier.
        songs[1500]->flags |= Quillwater::songHasPUID;
        for (int i = 0; i < Song::puidSize; ++i) songs[1500]->puid[i] = static_cast<uint8_t>(i);
        listed.assign(songs.rbegin(), songs.rend());
    }
    std::vector<Quillwater::HeldSong> held() {
        std::vector<Quillwater::HeldSong> kept;
        for (Song* song : listed) kept.push_back(engine.hold(song));
        return kept;
    }
    Engine engine{nullptr, false, false};
    std::vector<Song*> songs;
    std::vector<Song*> listed;
};

// The form of /api/songs?extended: the songs' records, a blank line between two.
constexpr int songRecords = -1;

std::string oneHoldReply(std::vector<Song*>& songs, int type, const std::string& remote, long total, int options) {
    if (type != songRecords) return apiImplementation.playlistResponse(songs, type, remote, total, options);
    std::string records;
    for (Song* song : songs) records += (records.empty() ? "" : "\n") + appendSongRecord(song, options);
    return records;
}

}  // namespace

// A long list read a piece per shared hold gives the reply one hold gives.
// Songs freed in a gap between pieces: one written already stays, those
// not yet written (the last of the list among them, and the only one with
// an identifier, whose namespace goes with it) are left out as if never
// listed; each gap lets a change through.
TEST(SongListInPieces, GivesTheOneHoldReplyAndLeavesOutSongsFreedBetweenPieces) {
    struct Case {
        int type;
        int options;
        long total;
        std::string remote;
    } cases[] = {{apiPlainText, 0, 0, ""},
                 {apiM3U, 0, 30, ""},
                 {apiXSPF, showIdentifierOption | showDataOption, 0, ""},
                 {apiJSON, showIdentifierOption | showDataOption, 7, "h:1"},
                 {songRecords, showIdentifierOption | showDataOption, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LongList list;
        auto inPieces = [&](const std::function<void()>& between) {
            if (c.type == songRecords)
                return songRecordsInPieces(list.engine, list.held(), static_cast<unsigned int>(c.options), 0, between);
            return playlistResponseInPieces(list.engine, list.held(), c.type, c.remote, c.total, c.options,
                                            0, between);
        };
        int gaps = 0;
        // Compared whole: a difference in texts this long is not shown line by line.
        EXPECT_TRUE(inPieces([&] { ++gaps; }) == oneHoldReply(list.listed, c.type, c.remote, c.total, c.options));
        EXPECT_GE(gaps, 2);

        // The first listed is written before the first gap (the list runs
        // from the library's end); the others come after the longest piece.
        const std::vector<Song*> gone = {list.songs[2599], list.songs[1000], list.songs[1500], list.songs[0]};
        std::vector<Song*> left;
        for (Song* song : list.listed)
            if (song == list.songs[2599] || std::find(gone.begin(), gone.end(), song) == gone.end())
                left.push_back(song);
        const std::string expected = oneHoldReply(left, c.type, c.remote, c.total, c.options);
        qwtest::RemovalInAGap removal(list.engine, gone);
        const std::string answer = inPieces(removal.between());
        ASSERT_TRUE(removal.removed);
        EXPECT_EQ(removal.heldGaps, 0) << "the lock was held between pieces";
        EXPECT_TRUE(answer == expected);
        EXPECT_EQ(expected.find("xmlns:mmd"), std::string::npos);
        EXPECT_EQ(expected.find("puid"), std::string::npos);
    }
}

// The library walked a piece per shared hold lists what one hold lists; a
// change in a gap lets the walk go on after the last song it looked at: a
// song removed before it was reached and one added behind that point are
// left out, one added ahead is listed, and one removed once listed stays in
// the list, to be left out of the reply (found again by identity).
TEST(SongListInPieces, TheLibraryWalkedInPiecesGoesOnAfterTheLastSongLookedAt) {
    LongList list;
    auto paths = [](const std::vector<Quillwater::HeldSong>& held) {
        std::vector<std::wstring> found;
        for (const Quillwater::HeldSong& song : held) found.push_back(std::wstring(song.folder) + L"/" + song.fileName);
        return found;
    };
    std::vector<std::wstring> before;
    for (const Song* song : list.engine.songs) before.push_back(song->getFull());
    int gaps = 0;
    EXPECT_EQ(paths(librarySongsInPieces(list.engine, 0, [&] { ++gaps; })), before);
    EXPECT_GE(gaps, 2);

    Song* listed = list.engine.songs[5];
    Song* ahead = list.engine.songs[2000];
    std::vector<std::wstring> expected = before;
    std::erase(expected, ahead->getFull());
    expected.push_back(L"/p/zz.mp3");
    bool changed = false;
    const std::vector<Quillwater::HeldSong> walked = librarySongsInPieces(list.engine, 0, [&] {
        if (changed) return;
        changed = std::async(std::launch::async, [&] {
                      LockOn alone(Quillwater::innerLock, 0, 0, true);
                      if (!alone.isHeld()) return false;
                      list.engine.remove(listed, nullptr);
                      list.engine.remove(ahead, nullptr);
                      addSong(list.engine, {L"/p", L"a.mp3", L"Behind", L"A", L"B", L"Rock", 1});
                      addSong(list.engine, {L"/p", L"zz.mp3", L"Ahead", L"A", L"B", L"Rock", 1});
                      return true;
                  }).get();
        EXPECT_TRUE(changed) << "the lock was held between pieces";
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(paths(walked), expected);
    EXPECT_EQ(list.engine.findSongAgainOrNull(walked[5]), nullptr);
    EXPECT_EQ(list.engine.findSongAgainOrNull(walked.back()), list.engine.songs.back());
}

// Files that differ only in case sort as one: a piece never ends between
// them, so a walk whose pieces end anywhere lists every one of them.
TEST(SongListInPieces, FilesDifferingOnlyInCaseAreAllListed) {
    Engine engine{nullptr, false, false};
    std::vector<std::wstring> all;
    for (int k = 0; k < 900; ++k) {
        wchar_t name[16];
        std::swprintf(name, 16, L"s%04d", k);
        for (const std::wstring& file : {std::wstring(name) + L".mp3", std::wstring(name) + L".MP3",
                                         L"S" + std::wstring(name + 1) + L".mp3"}) {
            addSong(engine, {L"/p", file, L"Song", L"Artist", L"Album", L"Rock", 1});
        }
    }
    for (const Song* song : engine.songs) all.push_back(song->getFull());
    int gaps = 0;
    std::vector<std::wstring> walked;
    for (const Quillwater::HeldSong& song : librarySongsInPieces(engine, 0, [&] { ++gaps; }))
        walked.push_back(std::wstring(song.folder) + L"/" + song.fileName);
    EXPECT_GE(gaps, 2);
    EXPECT_EQ(walked, all);
}

// The commands that list songs make their replies in pieces: over a list
// longer than two pieces each gives, byte for byte, the reply one hold gives.
TEST(SongListInPieces, CommandsGiveTheOneHoldReplyOverALongList) {
    registerApiOnce();
    LongList list;
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Long");
    playlist->loaded = true;
    playlist->update(list.listed);
    list.engine.playlists.push_back(playlist);
    httptest::RunningListener listener{&list.engine};
    std::vector<Song*> library(list.engine.songs.begin(), list.engine.songs.end());
    ASSERT_EQ(library.size(), 2600u);
    std::vector<Song*> firstPage(library.begin(), library.begin() + 2000);
    std::vector<Song*> secondPage(library.begin() + 1500, library.end());
    struct Case {
        std::string target;
        std::string expected;
    } cases[] = {
        {"/api/songs?content=json&showpuid", oneHoldReply(library, apiJSON, "", 0, showIdentifierOption)},
        {"/api/songs?content=xspf&results=2000&page=0&showdata",
         oneHoldReply(firstPage, apiXSPF, "", 2600, showDataOption)},
        {"/api/songs?extended&results=1500&page=1",
         textHead() + "2600\r\n" + oneHoldReply(secondPage, songRecords, "", 0, 0)},
        {"/api/getPlaylist?name=Long&content=m3u", oneHoldReply(list.listed, apiM3U, "", 0, 0)},
    };
    for (const Case& c : cases) {
        // Compared whole: a difference in texts this long is not shown line by line.
        const std::string reply = httptest::get(listener.port(), c.target);
        EXPECT_TRUE(reply == c.expected) << c.target << ": " << reply.substr(0, 300);
    }
}

namespace {

// A filter of the library keeping the songs of even track numbers.
class EvenTracks : public Quillwater::SongFilter {
public:
    explicit EvenTracks(qwtest::WriterAtFirstCall& writer, const wchar_t* label = L"even")
        : SongFilter(userType), writer(writer) {
        name = label;
    }
    bool _applyFilter(Engine*, const Song* song) override {
        writer.onCall();
        return song->track % 2 == 0;
    }

private:
    qwtest::WriterAtFirstCall& writer;
};

// Asks the listener for the target while `writer`, started by the first
// song tested with the filter, waits for the lock alone: with a change, it
// gets in before the walk made its `tests` filter tests.
std::string askWhileAWriterWaits(const httptest::RunningListener& listener, qwtest::WriterAtFirstCall& writer,
                                 const std::string& target, int tests) {
    const std::string reply = httptest::get(listener.port(), target);
    const int testedWhenIn = writer.waitForWriter();
    if (writer.change) {
        EXPECT_GE(testedWhenIn, 1);
        EXPECT_LT(testedWhenIn, tests) << "the writer waited for the whole walk";
    }
    return reply;
}

std::vector<Song*> evenTracks(const Engine& engine) {
    std::vector<Song*> kept;
    for (Song* song : engine.songs)
        if (song->track % 2 == 0) kept.push_back(song);
    return kept;
}

}  // namespace

// The whole library listed through a filter of the library is walked a
// piece per shared hold, the filter looked up again at each: a writer gets
// in long before the walk's end. With nothing changed the reply is, byte for
// byte, the one one hold gives; songs freed in a gap are left out, one added
// ahead is listed, and a filter freed in a gap answers as a request sent
// after it went.
TEST(SongListInPieces, AFilteredListingLetsAWriterInBetweenPieces) {
    registerApiOnce();
    const std::string target = "/api/songs?filter=even&content=json";
    struct Case {
        const char* name;
        std::function<void(LongList&, EvenTracks*)> change;
        bool filterGone;
    } cases[] = {
        {"nothing changes", {}, false},
        {"songs come and go",
         [](LongList& list, EvenTracks*) {
             // The first is listed before the gap, the others lie ahead.
             for (Song* song : {list.engine.songs.front(), list.engine.songs[2000], list.engine.songs.back()})
                 list.engine.remove(song, nullptr);
             addSong(list.engine, {L"/p", L"zz.mp3", L"Ahead", L"A", L"B", L"Rock", 2});
         },
         false},
        {"the filter is freed",
         [](LongList& list, EvenTracks* filter) {
             std::erase(list.engine.filters, filter);
             delete filter;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LongList list;
        qwtest::WriterAtFirstCall writer;
        auto* filter = new EvenTracks(writer);  // the library owns it
        list.engine.filters.push_back(filter);
        if (c.change) writer.change = [&] { c.change(list, filter); };
        httptest::RunningListener listener{&list.engine};
        const std::string reply = askWhileAWriterWaits(listener, writer, target, 2600);
        if (c.filterGone) {
            EXPECT_EQ(reply.rfind("HTTP/1.0 404", 0), 0u) << reply.substr(0, 200);
            EXPECT_EQ(reply, httptest::get(listener.port(), target));
            continue;
        }
        std::vector<Song*> expected = evenTracks(list.engine);
        EXPECT_TRUE(reply == oneHoldReply(expected, apiJSON, "", 0, 0)) << reply.substr(0, 300);
        EXPECT_EQ(!expected.empty() && expected.back()->getFull() == L"/p/zz.mp3", c.change != nullptr);
    }
}

namespace {

// 2,600 songs of /p in three genres, every third analysed, and 300 of /q
// in a genre of their own, whose files sort after them all.
struct CountedLibrary {
    CountedLibrary() {
        const wchar_t* genres[] = {L"Rock", L"Jazz", L"Pop"};
        for (int k = 0; k < 2600; ++k)
            addSong(engine, {L"/p", L"s" + std::to_wstring(k) + L".mp3", L"Song", L"Artist", L"Album",
                             genres[k % 3], k % 20, k % 3 == 0 ? 10 : -1});
        for (int k = 0; k < 300; ++k)
            addSong(engine, {L"/q", L"t" + std::to_wstring(k) + L".mp3", L"Song", L"Artist", L"Album", L"Late",
                             k, k % 2 == 0 ? 10 : -1});
    }
    // Counted the plain way, in one go.
    std::map<std::wstring, ListingCounts> genreCounts() const {
        std::map<std::wstring, ListingCounts> counts;
        for (const Song* song : engine.songs) counts[song->genre->name].add(song);
        return counts;
    }
    Engine engine{nullptr, false, false};
};

// Lets `change` run holding the lock alone, from another thread: true when
// it got the lock at once, that is when no hold lasts over the gap.
bool changeInTheGap(const std::function<void()>& change) {
    return std::async(std::launch::async, [&] {
               LockOn alone(Quillwater::innerLock, 0, 0, true);
               if (!alone.isHeld()) return false;
               change();
               return true;
           }).get();
}

}  // namespace

// The songs are counted per genre a piece per shared hold. With nothing
// changed the counts are those of one pass; a change in a gap counts each
// song as it stands when its piece is read: songs gone ahead are not
// counted, a genre whose songs all went ahead is not listed, and a song added
// ahead in a new genre is.
TEST(ListingCountsInPieces, GenresAreCountedAPieceAtATime) {
    CountedLibrary library;
    int gaps = 0;
    EXPECT_EQ(genreCountsInPieces(library.engine, 0, [&] { ++gaps; }), library.genreCounts());
    EXPECT_GE(gaps, 2);

    bool changed = false;
    const auto counted = genreCountsInPieces(library.engine, 0, [&] {
        if (changed) return;
        changed = changeInTheGap([&] {
            for (Song* song : std::vector<Song*>(library.engine.songs))
                if (song->genre->name == std::wstring(L"Late") || song->getFull() == L"/p/s999.mp3")
                    library.engine.remove(song, nullptr);
            library.engine.remove(library.engine.getGenreByName(L"Late"), nullptr);
            addSong(library.engine, {L"/z", L"zz.mp3", L"New", L"A", L"B", L"Fresh", 1, 10});
        });
        EXPECT_TRUE(changed) << "the lock was held between pieces";
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(counted, library.genreCounts());
    EXPECT_EQ(counted.count(L"Late"), 0u);
    EXPECT_EQ(counted.at(L"Fresh"), (ListingCounts{1, 1}));
}

// The genres are listed a piece per shared hold. With nothing changed they
// come in the library's order; a change in a gap lists each genre as it
// stands when its piece is read: one freed ahead is left out, one added is
// listed, one made again under a name listed already is not listed twice,
// and none is skipped though a genre before the gap went. /api/genres gives,
// byte for byte, the reply of one look at the library.
TEST(ListingCountsInPieces, GenresAreListedAPieceAtATime) {
    registerApiOnce();
    Engine engine{nullptr, false, false};
    for (int k = 0; k < 3000; ++k) {
        const std::wstring n = std::to_wstring(k);
        addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song", L"Artist", L"Album", L"Genre " + n, 1, k % 3 == 0 ? 10 : -1});
    }
    const auto namesOf = [](const std::vector<Quillwater::Genre*>& genres) {
        std::vector<std::wstring> names;
        for (const Quillwater::Genre* genre : genres) names.push_back(genre->name);
        return names;
    };
    std::vector<std::wstring> listed;
    const auto list = [&](Quillwater::Genre* genre) { listed.push_back(genre->name); };
    int gaps = 0;
    forGenresInPieces(engine, 0, list, [&] { ++gaps; });
    EXPECT_EQ(listed, namesOf(engine.genres));
    EXPECT_GE(gaps, 2);

    listed.clear();
    std::vector<std::wstring> beforeGap;
    bool changed = false;
    forGenresInPieces(engine, 0, list, [&] {
        if (changed) return;
        beforeGap = listed;
        changed = changeInTheGap([&] {
            engine.remove(engine.getSong(L"/p/s0.mp3"), nullptr);
            engine.remove(engine.getSong(L"/p/s2000.mp3"), nullptr);
            addSong(engine, {L"/z", L"again.mp3", L"Song", L"Artist", L"Album", L"Genre 0", 1, 10});
            addSong(engine, {L"/z", L"new.mp3", L"Song", L"Artist", L"Album", L"Fresh", 1, 10});
        });
        EXPECT_TRUE(changed) << "the lock was held between pieces";
    });
    ASSERT_TRUE(changed);
    ASSERT_FALSE(beforeGap.empty());
    EXPECT_EQ(beforeGap.front(), L"Genre 0");
    std::vector<std::wstring> expected = beforeGap;
    for (const std::wstring& name : namesOf(engine.genres))
        if (std::find(beforeGap.begin(), beforeGap.end(), name) == beforeGap.end()) expected.push_back(name);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L"Genre 2000"), 0);
    EXPECT_EQ(listed.back(), L"Fresh");

    // The one look: each genre with its songs, those with "7" in the name
    // for the condition.
    httptest::RunningListener listener{&engine};
    for (const bool active : {false, true}) {
        for (const bool condition : {false, true}) {
            std::string body;
            for (const Quillwater::Genre* genre : engine.genres) {
                int total = 0;
                int analysed = 0;
                for (const Song* song : engine.songs)
                    if (song->genre == genre) {
                        ++total;
                        if (song->hasData()) ++analysed;
                    }
                const std::string name = toUTF8(genre->name);
                if ((active && analysed == 0) || (condition && name.find('7') == std::string::npos)) continue;
                body += std::to_string(active ? analysed : total) + " " + name + "\n";
            }
            const std::string target = std::string("/api/genres?showCount") + (active ? "&active" : "") +
                                       (condition ? "&cond=name%20contains%20'7'" : "");
            SCOPED_TRACE(target);
            const std::string reply = httptest::get(listener.port(), target);
            EXPECT_TRUE(reply == textHead() + body) << reply.substr(0, 300);
        }
    }
}

// Genres freed before the walk's place in every gap, a piece's worth of them
// at once, with their artists and albums, and others added: the walk goes on
// from near its place each time, and no genre still there is skipped or
// listed twice.
TEST(ListingCountsInPieces, GenresFreedInEveryGapSkipNoneLeft) {
    Engine engine{nullptr, false, false};
    for (int k = 0; k < 6000; ++k) {
        const std::wstring n = std::to_wstring(k);
        addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song", L"Artist " + n, L"Album " + n, L"Genre " + n, 1, 10});
    }
    std::vector<std::wstring> listed;
    std::set<std::wstring> everListed;
    std::set<std::wstring> freed;
    int gaps = 0;
    forGenresInPieces(
        engine, 0,
        [&](Quillwater::Genre* genre) {
            listed.push_back(genre->name);
            EXPECT_TRUE(everListed.insert(genre->name).second) << "listed twice";
        },
        [&] {
            ++gaps;
            const bool in = changeInTheGap([&] {
                // The oldest genres listed so far go, up to 1,500 of them.
                int gone = 0;
                for (const std::wstring& name : listed) {
                    // A genre added in an earlier gap ("New n") is left.
                    if (gone == 1500 || freed.count(name) != 0 || !name.starts_with(L"Genre ")) continue;
                    Song* song = engine.getSong(L"/p/s" + name.substr(6) + L".mp3");
                    if (song == nullptr) continue;
                    // Its genre, artist and album go with it.
                    engine.remove(song, nullptr);
                    freed.insert(name);
                    ++gone;
                }
                addSong(engine, {L"/z", L"n" + std::to_wstring(gaps) + L".mp3", L"Song", L"Artist", L"Album",
                                 L"New " + std::to_wstring(gaps), 1, 10});
            });
            EXPECT_TRUE(in) << "the lock was held between pieces";
        });
    EXPECT_GE(gaps, 3);
    for (const Quillwater::Genre* genre : engine.genres)
        EXPECT_EQ(everListed.count(genre->name), 1u) << toUTF8(genre->name);
    EXPECT_EQ(freed.size() + engine.genres.size(), everListed.size());
}

// /api/filters with counts tests every filter on every song a piece of songs
// per shared hold: a writer gets in long before the walk's end. With nothing
// changed the listing is the one one pass gives; songs changed ahead count as
// they stand then, and a filter freed in a gap is left out.
TEST(ListingCountsInPieces, FiltersAreCountedAPieceAtATime) {
    registerApiOnce();
    struct Case {
        const char* name;
        std::function<void(Engine&, EvenTracks*)> change;
        std::string expected;  // of /api/filters?showCount, then of ?active&showCount
        std::string active;
    } cases[] = {
        // Even tracks: 2600 / 2 of /p and 150 of /q; analysed: every sixth
        // of /p (k % 6 == 0 gives an even track) and the 150 of /q.
        {"nothing changes", {}, "1450 even\n2900 all\n", "584 even\n1017 all\n"},
        {"songs come and go",
         [](Engine& engine, EvenTracks*) {
             engine.remove(engine.getSong(L"/q/t0.mp3"), nullptr);
             engine.remove(engine.getSong(L"/q/t1.mp3"), nullptr);
             addSong(engine, {L"/z", L"zz.mp3", L"New", L"A", L"B", L"Rock", 2, -1});
         },
         "1450 even\n2899 all\n", "583 even\n1016 all\n"},
        {"the filter is freed",
         [](Engine& engine, EvenTracks* filter) {
             std::erase(engine.filters, filter);
             delete filter;
         },
         "2900 all\n", "1017 all\n"},
    };
    for (const Case& c : cases) {
        for (const bool active : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (active ? " (active)" : ""));
            CountedLibrary library;
            qwtest::WriterAtFirstCall writer;
            auto* even = new EvenTracks(writer);  // the library owns them
            library.engine.filters.push_back(even);
            auto* all = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
            all->name = L"all";
            library.engine.filters.push_back(all);
            if (c.change) writer.change = [&] { c.change(library.engine, even); };
            httptest::RunningListener listener{&library.engine};
            const std::string reply = askWhileAWriterWaits(
                listener, writer, active ? "/api/filters?active&showCount" : "/api/filters?showCount", 2900);
            EXPECT_EQ(reply, textHead() + (active ? c.active : c.expected));
        }
    }
}

// /api/artists and /api/albums over the whole library look at the artists
// and albums a piece per shared hold, the filter found again at each: a
// writer gets in long before the walk's end. The listing is that of the
// library as each piece finds it: with the changes all ahead of the first
// gap, that of the library after them; a filter freed in a gap answers as a
// request sent after it went.
TEST(ListingCountsInPieces, ArtistsAndAlbumsAreListedAPieceAtATime) {
    registerApiOnce();
    // Each listed item with its count, as one look at the library after the
    // request finds it: those with a song of an even track.
    const auto artistsListed = [](const Engine& engine) {
        std::string body;
        for (const Quillwater::Artist* artist : engine.artists) {
            const std::vector<Song*> songs = artist->getSongs(nullptr);
            if (std::any_of(songs.begin(), songs.end(), [](const Song* song) { return song->track % 2 == 0; }))
                body += std::to_string(artist->songCount) + " " + toUTF8(artist->name) + "\n";
        }
        return body;
    };
    const auto albumsListed = [](const Engine& engine) {
        std::string body;
        for (const Quillwater::Album* album : engine.albums)
            if (std::any_of(album->songs.begin(), album->songs.end(),
                            [](const Song* song) { return song->track % 2 == 0; }))
                body += std::to_string(album->songs.size()) + " " + toUTF8(album->name) + "\n";
        return body;
    };
    struct Case {
        const char* name;
        std::string target;
        std::function<std::string(const Engine&)> listed;
        std::function<void(Engine&, EvenTracks*)> change;
        bool filterGone;
    };
    const std::function<void(Engine&, EvenTracks*)> comeAndGo = [](Engine& engine, EvenTracks*) {
        // Both sort near the end of their lists.
        engine.remove(engine.getSong(L"/p/s998.mp3"), nullptr);
        engine.remove(engine.getSong(L"/p/s996.mp3"), nullptr);
        addSong(engine, {L"/z", L"new.mp3", L"New", L"Zed", L"Zeta", L"Rock", 2, -1});
    };
    const std::function<void(Engine&, EvenTracks*)> freeFilter = [](Engine& engine, EvenTracks* filter) {
        std::erase(engine.filters, filter);
        delete filter;
    };
    const Case cases[] = {
        {"artists", "/api/artists?filter=even&showCount", artistsListed, {}, false},
        {"artists, songs come and go", "/api/artists?filter=even&showCount", artistsListed, comeAndGo, false},
        {"artists, the filter is freed", "/api/artists?filter=even&showCount", artistsListed, freeFilter, true},
        {"albums", "/api/albums?filter=even&showCount", albumsListed, {}, false},
        {"albums, songs come and go", "/api/albums?filter=even&showCount", albumsListed, comeAndGo, false},
        {"albums, the filter is freed", "/api/albums?filter=even&showCount", albumsListed, freeFilter, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine{nullptr, false, false};
        for (int k = 0; k < 2600; ++k) {
            const std::wstring n = std::to_wstring(k);
            addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song", L"Artist " + n, L"Album " + n, L"Rock", k % 20,
                             k % 3 == 0 ? 10 : -1});
        }
        qwtest::WriterAtFirstCall writer;
        auto* even = new EvenTracks(writer);  // the library owns it
        engine.filters.push_back(even);
        if (c.change) writer.change = [&] { c.change(engine, even); };
        httptest::RunningListener listener{&engine};
        const std::string reply = askWhileAWriterWaits(listener, writer, c.target, 2600);
        if (c.filterGone) {
            EXPECT_EQ(reply.rfind("HTTP/1.0 404", 0), 0u) << reply.substr(0, 200);
            continue;
        }
        const std::string expected = c.listed(engine);
        EXPECT_TRUE(reply == textHead() + expected) << reply.substr(0, 300);
        EXPECT_EQ(expected.find("Zed") != std::string::npos || expected.find("Zeta") != std::string::npos,
                  c.change != nullptr);
    }
}

// Artists whose names differ only in punctuation, and albums of one name in
// different folders, sort as one: a piece never ends between them, so the
// listings, whose pieces end anywhere, list every one of them.
TEST(ListingCountsInPieces, ItemsSortingAsOneAreAllListed) {
    registerApiOnce();
    Engine engine{nullptr, false, false};
    engine.artistSort = 1;  // such names are artists of their own, ties broken by the exact names
    for (int k = 0; k < 3300; ++k) {
        const std::wstring n = std::to_wstring(k / 3);
        const std::wstring marks[] = {L"", L".", L"-"};
        addSong(engine, {L"/f" + std::to_wstring(k), L"s.mp3", L"Song", L"Art" + marks[k % 3] + n, L"Album " + n,
                         L"Rock", 1});
    }
    ASSERT_EQ(engine.artists.size(), 3300u);
    ASSERT_EQ(engine.albums.size(), 3300u);
    std::string artists;
    for (const Quillwater::Artist* artist : engine.artists) artists += toUTF8(artist->name) + "\n";
    std::string albums;
    for (const Quillwater::Album* album : engine.albums) albums += toUTF8(album->name) + "\n";
    httptest::RunningListener listener{&engine};
    EXPECT_TRUE(httptest::get(listener.port(), "/api/artists") == textHead() + artists);
    EXPECT_TRUE(httptest::get(listener.port(), "/api/albums") == textHead() + albums);
}

// Looked up again after a gap, a filter or genre of the library is found by
// its text as the library names it then, or not at all; an expression made
// for the request is the request's own and stays.
TEST(SongListInPieces, ABrowseFilterIsFoundAgainByItsText) {
    struct Case {
        std::string text;
        std::function<void(Engine&)> change;
        bool found;
        bool same;
    } cases[] = {
        {"Rock", {}, true, false},
        {"Rock",
         [](Engine& engine) {
             for (Song* song : std::vector<Song*>(engine.songs)) engine.remove(song, nullptr);
             engine.remove(engine.getGenreByName(L"Rock"), nullptr);
         },
         false, false},
        {"named", {}, true, false},
        {"named",
         [](Engine& engine) {
             Quillwater::SongFilter* named = engine.getFilterByName(L"named");
             std::erase(engine.filters, named);
             delete named;
         },
         false, false},
        {"?genre is rock",
         [](Engine& engine) {
             for (Song* song : std::vector<Song*>(engine.songs)) engine.remove(song, nullptr);
             engine.remove(engine.getGenreByName(L"Rock"), nullptr);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Engine engine{nullptr, false, false};
        addSong(engine, {L"/p", L"a.mp3", L"A", L"A", L"B", L"Rock", 1});
        auto* named = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
        named->name = L"named";
        engine.filters.push_back(named);
        BrowseFilter filter;
        ASSERT_TRUE(filter.reset(&engine, c.text));
        const Quillwater::EngineFilter* before = filter.get();
        const Quillwater::SongFilter* songFilter = before->songFilter;
        if (c.change) c.change(engine);
        EXPECT_EQ(filter.findAgain(&engine, c.text), c.found);
        EXPECT_EQ(filter.get() != nullptr, c.found);
        if (c.same) {
            EXPECT_EQ(filter.get(), before);
        } else if (c.found) {
            EXPECT_EQ(filter.get()->songFilter, songFilter);
        }
    }
}

// /api/duplicates compares the prints holding no lock: a writer gets in
// during the search, and a song it frees is left out. With nothing changed
// the reply is, byte for byte, the reply of the one-hold search.
TEST(SongListInPieces, TheDuplicateSearchHoldsNoLockWhileItCompares) {
    registerApiOnce();
    struct Case {
        const char* target;
        int type;
        int options;
        bool remove;
    } cases[] = {
        {"/api/duplicates", apiPlainText, 0, false},
        {"/api/duplicates?content=json&showpuid", apiJSON, showIdentifierOption, true},
        {"/api/duplicates?content=xspf&showdata", apiXSPF, showDataOption, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        qwtest::SearchListener searching;
        Engine engine{&searching, false, false};
        for (int k = 0; k < 60; ++k) {
            const std::wstring n = std::to_wstring(k);
            Song* song = addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song " + n, L"Artist " + std::to_wstring(k % 4),
                                          L"Album", L"Rock", 1, k % 2 == 0 ? k : -1});
            if (k % 3 == 2) continue;
            song->fingerprint = new Quillwater::Fingerprint(familyPrint(k % 5, k % 3 * 200));
            song->flags |= Quillwater::songHasFingerprint;
        }
        Song* freed = engine.getSong(L"/p/s30.mp3");
        std::atomic<bool> writerIn{false};
        searching.work.handOver([&] {
            writerIn = std::async(std::launch::async, [&] {
                           LockOn alone(Quillwater::innerLock, 0, 0, true);
                           if (!alone.isHeld()) return false;
                           if (c.remove) engine.remove(freed, nullptr);
                           return true;
                       }).get();
        });
        httptest::RunningListener listener{&engine};
        const std::string reply = httptest::get(listener.port(), c.target);
        EXPECT_TRUE(writerIn) << "the search held the lock while it compared";
        std::vector<Song*> whole;
        {
            LockOn alone(Quillwater::innerLock, 0, 0);
            Quillwater::DuplicateFinder(engine).getDuplicates(whole, nullptr);
        }
        EXPECT_GT(whole.size(), 30u);
        EXPECT_TRUE(reply == oneHoldReply(whole, c.type, "", 0, c.options)) << reply.substr(0, 300);
        EXPECT_EQ(reply.find("s30.mp3") == std::string::npos, c.remove);
    }
}

// The player's list looked up a piece of paths per shared hold gives the
// songs one hold gives, paths of no song left out; songs freed in a gap and
// not looked up yet are left out too, and each gap lets a change through.
TEST(SongListInPieces, PathsAreLookedUpAPieceAtATime) {
    LongList list;
    std::vector<std::wstring> paths;
    for (const Song* song : list.listed) paths.push_back(song->getFull());
    EXPECT_EQ(pathsInPieces(list.engine, list.held(), 0), paths);
    paths.insert(paths.begin() + 1200, L"/p/none.mp3");
    auto songsOf = [&](const std::vector<Quillwater::HeldSong>& held) {
        std::vector<Song*> found;
        for (const Quillwater::HeldSong& song : held) found.push_back(list.engine.findSongAgainOrNull(song));
        return found;
    };
    int gaps = 0;
    EXPECT_EQ(songsOf(songsOfPathsInPieces(list.engine, paths, 0, [&] { ++gaps; })), list.listed);
    EXPECT_GE(gaps, 2);

    // The list runs from the library's end: songs[0] comes last.
    const std::vector<Song*> gone = {list.songs[0], list.songs[10]};
    qwtest::RemovalInAGap removal(list.engine, gone);
    const std::vector<Quillwater::HeldSong> held = songsOfPathsInPieces(list.engine, paths, 0, removal.between());
    ASSERT_TRUE(removal.removed);
    EXPECT_EQ(removal.heldGaps, 0) << "the lock was held between pieces";
    std::vector<Song*> left = list.listed;
    std::erase_if(left, [&](Song* song) { return std::find(gone.begin(), gone.end(), song) != gone.end(); });
    EXPECT_EQ(songsOf(held), left);
}

// The player commands over a list longer than two pieces: the list a player
// answers gives, byte for byte, the reply one hold gives, and an "add" of a
// long playlist hands the player every path in order.
TEST(SongListInPieces, ThePlayersLongListAnswersAsUnderOneHold) {
    registerApiOnce();
    LongList list;
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Long");
    playlist->loaded = true;
    playlist->update(list.listed);
    list.engine.playlists.push_back(playlist);
    apitest::RecordingPlayer player;
    std::string added = "add";
    for (const Song* song : list.listed) {
        player.nowPlaying.push_back(song->getFull());
        added += " " + toUTF8(song->getFull().c_str());
    }
    apitest::PlayerListener offering;
    offering.player = &player;
    Engine engine{&offering, false, false};
    std::swap(engine.songs, list.engine.songs);
    std::swap(engine.playlists, list.engine.playlists);
    httptest::RunningListener listener{&engine};
    const std::string reply = httptest::get(listener.port(), "/api/getNowPlaying?content=json&showpuid");
    EXPECT_TRUE(reply == oneHoldReply(list.listed, apiJSON, "", 0, showIdentifierOption)) << reply.substr(0, 300);
    const std::string queued = httptest::get(listener.port(), "/api/player?add&playlist=Long");
    EXPECT_EQ(bodyOf(queued), "1\n");
    ASSERT_FALSE(player.calls.empty());
    EXPECT_TRUE(player.calls.back() == added);
    std::swap(engine.songs, list.engine.songs);
    std::swap(engine.playlists, list.engine.playlists);
}

namespace {

// An artist with more songs than a piece of the player's "add", on five
// albums, half of them Jazz, and a playlist of every song.
struct LongArtist {
    LongArtist() {
        for (int k = 0; k < 2600; ++k) {
            const std::wstring n = std::to_wstring(k);
            songs.push_back(addSong(engine, {L"/p", L"s" + n + L".mp3", L"Song " + n, k % 2 == 0 ? L"Big" : L"Small",
                                             L"Album " + std::to_wstring(k % 5), k % 4 < 2 ? L"Jazz" : L"Rock", k % 20}));
        }
        auto* playlist = new Quillwater::UserPlaylist();
        playlist->setName(L"Long");
        playlist->loaded = true;
        playlist->update(std::vector<Song*>(songs.rbegin(), songs.rend()));
        engine.playlists.push_back(playlist);
    }
    // What the arguments queue, gathered under one hold.
    std::vector<Song*> oneHold(const std::vector<std::string>& arguments) {
        SharedLockOn hold(Quillwater::innerLock, 0);
        std::vector<Song*> queued;
        BrowseFilter filter;
        for (const std::string& argument : arguments) {
            const size_t equals = argument.find('=');
            const std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
            if (key == "filter") {
                filter.reset(&engine, value);
            } else if (key == "artist") {
                engine.getArtist(qwtest::widen(value).c_str(), nullptr)->addSongs(queued, filter.get(), nullptr, 1);
            } else if (key == "playlist") {
                std::vector<Song*> listed;
                engine.playlists.front()->getSongs(listed, &engine);
                queued.insert(queued.end(), listed.begin(), listed.end());
            } else if (key == "song") {
                queued.push_back(engine.getSong(qwtest::widen(value)));
            }
        }
        return queued;
    }
    std::vector<Song*> found(const std::vector<Quillwater::HeldSong>& held) const {
        std::vector<Song*> out;
        for (const Quillwater::HeldSong& song : held)
            if (Song* again = engine.findSongAgainOrNull(song)) out.push_back(again);
        return out;
    }
    Engine engine{nullptr, false, false};
    std::vector<Song*> songs;
};

}  // namespace

// The player's "add" gathers an artist's and a playlist's songs a piece per
// shared hold: with nothing changed it queues what one hold queues, each gap
// lets a writer in, and songs freed in a gap (the artist under way starts
// over) are queued as one hold after the change queues them.
TEST(SongListInPieces, PlayerAddGathersArtistsAndPlaylistsInPieces) {
    registerApiOnce();
    struct Case {
        std::vector<std::string> arguments;
        size_t queued;  // by one hold
    } cases[] = {
        {{"add", "artist=Big", "playlist=Long", "song=/p/s5.mp3"}, 1300 + 2600 + 1},
        // The filter narrows the artist's songs, not the playlist's.
        {{"add", "filter=Jazz", "artist=Big", "song=/p/s7.mp3", "playlist=Long"}, 650 + 1 + 2600},
    };
    for (const auto& [arguments, queued] : cases) {
        SCOPED_TRACE(arguments[1]);
        LongArtist library;
        ASSERT_EQ(library.oneHold(arguments).size(), queued);
        int gaps = 0;
        EXPECT_EQ(library.found(songsToQueue(library.engine, httptest::decodedArguments(arguments), [&] { ++gaps; })), library.oneHold(arguments));
        EXPECT_GE(gaps, 3);

        // Big's songs on either side of the first piece's end, and one of the playlist only.
        const std::vector<Song*> gone = {library.songs[0], library.songs[2598], library.songs[1001]};
        qwtest::RemovalInAGap removal(library.engine, gone);
        const std::vector<Song*> after = library.found(songsToQueue(library.engine, httptest::decodedArguments(arguments), removal.between()));
        ASSERT_TRUE(removal.removed);
        EXPECT_EQ(removal.heldGaps, 0) << "the lock was held between pieces";
        EXPECT_EQ(after, library.oneHold(arguments));
    }
}
