// WAV files as other programs and this one's own writer left them, added
// on the /server page and tagged through /api: what can be saved is, every
// value of the old tag and the audio kept; what cannot is left as it was,
// and the reply says why in words the user can act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/tags/WriterPlacement.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

// Runs a shell command writing the file to its standard output, which it
// cannot seek in.
void makeWith(const std::string& command, const std::string& path) {
    tagtest::mustRun(command + " | cat > " + tagtest::shellQuoted(path));
}

// Half a second of a tone at 8 kHz, one channel of 8 or 16 bits: 3,999
// bytes of data (an odd chunk) or 8,000.
void tone(const std::string& path, int bits) {
    tagtest::mustRun("sox -n -r 8000 -c 1 -b " + std::to_string(bits) + " " + tagtest::shellQuoted(path) +
                     " synth " + (bits == 8 ? "0.499875" : "0.5") + " sine 300");
}

TEST(ServerWavTags, WavFilesOfEveryWriterAreTaggedOrSayWhyNot) {
    ServerFolders folders;
    const std::string music = fs::canonical(folders.root()).string() + "/wav";
    fs::create_directories(music);
    auto at = [&](const char* name) { return music + "/" + name; };

    // This program's writer: the tag after the odd data chunk's bytes, before
    // its pad byte; and after even data, before a LIST chunk.
    tone(at("odd placed.wav"), 8);
    const int64_t oddTag = tagtest::placeTagAtDataEnd(at("odd placed.wav"));
    tone(at("list placed.wav"), 16);
    tagtest::python(at("list placed.wav"),
                    "import struct\n"
                    "d = open(path, 'rb').read() + b'LIST\\x0e\\x00\\x00\\x00INFOINAM\\x02\\x00\\x00\\x00Hi'\n"
                    "open(path, 'wb').write(d[:4] + struct.pack('<I', len(d) - 8) + d[8:])\n");
    const int64_t listTag = tagtest::placeTagAtDataEnd(at("list placed.wav"));
    // Streaming writers: sizes never set.
    makeWith("ffmpeg -v error -f lavfi -i sine=f=300:d=0.5 -ar 8000 -c:a pcm_s16le -f wav -", at("ffmpeg pipe.wav"));
    makeWith("sox -V1 -n -r 8000 -c 1 -b 16 -t wav - synth 0.5 sine 300", at("sox pipe.wav"));
    // Files that leave no sure place for a tag.
    makeWith("ffmpeg -v error -f lavfi -i sine=f=300:d=0.5 -ar 8000 -c:a pcm_s16le -rf64 always -f wav -", at("rf64.wav"));
    makeWith("{ ffmpeg -v error -f lavfi -i sine=f=300:d=0.5 -ar 8000 -c:a pcm_s16le -f wav -; printf x; }",
             at("cut pipe.wav"));
    tone(at("stray byte.wav"), 16);
    tagtest::python(at("stray byte.wav"),
                    "import struct\n"
                    "d = open(path, 'rb').read() + b'\\x00'\n"
                    "open(path, 'wb').write(d[:4] + struct.pack('<I', len(d) - 8) + d[8:])\n");
    fs::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/odd-data-without-pad.wav", at("no pad.wav"));
    // A tag without room after the chunks, a LIST chunk after it past the RIFF.
    tone(at("tight.wav"), 16);
    tagtest::python(at("tight.wav"),
                    "import io\n"
                    "from mutagen.id3 import ID3, TIT2\n"
                    "t = ID3()\n"
                    "t.add(TIT2(encoding=3, text='Tight'))\n"
                    "b = io.BytesIO()\n"
                    "t.save(b, v2_version=3, padding=lambda info: 0)\n"
                    "d = open(path, 'rb').read() + b.getvalue() + b'LIST\\x0e\\x00\\x00\\x00INFOINAM\\x02\\x00\\x00\\x00Hi'\n"
                    "open(path, 'wb').write(d)\n");

    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    ASSERT_EQ(server.get("/server/add?root=" + URLEncode(music)).status(), "HTTP/1.0 302 Found");
    const std::string page = settledPage(server);
    EXPECT_EQ(counter(page, "Songs"), "8") << page;
    EXPECT_NE(page.find("<P>Left out " + at("rf64.wav") +
                        ", which is an RF64 file (a WAV file with 64-bit sizes), a format this program does not tag.</P>"),
              std::string::npos)
        << page;

    struct Saved {
        const char* name;
        int64_t tagAt;  // where the tag stands, or -1 for an "id3 " chunk
        std::string before, after;  // what mutagen reads
    };
    const Saved saved[] = {
        {"odd placed.wav", oddTag, tagtest::placedValues, "Old title|Old artist|Old album|Old comment|kept|la la\n"},
        {"list placed.wav", listTag, tagtest::placedValues, "Old title|Old artist|Old album|Old comment|kept|la la\n"},
        {"ffmpeg pipe.wav", -1, "unreadable\n", "-|-|-|-|-|la la\n"},
        {"sox pipe.wav", -1, "unreadable\n", "-|-|-|-|-|la la\n"},
    };
    for (const Saved& c : saved) {
        SCOPED_TRACE(c.name);
        const std::string path = at(c.name);
        const std::string audio = tagtest::decodedMd5(path);
        EXPECT_EQ(tagtest::placedTagValues(path, c.tagAt), c.before);
        EXPECT_EQ(server.get("/api/setLyrics?lyrics=la%20la&song=" + URLEncode(path)).body, "1\n");
        EXPECT_EQ(tagtest::placedTagValues(path, c.tagAt), c.after);
        EXPECT_EQ(tagtest::decodedMd5(path), audio);
        EXPECT_EQ(server.get("/api/getLyrics?song=" + URLEncode(path)).body, "la la");
    }

    const std::string noSurePlace = ", so there is no sure place for its tag";
    const std::pair<const char*, std::string> refused[] = {
        {"cut pipe.wav", "the file's data size was never set by the program that wrote it, and its audio does not "
                         "end on a whole sample frame (1 byte over), so where its audio ends is not sure"},
        {"stray byte.wav", "the byte at offset 8044, the last of its RIFF, belongs to no chunk (a stray byte)" + noSurePlace},
        {"no pad.wav", "its chunk before offset 4141 has an odd size but no pad byte after it: the next chunk stands "
                       "there, one byte before where readers look for it" + noSurePlace},
        {"tight.wav", "its ID3 tag stands bare after its chunks with 22 more bytes after it, and the new values do "
                      "not fit in the tag's room: a larger tag would move those bytes from where readers look for "
                      "them (shorter values fit)"},
    };
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        const std::string path = at(name);
        const qwtest::Bytes before = qwtest::readFile(path);
        EXPECT_EQ(server.get("/api/setLyrics?lyrics=la%20la&song=" + URLEncode(path)).body,
                  "0\nNot written: " + path + ": " + why + ".\n");
        EXPECT_EQ(qwtest::readFile(path), before);
    }
    EXPECT_EQ(server.shutdown().status, 0);
    const std::string log = readText(folders.home() + "/log.txt");
    EXPECT_NE(log.find("setLyrics: Not written: " + at("cut pipe.wav") +
                       ": the file's data size was never set by the program that wrote it"),
              std::string::npos)
        << log;
}

}  // namespace
