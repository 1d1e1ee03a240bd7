// Long values sent to the server: what it answers as stored reads back whole,
// also after a restart (through the library cache or the song file), and
// what it cannot keep is refused with the reason, the old value kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Encoders.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LibraryBuilder.h"

using namespace servertest;

namespace {

// count copies of a character in UTF-8.
std::string repeated(const std::string& character, size_t count) {
    std::string text;
    text.reserve(character.size() * count);
    for (size_t i = 0; i < count; ++i) text += character;
    return text;
}

const std::string euro = "\xE2\x82\xAC";             // 3 bytes in the cache
const std::string grinning = "\xF0\x9F\x98\x80";     // 4 in UTF-8, 6 in the cache (a surrogate pair)

struct LengthCase {
    const char* name;
    std::string value;
    bool kept;
};

// The cache holds a text of at most 65535 bytes of its own UTF-8 form.
std::vector<LengthCase> lengthCases() {
    return {
        {"65535 ASCII bytes", std::string(65535, 'a'), true},
        {"65536 ASCII bytes", std::string(65536, 'b'), false},
        {"21845 three-byte characters", repeated(euro, 21845), true},
        {"21846 three-byte characters", repeated(euro, 21846), false},
        {"10922 characters above U+FFFF", repeated(grinning, 10922), true},
        {"10923 characters above U+FFFF (43692 bytes of UTF-8)", repeated(grinning, 10923), false},
        {"1 MiB", std::string(1 << 20, 'c'), false},
    };
}

// One kind of user field: the command that sets it, the one that reads it
// and the argument that names its object.
struct FieldKind {
    const char* setter;
    const char* getter;
    std::string object;  // "key=value" naming the object
};

struct Format {
    const char* file;
    const char* synth;
};

const Format formats[] = {
    {"tone.mp3", "sine 440"},
    {"tone.wav", "sine 550"},
    {"tone.flac", "sine 660"},
    {"tone.ogg", "sine 770"},
};

class ServerLongValues : public ::testing::Test {
protected:
    void SetUp() override {
        music = folders.file("music");
        std::filesystem::create_directories(music);
        for (const Format& format : formats) {
            const std::string path = music + "/" + format.file;
            const std::string wav = music + "/made.wav";
            ASSERT_EQ(qwtest::run("sox -n -r 44100 -c 2 -b 16 " + shellQuoted(wav) + " synth 2 " + format.synth)
                          .exitCode,
                      0);
            std::string encode = "sox " + shellQuoted(wav) + " " + shellQuoted(path);
            if (std::string(format.file).ends_with(".mp3"))
                encode = "lame --quiet " + shellQuoted(wav) + " " + shellQuoted(path);
            else if (std::string(format.file).ends_with(".ogg"))
                encode = "oggenc -Q " + shellQuoted(wav) + " -o " + shellQuoted(path);
            ASSERT_EQ(qwtest::run(encode).exitCode, 0) << encode;
            std::filesystem::remove(wav);
        }
        writeLibrary();
        start();
    }

    void TearDown() override {
        if (server != nullptr) {
            EXPECT_EQ(server->shutdown().status, 0);
        }
    }

    // The four songs by one artist on one album, and a playlist of them.
    void writeLibrary() {
        Quillwater::Engine engine(nullptr, false, false);
        int track = 0;
        auto* playlist = new Quillwater::UserPlaylist();
        playlist->setName(L"Long List");
        playlist->loaded = true;
        for (const Format& format : formats) {
            qwtest::addSong(engine, {qwtest::widen(music), qwtest::widen(format.file), L"Tone", L"Long Artist",
                                     L"Long Album", L"Rock", ++track});
            playlist->add(qwtest::widen(path(format)).c_str());
        }
        engine.playlists.push_back(playlist);
        Quillwater::calibrate(engine);
        engine.setFile(qwtest::widen(folders.cache()).c_str());
        engine.setDirty(false);
        ASSERT_TRUE(engine.flush(true, nullptr));
    }

    void start() {
        server = std::make_unique<TestServer>(folders);
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    void restart() {
        ASSERT_EQ(server->shutdown().status, 0);
        start();
    }

    std::string path(const Format& format) const { return music + "/" + format.file; }

    Reply send(const std::string& command, const std::string& form) {
        return post(server->port, "/api/" + command, form);
    }

    std::vector<FieldKind> fieldKinds() const {
        return {
            {"setSongField", "getSongField", "song=" + URLEncode(path(formats[0]))},
            {"setArtistField", "getArtistField", "artist=Long%20Artist"},
            {"setAlbumField", "getAlbumField", "album=Long%20Album"},
            {"setPlaylistField", "getPlaylistField", "playlist=Long%20List"},
        };
    }

    std::string field(const FieldKind& kind, const std::string& key) {
        Reply reply = send(kind.getter, kind.object + "&key=" + URLEncode(key));
        EXPECT_EQ(reply.status(), "HTTP/1.0 200 OK") << kind.getter;
        return reply.body;
    }

    std::string lyrics(const Format& format) {
        return send("getLyrics", "song=" + URLEncode(path(format))).body;
    }

    ServerFolders folders;
    std::string music;
    std::unique_ptr<TestServer> server;
};

TEST_F(ServerLongValues, UserFieldsKeepWhatTheyAnswerAndRefuseWhatTheCacheCannotHold) {
    const std::string before = "before";
    for (const FieldKind& kind : fieldKinds()) {
        SCOPED_TRACE(kind.setter);
        for (const LengthCase& c : lengthCases()) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(send(kind.setter, kind.object + "&key=k&value=" + before).body, "1\n");
            Reply set = send(kind.setter, kind.object + "&key=k&value=" + URLEncode(c.value));
            if (c.kept) {
                EXPECT_EQ(set.status(), "HTTP/1.0 200 OK");
                EXPECT_EQ(set.body, "1\n");
                EXPECT_TRUE(field(kind, "k") == c.value) << "read back cut or empty";
            } else {
                EXPECT_EQ(set.status(), "HTTP/1.0 400 Bad Request");
                EXPECT_NE(set.body.find("too long to be kept"), std::string::npos) << set.body;
                EXPECT_EQ(field(kind, "k"), before);
            }
        }
        // A name is held the same way.
        Reply named = send(kind.setter, kind.object + "&key=" + std::string(65536, 'n') + "&value=v");
        EXPECT_EQ(named.status(), "HTTP/1.0 400 Bad Request");
        EXPECT_NE(named.body.find("name is too long"), std::string::npos) << named.body;
        // The longest value of each form, for the restart below.
        for (const LengthCase& c : lengthCases()) {
            if (!c.kept) continue;
            const std::string form = kind.object + "&key=" + URLEncode(c.name) + "&value=" + URLEncode(c.value);
            ASSERT_EQ(send(kind.setter, form).body, "1\n");
        }
    }

    // Through the library cache and back.
    restart();
    for (const FieldKind& kind : fieldKinds()) {
        SCOPED_TRACE(kind.getter);
        EXPECT_EQ(field(kind, "k"), before);
        for (const LengthCase& c : lengthCases()) {
            if (c.kept) {
                EXPECT_TRUE(field(kind, c.name) == c.value) << c.name << " came back cut or empty";
            }
        }
    }
}

// Lyrics live in the song's file, where every format holds far more than a
// request can carry: a mebibyte is stored and read back whole, by us and
// by an outside reader, now and after a restart.
TEST_F(ServerLongValues, LongLyricsAreWrittenAndReadBackWhole) {
    const std::string ascii = repeated(std::string(63, 'l') + "\n", 1 << 14);  // 1 MiB
    const std::string wide = repeated(euro + grinning + "\n", 1 << 17);        // 1 MiB
    for (const Format& format : formats) {
        SCOPED_TRACE(format.file);
        for (const std::string* text : {&ascii, &wide}) {
            Reply set = send("setLyrics", "song=" + URLEncode(path(format)) + "&lyrics=" + URLEncode(*text));
            EXPECT_EQ(set.body, "1\n");
            EXPECT_TRUE(lyrics(format) == *text) << "read back " << lyrics(format).size() << " bytes";
        }
        // The file as an outside reader sees it.
        qwtest::CommandResult outside = qwtest::runPython(
            "import mutagen,sys\n"
            "path,expected=open(sys.argv[1],encoding='utf-8',newline='').read().split('\\n',1)\n"
            "t=mutagen.File(path).tags\n"
            "v=[x.text for k,x in t.items() if k.startswith('USLT')] if hasattr(t,'getall') else t['lyrics']\n"
            "print('same' if v==[expected] else 'differs: %d values, %d characters' % (len(v), len(v[0])))\n",
            path(format) + "\n" + wide);
        EXPECT_EQ(outside.output, "same\n");
    }

    restart();
    for (const Format& format : formats) EXPECT_TRUE(lyrics(format) == wide) << format.file;
}

}  // namespace
