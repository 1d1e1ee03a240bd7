// getSong, getSongCount, getSongField and setSongField through a listener on
// a loopback port.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Encoders.h"
#include "http/ApiSongLists.h"
#include "library/playlists/UserPlaylist.h"
#include "http/PlaylistFileArgument.h"
#include "tests/http/ApiLibrarySupport.h"

using namespace apitest;
using httptest::refusalReply;
using httptest::RunningListener;

namespace {

constexpr int userFields = Quillwater::SongCustomField::userFields;

// The expected replies are built with the same refusalReply helper, so a case states just its
// status line and cause, and the comparison covers the whole reply, head included.
std::string badRequest(const std::string& cause) {
    return refusalReply("400 Bad Request", cause);
}

std::string notFound(const std::string& cause) {
    return refusalReply("404 Not Found", cause);
}

// A parameter given with an empty value is expected to draw the same refusal as one left out, so
// these two strings serve both kinds of case.
const std::string missingSong = badRequest("Missing parameter \"song\".");
const std::string missingKey = badRequest("Missing parameter \"key\".");
// The key is the name of the parameter whose decoded value held the byte, so "key=mo%00od" is
// refused naming "key", and "value=a%00b" naming "value".
std::string holdsNul(const std::string& key) {
    return badRequest("The parameter \"" + key + "\" holds a NUL byte (%00).");
}

// Each test gets a new library of three songs and a listener serving it, so changes made by one
// test do not reach the next. Requests go over the loopback port, while the tests also read and
// change the same songs directly through a, b and c.
class SongFieldsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerApiOnce(); }

    // The members are built before this body runs, so the listener already stands when the songs
    // are added; no request is sent until a test begins. The last number given for a and c marks
    // them as analysed. Leaving it out for b makes the starting counts 3 songs and 2 analysed.
    SongFieldsTest() {
        // Sorted by file name: a, b, c.
        a = addSong(engine, {L"/x", L"a.mp3", L"Intro", L"Alpha", L"One", L"Rock", 1, 10});
        b = addSong(engine, {L"/x", L"b.mp3", L"intro!", L"Beta", L"One", L"Rock", 2});
        c = addSong(engine, {L"/y", L"c.mp3", L"Outro", L"Alpha", L"Two", L"Rock", 1, 20});
        a->artist->serviceId = 12;
        b->artist->serviceId = 5;
        // The song a is left without a service id of its own, which the "id=0" case relies on. The
        // ids 12 and 5 above belong to the artists and serve the "aid" filter instead.
        b->serviceId = 44;
        c->serviceId = 77;
        a->flags |= Quillwater::songHasPUID;
        // The other bytes stay zero, so the identifier is written starting "ab000000-".
        a->puid[0] = 0xab;
    }

    std::string get(const std::string& target) { return httptest::get(listener.port(), target); }

    // The expected record comes from appendSongRecord itself, so a comparison with it checks which
    // song was chosen and which options were on, not the layout of a record.
    std::string recordReply(Song* song, unsigned int options = 0) {
        return textHead() + appendSongRecord(song, options);
    }

    qwtest::TempDir scratch;
    MixClient client;
    // The order of these members matters: each of engineListener, engine and listener takes the
    // address of the one before it. Destruction runs in reverse, so the listener goes before the
    // library it serves, and the library before its own listener.
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    Song* a;
    Song* b;
    Song* c;
    RunningListener listener{&engine};
};

}  // namespace

// The selectors are taken in the order they stand, and they fail differently. A "song" path that
// finds nothing drops an earlier selection, so "index=0&song=/x/nosuch.mp3" is a 404. An "id" or
// "index" that finds nothing keeps it, so "index=2&index=3" still gives c. A "puid" selects
// nothing and counts as no selector.
TEST_F(SongFieldsTest, GetSongTakesTheLastEffectiveSelector) {
    struct Case {
        const char* query;
        Song* song;
        std::string refusal;  // without a song
    } cases[] = {
        {"song=/x/nosuch.mp3&index=0", a, ""},
        {"index=0&song=/x/nosuch.mp3", nullptr, notFound("No song of the library at \"/x/nosuch.mp3\".")},
        {"id=0", a, ""},                          // the first song without a service id
        {"id=77", c, ""},
        {"id=77&id=999", c, ""},                  // an id that finds nothing keeps the selection
        {"id=999", nullptr, notFound("No song with the id \"999\".")},
        {"index=2", c, ""},
        {"index=2&index=3", c, ""},
        {"index=3", nullptr, notFound("No song at the index \"3\".")},
        {"index=-1", nullptr, badRequest("The parameter \"index\" is not a whole number: \"-1\". Nothing was changed.")},
        {"file=/y/c.mp3", c, ""},
        {"song=%2FX%2FB.MP3", b, ""},             // letter case is ignored
        {"puid=anything", nullptr, missingSong},
        {"current&puid=x&song=/y/c.mp3", c, ""},
        {"", nullptr, missingSong},
    };
    for (const Case& test : cases) {
        std::string reply = get(std::string("/api/getSong?") + test.query);
        EXPECT_EQ(reply, test.song != nullptr ? recordReply(test.song) : test.refusal) << test.query;
    }
    // "showdata=no" still expects the data: the parameter's presence turns the option on, whatever
    // its value.
    EXPECT_EQ(get("/api/getSong?showpuid&showdata=no&song=/x/a.mp3"),
              recordReply(a, showIdentifierOption | showDataOption));
    // The check above compares two results of appendSongRecord; this one makes sure the identifier
    // really stands in the reply.
    EXPECT_NE(get("/api/getSong?showpuid&song=/x/a.mp3").find("\npuid ab000000-"), std::string::npos);
}

TEST_F(SongFieldsTest, SongCountCountsAllOrAnalysedSongs) {
    EXPECT_EQ(get("/api/getSongCount"), textHead() + "3\n");
    EXPECT_EQ(get("/api/getSongCount?active"), textHead() + "2\n");
    // Command and parameter names are matched in any letter case, and "ACTIVE=0" still asks for
    // the analysed songs, as its value is not looked at.
    EXPECT_EQ(get("/api/getsongcount?ACTIVE=0"), textHead() + "2\n");
}

// The counts are kept as songs come and go and as they are analysed, each
// change noted as writers note it.
TEST_F(SongFieldsTest, SongCountFollowsSongsThatComeAndGoAndTheirAnalysis) {
    // Joins the two bodies, the count of all songs first and that of the analysed ones second.
    auto counts = [this] { return bodyOf(get("/api/getSongCount")) + bodyOf(get("/api/getSongCount?active")); };
    EXPECT_EQ(counts(), "3\n2\n");
    {
        // The listener answers on its own while the test changes the library, so each change is
        // made holding the lock alone. The braces release it before the next request is sent.
        LockOn alone(Quillwater::innerLock, 0, 0);
        b->flags |= Quillwater::songHasData;
        // The count of analysed songs is kept, not made anew for a request, so a changed
        // songHasData flag has to be followed by this call.
        Quillwater::noteAnalysisChange(b);
    }
    EXPECT_EQ(counts(), "3\n3\n");
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        // An analysed song leaves, so both counts fall by one, from 3 and 3 to 2 and 2, with no
        // separate note of an analysis change.
        engine.remove(a, nullptr);
    }
    EXPECT_EQ(counts(), "2\n2\n");
    {
        LockOn alone(Quillwater::innerLock, 0, 0);
        addSong(engine, {L"/z", L"d.mp3", L"New", L"Gamma", L"Three", L"Jazz", 1});
        // The new song is not analysed and c loses its analysis: 2 + 1 = 3 songs, and 2 - 1 = 1
        // analysed.
        c->flags &= ~static_cast<uint32_t>(Quillwater::songHasData);
        Quillwater::noteAnalysisChange(c);
    }
    EXPECT_EQ(counts(), "3\n1\n");
}

// A field that is not set answers 200 with an empty body, while a song that is not found answers
// 404. A second "song" is refused even when it repeats the first. The value is sent as UTF-8 with
// no line end after it.
TEST_F(SongFieldsTest, GetSongFieldNeedsOneSongAndAKey) {
    a->setMapField(userFields, L"mood", L"calm \u00e9");
    struct Case {
        const char* query;
        std::string reply;
    } cases[] = {
        {"song=/x/a.mp3&key=mood", textHead() + "calm \xc3\xa9"},
        {"key=mood&song=/x/a.mp3", textHead() + "calm \xc3\xa9"},
        {"song=/x/a.mp3&key=tempo", textHead()},
        {"song=/x/b.mp3&key=mood", textHead()},
        {"song=/x/a.mp3&song=/x/a.mp3&key=mood", badRequest("Only one \"song\" parameter is taken.")},
        {"song=/x/nosuch.mp3&key=mood", notFound("No song of the library at \"/x/nosuch.mp3\".")},
        {"song=/x/a.mp3", missingKey},
        {"song=/x/a.mp3&key=", missingKey},
        {"key=mood", missingSong},
        {"song=/x/a.mp3&key=mo%00od", holdsNul("key")},
    };
    for (const Case& test : cases)
        EXPECT_EQ(get(std::string("/api/getSongField?") + test.query), test.reply) << test.query;
}

TEST_F(SongFieldsTest, SetSongFieldSetsEachSongReachedAndCountsIt) {
    // The count is of songs reached, not of different songs: the same path given twice counts 2.
    EXPECT_EQ(get("/api/setSongField?key=mood&value=calm&song=/x/a.mp3&song=/x/a.mp3"), textHead() + "2\n");
    EXPECT_EQ(a->getMapField(userFields, L"mood"), L"calm");
    EXPECT_TRUE(engine.isDirty());
    EXPECT_EQ(get("/api/getSongField?song=/x/a.mp3&key=mood"), textHead() + "calm");

    // An empty value removes the field.
    EXPECT_EQ(get("/api/setSongField?key=mood&value=&song=/x/a.mp3"), textHead() + "1\n");
    // The map of user fields stays once its last entry is removed. The next line reads through
    // this pointer, so the test must stop here if it is null.
    ASSERT_NE(a->getMapField(userFields), nullptr);
    EXPECT_EQ(a->getMapField(userFields)->count(L"mood"), 0u);

    // Nothing reached: 0, and the library stays clean.
    engine.dirty = false;
    // Unlike getSongField, a path that finds no song is not refused here; it adds nothing to the
    // count.
    EXPECT_EQ(get("/api/setSongField?key=mood&value=x&song=/x/nosuch.mp3&playlist=/nowhere.m3u"), textHead() + "0\n");
    EXPECT_FALSE(engine.dirty);

    struct Refused {
        const char* query;
        std::string reply;
    } refused[] = {
        {"key=mood&song=/x/a.mp3", badRequest("Missing parameter \"value\".")},
        {"key=&value=x&song=/x/a.mp3", missingKey},
        {"value=x&song=/x/a.mp3", missingKey},
        // A field named with the wrong word names none.
        {"field=mood&value=x&song=/x/a.mp3", missingKey},
        {"key=mood&value=a%00b&song=/x/a.mp3", holdsNul("value")},
    };
    for (const Refused& test : refused)
        EXPECT_EQ(get(std::string("/api/setSongField?") + test.query), test.reply) << test.query;
    // The field was removed above, so finding it still absent shows that no refused request set
    // it.
    EXPECT_EQ(a->getMapField(userFields)->count(L"mood"), 0u);
}

// The artist filter is settled before titles are matched, and the last "aid" counts:
// "aid=12&aid=0" ends with no filter and reaches both a and b. c, titled "Outro", must stay
// untouched in each case.
TEST_F(SongFieldsTest, SetSongFieldByTitleHonoursTheArtistIdWhereverItStands) {
    struct Case {
        const char* query;
        const char* reply;
        bool setsA, setsB;
    } cases[] = {
        {"title=Intro", "2\n", true, true},          // "intro!" matches, ignoring case and punctuation
        {"aid=12&title=Intro", "1\n", true, false},
        {"title=Intro&aid=12", "1\n", true, false},  // a filter applies whatever its place
        {"key=k&title=Intro&value=v&aid=5", "1\n", false, true},
        {"title=Intro&aid=99", "0\n", false, false},
        {"aid=5&title=INTRO", "1\n", false, true},
        {"aid=12&aid=0&title=Intro", "2\n", true, true},
        {"aid=99&title=Intro", "0\n", false, false},
        {"title=Nothing", "0\n", false, false},
    };
    for (const Case& test : cases) {
        // An empty value removes the field, so a "v" left by the case before cannot pass for one
        // set by this case.
        for (Song* song : {a, b, c}) song->setMapField(userFields, L"k", L"");
        EXPECT_EQ(get(std::string("/api/setSongField?key=k&value=v&") + test.query), textHead() + test.reply)
            << test.query;
        EXPECT_EQ(a->getMapField(userFields, L"k") == L"v", test.setsA) << test.query;
        EXPECT_EQ(b->getMapField(userFields, L"k") == L"v", test.setsB) << test.query;
        EXPECT_EQ(c->getMapField(userFields, L"k"), L"") << test.query;
    }
}

TEST_F(SongFieldsTest, SetSongFieldOverPlaylistsAndPlaylistFiles) {
    // Playlist files are read only from the library's folders.
    addSong(engine, {qwtest::widen(scratch.path()), L"d.mp3", L"Here", L"Delta", L"Three", L"Rock", 1});
    // A user playlist of the library, loaded from its file on demand.
    qwtest::writeFile(scratch.file("Mine.m3u"), "#EXTM3U\n/x/b.mp3\n/y/c.mp3\n/x/gone.mp3\n");
    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Mine \u00e9");
    playlist->setFullPath(qwtest::widen(scratch.file("Mine.m3u")).c_str(), false);
    engine.playlists.push_back(playlist);

    EXPECT_EQ(get("/api/setSongField?key=k&value=v1&playlist=Mine%20%C3%A9"), textHead() + "2\n");
    EXPECT_EQ(b->getMapField(userFields, L"k"), L"v1");
    EXPECT_EQ(c->getMapField(userFields, L"k"), L"v1");
    EXPECT_EQ(a->getMapField(userFields, L"k"), L"");
    // By its file path, in any letter case.
    EXPECT_EQ(get("/api/setSongField?key=k&value=v2&playlist=" + scratch.file("MINE.M3U")), textHead() + "2\n");
    EXPECT_EQ(c->getMapField(userFields, L"k"), L"v2");

    // A playlist file that is no user playlist.
    qwtest::writeFile(scratch.file("other.m3u"), "/x/a.mp3\n# comment\n/x/a.mp3\n");
    // Both lines naming a are counted and the comment line is passed over, which gives 2 for a
    // single song changed.
    EXPECT_EQ(get("/api/setSongField?key=k&value=v3&playlist=" + scratch.file("other.m3u")), textHead() + "2\n");
    EXPECT_EQ(a->getMapField(userFields, L"k"), L"v3");
    EXPECT_EQ(get("/api/setSongField?key=k&value=v4&playlist=" + scratch.file("missing.m3u")), textHead() + "0\n");
}

TEST_F(SongFieldsTest, PlaylistFilesOutsideTheLibraryOrNotPlainFilesAreNotRead) {
    // A song in "music" makes that folder one of the library's, while its sibling "elsewhere"
    // stays outside.
    addSong(engine, {qwtest::widen(scratch.file("music")), L"d.mp3", L"Here", L"Delta", L"Three", L"Rock", 1});
    std::filesystem::create_directories(scratch.file("music/lists"));
    std::filesystem::create_directories(scratch.file("elsewhere"));
    // Both paths are songs of the library, so a listing that is wrongly read shows as "2" instead
    // of "0".
    const std::string listing = "/x/a.mp3\n/x/b.mp3\n";
    qwtest::writeFile(scratch.file("music/lists/ok.m3u"), listing);
    qwtest::writeFile(scratch.file("elsewhere/out.m3u"), listing);
    std::filesystem::create_symlink(scratch.file("elsewhere/out.m3u"), scratch.file("music/lists/link.m3u"));
    std::filesystem::create_directories(scratch.file("music/lists/folder.m3u"));
    // Over the size limit: a listing padded with comments.
    qwtest::writeFile(scratch.file("music/lists/huge.m3u"),
                      listing + std::string(static_cast<size_t>(maxPlaylistFileBytes), '#') + "\n");
    // The first row shows that a subfolder of a library folder is accepted, so the zeros below
    // come from the file itself or where it leads. The ".." path starts inside the library but
    // ends in "elsewhere", and the last row is a relative path.
    struct Case {
        std::string playlist;
        const char* count;
    } cases[] = {
        {scratch.file("music/lists/ok.m3u"), "2\n"},
        // A link in the library's folder counts where it leads.
        {scratch.file("music/lists/link.m3u"), "0\n"},
        {scratch.file("elsewhere/out.m3u"), "0\n"},
        {scratch.file("music/../elsewhere/out.m3u"), "0\n"},
        {scratch.file("music/lists/folder.m3u"), "0\n"},
        {scratch.file("music/lists/huge.m3u"), "0\n"},
        {"/dev/zero", "0\n"},
        {"/etc/passwd", "0\n"},
        {"lists/ok.m3u", "0\n"},
    };
    // A playlist that may not be read answers 200 with 0, just as a missing one does, and not with
    // a refusal.
    for (const Case& test : cases)
        EXPECT_EQ(get("/api/setSongField?key=k&value=v&playlist=" + URLEncode(test.playlist)), textHead() + test.count)
            << test.playlist;
}
