// A TiVo receiver played by plain HTTP requests on loopback: it browses the
// container tree by the URLs the documents hand out, pages, mixes and plays
// a real MP3 file. Every document goes through xmllint. The process runs in
// a network namespace of its own, where the service's announcement reaches
// nothing but the loopback interface.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "library/model/CustomFields.h"
#include "library/playlists/UserPlaylist.h"
#include "media/Rendezvous.h"
#include "media/TiVo.h"
#include "media/TiVoConnectImplementation.h"
#include "media/TiVoObjectNumbers.h"
#include "mix/MixEngine.h"
#include "library/filters/SongFilter.h"
#include "library/model/Album.h"
#include "library/model/Genre.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/media/MediaLibrary.h"
#include "tests/media/XmlLint.h"
#include "tests/support/PrivateNetwork.h"
#include "support/LockProbe.h"
#include "library/distance/Calibration.h"

using namespace apitest;
using httptest::RunningListener;
using qwtest::Bytes;
using qwtest::TempDir;

namespace {

// Three seconds at 128 kbit/s is 16 bytes a millisecond, the rate the seek test's byte counts rest
// on. Both values must agree with the "synth 3" and "-b 128" of the commands that make the file,
// since the fixture copies them into its songs by hand.
constexpr int toneSeconds = 3;
constexpr int toneBitRate = 128;

// The whole reply, blank line included and no body after it, so tests compare it with == and a
// refusal that carried a cause would fail. Refusals that name an unreadable number do carry a body
// and are checked by their first line instead.
const char* const bareBadRequest = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nServer: Tervola Mixer\r\n\r\n";

// Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite and shared by the tests
// between. Tests that rename or add files work in their own scratch directory, so the audio files
// here stay as they were made.
TempDir* audio = nullptr;

// One <Item> of a listing. An element the item lacks leaves its field empty, since between() gives
// an empty string for it.
struct Entry {
    std::string title;
    std::string url;  // as a request target, "&amp;" turned back into "&"
    std::string contentType;
};

// A reply taken apart by parse(). The -1 defaults show only in a Document that parse() did not
// fill: it sets both numbers through atoi, so an element missing from the reply reads as 0.
struct Document {
    std::string head;
    std::string body;
    std::string rootTitle;
    int totalItems = -1;
    int itemStart = -1;
    std::vector<Entry> entries;

    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const Entry& entry : entries) result.push_back(entry.title);
        return result;
    }
    // Finds the first entry with this title. The reference points into this Document, so callers
    // holding a temporary copy the field they want within the same expression.
    const Entry& entry(const std::string& title) const {
        static const Entry none;
        for (const Entry& e : entries)
            if (e.title == title) return e;
        // A failure recorded here does not stop the test: the caller goes on with an empty entry,
        // whose empty URL then fails its own request. The body is printed so the log shows what
        // was listed instead.
        ADD_FAILURE() << "no entry " << title << " in\n" << body;
        return none;
    }
};

// The text between the first open tag and the first close tag after it, still escaped. An element
// that is absent, unclosed or empty gives the same empty string.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t begin = text.find(open);
    if (begin == std::string::npos) return std::string();
    begin += open.size();
    size_t end = text.find(close, begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// Turns a raw reply into a Document by plain text search, once xmllint has had its say on the
// body. The search relies on <Item> elements not being nested.
Document parse(const std::string& reply) {
    Document document;
    size_t end = reply.find("\r\n\r\n");
    // With no blank line in the reply, end is npos and the whole reply becomes the head, leaving
    // the body empty.
    document.head = reply.substr(0, end);
    document.body = end == std::string::npos ? std::string() : reply.substr(end + 4);
    EXPECT_EQ(mediatest::lint(document.body), "") << document.body;
    size_t firstItem = document.body.find("<Item>");
    // Cut before the first item, so that an item's <Title> is not taken for the container's own.
    // With no item, firstItem is npos and the whole body is searched.
    std::string rootPart = document.body.substr(0, firstItem);
    document.rootTitle = XMLDecode(between(rootPart, "<Title>", "</Title>"));
    document.totalItems = std::atoi(between(rootPart, "<TotalItems>", "</TotalItems>").c_str());
    // Looked for in the whole body, not just the part before the first item, so it is found on
    // whichever side of the items it stands.
    document.itemStart = std::atoi(between(document.body, "<ItemStart>", "</ItemStart>").c_str());
    size_t at = firstItem;
    while (at != std::string::npos) {
        size_t close = document.body.find("</Item>", at);
        // An item that is not closed runs to the end of the body; the search for the next one then
        // starts at npos, finds nothing and ends the loop.
        std::string item = document.body.substr(at, close - at);
        Entry entry;
        entry.title = XMLDecode(between(item, "<Title>", "</Title>"));
        entry.contentType = between(item, "<ContentType>", "</ContentType>");
        // Just the XML escape of "&" is undone. Percent escapes stay, so the URL can be sent as a
        // request target as it is, with more arguments appended.
        entry.url = std::regex_replace(between(item, "<Url>", "</Url>"), std::regex("&amp;"), "&");
        document.entries.push_back(entry);
        at = document.body.find("<Item>", close);
    }
    return document;
}

// Each test gets a fresh fixture: a library of five songs, a mix client and a listener serving
// that library on loopback. Requests are answered on other threads than the test's, so tests that
// change or read the library while the listener runs do much of it under the engine lock.
class TiVoServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An empty string means success. ASSERT returns from the set-up on failure, so the service
        // is not registered, and nothing announced, outside the private network.
        ASSERT_EQ(qwtest::enterPrivateNetwork(), "");
        // Set before the service is initialised, so the announcement is bound to loopback from the
        // start.
        rendezvousInterface = "lo";
        // A function-local static is initialised once per process, so the service is registered a
        // single time even when the suite is run again in the same process, as with
        // --gtest_repeat.
        static TiVoConnectImplementation* registered = initializeTiVoConnect(nullptr);
        (void)registered;
        audio = new TempDir;
        // Joined by "&&", so the first command that fails gives the exit code checked below. A
        // constant bit rate makes time proportional to bytes, which the seek test needs. other.mp3
        // is a byte-for-byte copy; the library's remaining songs have no file and are listed or
        // mixed, not streamed.
        qwtest::CommandResult made = qwtest::run("cd '" + audio->path() +
                                                 "' && sox -n -r 44100 -c 1 tone.wav synth 3 sine 440 && "
                                                 "lame --quiet -b 128 --cbr tone.wav tone.mp3 && cp tone.mp3 other.mp3");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the set-up stopped before
        // the directory was made.
        delete audio;
        audio = nullptr;
    }

    // Runs after the members are built. Tone and Gamma share artist, album and genre; Other and
    // The Echo share another set; Ogg Only is the one song that is not an MP3. The Echo is given
    // no last value, and the filter test counts the remaining three MP3 songs as the analysed
    // ones.
    TiVoServiceTest() {
        tone = addSong(engine, {qwtest::widen(audio->path()), L"tone.mp3", L"Tone", L"Alpha", L"First", L"Rock", 1, 100});
        // Set by hand: the service answers with these values, giving a Duration of 3000 ms in the
        // item and the byte positions of a seek.
        tone->seconds = toneSeconds;
        tone->bitrate = toneBitRate;
        other = addSong(engine, {qwtest::widen(audio->path()), L"other.mp3", L"Other", L"Beta", L"Second", L"Jazz", 1,
                                 300});
        other->seconds = toneSeconds;
        other->bitrate = toneBitRate;
        addSong(engine, {qwtest::widen(audio->path()), L"c.mp3", L"Gamma", L"Alpha", L"First", L"Rock", 2, 200});
        addSong(engine, {qwtest::widen(audio->path()), L"d.ogg", L"Ogg Only", L"Oggy", L"Vorbis", L"Folk", 1, 200});
        addSong(engine, {qwtest::widen(audio->path()), L"e.MP3", L"The Echo", L"Beta", L"Second", L"Jazz", 2});
        // Comes after the songs it is to cover. A test that adds songs and then wants a mix of
        // them calls it again, as the album page test does.
        Quillwater::calibrate(engine);
        // Small enough to reach with this library: its three analysed MP3 songs fill a mix, so
        // tests can expect exactly three songs or a given song among them.
        client.mixSize = 3;
    }
    // The statistics switch and the current mix are globals that outlive the fixture. This body
    // runs before the members are destroyed, so the mix's song pointers are dropped while the
    // engine that owns the songs still stands.
    ~TiVoServiceTest() override {
        logTiVoStats = false;
        // Its songs go with this test's library.
        currentMix.clear();
    }

    // The reply untouched, with status line, headers and body, for tests of refusals, streams and
    // exact bytes. open() is the same request put through parse(), which expects well-formed XML.
    std::string raw(const std::string& target) { return httptest::get(listener.port(), target); }
    Document open(const std::string& target) { return parse(raw(target)); }
    // The path is encoded here, once; "more" is appended as it stands, so it must begin with "&"
    // and have its own values encoded already.
    Document container(const std::string& path, const std::string& more = "") {
        return open("/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(path) + more);
    }

    // Order matters from here to the listener: each member is built after those it points to and
    // destroyed before them, so the listener is gone before its engine, and the engine before its
    // event listener and client.
    TempDir scratch;
    MixClient client;
    // Passes the client on to the engine and, while "probing" is set, notes whether the engine
    // lock could be had during mixing.
    qwtest::LockProbingListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    Song* tone = nullptr;
    Song* other = nullptr;
    RunningListener listener{&engine};
};

TEST_F(TiVoServiceTest, SmallCommandsAndRefusals) {
    // Ends without the blank line, because it is compared as a prefix and further headers may
    // follow. rfind(text, 0) can match at position 0 alone, which makes it a "starts with" test.
    const std::string emptyXml = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n";
    EXPECT_EQ(raw("/TiVoConnect?Command=ResetServer").rfind(emptyXml, 0), 0u);
    // Path, key and command in lower case get the same answer, so none of the three depends on
    // letter case.
    EXPECT_EQ(raw("/tivoconnect?command=flushserver").rfind(emptyXml, 0), 0u);
    // In turn: no command, an unknown one, an item with no URL, numbers that name no song or
    // album, a number that is not one, an unknown container, a format other than XML, and a NUL
    // after a path that would otherwise be the root.
    for (const char* target : {"/TiVoConnect", "/TiVoConnect?Command=Bogus", "/TiVoConnect?Command=QueryItem&Url",
                               "/TiVoConnect?Command=QueryItem&Url=%2FTivoMusic%2FSong%2F999999",
                               "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FAlbum%2F0",
                               "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FSong%2Fx",
                               "/TiVoConnect?Command=QueryContainer&Container=%2FNowhere",
                               "/TiVoConnect?Command=QueryContainer&Container=%2F&Format=text%2Fhtml",
                               "/TiVoConnect?Command=QueryContainer&Container=%2F%00"})
        EXPECT_EQ(raw(target), bareBadRequest) << target;
    // The first of repeated keys decides.
    EXPECT_EQ(raw("/TiVoConnect?Command=QueryItem&command=ResetServer"), bareBadRequest);
    // A NUL anywhere, even in a key the service does not know, is refused.
    EXPECT_EQ(raw("/TiVoConnect?Command=ResetServer&x%00=1"), bareBadRequest);
    // A number that cannot be read is refused by name before the command is
    // looked at: the first of the service's numbers, whatever the order sent.
    const std::string numberFirst = raw("/TiVoConnect?Command=Bogus&Seek=x&ItemCount=y");
    // ItemCount comes second in the request yet is the one reported, and Seek is not mentioned:
    // one cause is given, chosen by the service's own order. The body rules out comparing with the
    // bare refusal.
    EXPECT_EQ(numberFirst.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << numberFirst;
    EXPECT_NE(numberFirst.find("\"ItemCount\""), std::string::npos) << numberFirst;
    EXPECT_EQ(numberFirst.find("\"Seek\""), std::string::npos) << numberFirst;
}

TEST_F(TiVoServiceTest, ServerRootAndMusicMenu) {
    // Three ways to ask for the same root: by its path, with no container at all, and with the one
    // format accepted named outright. None gives an ItemCount, and the root still lists its single
    // entry.
    for (const std::string& more : {std::string("&Container=%2F"), std::string(""), std::string("&Format=text%2Fxml")}) {
        Document root = open("/TiVoConnect?Command=QueryContainer" + more);
        EXPECT_EQ(root.head.rfind("HTTP/1.0 200 OK", 0), 0u);
        EXPECT_NE(root.head.find("Content-Type: text/xml"), std::string::npos);
        EXPECT_EQ(root.rootTitle, "Quillwater Mixer");
        ASSERT_EQ(root.entries.size(), 1u);
        EXPECT_EQ(root.entries[0].title, "Quillwater Mixer on " + getComputerName());
        EXPECT_EQ(root.entries[0].contentType, "x-container/tivo-music");
    }
    Document menu = container("/TivoMusic", "&ItemCount=3");
    EXPECT_EQ(menu.titles(), (std::vector<std::string>{"Instant Mix", "Playlists", "Filters"}));
    // The total is that of the whole menu, six, though three entries were asked for; a receiver
    // needs it to know that there is more to page.
    EXPECT_EQ(menu.totalItems, 6);
    // Zero is a valid count: it asks for the total alone.
    Document none = container("/TivoMusic", "&ItemCount=0");
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.totalItems, 6);
}

// A receiver pages the music menu three entries at a time, anchored on the
// last entry it was shown, and reaches every folder.
TEST_F(TiVoServiceTest, MusicMenuIsPagedFromTheAnchor) {
    std::vector<std::string> seen;
    std::string anchor;
    // Six entries make two full pages, starting at 0 and 3. The third page is empty but must still
    // report 6 as its start, and ends the loop; the fourth turn is a bound in case paging does not
    // advance.
    for (int page = 0; page < 4; ++page) {
        Document part = container("/TivoMusic", "&ItemCount=3" + anchor);
        EXPECT_EQ(part.itemStart, page * 3);
        if (part.entries.empty()) break;
        for (const Entry& entry : part.entries) seen.push_back(entry.title);
        // The anchor is the URL of the last entry as the service wrote it, encoded once more to
        // travel as a value. The next page starts after it, so no entry is seen twice.
        anchor = "&AnchorItem=" + URLEncode(part.entries.back().url);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Instant Mix", "Playlists", "Filters", "Genres", "Artists", "Albums"}));
    // Genres is entry 3, counting from 0. A count of -2 gives the two entries before it, 1 and 2,
    // in menu order; an offset of 1 skips Artists at 4 and starts at 5, where Albums is the last
    // entry left.
    const std::string onGenres = "&AnchorItem=" + URLEncode(container("/TivoMusic", "&ItemCount=6").entry("Genres").url);
    EXPECT_EQ(container("/TivoMusic", "&ItemCount=-2" + onGenres).titles(),
              (std::vector<std::string>{"Playlists", "Filters"}));
    EXPECT_EQ(container("/TivoMusic", "&ItemCount=6&AnchorOffset=1" + onGenres).titles(),
              (std::vector<std::string>{"Albums"}));
    // An anchor that names no entry of the menu: an empty page.
    EXPECT_TRUE(container("/TivoMusic", "&ItemCount=3&AnchorItem=%2FTivoMusic%2FNowhere").entries.empty());
}

// The addresses the service wrote come back encoded again and are decoded
// twice, whatever escapes and letter case the receiver used; a broken escape
// stays as sent and an overlong form is no "/". A NUL at either decoding,
// even one two broken escapes make, gets the bare 400 before the mix is
// emptied; other values are decoded once.
TEST_F(TiVoServiceTest, ArgumentsAndTheAddressesInThemAreReadByTheQueryReader) {
    const std::string genres = container("/TivoMusic", "&ItemCount=6").entry("Genres").url;
    // Two entries are asked for, so an anchor understood as Genres gives exactly the two folders
    // after it, while one that names nothing gives an empty list.
    const std::string menu = "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic&ItemCount=2";
    const std::vector<std::string> afterGenres{"Artists", "Albums"};
    // Arguments sent after the menu request and the titles that must come back. The first four
    // rows spell the same anchor differently: as handed out, with the key in lower case, with
    // letters of the name escaped, and as a bare path.
    struct Answered {
        std::string arguments;
        std::vector<std::string> titles;
    };
    const Answered answered[] = {
        {"&AnchorItem=" + URLEncode(genres), afterGenres},
        {"&anchoritem=" + URLEncode(genres), afterGenres},
        {"&AnchorItem=" + URLEncode(std::regex_replace(genres, std::regex("Genres"), "%47en%72es")), afterGenres},
        {"&AnchorItem=%2FTivoMusic%2FGenres", afterGenres},
        {"&AnchorItem=%25ZZ%2FGenres", afterGenres},
        {"&AnchorItem=%2FTivoMusic%C0%AFGenres", {}},
    };
    for (const Answered& c : answered) EXPECT_EQ(open(menu + c.arguments).titles(), c.titles) << c.arguments;

    const std::string song = "/TivoMusic/Song/" + std::to_string(objectNumber(tone));
    // Listed with Recurse=Yes, a song's entry leads to the song itself and not to its mix, so its
    // URL can be used to ask for the item.
    const std::string toneEntry = container("/TivoMusic", "&Recurse=Yes&ItemCount=10").entry("Tone by Alpha").url;
    // The full URL the service wrote, the path encoded twice and the path encoded once all
    // describe the same song: a second decoding leaves a path without escapes unchanged.
    for (const std::string& url : {URLEncode(toneEntry), URLEncode(URLEncode(song)), URLEncode(song)})
        EXPECT_EQ(open("/TiVoConnect?Command=QueryItem&Url=" + url).rootTitle, "Tone") << url;
    const std::string emptyXml = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/xml\r\n";
    // "%2500" decodes once to the three characters "%00", which is no NUL. These values are not
    // addresses and get no second decoding, so the command is carried out.
    for (const char* more : {"&Format=%2500", "&x=%2500", "&x=%C0%AF", "&%C0%AF=1", "&x=%ZZ"})
        EXPECT_EQ(raw(std::string("/TiVoConnect?Command=ResetServer") + more).rfind(emptyXml, 0), 0u) << more;

    // Builds a mix for the refusals below to leave alone. Listing another container empties it, so
    // a mix still in place shows that the request was refused before it got that far.
    ASSERT_FALSE(container("/TivoMusic/InstantMix", "&ItemCount=1").entries.empty());
    // A copy, since currentMix is the live global that the requests may change.
    const std::vector<Song*> built = currentMix;
    ASSERT_FALSE(built.empty());
    // "%%3000" shows the joined case: at the first decoding the lone "%" stays and "%30" becomes
    // "0", giving "%000", which the second decoding reads as a NUL followed by "0". The last row
    // does the same after a song's path, with "%25%300" becoming "%00".
    const std::string refused[] = {
        menu + "&AnchorItem=" + URLEncode(genres + "%00"),
        menu + "&AnchorItem=%%3000",
        menu + "&ANCHORITEM=%2FTivoMusic%2FGenres%00",
        menu + "&Recurse=No%00",
        menu + "&x%00=1",
        "/TiVoConnect?Command=QueryItem&Url=" + URLEncode(URLEncode(song) + "%00"),
        "/TiVoConnect?Command=QueryItem&Url=" + URLEncode(song) + "%25%300",
    };
    for (const std::string& target : refused) {
        EXPECT_EQ(raw(target), bareBadRequest) << target;
        EXPECT_EQ(currentMix, built) << target;
    }
}

// A query is split at its literal "&" and "=" before it is decoded: an
// encoded separator separates nothing, so no command, container or URL is
// read from it. A song's path names the song whole (and its mix with
// "/Mix"): a path naming more streams and describes nothing.
TEST_F(TiVoServiceTest, EncodedSeparatorsAndLongerSongPathsNameNothing) {
    const std::string song = "/TivoMusic/Song/" + std::to_string(objectNumber(tone));
    const std::string otherNumber = std::to_string(objectNumber(other));
    // The first rows encode a "=" or "&" that would have to be literal to make a command, a
    // container or a URL; the later ones put something after a song's number, or a song's number
    // after an album's. One refusal is expected for them all.
    for (const std::string& target : std::vector<std::string>{
             "/TiVoConnect?Command%3DQueryContainer&Container%3D%2F", "/TiVoConnect?Command%3DResetServer",
          "/TiVoConnect?Command=ResetServer%26x%3D1", "/TiVoConnect?x=1%26Command%3DResetServer",
          "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%26ItemCount%3D1",
          "/TiVoConnect?Command=QueryItem&Url%3D" + URLEncode(song),
          "/TiVoConnect?Command=QueryItem%26Url%3D" + URLEncode(song),
          "/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(song + "/extra"),
          "/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(song + "/Mix/x"),
          "/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(song + "x"),
          "/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(song + "/../" + otherNumber),
          "/TiVoConnect?Command=QueryItem&Url=" + URLEncode("/TivoMusic/Album/1/" + otherNumber),
          "/TiVoConnect?Command=QueryItem&Url=" + URLEncode(song + "/x")})
        EXPECT_EQ(raw(target), bareBadRequest) << target;
    // The same song with nothing after its number streams whole, which shows that the refusals
    // above come from what was added and not from the song.
    const std::string whole = raw("/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(song));
    EXPECT_EQ(whole.rfind("HTTP/1.0 200 OK", 0), 0u) << whole.substr(0, 200);
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4).size(), qwtest::readFile(audio->file("tone.mp3")).size());
    // An item may be asked for by its path or by the number alone.
    for (const std::string& url : {song, std::to_string(objectNumber(tone))})
        EXPECT_EQ(open("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(url)).rootTitle, "Tone") << url;
}

// The numbers in the URLs a receiver holds name the same albums, artists and
// songs after a reload, and nothing once they are gone.
TEST_F(TiVoServiceTest, NumbersNameTheSameObjectsAfterAReload) {
    std::map<std::string, std::string> held;  // URL -> root title it opened
    // The title is read by opening the URL, not taken from the listing, so the later comparison is
    // between two answers to the same request.
    for (const Entry& entry : container("/TivoMusic/Albums", "&ItemCount=10").entries)
        held[entry.url] = open(entry.url + "&ItemCount=10").rootTitle;
    for (const Entry& entry : container("/TivoMusic/Artists", "&ItemCount=10").entries)
        held[entry.url] = open(entry.url + "&ItemCount=10").rootTitle;
    // Two albums and two artists have MP3 songs. Fewer keys would mean that two of them shared a
    // URL.
    ASSERT_EQ(held.size(), 4u);
    // Gives the decoded path that follows "Container=", ten characters long, in the URL of a
    // song's entry. A title that is not listed gives an empty string.
    auto songNumber = [&](const std::string& title) {
        for (const Entry& entry : container("/TivoMusic", "&Recurse=Yes&ItemCount=10").entries)
            if (entry.title == title) return URLDecode(entry.url.substr(entry.url.find("Container=") + 10));
        return std::string();
    };
    const std::string tonePath = songNumber("Tone by Alpha"), echoPath = songNumber("The Echo by Beta");

    // The same files loaded again, without Beta's songs.
    MixClient otherClient;
    ClientListener otherListener{&otherClient};
    Engine reloaded{&otherListener, false, false};
    // Loaded in a different order from the first library and without Beta, so a number taken from
    // a song's position or from a running count would not match here.
    addSong(reloaded, {qwtest::widen(audio->path()), L"c.mp3", L"Gamma", L"Alpha", L"First", L"Rock", 2, 200});
    addSong(reloaded, {qwtest::widen(audio->path()), L"tone.mp3", L"Tone", L"Alpha", L"First", L"Rock", 1, 100});
    listener.server.setEngine(&reloaded);
    for (const auto& [url, title] : held) {
        // Beta's own page and the album Second went with their songs, so the URLs held for them
        // must be refused and not open some other artist or album.
        if (title.find("Beta") != std::string::npos || title.find("Second") != std::string::npos) {
            EXPECT_EQ(raw(url + "&ItemCount=10"), bareBadRequest) << title;
        } else {
            EXPECT_EQ(open(url + "&ItemCount=10").rootTitle, title);
        }
    }
    EXPECT_EQ(open("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(tonePath)).rootTitle, "Tone");
    EXPECT_EQ(raw("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(echoPath)), bareBadRequest);
    // The engine loaded here is local to the test and goes before the fixture's listener does, so
    // the listener is given the fixture's engine back first.
    listener.server.setEngine(&engine);
}

TEST_F(TiVoServiceTest, BrowsesFromTheRootToASongAndPlaysIt) {
    Document root = container("/");
    // A count is sent with the folders because without one they list nothing. at(0) throws on an
    // empty root, which gtest reports as a failure of this test.
    Document menu = open(root.entries.at(0).url + "&ItemCount=8");
    Document artists = open(menu.entry("Artists").url + "&ItemCount=8");
    // Only artists with MP3 songs; the extension is matched in any letter case.
    EXPECT_EQ(artists.titles(), (std::vector<std::string>{"Alpha", "Beta"}));
    Document alpha = open(artists.entry("Alpha").url + "&ItemCount=8");
    EXPECT_EQ(alpha.rootTitle, "Alpha");
    std::vector<std::string> page{"All songs by Alpha", "First"};
    // The mix entry leads only where the artist has a profile.
    if (tone->artist->getProfile() != nullptr) page.insert(page.begin(), "Songs like Alpha");
    EXPECT_EQ(alpha.titles(), page);
    Document all = open(alpha.entry("All songs by Alpha").url + "&ItemCount=8");
    EXPECT_EQ(all.titles(), (std::vector<std::string>{"Gamma by Alpha", "Tone by Alpha"}));
    // Songs with analysis data lead to their mix, whose songs play.
    const Entry& toneMix = all.entry("Tone by Alpha");
    EXPECT_EQ(toneMix.contentType, "x-container/playlist");
    // The mix of a song puts that song first, and its entries are audio, not further mixes, so a
    // receiver can play them straight from the list.
    Document mix = open(toneMix.url + "&ItemCount=8");
    EXPECT_EQ(mix.rootTitle, "Quillwater Mix");
    ASSERT_FALSE(mix.entries.empty());
    EXPECT_EQ(mix.entries[0].title, "Tone by Alpha");
    EXPECT_EQ(mix.entries[0].contentType, "audio/*");

    // The body must equal the file byte for byte and Content-Length its size; either one alone
    // would miss a reply that was cut short or padded.
    const Bytes file = qwtest::readFile(audio->file("tone.mp3"));
    std::string reply = raw(mix.entries[0].url);
    size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(reply.substr(0, head).find("Content-Type: audio/*"), std::string::npos);
    EXPECT_NE(reply.substr(0, head).find("Content-Length: " + std::to_string(file.size())), std::string::npos);
    EXPECT_EQ(qwtest::bytesOf(reply.substr(head + 4)), file);
}

TEST_F(TiVoServiceTest, SeekAndDurationCutTheStreamInsideTheFile) {
    // The recursive listing gives songs as streams, where the album's own page would lead to their
    // mixes.
    Document list = container("/TivoMusic/Albums", "&Recurse=Yes&ItemCount=20");
    std::string toneUrl;
    for (const Entry& entry : list.entries)
        if (entry.title == "Tone by Alpha") toneUrl = entry.url;
    ASSERT_FALSE(toneUrl.empty()) << list.body;
    const Bytes file = qwtest::readFile(audio->file("tone.mp3"));
    // Counted back from the end of the file: the expected start of a seek is the file's size less
    // the bytes still to play, so whatever the file holds beyond its nominal 48000 bytes lies
    // before that point.
    auto tail = [&file](size_t length) { return Bytes(file.end() - static_cast<long>(length), file.end()); };

    // Seek=1000 leaves 2000 ms, or 32000 bytes at 16 a millisecond; Duration=500 then sends the
    // first 8000 of them. A Duration of 0 sets no limit, a negative Seek starts at the beginning,
    // and a Duration of the largest 64-bit value is simply capped by the file. Seeking to 3000,
    // the song's very end, is refused, as is a number too large to read.
    struct Case {
        std::string arguments;
        size_t length;    // bytes from the file's tail; 0 for a refusal
        size_t capped;    // bytes actually sent of that tail
    } cases[] = {
        {"&Seek=1000", 32000, 32000},  // 2 s left at 128 kbit/s
        {"&Seek=1000&Duration=500", 32000, 8000},
        {"&Seek=0&Duration=0", file.size(), file.size()},
        {"&Seek=-5", file.size(), file.size()},
        {"&Duration=9223372036854775807", file.size(), file.size()},
        {"&Seek=3000", 0, 0},
        {"&Seek=99999999999999999999", 0, 0},
    };
    for (const Case& c : cases) {
        std::string reply = raw(toneUrl + c.arguments);
        if (c.length == 0) {
            // Refused with the cause, which names the parameter.
            EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << c.arguments;
            EXPECT_NE(reply.find("\"Seek\""), std::string::npos) << reply;
            continue;
        }
        size_t head = reply.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << c.arguments;
        Bytes expected = tail(c.length);
        // Duration cuts from the back: the bytes sent begin where the seek landed and stop early.
        expected.resize(c.capped);
        EXPECT_EQ(qwtest::bytesOf(reply.substr(head + 4)), expected) << c.arguments;
    }
    // curl as the receiver, cmp against the file.
    std::string saved = scratch.file("seek.mp3");
    // The URL is in single quotes because the shell would otherwise end the command at its first
    // "&". The exit code is not looked at here; a download that failed shows up in the cmp below.
    qwtest::run("curl -s --max-time 30 -o '" + saved + "' 'http://127.0.0.1:" + std::to_string(listener.port()) +
                toneUrl + "&Seek=1000'");
    qwtest::writeFile(scratch.file("tail.mp3"), tail(32000));
    EXPECT_EQ(qwtest::run("cmp '" + saved + "' '" + scratch.file("tail.mp3") + "'").exitCode, 0);
}

TEST_F(TiVoServiceTest, QueryItemDescribesTheSong) {
    Document list = container("/TivoMusic/Albums", "&Recurse=Yes&ItemCount=20");
    std::string url;
    for (const Entry& entry : list.entries)
        if (entry.title == "Tone by Alpha") url = entry.url;
    ASSERT_FALSE(url.empty());
    // From here on the name hides the fixture's container() in this test. The value is still
    // encoded as it stood in the URL and is encoded again for the request, so the service has to
    // decode it twice.
    std::string container = url.substr(url.find("Container=") + 10);
    Document item = open("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(container));
    EXPECT_NE(item.body.find("<TiVoItem>"), std::string::npos);
    EXPECT_EQ(item.rootTitle, "Tone");
    EXPECT_NE(item.body.find("<ArtistName>Alpha</ArtistName>"), std::string::npos);
    EXPECT_NE(item.body.find("<AlbumTitle>First</AlbumTitle>"), std::string::npos);
    EXPECT_NE(item.body.find("<MusicGenre>Rock</MusicGenre>"), std::string::npos);
    // In milliseconds: the three seconds the fixture set on the song.
    EXPECT_NE(item.body.find("<Duration>3000</Duration>"), std::string::npos);
}

// A song followed to its new path (a rename and a refresh) keeps its
// number, and a new song added at its old path gets another: each number's
// item and stream are its own song.
TEST_F(TiVoServiceTest, ARenamedSongAndANewOneAtItsOldPathNeverShareANumber) {
    // Every song's number by its title, each number given to one title only.
    auto songNumbers = [&] {
        std::map<std::string, std::string> byTitle, byNumber;
        // An album's songs may show up more than once in a listing, so a repeated number is fine
        // as long as it comes with the same title.
        for (const Entry& entry : container("/TivoMusic/Albums", "&Recurse=Yes&ItemCount=50").entries) {
            std::string path = URLDecode(entry.url.substr(entry.url.find("Container=") + 10));
            if (path.find("/Song/") == std::string::npos) continue;
            // Drops arguments that followed the path in the entry's URL; with no "&" the path is
            // kept whole.
            path = path.substr(0, path.find('&'));
            byTitle[entry.title] = path;
            // emplace leaves an existing entry alone and reports that nothing was added, so the
            // check fails just when a number already belongs to another title.
            auto [at, added] = byNumber.emplace(path, entry.title);
            EXPECT_TRUE(added || at->second == entry.title) << path << ": " << at->second << ", " << entry.title;
        }
        return byTitle;
    };
    const std::string before = songNumbers()["Tone by Alpha"];
    ASSERT_FALSE(before.empty());
    // Copied and not moved: the file at the old path is the one the newcomer takes over, and later
    // tests of the suite use it too.
    ASSERT_EQ(qwtest::run("cp '" + audio->path() + "/tone.mp3' '" + scratch.path() + "/moved.mp3'").exitCode, 0);
    {
        // Connection threads read the library, so the path is changed with the engine lock held.
        // The braces let go of it before the next request.
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.setSongFullLocation(tone, qwtest::widen(scratch.path() + "/moved.mp3").c_str());
    }
    Song* newcomer =
        addSong(engine, {qwtest::widen(audio->path()), L"tone.mp3", L"Newcomer", L"Delta", L"Third", L"Pop", 1, 150});
    newcomer->seconds = toneSeconds;
    newcomer->bitrate = toneBitRate;
    const std::map<std::string, std::string> after = songNumbers();
    ASSERT_EQ(after.count("Tone by Alpha"), 1u);
    ASSERT_EQ(after.count("Newcomer by Delta"), 1u);
    EXPECT_NE(after.at("Tone by Alpha"), after.at("Newcomer by Delta"));
    // The number handed out before names the song it named, wherever its file went.
    EXPECT_EQ(after.at("Tone by Alpha"), before);
    // An item is titled with the song's name alone, a listing with "name by artist". For "Tone by
    // Alpha" the cut is at 4 + 4, leaving "Tone by ", the same as the item's "Tone" with " by "
    // added.
    for (const auto& [title, path] : after)
        EXPECT_EQ(open("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(path)).rootTitle + " by ",
                  title.substr(0, title.find(" by ") + 4))
            << path;
}

// What a receiver lists after a change is what stands now, and every entry
// listed then played at once plays: a shared album that lost one artist's
// song is listed under its title now, a playlist changed in place lists what
// it holds now, a renamed song followed by a refresh streams from its new
// path; what went names nothing.
TEST_F(TiVoServiceTest, ListingsGiveWhatStandsNowAndEveryEntryListedPlays) {
    const std::wstring folder = qwtest::widen(scratch.path());
    const Bytes file = qwtest::readFile(audio->file("tone.mp3"));
    // Writes a real copy of the tone under the new name before adding the song, so that each song
    // made here can be streamed and compared with the file. Seconds and bit rate are set as in the
    // fixture.
    auto made = [&](const wchar_t* name, const wchar_t* title, const wchar_t* artist, const wchar_t* album) {
        qwtest::writeFile(scratch.path() + "/" + toUTF8(name), std::string(file.begin(), file.end()));
        Song* song = addSong(engine, {folder, name, title, artist, album, L"Pop", 1, 150});
        song->seconds = toneSeconds;
        song->bitrate = toneBitRate;
        return song;
    };
    Song* hit = made(L"hit.mp3", L"Hit", L"Band", L"Greatest Hits");
    Song* guest = made(L"guest.mp3", L"Guest", L"Guest", L"Greatest Hits");
    Song* calm = made(L"calm.mp3", L"Calm", L"Band", L"Quiet");
    Quillwater::UserPlaylist* playlist = mediatest::addPlaylist(engine, L"Held List", {hit, guest});
    // The songs below a container by title, with the URL that plays each. Entries that are not
    // audio are left out, so folders and mixes do not count.
    auto songsOf = [&](const std::string& url) {
        std::map<std::string, std::string> byTitle;
        for (const Entry& entry : open(url + "&Recurse=Yes&ItemCount=50").entries)
            if (entry.contentType == "audio/*") byTitle[entry.title] = entry.url;
        return byTitle;
    };
    auto albumUrl = [&](const std::string& title) {
        return container("/TivoMusic/Albums", "&ItemCount=50").entry(title).url;
    };
    const std::string playlistUrl = container("/TivoMusic/Playlists", "&ItemCount=50").entry("Held List").url;
    // Taken before the change: the guest's URL must stop working afterwards, and Calm's, taken
    // from its album, must stay the same.
    const auto heldBefore = songsOf(playlistUrl);
    ASSERT_EQ(heldBefore.size(), 2u);
    const std::string guestUrl = heldBefore.at("Guest by Guest");
    const std::string calmUrl = songsOf(albumUrl("Quiet by Band")).at("Calm by Band");
    // With two artists on it the album is listed under "Various Artists"; once the guest's song is
    // gone it must be listed under Band.
    EXPECT_EQ(songsOf(albumUrl("Greatest Hits by Various Artists")).size(), 2u);

    // The file goes to its new name first and the library is told afterwards, both before the next
    // request. The new name has a space, hence the quotes.
    ASSERT_EQ(qwtest::run("mv '" + scratch.path() + "/calm.mp3' '" + scratch.path() + "/calm moved.mp3'").exitCode, 0);
    {
        // One hold covers the removal, the playlist and the new path, so a connection thread sees
        // the library before the change or after it, not halfway. The guest's pointer is not used
        // again once the song is removed.
        LockOn hold(Quillwater::innerLock, 0, 0);
        engine.remove(guest, nullptr);
        playlist->clear();
        playlist->add(calm);
        playlist->add(hit);
        engine.setSongFullLocation(calm, (folder + L"/calm moved.mp3").c_str());
    }
    // Every album listed opens under the title it was listed with, and
    // every song below it plays, as do the playlist's.
    Document albums = container("/TivoMusic/Albums", "&ItemCount=50");
    EXPECT_EQ(albums.titles(), (std::vector<std::string>{"First by Alpha", "Greatest Hits by Band", "Quiet by Band",
                                                         "Second by Beta"}));
    std::map<std::string, std::string> played;
    for (const Entry& album : albums.entries) {
        // Opens each album at once by the URL just listed; a page titled otherwise would mean that
        // the listing and the page disagree on what the album is.
        EXPECT_EQ(open(album.url + "&ItemCount=50").rootTitle, album.title);
        for (const auto& [title, url] : songsOf(album.url)) played[title] = url;
    }
    const auto heldNow = songsOf(playlistUrl);
    EXPECT_EQ(heldNow.size(), 2u);
    for (const auto& [title, url] : heldNow) {
        // The same song must have the same URL from its album and from the playlist. A title
        // missing from the albums yields an empty string here and so fails the comparison.
        EXPECT_EQ(played[title], url) << title;
        EXPECT_TRUE(title == "Calm by Band" || title == "Hit by Band") << title;
    }
    for (const char* title : {"Hit by Band", "Calm by Band"}) {
        const std::string reply = raw(played[title]);
        const size_t head = reply.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << title;
        EXPECT_EQ(reply.compare(0, 15, "HTTP/1.0 200 OK"), 0) << title << ": " << reply.substr(0, head);
        EXPECT_EQ(qwtest::bytesOf(reply.substr(head + 4)), file) << title;
    }
    // The renamed song keeps its number, which plays it at its new path;
    // the removed song's names nothing.
    EXPECT_EQ(played["Calm by Band"], calmUrl);
    // What the refusal looks like is left open; it matters only that the number of the removed
    // song does not succeed, nor reach another song.
    EXPECT_NE(raw(guestUrl).compare(0, 15, "HTTP/1.0 200 OK"), 0) << guestUrl;
}

// Ogg Only is the single song of its artist, album and genre, so Folk and Vorbis must be absent
// along with it. The Echo's file name ends in "MP3" in capitals and counts, and its title sorts
// before Gamma, as if without "The".
TEST_F(TiVoServiceTest, OnlyMp3SongsAndTheirGroupsAreListed) {
    Document genres = container("/TivoMusic/Genres", "&ItemCount=10");
    EXPECT_EQ(genres.titles(), (std::vector<std::string>{"Jazz", "Rock"}));
    Document albums = container("/TivoMusic/Albums", "&ItemCount=10");
    EXPECT_EQ(albums.titles(), (std::vector<std::string>{"First by Alpha", "Second by Beta"}));
    Document all = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    EXPECT_EQ(all.titles(), (std::vector<std::string>{"The Echo by Beta", "Gamma by Alpha", "Other by Beta",
                                                       "Tone by Alpha"}));
    // Grouped by genre, Jazz before Rock, and sorted within each, which is why Other comes before
    // Gamma here but after it in the plain list.
    Document byGenre = container("/TivoMusic/Genres", "&Recurse=Yes&ItemCount=10");
    EXPECT_EQ(byGenre.titles(), (std::vector<std::string>{"The Echo by Beta", "Other by Beta", "Gamma by Alpha",
                                                           "Tone by Alpha"}));
}

TEST_F(TiVoServiceTest, PagingCountsFromTheAnchor) {
    Document all = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    ASSERT_EQ(all.entries.size(), 4u);
    // Gamma, entry 1 of 0 to 3. The next page starts at 2, a count of -1 gives entry 0, and an
    // offset of 1 starts at 1 + 1 + 1 = 3, leaving Tone alone.
    const std::string anchor = "&AnchorItem=" + URLEncode(all.entries[1].url);
    Document next = container("/TivoMusic", "&Recurse=Yes&ItemCount=2" + anchor);
    EXPECT_EQ(next.itemStart, 2);
    EXPECT_EQ(next.titles(), (std::vector<std::string>{"Other by Beta", "Tone by Alpha"}));
    Document back = container("/TivoMusic", "&Recurse=Yes&ItemCount=-1" + anchor);
    EXPECT_EQ(back.itemStart, 0);
    EXPECT_EQ(back.titles(), (std::vector<std::string>{"The Echo by Beta"}));
    Document offset = container("/TivoMusic", "&Recurse=Yes&ItemCount=5&AnchorOffset=1" + anchor);
    EXPECT_EQ(offset.titles(), (std::vector<std::string>{"Tone by Alpha"}));
    // Offsets far beyond any list give an empty page, not a crash.
    Document far = container("/TivoMusic", "&Recurse=Yes&ItemCount=2147483647&AnchorOffset=2147483647" + anchor);
    EXPECT_TRUE(far.entries.empty());
    // The largest 32-bit int: anchor and offset add up to more than that, and the start reported
    // must stay at the limit and not wrap round to a negative number.
    EXPECT_EQ(far.itemStart, 2147483647);
}

TEST_F(TiVoServiceTest, ManyArtistsAreCutIntoRangeFolders) {
    // With Alpha and Beta these make 41 artists with MP3 songs; Oggy has none and does not count.
    // The files do not exist, which is no matter for a listing.
    for (int k = 0; k < 39; ++k) {
        wchar_t name[32];
        swprintf(name, 32, L"Band %02d", k);
        addSong(engine, {L"/many", std::wstring(name) + L".mp3", L"Song", name, name, L"Pop", 1});
    }
    Document ranges = container("/TivoMusic/Artists", "&ItemCount=3");
    // 41 artists: ranges of 8, the last holding one; all of them whatever ItemCount says.
    ASSERT_EQ(ranges.entries.size(), 6u);
    EXPECT_EQ(ranges.totalItems, 6);
    // The first range holds Alpha and Band 00 to Band 06, eight in all. Five ranges of eight take
    // 40 artists, so Beta is alone in the sixth and stands at both ends of its title.
    EXPECT_EQ(ranges.entries[0].title, "Alpha -- Band 06");
    EXPECT_EQ(ranges.entries[5].title, "Beta -- Beta");
    Document first = open(ranges.entries[0].url + "&ItemCount=20");
    EXPECT_EQ(first.entries.size(), 8u);
    EXPECT_EQ(first.entries[0].title, "Alpha");
}

TEST_F(TiVoServiceTest, PagesOfAMixComeFromTheSameMixUntilAnotherContainerEmptiesIt) {
    Document firstPage = container("/TivoMusic/InstantMix", "&ItemCount=1");
    ASSERT_EQ(firstPage.entries.size(), 1u);
    // The mix as the first page left it. The second page must list it from the entry after the
    // anchor, which is one song fewer, and leave it unchanged; a mix made anew could repeat or
    // skip songs between pages.
    const std::vector<Song*> built = currentMix;
    ASSERT_FALSE(built.empty());
    Document rest = container("/TivoMusic/InstantMix", "&ItemCount=10&AnchorItem=" + URLEncode(firstPage.entries[0].url));
    EXPECT_EQ(currentMix, built);
    EXPECT_EQ(rest.entries.size(), built.size() - 1);
    // A container that is no mix drops the current one, even when it is just being listed.
    container("/TivoMusic", "&ItemCount=1");
    EXPECT_TRUE(currentMix.empty());
}

// A container that mixes is mixed with the engine lock shared, let go while
// the mix scores, as /api mixes are, and listed with it held alone: a
// writer may get in meanwhile. Its pages then come from that mix.
TEST_F(TiVoServiceTest, MixesAreMadeWithTheLockLetGoWhileTheMixScores) {
    Document root = container("/");
    Document menu = open(root.entries.at(0).url + "&ItemCount=8");
    Document artists = open(menu.entry("Artists").url + "&ItemCount=8");
    Document alpha = open(artists.entry("Alpha").url + "&ItemCount=8");
    Document all = open(alpha.entry("All songs by Alpha").url + "&ItemCount=8");
    // One mix is named by its path, the other by the full URL from a listing, so the loop has to
    // tell them apart and request each in its own way.
    const std::string mixes[] = {"/TivoMusic/InstantMix", all.entry("Tone by Alpha").url};
    for (const std::string& mix : mixes) {
        // Cleared for each mix, so that what the first one found cannot pass for the second.
        // Probing is on for the length of the request alone.
        engineListener.lockFree = false;
        engineListener.asked = false;
        engineListener.probing = true;
        const bool url = mix.rfind("/TiVoConnect", 0) == 0;
        Document page = url ? open(mix + "&ItemCount=8") : container(mix, "&ItemCount=8");
        engineListener.probing = false;
        // Shows that the probe ran at all; without it, a mix that did not call the listener would
        // be indistinguishable from one that held the lock.
        EXPECT_TRUE(engineListener.asked) << mix;
        EXPECT_TRUE(engineListener.lockFree) << mix;
        ASSERT_FALSE(page.entries.empty()) << mix;
        ASSERT_FALSE(currentMix.empty()) << mix;
        EXPECT_EQ(page.entries.size(), currentMix.size()) << mix;
    }
}

// What a container's mix lists is what the library served holds once the
// mix has scored: a song removed meanwhile is left out, and after a reload
// meanwhile the mix is made again from the library served now.
TEST_F(TiVoServiceTest, AMixListsWhatTheLibraryServedHoldsOnceItScored) {
    const std::wstring folder = qwtest::widen(audio->path());
    qwtest::ScoringListener scoring{&client};
    Engine library{&scoring, false, false};
    addSong(library, {folder, L"tone.mp3", L"Tone", L"Alpha", L"First", L"Rock", 1, 100});
    Song* doomed = addSong(library, {folder, L"other.mp3", L"Other", L"Beta", L"Second", L"Jazz", 1, 300});
    addSong(library, {folder, L"c.mp3", L"Gamma", L"Alpha", L"First", L"Rock", 2, 200});
    Quillwater::calibrate(library);
    ClientListener freshListener{&client};
    Engine fresh{&freshListener, false, false};
    addSong(fresh, {folder, L"n.mp3", L"Newcomer", L"Nova", L"Fresh", L"Rock", 1, 100});
    addSong(fresh, {folder, L"m.mp3", L"Later", L"Nova", L"Fresh", L"Rock", 2, 200});
    Quillwater::calibrate(fresh);
    listener.server.setEngine(&library);

    const std::string artistUrl = container("/TivoMusic/Artists", "&ItemCount=10").entry("Alpha").url;
    // The artist's number is what follows the last encoded "/" of its URL, "%2F" being three
    // characters long.
    const std::string artistMix = "/TivoMusic/Artist/" + artistUrl.substr(artistUrl.rfind("%2F") + 3) + "/Mix";
    std::vector<std::string> whole = container(artistMix, "&ItemCount=10").titles();
    // Other must be in the mix while the library holds it, or its absence after the removal would
    // prove nothing.
    ASSERT_NE(std::find(whole.begin(), whole.end(), "Other by Beta"), whole.end());

    std::atomic<bool> removed{false};
    // Called while a mix scores. The removal is tried from another thread, as a real writer would,
    // and get() waits for it, so the song is gone before scoring goes on. tryLock rather than a
    // waiting lock: if the mix held the lock, waiting would hang both threads, whereas now
    // "removed" stays false and the test fails.
    scoring.onScoring([&] {
        std::async(std::launch::async, [&] {
            if (!Quillwater::innerLock.tryLock()) return;
            library.remove(doomed, nullptr);
            Quillwater::innerLock.unlock();
            removed = true;
        }).get();
    });
    std::vector<std::string> left = container(artistMix, "&ItemCount=10").titles();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(std::find(left.begin(), left.end(), "Other by Beta"), left.end());

    std::atomic<bool> reloaded{false};
    scoring.onScoring([&] {
        std::async(std::launch::async, [&] {
            // Taking the lock and letting it go shows that a writer could get in at this point;
            // the library is then exchanged without the lock held by this thread.
            if (!Quillwater::innerLock.tryLock()) return;
            Quillwater::innerLock.unlock();
            listener.server.setEngine(&fresh);
            reloaded = true;
        }).get();
    });
    std::vector<std::string> again = container("/TivoMusic/InstantMix", "&ItemCount=10").titles();
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(again.empty());
    // The fresh library holds songs by Nova alone, so a title by anyone else would have come from
    // the library the mix began with.
    for (const std::string& title : again) EXPECT_NE(title.find("by Nova"), std::string::npos) << title;
    // Both engines of this test are destroyed at its end, ahead of the fixture's listener.
    listener.server.setEngine(&engine);
}

// Every container that lists a mix has it scored with the engine lock
// shared, never held alone: the instant mixes (of the library, a genre, a
// filter) and the mixes of an artist, an album and a song.
TEST_F(TiVoServiceTest, NoContainerScoresAMixHoldingTheLockAlone) {
    auto* everything = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
    everything->name = L"Everything";
    // Without a filter in the library the filter path below would name nothing. Its number is read
    // after it has been added.
    engine.filters.push_back(everything);
    const std::string rock = std::to_string(objectNumber(tone->genre));
    const std::string alpha = std::to_string(objectNumber(tone->artist));
    const std::string paths[] = {
        "/TivoMusic/InstantMix",
        "/TivoMusic/Genres/" + rock + "/Artists/InstantMix",
        "/TivoMusic/Filter/" + std::to_string(objectNumber(everything)),
        "/TivoMusic/Artist/" + alpha + "/Mix",
        "/TivoMusic/Genres/" + rock + "/Artist/" + alpha + "/Mix",
        "/TivoMusic/Album/" + std::to_string(objectNumber(tone->album)) + "/Mix",
        "/TivoMusic/Song/" + std::to_string(objectNumber(tone)) + "/Mix",
    };
    // The counter runs for the whole process, so it is compared with its value before the loop and
    // not with zero.
    const uint64_t before = Quillwater::mixesScoredHoldingTheLockAlone();
    for (const std::string& path : paths) {
        // Emptied so that each path has to make its own mix and cannot list the one before it. The
        // listing must not be empty either, as a request that mixed nothing would leave the
        // counter alone too.
        currentMix.clear();
        EXPECT_FALSE(container(path, "&ItemCount=10").entries.empty()) << path;
    }
    EXPECT_EQ(Quillwater::mixesScoredHoldingTheLockAlone(), before);
}

// What a mix began from may be freed while it scores: the genre an artist's
// mix is restricted to, when the genre's last songs go; the album a mix is
// seeded by, when its songs go. Nothing of them is read afterwards (a
// sanitizer build sees a use after free otherwise), and the listing holds
// only songs the library still holds.
TEST_F(TiVoServiceTest, AGenreOrAlbumFreedWhileItsMixScoresIsNotReadAfterwards) {
    const std::wstring folder = qwtest::widen(audio->path());
    qwtest::ScoringListener scoring{&client};
    Engine library{&scoring, false, false};
    // Tone and Gamma are the two Rock songs, so removing both takes the genre with them. Other,
    // also by Alpha, keeps the artist in place and is the single song on the album Second, which
    // goes in the second case.
    Song* first = addSong(library, {folder, L"tone.mp3", L"Tone", L"Alpha", L"First", L"Rock", 1, 100});
    Song* second = addSong(library, {folder, L"c.mp3", L"Gamma", L"Alpha", L"First", L"Rock", 2, 200});
    Song* lone = addSong(library, {folder, L"other.mp3", L"Other", L"Alpha", L"Second", L"Jazz", 1, 300});
    addSong(library, {folder, L"e.mp3", L"Echo", L"Beta", L"Third", L"Jazz", 2, 250});
    addSong(library, {folder, L"f.mp3", L"Foxtrot", L"Beta", L"Third", L"Jazz", 3, 150});
    Quillwater::calibrate(library);
    library.resetFilter();
    listener.server.setEngine(&library);
    client.restrictGenre = true;
    // The array is filled before the loop removes anything: the genre, artist and album numbers in
    // the paths are read while their songs still stand, and the pointers in "going" are not
    // followed after their removal.
    struct Case {
        std::string path;
        std::vector<Song*> going;
        std::vector<std::string> goneTitles;
    } cases[] = {
        {"/TivoMusic/Genres/" + std::to_string(objectNumber(first->genre)) + "/Artist/" +
             std::to_string(objectNumber(first->artist)) + "/Mix",
         {first, second}, {"Tone by Alpha", "Gamma by Alpha"}},
        {"/TivoMusic/Album/" + std::to_string(objectNumber(lone->album)) + "/Mix", {lone}, {"Other by Alpha"}},
    };
    for (const Case& c : cases) {
        std::atomic<bool> removed{false};
        scoring.onScoring([&] {
            std::async(std::launch::async, [&] {
                // If the lock is held, nothing is removed and the flag stays false, which the
                // ASSERT after the request reports instead of a deadlock.
                if (!Quillwater::innerLock.tryLock()) return;
                for (Song* song : c.going) library.remove(song, nullptr);
                Quillwater::innerLock.unlock();
                removed = true;
            }).get();
        });
        currentMix.clear();
        const std::string reply = raw("/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(c.path) +
                                      "&ItemCount=10");
        // The callback refers to this turn's "removed" and to the current case, so it is taken out
        // before they go out of scope.
        scoring.onScoring(nullptr);
        ASSERT_TRUE(removed) << c.path;
        // The container went with its genre or album, or lists what is left.
        if (reply == bareBadRequest) continue;
        std::vector<std::string> titles = parse(reply).titles();
        for (const std::string& gone : c.goneTitles)
            EXPECT_EQ(std::find(titles.begin(), titles.end(), gone), titles.end()) << c.path;
    }
    // Makes sure that the first case did what it is there for: the genre really went while its mix
    // was being scored.
    EXPECT_EQ(library.getGenreByName(L"Rock"), nullptr);
    listener.server.setEngine(&engine);
}

TEST_F(TiVoServiceTest, StreamingCountsAPlayOncePerSong) {
    logTiVoStats = true;
    // Read as any reader of the library does, beside the connection threads.
    auto field = [](Song* song, int which) {
        // A shared hold is enough for reading; the connection threads write these fields while
        // they serve a stream.
        SharedLockOn hold(Quillwater::innerLock, 0);
        return song->getIntField(which);
    };
    auto playCount = [&field](Song* song) { return field(song, Quillwater::SongCustomField::playCount); };
    auto stream = [this](const std::string& title) {
        Document list = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
        raw(list.entry(title).url + "&Seek=1000");
    };
    const int toneBefore = playCount(tone);
    // The same song twice in a row counts once, giving +1. After Other has been streamed, Tone
    // counts again, giving +2. A receiver that seeks sends a new request for the same song, and
    // these should not add up as plays.
    stream("Tone by Alpha");
    stream("Tone by Alpha");
    EXPECT_EQ(playCount(tone), toneBefore + 1);
    stream("Other by Beta");
    stream("Tone by Alpha");
    EXPECT_EQ(playCount(tone), toneBefore + 2);
    EXPECT_GT(field(tone, Quillwater::SongCustomField::lastPlayed), 0);
}

// Line break, tab and the byte 1 each come out as "?", one for one. XML 1.0 does not allow the
// last of them in a document at all, and parse() puts the listing through xmllint.
TEST_F(TiVoServiceTest, ControlCharactersInNamesStayOutOfTheDocuments) {
    addSong(engine, {L"/lib", L"f.mp3", L"Line\nbreak\x01", L"Tab\tArtist", L"Album", L"Rock", 1});
    Document all = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    EXPECT_EQ(all.entry("Line?break? by Tab?Artist").contentType, "audio/*");
}

TEST_F(TiVoServiceTest, AnnouncedWhileTheListenerRunsAndWithdrawnWhenItStops) {
    bool registered = false;
    // The responder probes the network for about a second before it registers.
    for (int i = 0; i < 300 && !registered; ++i) {
        registered = isRendezvousRegistered();
        if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(registered);
    // Withdrawal is checked without waiting: by the time the server has stopped, the announcement
    // must be gone.
    listener.server.stopServer();
    ASSERT_TRUE(listener.stopped());
    EXPECT_FALSE(isRendezvousRegistered());
}

TEST_F(TiVoServiceTest, ServesTheLibraryTheListenerServesNow) {
    MixClient otherClient;
    ClientListener otherListener{&otherClient};
    Engine replacement{&otherListener, false, false};
    addSong(replacement, {L"/new", L"n.mp3", L"Newcomer", L"Nova", L"Fresh", L"Rock", 1});
    listener.server.setEngine(&replacement);
    Document all = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    // None of the fixture's songs may appear, so the library is looked up for each request and not
    // kept from when the listener started.
    EXPECT_EQ(all.titles(), (std::vector<std::string>{"Newcomer by Nova"}));
    // The replacement is destroyed when the test ends, before the fixture's listener.
    listener.server.setEngine(&engine);
}

TEST_F(TiVoServiceTest, AlbumPageLeadsWithItsMixAndPagesAfterTheAnchor) {
    for (int k = 1; k <= 10; ++k)
        addSong(engine, {L"/big", L"b" + std::to_wstring(k) + L".mp3", L"Track " + std::to_wstring(k), L"Bigband",
                         L"Big", L"Swing", k, 100 + k});
    // The fixture calibrated before these songs existed, and the album's mix below needs them
    // covered.
    Quillwater::calibrate(engine);
    Document artists = container("/TivoMusic/Artists", "&ItemCount=10");
    Document bigband = open(artists.entry("Bigband").url + "&ItemCount=10");
    Document album = open(bigband.entry("Big").url + "&ItemCount=20");
    // Ten tracks and the mix entry that leads them.
    EXPECT_EQ(album.totalItems, 11);
    ASSERT_EQ(album.entries.size(), 11u);
    EXPECT_EQ(album.entries[0].title, "Songs like Big");
    EXPECT_EQ(album.entries[0].contentType, "x-container/playlist");
    // Entry 0 is the mix, so entry 9 is Track 9 and one track is left after it. Track 10 coming
    // last also shows that the tracks go by number, since by title it would follow Track 1.
    Document tail = open(bigband.entry("Big").url + "&ItemCount=5&AnchorItem=" + URLEncode(album.entries[9].url));
    EXPECT_EQ(tail.titles(), (std::vector<std::string>{"Track 10 by Bigband"}));
    // The album's mix holds songs of the mix size.
    Document mix = open(album.entries[0].url + "&ItemCount=20");
    EXPECT_EQ(mix.rootTitle, "Songs like Big by Bigband");
    EXPECT_EQ(mix.entries.size(), 3u);
}

TEST_F(TiVoServiceTest, PlaylistPagesCountFromTheAnchoredPlaylist) {
    for (int k = 1; k <= 5; ++k) {
        auto* playlist = new Quillwater::UserPlaylist();
        playlist->setName((L"List " + std::to_wstring(k)).c_str());
        // Marks the playlist as read, since it is filled by hand here and has no file behind it.
        playlist->loaded = true;
        playlist->add(tone);
        engine.playlists.push_back(playlist);
    }
    Document all = container("/TivoMusic/Playlists", "&ItemCount=5");
    EXPECT_EQ(all.itemStart, 0);
    ASSERT_EQ(all.entries.size(), 5u);
    // The anchor is List 3, entry 2. The page after it starts at 3 and has two lists left of the
    // five asked for; a count of -2 gives entries 0 and 1. An offset of 0 changes nothing.
    const std::string anchor = "&AnchorItem=" + URLEncode(all.entries[2].url);
    Document after = container("/TivoMusic/Playlists", "&ItemCount=5&AnchorOffset=0" + anchor);
    EXPECT_EQ(after.itemStart, 3);
    EXPECT_EQ(after.titles(), (std::vector<std::string>{"List 4", "List 5"}));
    Document before = container("/TivoMusic/Playlists", "&ItemCount=-2" + anchor);
    EXPECT_EQ(before.itemStart, 0);
    EXPECT_EQ(before.titles(), (std::vector<std::string>{"List 1", "List 2"}));
    Document songs = open(all.entries[0].url + "&ItemCount=5");
    EXPECT_EQ(songs.rootTitle, "List 1");
    EXPECT_EQ(songs.titles(), (std::vector<std::string>{"Tone by Alpha"}));
}

TEST_F(TiVoServiceTest, GenrePageOfManyArtistsLeadsWithItsMixAndAllSongs) {
    for (int k = 0; k < 50; ++k) {
        wchar_t name[32];
        swprintf(name, 32, L"Crew %02d", k);
        addSong(engine, {L"/soul", std::wstring(name) + L".mp3", L"Song", name, name, L"Soul", 1});
    }
    Document genres = container("/TivoMusic/Genres", "&ItemCount=10");
    Document soul = open(genres.entry("Soul").url + "&ItemCount=3");
    // Fifty artists in ranges of eight make six full ranges and one of two; with the mix and the
    // "all songs" entry in front that is 9. All nine are sent though three were asked for, as with
    // the ranges of artists.
    EXPECT_EQ(soul.totalItems, 9);
    ASSERT_EQ(soul.entries.size(), 9u);
    EXPECT_EQ(soul.entries[0].title, "Instant Soul Mix");
    EXPECT_EQ(soul.entries[1].title, "All Soul songs");
    EXPECT_EQ(soul.entries[2].title, "Crew 00 -- Crew 07");
    EXPECT_EQ(soul.entries[8].title, "Crew 48 -- Crew 49");
    Document last = open(soul.entries[8].url + "&ItemCount=10");
    // A range of the genre's artists, without the genre's leading entries.
    EXPECT_EQ(last.titles(), (std::vector<std::string>{"Crew 48", "Crew 49"}));
}

TEST_F(TiVoServiceTest, MixPathOfASongWithoutAnalysisDataStreamsTheSong) {
    // With its analysis flag cleared the song cannot seed a mix. Its "/Mix" path must then answer
    // with the song itself, so the reply is exactly the head, the blank line's four bytes and the
    // file.
    tone->flags &= ~Quillwater::songHasData;
    Document list = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    std::string url = list.entry("Tone by Alpha").url;
    std::string reply = raw(url.substr(0, url.size()) + "%2FMix");
    EXPECT_EQ(reply.find("\r\n\r\n") + 4 + qwtest::readFile(audio->file("tone.mp3")).size(), reply.size());
}

TEST_F(TiVoServiceTest, FilterEntriesLeadToAnInstantMixWithinTheFilter) {
    auto* everything = new Quillwater::SongFilter(Quillwater::SongFilter::userType);
    everything->name = L"Everything";
    engine.filters.push_back(everything);
    Document filters = container("/TivoMusic/Filters", "&ItemCount=5");
    EXPECT_EQ(filters.totalItems, 1);
    // The reference points into "filters", which lives until the end of the test.
    const Entry& entry = filters.entry("Instant Mix based on \"Everything\" filter");
    EXPECT_EQ(entry.contentType, "x-container/playlist");
    Document mix = open(entry.url + "&ItemCount=10");
    EXPECT_EQ(mix.rootTitle, "Instant Mix based on \"Everything\" filter");
    // Analysed MP3 songs only: the three of the library, the mix size.
    EXPECT_EQ(mix.entries.size(), 3u);
    for (const Entry& song : mix.entries) EXPECT_EQ(song.title.find("Ogg Only"), std::string::npos);
    // A recursive listing gives songs and their groups; filters lead to mixes, which are not
    // followed.
    EXPECT_TRUE(container("/TivoMusic/Filters", "&Recurse=Yes&ItemCount=5").entries.empty());
}

TEST_F(TiVoServiceTest, ReceiversBrowsingAtTheSameTimeEachGetWholeReplies) {
    Document list = container("/TivoMusic", "&Recurse=Yes&ItemCount=10");
    const std::string song = list.entry("Tone by Alpha").url;
    const std::string anchor = "&AnchorItem=" + URLEncode(song);
    // Chosen to get in each other's way: the first two build or page a mix, the next two empty it,
    // and the last streams a file meanwhile. The anchored song need not be in the mix, so the
    // contents are left open and just the wholeness of each reply is checked.
    const std::vector<std::string> targets = {
        "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix&ItemCount=2",
        "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix&ItemCount=2" + anchor,
        "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic&ItemCount=6",
        "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FArtists&Recurse=Yes&ItemCount=9",
        song + "&Seek=500",
    };
    std::atomic<int> whole{0};
    std::vector<std::thread> receivers;
    for (int r = 0; r < 4; ++r)
        receivers.emplace_back([&, r] {
            for (int k = 0; k < 10; ++k) {
                // Each receiver starts at a different target and steps through the five in order,
                // twice over in its ten requests.
                std::string reply = raw(targets[static_cast<size_t>(r + k) % targets.size()]);
                size_t head = reply.find("\r\n\r\n");
                size_t length = reply.find("Content-Length: ");
                // Whole means a 200 whose body is as long as its Content-Length says;
                // "Content-Length: " is 16 characters, and stoul stops at the end of the line.
                // Four receivers with ten requests each must give 40.
                if (reply.rfind("HTTP/1.0 200 OK", 0) == 0 && head != std::string::npos && length != std::string::npos &&
                    reply.size() - head - 4 == std::stoul(reply.substr(length + 16)))
                    ++whole;
            }
        });
    for (std::thread& receiver : receivers) receiver.join();
    EXPECT_EQ(whole, 40);
}

TEST_F(TiVoServiceTest, ArtistMixStaysInTheArtistsGenreWhenThePreferenceSaysSo) {
    Document artists = container("/TivoMusic/Artists", "&ItemCount=10");
    const std::string url = artists.entry("Alpha").url;
    const std::string number = url.substr(url.rfind("%2F") + 3);
    // Asks for the mix anew with the preference as it stands at that moment, since the client is
    // read while the mix is made.
    auto mixTitles = [&] {
        return container("/TivoMusic/Artist/" + number + "/Mix", "&ItemCount=10").titles();
    };
    client.restrictGenre = false;
    std::vector<std::string> open = mixTitles();
    // Unrestricted, the mix size of three takes in all three analysed MP3 songs, Other among them.
    // Restricted to Alpha's genre, Rock, just Tone and Gamma are left, both by Alpha.
    EXPECT_NE(std::find(open.begin(), open.end(), "Other by Beta"), open.end());
    client.restrictGenre = true;
    std::vector<std::string> rock = mixTitles();
    EXPECT_FALSE(rock.empty());
    for (const std::string& title : rock) EXPECT_NE(title.find("by Alpha"), std::string::npos) << title;
}

// Values a receiver might send for a number, as they go on the wire; none is
// a number the service reads.
const char* const unreadableValues[] = {"",        "abc",       "5abc",      "%2B5",          "+5",   "%205",
                                        "5%20",    "5.0",       "0x10",      "1e3",           "2^63", "9223372036854775808",
                                        "%00",     "5%00",      "%0A",       "5%0A",          "%EF%BC%95"};

// Generated from the service's numeric parameters: each bad value is refused
// with 400 naming the parameter, and nothing is listed, streamed or counted;
// the first of repeated keys decides, in any letter case.
TEST_F(TiVoServiceTest, NumbersAreReadWholeOrRefusedByName) {
    logTiVoStats = true;
    const std::string songUrl = "/TiVoConnect?Command=QueryContainer&Container=" +
                                URLEncode("/TivoMusic/Song/" + std::to_string(objectNumber(tone)));
    const std::string artists = "/TiVoConnect?Command=QueryContainer&Container=" + URLEncode("/TivoMusic/Artists");
    // Read under a shared hold, beside the threads that count plays.
    auto playCount = [this] {
        SharedLockOn hold(Quillwater::innerLock, 0);
        return tone->getIntField(Quillwater::SongCustomField::playCount);
    };
    const int before = playCount();
    struct Parameter {
        const char* name;
        std::string target;  // the request it goes with
    };
    // Each number goes with a request on which it would have an effect: counts and offsets with a
    // listing, Seek and Duration with a stream. AnchorOffset needs a count beside it, as nothing
    // is listed without one.
    const Parameter parameters[] = {{"ItemCount", artists}, {"AnchorOffset", artists + "&ItemCount=1"},
                                    {"Seek", songUrl},       {"Duration", songUrl}};
    for (const Parameter& parameter : parameters) {
        const std::string name = parameter.name;
        std::string upper = name;
        // toupper is defined for values of unsigned char, so a plain char, which may be negative,
        // is converted first.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Each value is sent three ways: alone, followed by a second, readable value that must not
        // rescue it, and under the key in capitals. Values with a "%" are already written as they
        // travel and are not encoded again.
        for (const char* value : unreadableValues) {
            for (const std::string& arguments :
                 {"&" + name + "=" + value, "&" + name + "=" + value + "&" + name + "=1",
                  "&" + upper + "=" + value}) {
                const std::string reply = raw(parameter.target + arguments);
                EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << arguments << "\n" << reply;
                // The parameter is named in the service's own spelling even when the key came in
                // capitals.
                EXPECT_NE(reply.find("\"" + name + "\""), std::string::npos) << arguments << "\n" << reply;
            }
        }
        // Given bare, a number is empty.
        EXPECT_NE(raw(parameter.target + "&" + name).find("\"" + name + "\""), std::string::npos) << name;
    }
    // None of the refused Seek and Duration requests may have counted as a play, though statistics
    // are on.
    EXPECT_EQ(playCount(), before);

    // Read whole, the numbers take effect; the first of repeated keys counts.
    EXPECT_EQ(open(artists + "&ItemCount=1").entries.size(), 1u);
    EXPECT_EQ(open(artists + "&itemcount=1&ItemCount=abc").entries.size(), 1u);
    EXPECT_EQ(open(artists + "&ItemCount=2").entries.size(), 2u);
    EXPECT_EQ(open(artists + "&ItemCount=2&AnchorOffset=1").entries.size(), 1u);
    EXPECT_TRUE(open(artists).entries.empty());
    const Bytes file = qwtest::readFile(audio->file("tone.mp3"));
    // Another song streamed between, so the next stream of this one counts.
    raw("/TiVoConnect?Command=QueryContainer&Container=" +
        URLEncode("/TivoMusic/Song/" + std::to_string(objectNumber(other))));
    std::string whole = raw(songUrl + "&Seek=0");
    EXPECT_EQ(qwtest::bytesOf(whole.substr(whole.find("\r\n\r\n") + 4)), file);
    // One play for the stream just read, on top of none for the refusals.
    EXPECT_EQ(playCount(), before + 1);
}

// Object numbers in container paths and item URLs are the digits the service
// wrote, nothing more: anything else names nothing, and nothing streams.
TEST_F(TiVoServiceTest, ObjectNumbersAreExactlyTheDigitsGiven) {
    logTiVoStats = true;
    auto playCount = [this] {
        SharedLockOn hold(Quillwater::innerLock, 0);
        return tone->getIntField(Quillwater::SongCustomField::playCount);
    };
    const int before = playCount();
    const std::string number = std::to_string(objectNumber(tone));
    const std::string album = std::to_string(objectNumber(tone->album));
    // Each path is a good one with something added: letters, a sign, a decimal part, leading
    // zeros, a space or a line break. A lenient number reader would accept many of these and find
    // the song or album after all. The last three do the same to the numbers of range folders.
    for (const std::string& path :
         {"/TivoMusic/Song/" + number + "abc", "/TivoMusic/Song/+" + number, "/TivoMusic/Song/" + number + ".0",
          "/TivoMusic/Song/0" + number, "/TivoMusic/Song/ " + number, "/TivoMusic/Song/" + number + "\n",
          "/TivoMusic/Song/-" + number, "/TivoMusic/Album/" + album + "x", "/TivoMusic/Album/00" + album,
          std::string("/TivoMusic/Albums/_0x"), std::string("/TivoMusic/Albums/_1_2z"),
          std::string("/TivoMusic/Artists/_+1")}) {
        // Both commands read the same paths, so both must refuse them: the one would stream the
        // song, the other describe it.
        EXPECT_EQ(raw("/TiVoConnect?Command=QueryContainer&Container=" + URLEncode(path)), bareBadRequest) << path;
        EXPECT_EQ(raw("/TiVoConnect?Command=QueryItem&Url=" + URLEncode(path)), bareBadRequest) << path;
    }
    EXPECT_EQ(playCount(), before);
    // The same digits without additions still name the song and the album, so the refusals above
    // are not due to the numbers themselves.
    EXPECT_EQ(open("/TiVoConnect?Command=QueryItem&Url=" + URLEncode("/TivoMusic/Song/" + number)).rootTitle, "Tone");
    EXPECT_EQ(container("/TivoMusic/Album/" + album, "&ItemCount=9").rootTitle, "First by Alpha");
}

}  // namespace
