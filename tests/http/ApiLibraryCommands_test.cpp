// Listings, usage data, lyrics, fields, media and status commands, asked
// with curl of a listener serving a library of real MP3, Ogg Vorbis and FLAC
// files; mutagen reads back what was written into the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "foundation/Encoders.h"
#include "http/APIImplementation.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Profile.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/library/MusicFiles.h"
#include "library/scan/MusicAdder.h"

using namespace apitest;
using httptest::errorReply;
using httptest::refusalReply;
using httptest::RunningListener;
using qwtest::run;
using qwtest::systemPython;
using qwtest::TempDir;

namespace {

// A 1x1 PNG for the cover art of the MP3 file.
const char* const pixelPng =
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d49444154789c6360000002000001e221bc330000000049454e44ae426082";

// Made once: one/a.mp3 (Alpha by Ada on Tones, with a PNG cover),
// one/b.ogg (Beta by Ada on Tones), two/c.flac (Gamma by Brook on Weather).
// Each test copies them and adds the copy to a fresh library, where a and c
// are analysed.
class LibraryCommandsTest : public ::testing::Test {
protected:
    // Making the audio files runs outside encoders, which is slow, so it is done once for the
    // suite. The tests change copies and leave these originals alone.
    static void SetUpTestSuite() {
        registerApiOnce();
        originals = new TempDir();
        makeLibraryFiles(*originals);
        std::string a = originals->file("one/a.mp3");
        qwtest::writeFile(originals->file("cover.png"), qwtest::fromHex(pixelPng));
        // The MP3 is decoded to a WAV file first because the next command writes its output over
        // a.mp3, which therefore cannot be its input as well.
        musicfiles::mustRun("lame --quiet --decode " + a + " " + originals->file("a.wav"));
        // The file is encoded again with known tags and the cover. With --id3v2-only no older tag
        // is put at the end of the file, so the tests that read tags have one place to look.
        musicfiles::mustRun("lame --quiet -b 128 --id3v2-only --tt Alpha --ta Ada --tl Tones --tg Rock --tn 1 --ti " +
                            originals->file("cover.png") + " " + originals->file("a.wav") + " " + a);
        std::filesystem::remove(originals->file("a.wav"));
    }
    static void TearDownTestSuite() {
        delete originals;
        originals = nullptr;
    }

    LibraryCommandsTest() {
        // The parent folder has to exist first: a recursive copy makes the target folder itself
        // but not the folders above it.
        std::filesystem::create_directories(music(""));
        std::filesystem::copy(originals->file("one"), music("one"), std::filesystem::copy_options::recursive);
        std::filesystem::copy(originals->file("two"), music("two"), std::filesystem::copy_options::recursive);
        // The files are added after they are copied, as the scan takes what it finds on the disk.
        // The listener is already running by now, but no test has sent it a request yet.
        Quillwater::MusicAdder(engine).addMusic(qwtest::widen(scratch.file("music")).c_str(), nullptr, nullptr,
                nullptr, nullptr, nullptr);
        // a.mp3 and c.flac are marked as analysed and b.ogg is left as scanned. The genre counts
        // with active, the status replies and the backslash test depend on this difference.
        for (const char* name : {"a.mp3", "c.flac"}) {
            Song* song = songNamed(name);
            song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
            for (int16_t& value : song->values) value = 100;
        }
        allowRemoteAccess = false;
    }
    // The flag belongs to the process, and some tests switch it on. Resetting it here also covers
    // a test that ends early on a failed assertion.
    ~LibraryCommandsTest() override { allowRemoteAccess = false; }

    std::string music(const std::string& name) const { return scratch.file("music/" + name); }
    std::string a() const { return music("one/a.mp3"); }
    std::string b() const { return music("one/b.ogg"); }
    std::string c() const { return music("two/c.flac"); }

    // Compares the file name without its folder and gives the first match. When nothing matches,
    // it records a failure and returns null, and most callers use the pointer at once, so the name
    // must be one the library holds.
    Song* songNamed(const char* file) {
        for (Song* song : engine.songs)
            if (toUTF8(song->fileName) == file) return song;
        ADD_FAILURE() << "no song " << file;
        return nullptr;
    }

    // The whole reply, as curl shows it (CR LF kept).
    // The API's replies as it writes them.
    std::string curl(const std::string& target) { return httptest::curl(listener.port(), target, true); }
    std::string body(const std::string& target) { return bodyOf(curl(target)); }

    // Requests the API refuses, each with the status and cause it answers.
    struct Refused {
        const char* target;
        const char* status;
        const char* cause;
    };
    void expectRefusals(std::initializer_list<Refused> refused) {
        for (const Refused& test : refused)
            EXPECT_EQ(curl(test.target), refusalReply(test.status, test.cause)) << test.target;
    }
    // Opens the file with mutagen as f and prints the expression, so results end with a line break
    // that the file does not contain. The expression stands between single quotes in the shell
    // command and must not hold any itself. The path is not quoted, so it must be free of spaces.
    std::string tag(const std::string& path, const std::string& expression) {
        return run(std::string(systemPython) + " -c 'import mutagen, sys; f = mutagen.File(sys.argv[1]); print(" +
                   expression + ")' " + path)
            .output;
    }

    static TempDir* originals;
    // A new folder for each test, so that one test's changes to the files never reach another. It
    // is declared before the engine and the listener and so outlives them.
    TempDir scratch;
    MixClient client;
    ClientListener engineListener{&client};
    Engine engine{&engineListener, false, false};
    RunningListener listener{&engine};
};

TempDir* LibraryCommandsTest::originals = nullptr;

// Encodes slashes and nothing else, which is enough for these tests' paths. A path holding "%",
// "&" or a space would need a full encoder, such as the one the backslash test uses.
std::string encoded(const std::string& path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

TEST_F(LibraryCommandsTest, RatingsPlayCountsAndLastPlayedTimes) {
    ASSERT_EQ(engine.songs.size(), 3u);
    // The text starts with "&" so it can follow another parameter. Requests with nothing to put
    // first use a dummy "x", and the ones where the song comes first drop the "&" with substr(1).
    const std::string song = "&song=" + a();
    auto badCount = [](const std::string& given, const std::string& problem) {
        return refusalReply("400 Bad Request",
                            "The parameter \"count\" " + problem + ": \"" + given + "\". Nothing was changed.");
    };
    auto badTime = [](const std::string& given, const std::string& problem) {
        return refusalReply("400 Bad Request",
                            "The parameter \"time\" must be \"now\", a date and time such as 2004-06-01T12:30:00, or "
                            "seconds since 1970, not \"" + given + "\" (it " + problem + "). Nothing was changed.");
    };
    // The rows run in order, and each starts from what the one before left. The play count goes to
    // 9, stays there when 5 is asked for, drops to 5 and then 4 with force, returns to 5 and is
    // incremented to 6. Setters answer how many of the named songs they changed: a song named
    // twice counts twice and an unknown one not at all. Getters answer -1 for an unknown song.
    struct Case {
        std::string target;
        std::string body;  // or the whole reply of a refusal
    } cases[] = {
        {"/api/setRating?rating=6" + song, refusalReply("400 Bad Request", "The parameter \"rating\" is not a number from 0 to 5: \"6\". Nothing was changed.")},
        {"/api/setRating?" + song.substr(1), refusalReply("400 Bad Request", "Missing parameter \"rating\".")},
        {"/api/setRating?rating=3" + song + "&song=/nosuch.mp3", "1\n"},
        {"/api/setRating?rating=3" + song + song, "2\n"},
        {"/api/getRating?x" + song + "&song=/nosuch.mp3", "3\n-1\n"},
        {"/api/setSongRating?rating=0" + song, "1\n"},
        {"/api/getSongRating?x" + song, "0\n"},
        {"/api/getRating", ""},
        {"/api/setPlayCount?count=9" + song, "1\n"},
        {"/api/setPlayCount?count=5" + song, "1\n"},  // only ever raised
        {"/api/getPlayCount?x" + song, "9\n"},
        {"/api/setPlayCount?count=5&force=" + song, "1\n"},  // a flag present is on, whatever its value
        {"/api/getPlayCount?x" + song, "5\n"},
        {"/api/setPlayCount?count=4&FORCE" + song, "1\n"},
        {"/api/getPlayCount?x" + song, "4\n"},
        {"/api/setPlayCount?count=5&force=1" + song, "1\n"},
        {"/api/incrementPlayCount?x" + song + "&song=/nosuch.mp3", "1\n"},
        {"/api/getPlayCount?x" + song, "6\n"},
        {"/api/setPlayCount?count=-1" + song, badCount("-1", "is not a whole number")},
        {"/api/setPlayCount?count=99999999999" + song, badCount("99999999999", "is not a number from 0 to 2147483647")},  // beyond the 32-bit field
        {"/api/setPlayCount?" + song.substr(1), refusalReply("400 Bad Request", "Missing parameter \"count\".")},
        {"/api/setLastPlayed?time=1000" + song, "1\n"},
        {"/api/getLastPlayed?x" + song, "1000\n"},
        {"/api/setLastPlayed?time=-5" + song, badTime("-5", "is not a whole number")},
        {"/api/setLastPlayed?time=2004-13-45T99:00:00&force=1" + song, badTime("2004-13-45T99:00:00", "is no day of the calendar")},
        {"/api/setLastPlayed?time=20" + song + "&force=yes", "1\n"},
        {"/api/getLastPlayed?x" + song, "20\n"},
    };
    for (const Case& test : cases) {
        std::string reply = curl(test.target);
        // A row whose expected text starts with "HTTP/" is a complete refusal. The others are
        // bodies and get the usual text head put in front.
        if (test.body.rfind("HTTP/", 0) == 0)
            EXPECT_EQ(reply, test.body) << test.target;
        else
            EXPECT_EQ(reply, textHead() + test.body) << test.target;
    }

    // Times: now, and a local date and time.
    const int64_t before = Quillwater::currentTime();
    EXPECT_EQ(body("/api/setLastPlayed?time=NOW&force=1" + song), "1\n");
    // The clock was read before the request, so the stored time may be equal or later but not
    // earlier.
    EXPECT_GE(songNamed("a.mp3")->getIntField(Quillwater::SongCustomField::lastPlayed), before);
    {
        // Without force a play time may not move backwards, and the song was just set to now, so
        // the flag is given for this date in 2004.
        EXPECT_EQ(body("/api/setLastPlayed?time=2004-06-01T12:30:00&force=1" + song), "1\n");
        std::tm when{};
        // The years of a tm count from 1900 and its months from 0, so 104 and 5 mean June 2004.
        when.tm_year = 104;
        when.tm_mon = 5;
        when.tm_mday = 1;
        when.tm_hour = 12;
        when.tm_min = 30;
        // With 0 here mktime takes the hour as standard time, even in summer, and the expected
        // value follows that reading.
        when.tm_isdst = 0;
        EXPECT_EQ(songNamed("a.mp3")->getIntField(Quillwater::SongCustomField::lastPlayed), mktime(&when));
    }
    // An offset is applied: 12:30 at +05:00 is 07:30 universal time.
    EXPECT_EQ(body("/api/setLastPlayed?time=2004-06-01T12:30:00%2B05:00&force" + song), "1\n");
    // The seconds since 1970 for 07:30 universal time on that day. The plus sign is sent as %2B
    // because a bare "+" in a query means a space.
    EXPECT_EQ(songNamed("a.mp3")->getIntField(Quillwater::SongCustomField::lastPlayed), 1086075000);
    // A date read in part, or one the calendar lacks, changes nothing.
    for (const char* time : {"2004-06-01abc", "2004-06-01T12:30:00junk", "2004-02-31", "2004-02-30", "2004-04-31",
                             "2004-06-01T12:30:60", "2004-06-01T12:30", "2004-06-01T12:30:00%2B5"}) {
        // The force flag is set, so nothing but the date itself can be the reason for refusing.
        const std::string reply = curl(std::string("/api/setLastPlayed?force&time=") + time + song);
        EXPECT_EQ(reply.substr(0, 24), "HTTP/1.0 400 Bad Request") << time;
        EXPECT_NE(reply.find("The parameter \"time\""), std::string::npos) << reply;
        // The song must still hold the time from the last accepted request, which shows that no
        // value was stored from the readable part of the date.
        EXPECT_EQ(songNamed("a.mp3")->getIntField(Quillwater::SongCustomField::lastPlayed), 1086075000) << time;
    }
}

TEST_F(LibraryCommandsTest, UsageChangesMarkTheLibraryChangedButNotItsContents) {
    // Two known ids and a clean flag, so that each change below can be told from its start value.
    engine.lastChange = 1;
    engine.contentId = 2;
    engine.dirty = false;
    // No song was changed, so the library must not be marked changed and its id stays at 1.
    EXPECT_EQ(body("/api/incrementPlayCount?song=/nosuch.mp3"), "0\n");
    EXPECT_FALSE(engine.dirty);
    EXPECT_EQ(body("/api/cacheid"), "1\n");
    EXPECT_EQ(body("/api/setRating?rating=4&song=" + a()), "1\n");
    EXPECT_TRUE(engine.dirty);
    // A rating moves the id of the last change, but the contents id below stays at 2, since the
    // library still holds the same songs.
    EXPECT_NE(body("/api/cacheid"), "1\n");
    EXPECT_EQ(body("/api/cacheid?contents"), "2\n");
}

TEST_F(LibraryCommandsTest, LyricsAreWrittenIntoEveryFormat) {
    EXPECT_EQ(body("/api/setLyrics?lyrics=la%20la%0Alalala&song=" + a() + "&song=" + b() + "&song=" + c() +
                   "&song=/nosuch.mp3"),
              "3\n");
    // MP3 files keep lyrics in the ID3 frame USLT, while Ogg Vorbis and FLAC keep them in a
    // comment named lyrics, so the question to mutagen differs. The second line break comes from
    // its print.
    EXPECT_EQ(tag(a(), "f.tags.getall(\"USLT\")[0].text"), "la la\nlalala\n");
    EXPECT_EQ(tag(b(), "f[\"lyrics\"][0]"), "la la\nlalala\n");
    EXPECT_EQ(tag(c(), "f[\"lyrics\"][0]"), "la la\nlalala\n");
    for (const std::string& path : {a(), b(), c()}) {
        EXPECT_EQ(body("/api/getLyrics?song=" + path), "la la\nlalala") << path;
        // The song in memory is marked as having lyrics too, without a new scan of the file.
        EXPECT_NE(engine.getSong(qwtest::widen(path))->flags & Quillwater::songHasLyrics, 0u) << path;
    }
    // The audio survives: mutagen still reads the streams' lengths.
    EXPECT_EQ(tag(b(), "round(f.info.length)"), "1\n");
    EXPECT_EQ(tag(c(), "round(f.info.length)"), "1\n");
    EXPECT_EQ(body("/api/getLyrics?song=/nosuch.mp3"), "");
    // All three songs carry the same words by now, so the check does not depend on which of them
    // stands at index 0.
    EXPECT_EQ(body("/api/getLyrics?index=0"), "la la\nlalala");
}

// A POST that tells 1345 bytes and sends 745 before its client stops
// sending is no request: refused, and the song's file is as it was.
TEST_F(LibraryCommandsTest, ALyricsPostCutShortWritesNothing) {
    const std::string before = tag(a(), "f.tags.getall(\"USLT\")");
    // The whole file is kept for comparison, because an altered byte outside the lyrics frame
    // would not show in the tag.
    const qwtest::Bytes bytes = qwtest::readFile(a());
    std::string body = "song=" + encoded(a()) + "&lyrics=";
    // Fills the lyrics up so that the body is exactly 1345 bytes. This needs a scratch path well
    // below that length, as the subtraction is unsigned and would wrap.
    body += std::string(1345 - body.size(), 'l');
    // A plain socket is used because the request has to stop in the middle of its body, 600 bytes
    // short of what it announced.
    int fd = httptest::connectLoopback(listener.port());
    ASSERT_GE(fd, 0);
    // With a scratch path of ordinary length the part sent already holds the song and the start of
    // the lyrics. A server that took what arrived would find a usable request and write to the
    // file.
    httptest::sendAll(fd, "POST /api/setLyrics HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 1345\r\n\r\n" + body.substr(0, 745));
    // Closes the sending side and leaves the other open. The server learns that no more bytes will
    // come, and the test can still read the answer.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(httptest::readAll(fd),
              "HTTP/1.0 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\nServer: Tervola Mixer\r\n"
              "\r\nThe body was cut short: 745 of the 1345 bytes its Content-Length tells arrived.\r\n");
    close(fd);
    EXPECT_EQ(tag(a(), "f.tags.getall(\"USLT\")"), before);
    EXPECT_EQ(before, "[]\n");
    EXPECT_EQ(qwtest::readFile(a()), bytes);
    // Sent whole, the same body is written.
    EXPECT_EQ(bodyOf(httptest::roundTrip(listener.port(), "POST /api/setLyrics HTTP/1.0\r\nContent-Length: 1345\r\n\r\n" + body)),
              "1\n");
    // The expected length is what follows "lyrics=", which is 7 characters long: 1345 less the
    // position of that name and less 7.
    EXPECT_EQ(tag(a(), "f.tags.getall(\"USLT\")[0].text"), std::string(1345 - (body.find("lyrics=") + 7), 'l') + "\n");
}

TEST_F(LibraryCommandsTest, LyricsRefusals) {
    // A file named in the request is never read.
    qwtest::writeFile(scratch.file("secret.txt"), "do not publish");
    const std::string noLyrics = refusalReply("400 Bad Request", "Missing parameter \"lyrics\".");
    EXPECT_EQ(curl("/api/setLyrics?file=" + scratch.file("secret.txt") + "&song=" + a()), noLyrics);
    // The refusal must also leave the song without a lyrics frame, so nothing of the named file
    // can have got in.
    EXPECT_EQ(tag(a(), "len(f.tags.getall(\"USLT\"))"), "0\n");
    EXPECT_EQ(curl("/api/setLyrics?lyrics=&song=" + a()), noLyrics);

    // A read-only song keeps its file as it was.
    songNamed("b.ogg")->flags |= Quillwater::songReadonly;
    // The mark is set on the song in the library and not on the file, which the disk would still
    // let the server write.
    qwtest::Bytes before = qwtest::readFile(b());
    // A song that cannot be written is no fault of the request: the reply has the usual status,
    // counts 0 and gives the reason on a line of its own.
    EXPECT_EQ(body("/api/setLyrics?lyrics=x&song=" + b()), "0\nNot written: " + b() + ": the song is marked read-only.\n");
    EXPECT_EQ(qwtest::readFile(b()), before);
}

// Files other programs wrote: where a WAV file's tag has no sure place, or
// an MP3 file holds a tag the reader does not take, the save is refused,
// the answer counts no song and says why, and the file stays as it was; an ID3v1.0
// comment moves into the new ID3v2 tag whole, as one comment; a version 4
// tag with a footer keeps every frame.
TEST_F(LibraryCommandsTest, LyricsIntoFilesOtherProgramsWrote) {
    const std::string noSurePlace = ", so there is no sure place for its tag";
    // Maps each fixture's file name to the reason the answer must give. Chunks in a WAV file start
    // at even offsets, with a pad byte after one of odd size. In the third file that byte is
    // absent, so the next chunk stands at 4141 while readers look for it at 4142.
    const std::map<std::string, std::string> refused = {
        {"tag-longer-than-its-chunk.wav", "its \"id3 \" chunk at offset 36 holds no whole ID3 tag" + noSurePlace},
        {"tag-past-the-end.wav", "its \"id3 \" chunk at offset 4140 holds no whole ID3 tag" + noSurePlace},
        {"odd-data-without-pad.wav", "its chunk before offset 4141 has an odd size but no pad byte after it: the next "
                                     "chunk stands there, one byte before where readers look for it" + noSurePlace},
        {"tag-after-junk.mp3", "an ID3 tag header this program cannot read stands in front of its audio, and a new "
                               "tag there would hide it"}};
    std::filesystem::create_directories(music("three"));
    for (const auto& [name, why] : refused)
        std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/" + name, music("three/" + name));
    // These two files are kept out of the map because writing into them has to succeed.
    std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/id3v10-only.mp3", music("three/v10.mp3"));
    std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/v24-footer.mp3", music("three/footer.mp3"));
    Quillwater::MusicAdder(engine).addMusic(qwtest::widen(music("three")).c_str(), nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    // Three songs from the fixture, four files to be refused and two to be written. Each must be
    // in the library, or its request would count 0 for being unknown.
    ASSERT_EQ(engine.songs.size(), 9u);

    for (const auto& [name, why] : refused) {
        // Adds the file's name to any failure in this pass, which the checks do not name
        // otherwise.
        SCOPED_TRACE(name);
        const qwtest::Bytes before = qwtest::readFile(music("three/" + name));
        EXPECT_EQ(body("/api/setLyrics?lyrics=la%20la&song=" + music("three/" + name)),
                  "0\nNot written: " + music("three/" + name) + ": " + why + ".\n");
        EXPECT_EQ(qwtest::readFile(music("three/" + name)), before);
    }

    const std::string v10 = music("three/v10.mp3");
    // load_v1=False makes mutagen leave out the old tag at the end of the file, so the comment is
    // found only if it was carried into the new one. It is thirty characters long, the full width
    // of the old field.
    const std::string comments = "[f.text[0] for f in mutagen.id3.ID3(sys.argv[1], load_v1=False).getall(\"COMM\")]";
    // The first pass makes the new tag and the second finds one already there. The comment has to
    // stay single through both and not be added again from the old tag.
    for (const char* lyrics : {"la", "la%20la"}) {
        EXPECT_EQ(body("/api/setLyrics?lyrics=" + std::string(lyrics) + "&song=" + v10), "1\n");
        EXPECT_EQ(tag(v10, comments), "['a comment of thirty characters']\n");
    }
    EXPECT_EQ(tag(v10, "f.tags.getall(\"USLT\")[0].text"), "la la\n");

    const std::string footer = music("three/footer.mp3");
    EXPECT_EQ(body("/api/setLyrics?lyrics=la&song=" + footer), "1\n");
    // Sorting by frame name fixes the order of the output: the comment, the private frame, album,
    // title, artist and last the new lyrics. Each value the file had before must still be there,
    // including the binary one.
    EXPECT_EQ(tag(footer, "[str(f.tags[k]) for k in sorted(f.tags.keys())]"),
              "['Old comment', \"PRIV(owner='owner@example', data=b'\\\\x01\\\\x02\\\\x03')\", 'Old Album', 'Old Title', "
              "'Old Artist', 'la']\n");
}

TEST_F(LibraryCommandsTest, ArtistAlbumAndPlaylistFields) {
    // One of the two artists is known, so the answer is 1: an unknown name lowers the count but
    // does not stop the others from being set.
    EXPECT_EQ(body("/api/setArtistField?key=k&value=v1&artist=Ada&artist=NoSuch"), "1\n");
    EXPECT_EQ(body("/api/getArtistField?artist=Ada&key=k"), "v1");
    EXPECT_EQ(body("/api/getArtistField?artist=Brook&key=k"), "");
    EXPECT_EQ(body("/api/setArtistField?key=k&value=v&id=0"), "0\n");

    // An album can be named by the path of one of its songs, by its own name, or as artist and
    // album joined by "@@". The value set by path is read back in the joined form, and the one
    // given to Weather must not disturb it.
    EXPECT_EQ(body("/api/setAlbumField?key=mood&value=bright&album=" + a()), "1\n");
    EXPECT_EQ(body("/api/setAlbumField?key=mood&value=grey&album=Weather"), "1\n");
    EXPECT_EQ(body("/api/getAlbumField?album=Ada@@Tones&key=mood"), "bright");

    auto* playlist = new Quillwater::UserPlaylist();
    playlist->setName(L"Evening");
    playlist->fileTime = 10;
    playlist->dateAdded = 20;
    engine.playlists.push_back(playlist);
    // A song's path is no playlist, so it adds nothing to the count.
    EXPECT_EQ(body("/api/setPlaylistField?key=k&value=v&playlist=Evening&playlist=" + a()), "1\n");
    EXPECT_EQ(body("/api/getPlaylistField?playlist=Evening&key=k"), "v");
    // A key that was never set reads as an empty body, while a playlist that does not exist is a
    // 404, checked further down.
    EXPECT_EQ(body("/api/getPlaylistField?playlist=Evening&key=unset"), "");
    EXPECT_EQ(body("/api/playlists"), "Evening\n");
    // The detailed form gives each playlist several lines and ends it with a blank one.
    EXPECT_EQ(body("/api/playlists?detail"), "name Evening\nmodified 10\nadded 20\n\n");

    client.moods = {{L"calm", L"/m/calm.m3u"}, {L"dark", L"/m/dark.m3u"}};
    // Only the names of the moods are listed, not the files behind them.
    EXPECT_EQ(body("/api/moods"), "calm\ndark\n");

    // The getters take a single artist or album, because their answer could not tell whose value
    // it is. The setters above accept several.
    expectRefusals({
        {"/api/getArtistField?artist=NoSuch&key=k", "404 Not Found", "No artist named \"NoSuch\"."},
        {"/api/getArtistField?artist=Ada&artist=Ada&key=k", "400 Bad Request",
         "Only one \"artist\" parameter is taken."},
        {"/api/getArtistField?artist=Ada", "400 Bad Request", "Missing parameter \"key\"."},
        {"/api/getAlbumField?key=mood&album=Tones&album=Weather", "400 Bad Request",
         "Only one \"album\" parameter is taken."},
        {"/api/getAlbumField?key=mood&album=Silence", "404 Not Found", "No album named \"Silence\"."},
        {"/api/setAlbumField?key=mood&album=Tones", "400 Bad Request", "Missing parameter \"value\"."},
        {"/api/getPlaylistField?playlist=Morning&key=k", "404 Not Found", "No playlist named \"Morning\"."},
        {"/api/setPlaylistField?value=v&playlist=Evening", "400 Bad Request", "Missing parameter \"key\"."},
    });
}

TEST_F(LibraryCommandsTest, AudioAndCoverArtOnlyWithRemoteAccess) {
    EXPECT_EQ(curl("/api/getAudio?song=" + a()), httptest::remoteAccessOff());
    EXPECT_EQ(curl("/api/getImage?song=" + a()), httptest::remoteAccessOff());
    allowRemoteAccess = true;

    std::string out = scratch.file("fetched");
    std::string port = std::to_string(listener.port());
    // The file is fetched into the scratch folder with its headers beside it, so the audio can be
    // compared byte for byte without passing through a terminal or a string.
    run("curl -s -o " + out + " -D " + out + ".head 'http://127.0.0.1:" + port + "/api/getAudio/" + encoded(c()) +
        "'");
    // The slashes of the path are sent encoded, so this also shows that the part after getAudio/
    // is decoded to find the song.
    EXPECT_EQ(qwtest::readFile(out), qwtest::readFile(c()));
    std::string head = run("cat " + out + ".head").output;
    EXPECT_NE(head.find("Content-Type: audio/*\r\nContent-Length: " +
                        std::to_string(std::filesystem::file_size(c())) + "\r\n"),
              std::string::npos)
        << head;

    std::string image = curl("/api/getImage?song=" + a());
    // The type follows the picture in the tag, here PNG, while the file name offered below is
    // cover.jpg whatever the type.
    EXPECT_EQ(image.rfind("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: image/png\r\n", 0), 0u) << image;
    EXPECT_NE(image.find("Content-Disposition: filename=\"cover.jpg\"\r\n"), std::string::npos);
    EXPECT_EQ(qwtest::bytesOf(bodyOf(image)), qwtest::fromHex(pixelPng));

    struct Refused {
        std::string target;
        std::string reply;
    } refused[] = {
        // getImage takes no "file".
        {"/api/getImage?file=" + a(), refusalReply("400 Bad Request", "Missing parameter \"song\".")},
        {"/api/getImage?song=" + b(), refusalReply("404 Not Found", "The tags of \"" + b() + "\" hold no picture.")},
        {"/api/getAudio?id=999", refusalReply("404 Not Found", "No song with the id \"999\".")},
        {"/api/getAudio?song=/nosuch.mp3", refusalReply("404 Not Found", "No song of the library at \"/nosuch.mp3\".")},
        // The path form names its song whole: a NUL would cut it to another.
        {"/api/getAudio/" + encoded(c()) + "%00.txt",
         refusalReply("400 Bad Request", "The parameter \"song\" holds a NUL byte (%00).")},
        {"/api/getImage/" + encoded(a()) + "%00", refusalReply("400 Bad Request", "The parameter \"song\" holds a NUL byte (%00).")},
        {"/api/getAudio/" + encoded(c()) + "/extra",
         refusalReply("404 Not Found", "No song of the library at \"" + c() + "/extra\".")},
    };
    for (const Refused& test : refused) EXPECT_EQ(curl(test.target), test.reply) << test.target;
    // A song whose file is gone or empty: the server's own failure.
    std::filesystem::remove(b());
    // The song is still in the library, so this is not a 404: it is found and only its file cannot
    // be opened. The two checks stand at the end because they spoil the files used above.
    EXPECT_EQ(curl("/api/getAudio?song=" + b()), errorReply());
    qwtest::writeFile(c(), std::string());
    EXPECT_EQ(curl("/api/getAudio?song=" + c()), errorReply());
}

TEST_F(LibraryCommandsTest, PicturesWithoutATypeOrWithABrokenOneAreSentAsAnyImage) {
    allowRemoteAccess = true;
    // Pictures written by mutagen, as other taggers leave them.
    for (const char* mime : {"", "image/", "text/html\\r\\nX-Injected: 1"}) {
        // The backslash codes of the last type reach the script as plain text, and unicode_escape
        // turns them into a real line break there, which spares the shell from handling one.
        // Earlier pictures are removed so that the new one is the picture served.
        qwtest::CommandResult tagged = run(
            std::string(systemPython) + " -c 'import sys; from mutagen.id3 import ID3, APIC; t = ID3(sys.argv[1]); " +
            "t.delall(\"APIC\"); t.add(APIC(encoding=0, mime=sys.argv[2].encode().decode(\"unicode_escape\"), " +
            "type=3, desc=\"\", data=bytes.fromhex(sys.argv[3]))); t.save(v2_version=3)' " + a() + " '" + mime + "' " +
            pixelPng);
        // Without this a failed tagging run would leave the former picture in place and the
        // replies below would be about the wrong one.
        ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
        std::string image = curl("/api/getImage?song=" + a());
        // Content-Length has to follow directly after the type. A type copied from the tag with
        // its line break would put a header of its own between them.
        EXPECT_EQ(image.rfind("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: image/*\r\nContent-Length: ", 0),
                  0u)
            << mime << "\n" << image;
        EXPECT_EQ(qwtest::bytesOf(bodyOf(image)), qwtest::fromHex(pixelPng)) << mime;
    }
}

// On this system only "/" separates the parts of a path: a backslash is
// part of a file name, and commands find the song by its path.
TEST_F(LibraryCommandsTest, FileNamesWithBackslashes) {
    // A copy of the unanalysed Beta: the mix by its path has only it to start from.
    const std::string odd = music("one/back\\slash.ogg");
    // The doubled backslash in the source is a single one in the file's name.
    std::filesystem::copy_file(b(), odd);
    Quillwater::MusicAdder(engine).addMusic(qwtest::widen(odd).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    Song* song = songNamed("back\\slash.ogg");
    ASSERT_NE(song, nullptr);
    song->flags |= Quillwater::songHasData | Quillwater::songProcessed;
    // The new song lies far from the other two analysed ones, which have 100 in each value.
    for (int16_t& value : song->values) value = 3000;
    // The folder ends at the last slash, so the backslash and what is before it stay in the file
    // name, which songNamed() has just matched.
    EXPECT_EQ(toUTF8(song->folder), music("one"));
    // The path goes through the full encoder here, since the backslash has to reach the server
    // inside a query.
    const std::string path = URLEncode(odd);

    EXPECT_NE(body("/api/songs").find(odd + "\n"), std::string::npos);
    struct Case {
        std::string target;
        std::string body;
    } cases[] = {
        {"/api/setRating?rating=3&song=" + path, "1\n"},
        {"/api/getRating?song=" + path, "3\n"},
        {"/api/setSongField?key=k&value=v&song=" + path, "1\n"},
        {"/api/getSongField?key=k&song=" + path, "v"},
        {"/api/status?song=" + path, "1 " + odd + "\n"},
        {"/api/mix?size=1&song=" + path, odd + "\n"},
    };
    for (const Case& test : cases) EXPECT_EQ(body(test.target), test.body) << test.target;
    // The detailed reply has more lines than this, so the one with the path is searched for, up to
    // its line break to rule out a cut name.
    EXPECT_NE(body("/api/getSong?song=" + path).find("file " + odd + "\n"), std::string::npos);
}

TEST_F(LibraryCommandsTest, Listings) {
    EXPECT_EQ(body("/api/genres"), "Rock\nJazz\n");
    EXPECT_EQ(body("/api/genres?showCount"), "2 Rock\n1 Jazz\n");
    // With active a song counts once it is analysed: Beta is not, so Rock falls from 2 to 1.
    EXPECT_EQ(body("/api/genres?active&showCount"), "1 Rock\n1 Jazz\n");
    EXPECT_EQ(body("/api/artists"), "Ada\nBrook\n");
    // Pages count from 0, so page 1 with one result each is the second artist. The first line is
    // the total over all pages, and it is still given on the next request, whose page lies past
    // the end.
    EXPECT_EQ(body("/api/artists?results=1&page=1"), "2\nBrook\n");
    EXPECT_EQ(body("/api/artists?results=1&page=2"), "2\n");
    EXPECT_EQ(curl("/api/artists?results=1&page=-1"),
              refusalReply("400 Bad Request",
                           "The parameter \"page\" is not a whole number: \"-1\". Nothing was changed."));
    EXPECT_EQ(body("/api/artists?results=1&page=2147483647"), "2\n");  // no overflow
    EXPECT_EQ(body("/api/artists?filter=Jazz"), "Brook\n");
    EXPECT_EQ(body("/api/albums?artist=Brook"), "Weather\n");
    // An artist the library does not hold leaves this listing unnarrowed, unlike the songs
    // command, which answers 404 for one.
    EXPECT_EQ(body("/api/albums?artist=NoSuch&extended&showCount"), "2 Ada@@Tones\n1 Brook@@Weather\n");
    // With bysong each album is shown by the path of one of its songs instead of its name.
    EXPECT_EQ(body("/api/albums?artist=Ada&bysong"), a() + "\n");
    // The id is not fixed by the test, so the pattern asks for digits there and for the exact text
    // after them.
    EXPECT_TRUE(std::regex_match(body("/api/albums?showID&showCount&artist=Brook"), std::regex("[0-9]+ 1 Weather\n")));
    EXPECT_EQ(body("/api/filters?showCount"), "");

    EXPECT_EQ(body("/api/songs"), a() + "\n" + b() + "\n" + c() + "\n");
    // The total of a song listing ends with CR LF, while the paths after it end with a plain line
    // break.
    EXPECT_EQ(body("/api/songs?artist=Ada&results=1&page=1"), "2\r\n" + b() + "\n");
    EXPECT_EQ(body("/api/songs?album=Weather"), c() + "\n");
    expectRefusals({
        {"/api/genres?cond=((", "400 Bad Request", "The condition \"((\" cannot be read."},
        {"/api/artists?filter=NoSuch", "404 Not Found", "No filter or genre named \"NoSuch\"."},
        {"/api/artists?relatedTo=NoSuch&filter=Rock", "404 Not Found", "No artist named \"NoSuch\" to list those relatedTo."},
        {"/api/artists?relatedTo=Ada&relatedTo=Brook", "400 Bad Request",
         "Only one \"relatedTo\" parameter is taken."},
        {"/api/albums?filter=%3F((", "400 Bad Request", "The filter expression \"?((\" cannot be read."},
        // The first thing the library does not hold is named.
        {"/api/songs?artist=NoSuch&album=NoSuch", "404 Not Found", "No artist named \"NoSuch\"."},
        {"/api/songs?album=NoSuch", "404 Not Found", "No album named \"NoSuch\"."},
        {"/api/songs?filter=", "404 Not Found", "No filter or genre named \"\"."},
    });
    // Remote locations need remote access.
    EXPECT_EQ(curl("/api/songs?remote=h:1"), httptest::remoteAccessOff());
    std::string extended = body("/api/songs?extended&results=5");
    // Asking for more results than there are gives the real total, 3, and every record there is.
    // The next check shows the blank line between two records.
    EXPECT_EQ(extended.rfind("3\r\nname Alpha\n", 0), 0u) << extended;
    EXPECT_NE(extended.find("\n\nname Beta\n"), std::string::npos);

    // Every JSON and XSPF listing passes jq and xmllint.
    qwtest::writeFile(scratch.file("songs.json"), body("/api/songs?content=json&results=2&showdata"));
    // The total counts what matched, 3, although results=2 cuts the list to two tracks.
    EXPECT_EQ(run("jq -r '.total, .tracklist[].name' " + scratch.file("songs.json")).output, "3\nAlpha\nBeta\n");
    qwtest::writeFile(scratch.file("songs.xspf"), body("/api/songs?content=xspf&showdata&showpuid"));
    // showdata and showpuid add fields to each track, and the document has to stay well formed
    // with them.
    EXPECT_EQ(run("xmllint --noout " + scratch.file("songs.xspf")).exitCode, 0);
}

TEST_F(LibraryCommandsTest, StatusParseAndVersion) {
    // The leading 1 tells that the song is analysed. Beta, which the fixture leaves without
    // analysis, gets 0 on the next line.
    EXPECT_EQ(body("/api/status?song=" + a()), "1 " + a() + "\n");
    EXPECT_EQ(body("/api/status?song=" + b() + "&artist=Ada"), "0 " + b() + "\n");
    EXPECT_EQ(body("/api/status?artist=Ada&song=nosuchfile"), "0 Ada\n0 nosuchfile\n");
    const std::string nothingAsked = refusalReply("400 Bad Request", "Missing parameter \"song\" or \"artist\".");
    // A song without a value counts as none given, so the reply is the same as for a request with
    // no parameters.
    EXPECT_EQ(curl("/api/status?song="), nothingAsked);
    EXPECT_EQ(curl("/api/status"), nothingAsked);

    // The answer names the kind of value the expression gives: a comparison is a boolean, a field
    // alone has its own type, and text that does not parse is invalid. %3E is the ">" sign.
    EXPECT_EQ(body("/api/parse?search=year%20%3E%201990"), "boolean");
    EXPECT_EQ(body("/api/parse?search=year"), "number");
    EXPECT_EQ(body("/api/parse?search=(("), "invalid");
    EXPECT_EQ(curl("/api/parse"), refusalReply("400 Bad Request", "Missing parameter \"search\"."));
    EXPECT_EQ(body("/api/version"), "Tervola Mixer. Version 1.8\n");
    // With extended the reply is a bare number, without the program's name.
    EXPECT_EQ(body("/api/VERSION?extended"), "106\n");

    // The help page links only commands that answer.
    std::string help = body("/api");
    // Each link must be on the page and also answer 200 when followed, so a command that is
    // renamed or withdrawn cannot leave a dead link there.
    for (const char* link : {"/api/version", "/api/duplicates"}) {
        EXPECT_NE(help.find(link), std::string::npos) << link;
        EXPECT_EQ(curl(link).rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << link;
    }
}

TEST_F(LibraryCommandsTest, CharacterSetAndMixerStatus) {
    setCharSet("");
    EXPECT_EQ(curl("/api/version"), std::string("HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n"
                                                 "Content-Type: text/plain\r\n\r\nTervola Mixer. Version 1.8\n"));
    // The character set is shared by the process and appears in the Content-Type of text replies.
    // It has to be utf-8 again before other tests compare with textHead().
    setCharSet("utf-8");
    EXPECT_EQ(curl("/api/version"), textHead() + "Tervola Mixer. Version 1.8\n");
    setMixerStatus("mixing");
    EXPECT_EQ(body("/api/getStatus"), "mixing\n");
    // A null text puts the status back to idle, which also clears the change for the tests that
    // follow.
    setMixerStatus(nullptr);
    EXPECT_EQ(body("/api/getStatus"), "idle\n");
}

}  // namespace
