// Playlist files: what the M3U, ASX, property-list and XSPF writers put on
// disk, checked with outside readers (xmllint, Python's plistlib and XML
// parser) and read back with the library's own readers.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/FileHandles.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "library/playlists/SongReference.h"
#include "library/scan/Refresher.h"
#include "services/FakeLookupService.h"
#include "services/NetService.h"
#include "support/LongLines.h"
#include "support/TestSupport.h"
#include "EngineTestSupport.h"

using namespace Quillwater;
using namespace enginetest;
using qwtest::TempDir;

namespace {

// The bytes are taken over unchanged, so comparisons with a literal also pin line endings,
// trailing blanks and the UTF-8 form of names.
std::string text(const std::string& path) {
    qwtest::Bytes bytes = qwtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a Python program on a file with Debian's interpreter; its output.
std::string python(const TempDir& dir, const std::string& program, const std::string& argument) {
    // Each call overwrites the same check.py in the test's folder. The argument goes to the shell
    // in single quotes, so it must not hold a single quote itself.
    std::string script = dir.file("check.py");
    qwtest::writeFile(script, program);
    // Standard error is folded into the output, so a Python traceback shows up in the failure
    // message, and a stray warning would break the exact comparisons made by the callers.
    qwtest::CommandResult result =
        qwtest::run(std::string(qwtest::systemPython) + " " + script + " '" + argument + "' 2>&1");
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. The caller still gets the output and goes on.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Checks well-formedness only, not a schema: the element names and values are left to the Python
// programs. With --nonet, xmllint fetches nothing from the network.
void expectWellFormed(const std::string& path) {
    qwtest::CommandResult result = qwtest::run("xmllint --noout --nonet '" + path + "' 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output << text(path);
}

using qwtest::Setting;

// Every test starts from the same two songs in a fresh engine and folder, so a test may change
// their titles or flags without affecting the next one.
class PlaylistFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Between them, these values hold what each format has to escape: ampersands, angle
        // brackets and quotes for XML, and a percent sign, a hash, spaces and non-ASCII letters in
        // the file name for the URLs of XSPF.
        rock = addSong(engine, {.folder = L"/music/Rock & Roll",
                                .fileName = L"50% #1 Ünï.mp3",
                                .title = L"Rock & Roll",
                                .artist = L"AC<DC>",
                                .album = L"Say \"hi\"",
                                .genre = L"Hard & Heavy",
                                .track = 3});
        rock->seconds = 245;
        // The fields left out get the defaults of addSong, which the expected texts below show as
        // Artist, Album and Rock. Track 0 stands for no track number, and the XSPF test relies on
        // that.
        plain = addSong(engine, {.folder = L"/music", .fileName = L"b.mp3", .title = L"Beta", .track = 0});
        plain->seconds = 7;
        songs = {rock, plain};
    }

    TempDir dir;
    Engine engine{nullptr, false, false};
    Song* rock = nullptr;
    Song* plain = nullptr;
    std::vector<Song*> songs;
};

// ---- M3U ----

TEST_F(PlaylistFiles, M3ULines) {
    const std::string path = dir.file("list.m3u");
    // The last argument forces the form: false writes bare paths, true adds the header and one
    // #EXTINF line per song, with its whole seconds and its title.
    ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, songs, false));
    EXPECT_EQ(text(path), "/music/Rock & Roll/50% #1 Ünï.mp3\n/music/b.mp3\n");

    ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, songs, true));
    EXPECT_EQ(text(path),
              "#EXTM3U\n#EXTINF:245,Rock & Roll\n/music/Rock & Roll/50% #1 Ünï.mp3\n#EXTINF:7,Beta\n/music/b.mp3\n");

    // The system's own reader gives the same paths back.
    std::vector<std::wstring> paths;
    // The file read here is the extended one, so the two paths also show that the reader drops
    // lines that start with a hash.
    ASSERT_TRUE(loadPlaylist(qwtest::widen(path).c_str(), paths));
    EXPECT_EQ(paths, (std::vector<std::wstring>{rock->getFull(), plain->getFull()}));
}

// These calls leave out the last argument, so the writer picks the form itself. A non-empty
// pattern or a recommended song in the list makes the file extended; with neither, it holds bare
// paths.
TEST_F(PlaylistFiles, M3UExtendedOnlyWhenThereIsSomethingToSay) {
    const std::string path = dir.file("list.m3u");
    {
        Setting<std::string> pattern(extm3u_pattern, "");
        ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, songs));
        // Searching backwards from position 0 can match only at the very start, so npos means the
        // file does not begin with the header.
        EXPECT_EQ(text(path).rfind("#EXTM3U", 0), std::string::npos);
    }
    {
        // A pattern whose expression cannot be evaluated falls back to the title.
        Setting<std::string> pattern(extm3u_pattern, "%{(}");
        ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, songs));
        EXPECT_EQ(text(path), "#EXTM3U\n#EXTINF:245,Rock & Roll\n/music/Rock & Roll/50% #1 Ünï.mp3\n"
                              "#EXTINF:7,Beta\n/music/b.mp3\n");
    }
    {
        // A recommended song makes the file extended; without a reference it is left out.
        Setting<std::string> pattern(extm3u_pattern, "");
        // The song is left out together with its #EXTINF line, so the remaining line cannot be
        // taken as describing another song's path.
        plain->flags |= songRecommendation;
        ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, songs));
        EXPECT_EQ(text(path), "#EXTM3U\n#EXTINF:245,Rock & Roll\n/music/Rock & Roll/50% #1 Ünï.mp3\n");
        // This is the condition for the omission above: the recommended song has no URL that could
        // be written in place of a path.
        EXPECT_EQ(getURL(plain), L"");
    }
}

// An M3U entry ends at its line break, so a break inside a title or path would turn the rest into
// an entry of its own. Titles are cleaned, while a song whose path holds a break is left out.
TEST_F(PlaylistFiles, M3UTextsCannotBreakTheirLines) {
    // The song holds its title as a plain array pointer, so the old array has to be freed before
    // the pointer is overwritten.
    delete[] rock->title;
    rock->title = copyString(L"Evil\n/etc/passwd\r\x1b[31m\x7f");
    // Written as it is, this path would split into /music/a and a forged #EXTINF line. Replacing
    // the break would name a different file, so neither the path nor the title of this song
    // appears.
    Song* injected = addSong(engine, {.folder = L"/music/a\n#EXTINF:1,x", .fileName = L"b.mp3", .title = L"B"});
    std::vector<Song*> list{rock, injected, plain};
    const std::string path = dir.file("list.m3u");
    ASSERT_TRUE(savePlaylistAsM3U(qwtest::widen(path).c_str(), &engine, list, true));
    // Each control character becomes one space: the line feed gives the space after Evil, the
    // carriage return and the escape give the two before [31m, and the delete character gives the
    // one at the end.
    EXPECT_EQ(text(path), "#EXTM3U\n#EXTINF:245,Evil /etc/passwd  [31m \n/music/Rock & Roll/50% #1 Ünï.mp3\n"
                          "#EXTINF:7,Beta\n/music/b.mp3\n");
}

TEST_F(PlaylistFiles, M3UReading) {
    const std::string path = dir.file("lists/list.m3u");
    ASSERT_EQ(mkdir(dir.file("lists").c_str(), 0700), 0);
    // The list sits in a subfolder so that a relative entry shows what it is resolved against: the
    // folder of the list, not the working folder.
    qwtest::writeFile(path, "#EXTM3U\n#EXTINF:1,x\nsong.mp3\r\n../up/song.mp3  \n/abs/song.mp3\n"
                            "http://radio.example.org/live\n\nhttps://x.example.org/a b\n");
    // The old entry must be gone afterwards: a successful load replaces the vector's contents
    // instead of adding to them.
    std::vector<std::wstring> paths{L"stale"};
    ASSERT_TRUE(loadPlaylist(qwtest::widen(path).c_str(), paths));
    const std::wstring base = qwtest::widen(dir.path());
    // The carriage return and the trailing blanks are trimmed, ../up is folded into the parent
    // folder, and URLs stay as they are, including the space inside the last one. The blank line
    // comes back as an empty entry, so callers have to cope with empty paths.
    EXPECT_EQ(paths, (std::vector<std::wstring>{base + L"/lists/song.mp3", base + L"/up/song.mp3", L"/abs/song.mp3",
                                                L"http://radio.example.org/live", L"",
                                                L"https://x.example.org/a b"}));

    // A file that cannot be read gives false and leaves the caller's vector as it was.
    std::vector<std::wstring> untouched{L"kept"};
    EXPECT_FALSE(loadPlaylist(dir.wfile("missing.m3u").c_str(), untouched));
    EXPECT_EQ(untouched, std::vector<std::wstring>{L"kept"});
}

TEST_F(PlaylistFiles, FindsSongsOfPlaylistsAndFiles) {
    auto* playlist = new UserPlaylist();
    engine.playlists.push_back(playlist);
    playlist->setFullPath(dir.wfile("Saved.m3u").c_str(), true);
    qwtest::writeFile(dir.file("Saved.m3u"), "/music/b.mp3\n/music/gone.mp3\n/music/b.mp3\n");

    // The vector starts with one song to show that getPlaylist appends, unlike loadPlaylist. Its
    // result counts only the songs added: three entries less the unknown one gives 2, with the
    // repeated song kept twice.
    std::vector<Song*> found{rock};
    EXPECT_EQ(getPlaylist(&engine, L"Saved", found), 2) << "loaded on demand; entries without songs skipped";
    EXPECT_EQ(found, (std::vector<Song*>{rock, plain, plain}));
    EXPECT_TRUE(playlist->loaded);

    // Only the playlist's own file exists, in its original case. On a case-sensitive file system
    // the two songs can therefore only come from the playlist in the engine, not from opening this
    // path.
    std::string upper = dir.path() + "/SAVED.M3U";
    found.clear();
    EXPECT_EQ(getPlaylist(&engine, qwtest::widen(upper), found), 2) << "the path is compared ignoring case";

    // No playlist of the engine has this path, so the entries come straight from the file.
    qwtest::writeFile(dir.file("other.m3u"), "# comment\n/music/Rock & Roll/50% #1 Ünï.mp3\n/nowhere.mp3\n");
    found.clear();
    EXPECT_EQ(getPlaylist(&engine, dir.wfile("other.m3u"), found), 1);
    EXPECT_EQ(found, std::vector<Song*>{rock});

    found.clear();
    EXPECT_EQ(getPlaylist(&engine, L"No such thing", found), 0);
    EXPECT_TRUE(found.empty());

    // The engine's list holds a plain pointer, so it is emptied before the playlist destroys
    // itself. Otherwise the engine would keep a dangling pointer until its own destruction.
    engine.playlists.clear();
    playlist->selfDestruct(nullptr);
}

// A long line is one entry whatever its length: its tail, a library song's
// path, is never read as a line of its own, and the line after it still is.
TEST_F(PlaylistFiles, M3UReadersTakeEveryLineWhole) {
    const std::string path = dir.file("Long.m3u");
    auto* playlist = new UserPlaylist();
    engine.playlists.push_back(playlist);
    playlist->setFullPath(qwtest::widen(path).c_str(), true);
    for (const size_t length : qwtest::longLineLengths) {
        SCOPED_TRACE(length);
        // The line as a whole names no song, but its last part is the path of a library song. A
        // reader that cut the line at a buffer's end could take that tail as an entry and find the
        // song.
        const std::string line = qwtest::lineEndingIn("/nope/", "/music/b.mp3", length);
        qwtest::writeFile(path, "#EXTM3U\r\n" + line + "\r\n/music/Rock & Roll/50% #1 Ünï.mp3\r\n");
        const std::vector<std::wstring> written{qwtest::widen(line), L"/music/Rock & Roll/50% #1 Ünï.mp3"};

        std::vector<std::wstring> paths;
        ASSERT_TRUE(loadPlaylist(qwtest::widen(path).c_str(), paths));
        EXPECT_EQ(paths, written);

        std::vector<Song*> found;
        // Contents are read on demand, so both the entries and the loaded mark are reset. Without
        // this, later rounds would be answered from the first round's file.
        playlist->clear();
        playlist->loaded = false;
        EXPECT_EQ(getPlaylist(&engine, L"Long", found), 1);
        EXPECT_EQ(found, std::vector<Song*>{rock});

        UserPlaylist refreshed;
        refreshed.setFullPath(qwtest::widen(path).c_str(), true);
        // The refresher is the third way in. It keeps a reference for each entry, even one without
        // a song, so two are expected here where getPlaylist finds one song.
        ASSERT_TRUE(Refresher(engine).refreshContents(&refreshed, *UserPlaylist::readFile(qwtest::widen(path))));
        ASSERT_EQ(refreshed.references.size(), 2u);
        EXPECT_EQ(std::wstring(refreshed.references[0]->path), written[0]);
    }
    engine.playlists.clear();
    playlist->selfDestruct(nullptr);
}

// ---- XML files ----

TEST_F(PlaylistFiles, XSPFIsReadByOutsideReaders) {
    delete[] plain->title;
    // XML 1.0 forbids these three characters even as character references, so the writer has to
    // drop them. Unlike in M3U titles, no space takes their place: the result is "Bad chars ok".
    plain->title = copyString(L"Bad\x01\x0b chars\xfffe ok");
    const std::string path = dir.file("list.xspf");
    ASSERT_TRUE(savePlaylistAsXSPF(qwtest::widen(path).c_str(), songs, "Mine & Yours", ""));
    expectWellFormed(path);
    std::string written = text(path);
    EXPECT_EQ(written.find("xmlns:mmd"), std::string::npos) << "no identifiers, no namespace";
    EXPECT_EQ(written.find("<annotation>"), std::string::npos);
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
                            "xmlns=\"http://xspf.org/ns/0/\">\n <title>Mine &amp; Yours</title>\n <trackList>\n",
                            0),
              0u)
        << written;

    // The location is split as a URL before it is unquoted. An unescaped hash in the file name
    // would start a fragment and cut the path short, so the full path comes out only if the writer
    // percent-encoded it.
    const char* program = R"(
import sys, urllib.parse, xml.etree.ElementTree as ET
ns = {'x': 'http://xspf.org/ns/0/'}
root = ET.parse(sys.argv[1]).getroot()
print(root.find('x:title', ns).text)
for track in root.find('x:trackList', ns):
    location = track.find('x:location', ns).text
    parts = urllib.parse.urlsplit(location)
    number = track.find('x:trackNum', ns)
    print(parts.scheme, repr(urllib.parse.unquote(parts.path)), track.find('x:title', ns).text,
          track.find('x:creator', ns).text, track.find('x:album', ns).text,
          track.find('x:duration', ns).text, number.text if number is not None else '-')
)";
    // Durations are in milliseconds, so 245 seconds become 245000 and 7 become 7000. The dash
    // shows that track 0 writes no trackNum element at all.
    EXPECT_EQ(python(dir, program, path),
              "Mine & Yours\n"
              "file '/music/Rock & Roll/50% #1 Ünï.mp3' Rock & Roll AC<DC> Say \"hi\" 245000 3\n"
              "file '/music/b.mp3' Bad chars ok Artist Album 7000 -\n");
}

TEST_F(PlaylistFiles, XSPFCarriesIdentifiersWhenAnySongHasOne) {
    rock->flags |= songHasPUID;
    // Multiplying by 17 gives the bytes 00, 11, 22 up to ff, so a swapped or missing byte is easy
    // to see in the identifier's text.
    for (int i = 0; i < Song::puidSize; ++i) rock->puid[i] = static_cast<uint8_t>(i * 17);
    const std::string path = dir.file("ids.xspf");
    // The reverse of the previous test: the title is empty and the annotation is set. The empty
    // one must be left out as an element, which Python prints as None.
    ASSERT_TRUE(savePlaylistAsXSPF(qwtest::widen(path).c_str(), songs, "", "Notes <here>"));
    expectWellFormed(path);
    const char* program = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = {'x': 'http://xspf.org/ns/0/', 'mmd': 'http://musicbrainz.org/ns/mmd-1.0#'}
print(root.find('x:annotation', ns).text, root.find('x:title', ns))
for track in root.find('x:trackList', ns):
    ext = track.find('x:extension', ns)
    print(ext.get('application') + ' ' + ext.find('mmd:puid', ns).get('id') if ext is not None else '-')
)";
    EXPECT_EQ(python(dir, program, path),
              "Notes <here> None\nhttp://musicbrainz.org 00112233-4455-6677-8899-aabbccddeeff\n-\n");
}

TEST_F(PlaylistFiles, XSPFReadBackMatchesLibrarySongs) {
    const std::string path = dir.file("list.xspf");
    ASSERT_TRUE(savePlaylistAsXSPF(qwtest::widen(path).c_str(), songs, "T", "A"));
    std::unique_ptr<PlaylistImporter> importer(importPlaylist(&engine, text(path)));
    // This compares pointers: the importer has to return the library's own song objects, in the
    // order of the file.
    EXPECT_EQ(importer->songs, songs);
    EXPECT_TRUE(importer->engine->songs.empty()) << "no placeholders, so no lookup either";
    EXPECT_EQ(importer->title, "T");
    EXPECT_EQ(importer->annotation, "A");

    EXPECT_TRUE(loadPlaylistFromXSPF(&engine, qwtest::widen(path)));
    EXPECT_FALSE(loadPlaylistFromXSPF(&engine, dir.wfile("missing.xspf")));
}

TEST_F(PlaylistFiles, ImportMatchesTitlesIgnoringCaseAndMakesPlaceholders) {
    qwtest::FakeLookupService fake;
    fake.pointTransportHere();
    // Songs not found in the library lead to a lookup request, which goes to the fake here. It
    // answers with an error, so the values checked below are those the import filled in by itself.
    fake.replyError(1, "no", 0);
    // The first track differs from the library song in the case of its title and in its duration,
    // 1000 against 245 seconds, and still has to match. The other two have no counterpart in the
    // library.
    const std::string xspf = "<playlist><title>List</title><creator>Me</creator><info>http://i</info>"
                             "<image>http://img</image><annotation>About</annotation><trackList>"
                             "<track><creator>AC&lt;DC&gt;</creator><title>ROCK &amp; roll</title>"
                             "<duration>1000</duration></track>"
                             "<track><title>Unknown Song</title><location>file:///x.mp3</location></track>"
                             "<track><creator>Band</creator><album>Record</album><title>Other</title></track>"
                             "</trackList></playlist>";
    std::unique_ptr<PlaylistImporter> importer(importPlaylist(&engine, xspf));
    EXPECT_EQ(importer->title, "List");
    EXPECT_EQ(importer->creator, "Me");
    EXPECT_EQ(importer->info, "http://i");
    EXPECT_EQ(importer->image, "http://img");
    EXPECT_EQ(importer->annotation, "About");
    ASSERT_EQ(importer->songs.size(), 3u);
    EXPECT_EQ(importer->songs[0], rock);

    Song* placeholder = importer->songs[1];
    EXPECT_STREQ(placeholder->title, L"Unknown Song");
    // The track gives no duration, artist, album or genre, so these are the import's fallback
    // values.
    EXPECT_EQ(placeholder->seconds, 220);
    EXPECT_STREQ(placeholder->artist->name, L"Various Artists");
    EXPECT_STREQ(placeholder->album->name, L"Miscellaneous");
    EXPECT_STREQ(placeholder->genre->name, L"Miscellaneous");
    // Placeholders go into the importer's engine and not into the library, and each carries a
    // pointer to that engine. The count of two below leaves out the matched song.
    EXPECT_EQ(placeholder->getCustomField(SongCustomField::engine), importer->engine.get());
    EXPECT_STREQ(importer->songs[2]->artist->name, L"Band");
    EXPECT_STREQ(importer->songs[2]->album->name, L"Record");
    EXPECT_EQ(importer->engine->songs.size(), 2u);

    // One name lookup for all the placeholders.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].className, "music.cpp.server.NameLookupRequest");
}

TEST_F(PlaylistFiles, ASXIsReadByOutsideReaders) {
    const std::string path = dir.file("list.asx");
    ASSERT_TRUE(savePlaylistAsWAX(qwtest::widen(path).c_str(), songs));
    expectWellFormed(path);
    std::string written = text(path);
    EXPECT_EQ(written.rfind("<ASX VERSION=\"3.0\">\n<Param Name=\"Name\" Value=\"Quillwater Mixer\"/>\n"
                            "<Param Name=\"AllowShuffle\" Value=\"Yes\"/>\n<Entry><Title>Rock &amp; Roll</Title>\n",
                            0),
              0u)
        << written;
    // The 14 characters are exactly the two closing tags, so the file ends without a line break.
    EXPECT_EQ(written.substr(written.size() - 14), "</Entry></ASX>");
    const char* program = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for entry in root.findall('Entry'):
    params = {p.get('Name'): p.get('Value') for p in entry.findall('Param')}
    print(entry.find('Title').text, '|', entry.find('Author').text, '|', params['Genre'], '|', params['Album'],
          '|', entry.find('REF').get('HREF'))
)";
    // HREF holds the bare path: no scheme and no percent-encoding, unlike the XSPF location. Only
    // XML escaping applies, and the parser has already undone it here.
    EXPECT_EQ(python(dir, program, path),
              "Rock & Roll | AC<DC> | Hard & Heavy | Say \"hi\" | /music/Rock & Roll/50% #1 Ünï.mp3\n"
              "Beta | Artist | Rock | Album | /music/b.mp3\n");
}

TEST_F(PlaylistFiles, PropertyListIsReadByPlistlib) {
    const std::string path = dir.file("list.xml");
    ASSERT_TRUE(savePlaylistAsITunes(qwtest::widen(path).c_str(), songs));
    expectWellFormed(path);
    // plistlib turns each element into a Python value of its type. The repr of the application
    // version would show quotes if it had been written as a string.
    const char* program = R"(
import sys, plistlib
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
print(p['Major Version'], p['Minor Version'], repr(p['Application Version']))
for key in sorted(p['Tracks']):
    t = p['Tracks'][key]
    print(key, t['Track ID'], t['Name'], t['Artist'], t['Kind'], t['Genre'], t['Album'], t['Location'])
pl = p['Playlists'][0]
print(pl['Name'], pl['All Items'], [i['TrackID'] for i in pl['Playlist Items']])
)";
    // Track ids count up from 50000 in list order. The key, the Track ID and the playlist's item
    // must agree, since the items refer to songs by id alone.
    EXPECT_EQ(python(dir, program, path),
              "1 1 4\n"
              "50000 50000 Rock & Roll AC<DC> MPEG audio strean Hard & Heavy Say \"hi\" "
              "file://localhost/music/Rock & Roll/50% #1 Ünï.mp3\n"
              "50001 50001 Beta Artist MPEG audio strean Rock Album file://localhost/music/b.mp3\n"
              "Test Playlist True [50000, 50001]\n");
}

TEST_F(PlaylistFiles, EmptyListsAreValidFiles) {
    std::vector<Song*> none;
    ASSERT_TRUE(savePlaylistAsXSPF(dir.wfile("e.xspf").c_str(), none, "", ""));
    ASSERT_TRUE(savePlaylistAsWAX(dir.wfile("e.asx").c_str(), none));
    ASSERT_TRUE(savePlaylistAsITunes(dir.wfile("e.xml").c_str(), none));
    for (const char* name : {"e.xspf", "e.asx", "e.xml"}) expectWellFormed(dir.file(name));
    // A Tracks dictionary has to be present even without songs; if the key were missing, the
    // program would fail instead of printing an empty one.
    EXPECT_EQ(python(dir, "import sys, plistlib\nprint(plistlib.load(open(sys.argv[1], 'rb'))['Tracks'])\n",
                     dir.file("e.xml")),
              "{}\n");
}

// ---- how files are replaced ----

TEST_F(PlaylistFiles, EveryWriterReplacesItsFileAtomically) {
    using Writer = bool (*)(const std::wstring&, Engine*, const std::vector<Song*>&);
    // The lambdas capture nothing, so they convert to plain function pointers with one signature,
    // although only the M3U writer needs the engine.
    const Writer writers[] = {
        [](const std::wstring& p, Engine* e, const std::vector<Song*>& s) {
            return savePlaylistAsM3U(p.c_str(), e, s, true);
        },
        [](const std::wstring& p, Engine*, const std::vector<Song*>& s) { return savePlaylistAsWAX(p.c_str(), s); },
        [](const std::wstring& p, Engine*, const std::vector<Song*>& s) {
            return savePlaylistAsITunes(p.c_str(), s);
        },
        [](const std::wstring& p, Engine*, const std::vector<Song*>& s) {
            return savePlaylistAsXSPF(p.c_str(), s, "t", "a");
        },
    };
    for (size_t i = 0; i < std::size(writers); ++i) {
        const std::string path = dir.file("out" + std::to_string(i));
        qwtest::writeFile(path, "previous");
        // A mode that lets others read but not the group is one a newly created file would hardly
        // get by default, so finding it later shows that it was carried over.
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        // The old file, held open: an in-place rewrite would change it too.
        FileDescriptor old(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(writers[i](qwtest::widen(path), &engine, songs)) << i;
        std::string once = text(path);
        ASSERT_TRUE(writers[i](qwtest::widen(path), &engine, songs)) << i;
        EXPECT_EQ(text(path), once) << "a second save writes the same file";
        char kept[16] = {};
        // pread returns -1 on failure. Clamping it to 0 before the cast gives an empty string and
        // a failed comparison instead of a huge length.
        EXPECT_EQ(std::string(kept, static_cast<size_t>(std::max<ssize_t>(0, pread(old.get(), kept, sizeof kept, 0)))),
                  "previous")
            << "the old file was replaced, not rewritten in place";
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0604u);
        // A writer does not create missing folders; it reports failure.
        EXPECT_FALSE(writers[i](dir.wfile("missing/folder/x"), &engine, songs)) << i;

        // Saved over a link: the link stays, and the file it names elsewhere
        // takes the list, keeping its mode and attributes.
        std::filesystem::create_directories(dir.file("elsewhere"));
        const std::string real = dir.file("elsewhere/out" + std::to_string(i)), link = path + ".link";
        qwtest::writeFile(real, "previous");
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
        // Mode and contents alone would not show whether extended attributes survive the
        // replacement. The temporary folder's file system has to support user attributes, or this
        // command fails.
        qwtest::mustRun("setfattr -n user.keep -v yes " + qwtest::shellQuoted(real));
        std::filesystem::create_symlink(real, link);
        ASSERT_TRUE(writers[i](qwtest::widen(link), &engine, songs)) << i;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << i;
        // The list must be the same as the one saved directly, so nothing in it depends on the
        // path it is saved to.
        EXPECT_EQ(text(real), once) << i;
        ASSERT_EQ(stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << i;
        EXPECT_EQ(qwtest::run("getfattr --absolute-names --only-values -n user.keep " + qwtest::shellQuoted(real)).output, "yes") << i;
    }
    // This runs after all the saves, the failed ones included, and counts leftover names
    // containing "saving", hidden files too. The printed count is compared because grep exits with
    // 1 when nothing matches.
    EXPECT_EQ(qwtest::run("ls -A " + dir.path() + " " + dir.file("elsewhere") + " | grep -c saving").output, "0\n");
}

}  // namespace
