// WAV files: the RIFF header walk, the ID3v2 tag after the data chunk, and
// saving that tag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

#include "TagTestSupport.h"
#include "WriterPlacement.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/WavHeader.h"

using namespace tagtest;
using Quillwater::ID3Reader;
using qwtest::Bytes;

namespace {

Bytes littleEndian(uint32_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

Bytes chunk(const std::string& id, const Bytes& body) {
    Bytes c = text(id) + littleEndian(static_cast<uint32_t>(body.size()), 4) + body;
    if (body.size() % 2) c.push_back(0);
    return c;
}

Bytes formatChunk(uint16_t channels, uint32_t rate, uint32_t byteRate) {
    return chunk("fmt ", littleEndian(1, 2) + littleEndian(channels, 2) + littleEndian(rate, 4) + littleEndian(byteRate, 4) +
                             littleEndian(channels * 2, 2) + littleEndian(16, 2));
}

Bytes riff(const Bytes& chunks) { return text("RIFF") + littleEndian(static_cast<uint32_t>(chunks.size() + 4), 4) + text("WAVE") + chunks; }

Bytes listChunk() { return chunk("LIST", text("INFO") + chunk("INAM", text(std::string("Hi\0", 3)))); }

uint32_t tagSizeOfAt(const Bytes& file, size_t at) {
    return uint32_t{file[at + 6]} << 21 | uint32_t{file[at + 7]} << 14 | uint32_t{file[at + 8]} << 7 | file[at + 9];
}

// The chunk identifiers of a RIFF file, and whether its RIFF size covers
// exactly the whole file and its chunks (each padded to an even size) tile it.
struct Riff {
    std::vector<std::string> ids;
    bool tiles = false;
};
Riff riffOf(const Bytes& file) {
    auto le32 = [&](size_t at) {
        return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 | uint32_t{file[at + 3]} << 24;
    };
    Riff riff;
    if (file.size() < 12 || le32(4) != file.size() - 8) return riff;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        riff.ids.emplace_back(file.begin() + at, file.begin() + at + 4);
        at += 8 + le32(at + 4) + (le32(at + 4) & 1);
    }
    riff.tiles = at == file.size();
    return riff;
}

class WavTagsTest : public ::testing::Test {
protected:
    std::unique_ptr<ID3Reader> open(const std::string& path) { return std::make_unique<ID3Reader>(qwtest::widen(path), false); }
    std::string write(const std::string& name, const Bytes& bytes) {
        qwtest::writeFile(dir.file(name), bytes);
        return dir.file(name);
    }
    // One second of 16-bit stereo silence at 8000 Hz: 32000 data bytes.
    Bytes second() { return zeros(32000); }
    qwtest::TempDir dir;
};

TEST_F(WavTagsTest, HeaderValuesFromRealFiles) {
    const std::string sox = dir.file("sox.wav");
    qwtest::makeTone(sox, {.seconds = 3});
    const std::string ffmpeg = dir.file("ffmpeg.wav");
    mustRun("ffmpeg -v error -f lavfi -i sine=f=440:d=2 -metadata title=Hi -c:a pcm_s16le " + shellQuoted(ffmpeg));
    const Bytes ffmpegBytes = qwtest::readFile(ffmpeg);
    ASSERT_EQ(std::string(ffmpegBytes.begin() + 36, ffmpegBytes.begin() + 40), "LIST");

    auto s = open(sox);
    EXPECT_EQ(s->getSampleRate(), 44100);
    EXPECT_TRUE(s->isStereo());
    EXPECT_EQ(s->getBitRate(), 1411200);
    EXPECT_EQ(s->getLength(), 3000);
    EXPECT_EQ(s->getSeconds(), 3);

    auto f = open(ffmpeg);  // the LIST chunk before the data is not taken for it
    EXPECT_EQ(f->getSampleRate(), 44100);
    EXPECT_FALSE(f->isStereo());
    EXPECT_EQ(f->getBitRate(), 705600);
    EXPECT_EQ(f->getLength(), 2000);
}

TEST_F(WavTagsTest, OddHeaders) {
    struct Case {
        const char* name;
        Bytes bytes;
        int bitRate, length;
    };
    const Case cases[] = {
        {"no byte rate", riff(formatChunk(2, 8000, 0) + chunk("data", second())), 0, 0},
        {"low byte rate", riff(formatChunk(1, 1000, 500) + chunk("data", zeros(1000))), 4000, 2000},
        {"open data size",
         riff(formatChunk(2, 8000, 32000)) + text("data") + littleEndian(0xFFFFFFFF, 4) + second(), 256000, 1000},
        {"data before format", riff(chunk("data", second()) + formatChunk(2, 8000, 32000)), 256000, 1000},
        {"data and RIFF sizes left 0",
         text("RIFF") + littleEndian(0, 4) + text("WAVE") + formatChunk(2, 8000, 32000) + text("data") +
             littleEndian(0, 4) + second(),
         256000, 1000},
        {"empty data, then a LIST", riff(formatChunk(2, 8000, 32000) + chunk("data", {}) + listChunk()), 256000, 0},
        {"no data chunk", riff(formatChunk(2, 8000, 32000)), 0, 0},
        {"not RIFF", text("RIFX") + zeros(60), 0, 0},
        {"cut short", text("RIFF"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = open(write("odd.wav", c.bytes));
        EXPECT_EQ(reader->getBitRate(), c.bitRate);
        EXPECT_EQ(reader->getLength(), c.length);
    }
}

TEST_F(WavTagsTest, FilesWithoutAPlaceForATagAreNotTagged) {
    const Bytes openData = text("data") + littleEndian(0xFFFFFFFF, 4);
    const Bytes rf64Sizes = text("ds64") + littleEndian(28, 4) + zeros(28);
    const std::string neverSet = "the file's data size was never set by the program that wrote it";
    struct Case {
        const char* name;
        Bytes bytes;
        std::string cause;
    };
    const Case cases[] = {
        {"no readable header", text("RIFX") + zeros(5000), "it is no RIFF WAVE file"},
        {"RF64", text("RF64") + littleEndian(0xFFFFFFFF, 4) + text("WAVE") + rf64Sizes + formatChunk(2, 8000, 32000) + openData + second(),
         "it is an RF64 file (a WAV file with 64-bit sizes), a format this program does not tag"},
        // Audio of open size runs to the end of the file, but a RIFF size
        // says the file ends before: where the audio ends is not sure.
        {"open data size in a RIFF of set size", riff(formatChunk(2, 8000, 32000)) + openData + second(),
         "its chunk at offset 36 runs past the end its RIFF size gives, so there is no sure place for its tag"},
        {"open data size in a RIFF that ends with the file",
         text("RIFF") + littleEndian(32036, 4) + text("WAVE") + formatChunk(2, 8000, 32000) + openData + second() + zeros(1),
         neverSet + ", and its audio does not end on a whole sample frame (1 byte over), so where its audio ends is not sure"},
        // A sample frame cut in two: the end of the file is no end of audio.
        {"open data size, audio not in whole frames", text("RIFF") + littleEndian(0xFFFFFFFF, 4) + text("WAVE") +
             formatChunk(2, 8000, 32000) + openData + second() + zeros(3),
         neverSet + ", and its audio does not end on a whole sample frame (3 bytes over), so where its audio ends "
                    "is not sure"},
        {"data size past the end, audio not in whole frames", text("RIFF") + littleEndian(0x7FFFF024, 4) + text("WAVE") +
             formatChunk(2, 8000, 32000) + text("data") + littleEndian(0x7FFFF000, 4) + second() + zeros(1),
         "the file's data size runs past its end (it was cut short, or its size was never set by the program that "
         "wrote it), and its audio does not end on a whole sample frame (1 byte over), so where its audio ends is "
         "not sure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("broken.wav", c.bytes);
        auto reader = open(path);
        reader->setName(L"Nowhere");
        EXPECT_EQ(reader->savePendingChanges(false), 3);
        EXPECT_EQ(reader->saveRefusal(), c.cause);
        EXPECT_EQ(qwtest::readFile(path), c.bytes);
    }
}

// Where the chunks do not add up, or the tag does not fit the chunk that
// holds it, there is no sure place for a tag: the save is refused and the
// file stays as it was, however often it is tried, and other readers still
// read it as before.
TEST_F(WavTagsTest, FilesWithoutASurePlaceForTheTagAreRefused) {
    auto fixture = [](const std::string& name) { return qwtest::readFile(std::string(QW_FIXTURE_DIR) + "/tags/" + name); };
    const Bytes fmt = formatChunk(1, 8000, 16000);
    const Bytes audio = zeros(4096);
    const Bytes old = tag(3, {frame(3, "TIT2", latin1("Old"))}, 40);
    // Past the RIFF, a tag header that claims 4 bytes more than the file
    // holds, then a tag without padding: a save that grows that tag would
    // make the first one the tag every later read shows.
    const Bytes tight = tag(3, {frame(3, "TIT2", latin1("Old"))}, 0);
    const Bytes shadow = text("ID3") + Bytes{3, 0, 0} + syncsafe(static_cast<uint32_t>(8 + tight.size() + 4)) + zeros(8);
    // A UTF-16 title whose size a writer stored plain (257): read syncsafe
    // (129) it ends on a zero byte, which some readers take for the padding.
    const std::string longTitle = "Old" + std::string(125, 'x');
    Bytes wideTitle{2};
    for (char c : longTitle) wideTitle = wideTitle + Bytes{0, static_cast<uint8_t>(c)};
    const Bytes twoWays =
        tag(4, {text("TIT2") + bigEndian(257, 4) + zeros(2) + wideTitle, frame(4, "TPE1", latin1("Artist"))}, 40);
    struct Case {
        const char* name;
        Bytes file;
        const char* mutagenTitle;  // what mutagen reads, before and after
        std::string tagLib;        // what TagLib reads, before and after (tagLibValues)
        std::string cause;         // what the save says
    };
    // TagLib finds no tag past the chunks it walks.
    const std::string noTag = "no tag";
    const std::string noSurePlace = ", so there is no sure place for its tag";
    const std::string unsureChunk = "its \"id3 \" chunk at offset ";
    const std::string pastTheChunks = "its tag stands at offset ";
    const std::string amongChunkBytes = ", past the end of its chunks (at 4140) among bytes that may be a chunk's";
    const std::string oddWithoutPad = "its chunk before offset 4141 has an odd size but no pad byte after it: the next "
                                      "chunk stands there, one byte before where readers look for it" + noSurePlace;
    const Case cases[] = {
        // A 23-byte chunk whose tag claims 100 bytes, which reach into the
        // data chunk's header and the audio.
        {"tag claims more than its chunk in front of the audio", fixture("tag-longer-than-its-chunk.wav"), "Ol",
         "Ol|-|-|-|-|-",
         unsureChunk + "36 holds no whole ID3 tag" + noSurePlace},
        // mutagen refuses a tag that claims more than the file holds; TagLib
        // reads the whole frames it does hold.
        {"tag after the audio claims more than the file", fixture("tag-past-the-end.wav"), "unreadable",
         "Old|-|-|-|-|-",
         unsureChunk + "4140 holds no whole ID3 tag" + noSurePlace},
        // TagLib drops a chunk that runs past the end of the file; mutagen
        // reads the tag in it.
        {"tag chunk after the audio runs past the end of the file",
         riff(fmt + chunk("data", audio) + text("id3 ") + littleEndian(1000, 4) + old), "Old", noTag,
         "its chunk at offset 4140 runs past the end its RIFF size gives" + noSurePlace},
        {"tag chunk holds no tag", riff(fmt + chunk("data", audio) + chunk("id3 ", text("not a tag"))), "",
         "-|-|-|-|-|-",
         unsureChunk + "4140 holds no whole ID3 tag" + noSurePlace},
        // Tag chunks past the RIFF that its walk does not reach: a save into
        // the tag would leave the chunk's size behind.
        {"tag chunk past the RIFF runs past the end of the file",
         riff(fmt + chunk("data", audio)) + text("id3 ") + littleEndian(1000, 4) + old, "", noTag,
         pastTheChunks + "4148" + amongChunkBytes + noSurePlace},
        {"tag chunk past the RIFF after bytes that are no chunk",
         riff(fmt + chunk("data", audio)) + zeros(16) + chunk("id3 ", old), "", noTag,
         pastTheChunks + "4164" + amongChunkBytes + noSurePlace},
        // An odd data chunk without its pad byte: walked as the format
        // says, the LIST chunk after it is read one byte late.
        {"odd data chunk without its pad byte", fixture("odd-data-without-pad.wav"), "", noTag, oddWithoutPad},
        {"odd data without its pad byte, bytes past the RIFF", fixture("odd-data-without-pad.wav") + zeros(30), "", noTag,
         oddWithoutPad},
        {"a few bytes left over in the RIFF", riff(fmt + chunk("data", audio) + zeros(5)), "", noTag,
         "the 5 bytes from offset 4140 to the end of its RIFF belong to no chunk" + noSurePlace},
        {"a stray zero byte in the RIFF", riff(fmt + chunk("data", audio) + zeros(1)), "", noTag,
         "the byte at offset 4140, the last of its RIFF, belongs to no chunk (a stray byte)" + noSurePlace},
        {"tag after a header that a longer file would read", riff(fmt + chunk("data", audio)) + shadow + tight, "", noTag,
         pastTheChunks + "4158" + amongChunkBytes + noSurePlace},
        // Past the RIFF, a chunk of no plain identifier, which the search
        // finds a tag in, and a tag chunk that walkers by size reach after it:
        // growing the first tag would move the second out of their reach.
        {"tag searched in a chunk past the RIFF, a tag chunk after it",
         riff(fmt + chunk("data", audio)) + chunk(std::string("\x01\x02\x03\x04", 4), zeros(6) + tight) + chunk("id3 ", old),
         "", noTag, pastTheChunks + "4154" + amongChunkBytes + noSurePlace},
        // A bare tag where the chunks end, with bytes after it that may be a
        // chunk past the RIFF: it is only saved at its own size.
        {"bare tag without padding, a chunk after it", riff(fmt + chunk("data", audio)) + tight + listChunk(), "", noTag,
         "its ID3 tag stands bare after its chunks with 24 more bytes after it, and the new values do not fit in "
         "the tag's room: a larger tag would move those bytes from where readers look for them (shorter values fit)"},
        // A sure place, but frames whose bounds are not: found by fuzzing.
        {"tag chunk with a frame size that reads two ways", riff(fmt + chunk("data", audio) + chunk("id3 ", twoWays)),
         longTitle.c_str(), longTitle + "|Artist|-|-|-|-",
         "a frame of its ID3 tag has no valid identifier, or a size that leads to no next frame or reads two ways (as "
         "ID3 version 2.4 writes sizes and as some programs wrongly do), so where its frames end is not sure; a "
         "tagger that rewrites the whole tag can mend it"},
    };
    const std::string readTitle =
        "import wave\nfrom mutagen.wave import WAVE\n"
        "wave.open(path).close()\n"
        "try:\n    t = WAVE(path).tags\nexcept Exception:\n    t = {'TIT2': 'unreadable'}\n"
        "print(t['TIT2'] if t is not None and 'TIT2' in t else '')\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("unsure.wav", c.file);
        ASSERT_EQ(python(path, readTitle), std::string(c.mutagenTitle) + "\n");
        ASSERT_EQ(tagLibValues(path), c.tagLib + "\n");
        auto reader = open(path);
        EXPECT_EQ(reader->getLength(), 256);
        for (int save = 0; save < 3; ++save) {
            reader->setName(L"New " + std::to_wstring(save));
            reader->setLyrics(L"la la");
            EXPECT_EQ(reader->savePendingChanges(false), 3);
            EXPECT_EQ(reader->saveRefusal(), c.cause);
            EXPECT_EQ(qwtest::readFile(path), c.file);
            reader = open(path);
        }
        EXPECT_EQ(python(path, readTitle), std::string(c.mutagenTitle) + "\n");
        EXPECT_EQ(tagLibValues(path), c.tagLib + "\n");
    }
}

// This program's writer has always put a new tag as bare bytes right after
// the data chunk's bytes: before the pad byte of an odd chunk, and before
// any chunk after it, the RIFF size left as it was. Such a tag is read there,
// and saves keep every frame of it there, small and grown, with the bytes
// after it and the audio as they were.
TEST_F(WavTagsTest, TagWhereThisProgramsWriterPutsItIsReadAndKept) {
    struct Case {
        const char* name;
        const char* sox;  // what sox makes, into the file
        bool listAfter;   // a LIST chunk after the data
    };
    const Case cases[] = {
        {"odd data with its pad byte", "-n -r 8000 -c 1 -b 8 %s synth 0.499875 sine 300", false},
        {"odd data, a LIST chunk after it", "-n -r 8000 -c 1 -b 8 %s synth 0.499875 sine 300", true},
        {"even data", "-n -r 8000 -c 1 -b 16 %s synth 0.5 sine 300", false},
        {"even data, a LIST chunk after it", "-n -r 8000 -c 1 -b 16 %s synth 0.5 sine 300", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("placed.wav");
        std::string command = c.sox;
        command.replace(command.find("%s"), 2, shellQuoted(path));
        mustRun("sox " + command);
        if (c.listAfter) {
            Bytes withList = qwtest::readFile(path) + listChunk();
            std::copy_n(littleEndian(static_cast<uint32_t>(withList.size() - 8), 4).begin(), 4, withList.begin() + 4);
            qwtest::writeFile(path, withList);
        }
        const Bytes untagged = qwtest::readFile(path);
        const std::string md5 = decodedMd5(path);
        const int64_t at = placeTagAtDataEnd(path);
        ASSERT_GT(at, 0);
        const Bytes placed = qwtest::readFile(path);
        const Bytes after(untagged.begin() + at, untagged.end());  // the pad byte and the LIST chunk
        ASSERT_EQ(placedTagValues(path, at), placedValues);

        auto reader = open(path);
        EXPECT_EQ(reader->getName(), L"Old title");
        EXPECT_EQ(reader->getAlbum(), L"Old album");
        EXPECT_NEAR(reader->getLength(), 500, 1);
        // Within the tag's padding, then past it.
        reader->setLyrics(L"la la");
        ASSERT_EQ(reader->savePendingChanges(false), 0) << reader->saveRefusal();
        EXPECT_EQ(qwtest::readFile(path).size(), placed.size());
        EXPECT_EQ(placedTagValues(path, at), "Old title|Old artist|Old album|Old comment|kept|la la\n");
        reader = open(path);
        reader->setName(L"New title");
        reader->setComments(std::wstring(3000, L'c'));
        ASSERT_EQ(reader->savePendingChanges(false), 0) << reader->saveRefusal();

        const Bytes saved = qwtest::readFile(path);
        EXPECT_GT(saved.size(), placed.size());
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + at), Bytes(untagged.begin(), untagged.begin() + at));
        EXPECT_EQ(Bytes(saved.end() - static_cast<long>(after.size()), saved.end()), after);
        EXPECT_EQ(placedTagValues(path, at), "New title|Old artist|Old album|" + std::string(3000, 'c') + "|kept|la la\n");
        EXPECT_EQ(decodedMd5(path), md5);
        auto again = open(path);
        EXPECT_EQ(again->getName(), L"New title");
        EXPECT_EQ(again->getAlbum(), L"Old album");
        EXPECT_EQ(again->getLyrics(), L"la la");
        EXPECT_NEAR(again->getLength(), 500, 1);
    }
}

// Streaming writers cannot come back to set the sizes: ffmpeg to a pipe
// leaves both 0xFFFFFFFF, sox to a pipe writes sizes larger than any file,
// others leave them 0. The audio runs to the file's end, as they mean; a
// save sets the sizes to that and adds the tag in a chunk of its own, and
// the audio stays as it was.
TEST_F(WavTagsTest, StreamingWritersFilesAreReadToTheirEndAndTagged) {
    const std::string source = dir.file("source.wav");
    mustRun("sox -n -r 8000 -c 1 -b 16 " + shellQuoted(source) + " synth 0.5 sine 300");
    Bytes zeroSizes = qwtest::readFile(source);
    std::fill_n(zeroSizes.begin() + 4, 4, 0);
    std::fill_n(zeroSizes.begin() + 40, 4, 0);
    struct Case {
        const char* name;
        std::string make;  // a shell command writing the file, or empty for zeroSizes
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"ffmpeg to a pipe", "ffmpeg -v error -i " + shellQuoted(source) + " -c:a pcm_s16le -f wav - > ", {"fmt ", "LIST", "data", "id3 "}},
        {"ffmpeg to a pipe, odd data", "ffmpeg -v error -i " + shellQuoted(source) + " -c:a pcm_u8 -t 0.499875 -f wav - > ",
         {"fmt ", "LIST", "data", "id3 "}},
        {"sox to a pipe", "sox -V1 -n -r 8000 -c 1 -b 16 -t wav - synth 0.5 sine 300 | cat > ", {"fmt ", "data", "id3 "}},
        {"sizes left 0", "", {"fmt ", "data", "id3 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("streamed.wav");
        if (c.make.empty())
            qwtest::writeFile(path, zeroSizes);
        else
            mustRun(c.make + shellQuoted(path) + " 2>/dev/null");
        const Bytes streamed = qwtest::readFile(path);
        ASSERT_FALSE(riffOf(streamed).tiles);
        const std::string md5 = decodedMd5(path);
        auto reader = open(path);
        EXPECT_NEAR(reader->getLength(), 500, 1);
        reader->setName(L"Streamed");
        ASSERT_EQ(reader->savePendingChanges(false), 0) << reader->saveRefusal();

        const Bytes saved = qwtest::readFile(path);
        const Riff layout = riffOf(saved);
        EXPECT_TRUE(layout.tiles);
        EXPECT_EQ(layout.ids, c.chunks);
        EXPECT_EQ(decodedMd5(path), md5);
        EXPECT_EQ(placedTagValues(path, -1), "Streamed|-|-|-|-|-\n");
        EXPECT_EQ(tagLibValues(path), "Streamed|-|-|-|-|-\n");
        auto again = open(path);
        EXPECT_EQ(again->getName(), L"Streamed");
        EXPECT_NEAR(again->getLength(), 500, 1);
        again->setArtist(L"Twice");
        ASSERT_EQ(again->savePendingChanges(false), 0) << again->saveRefusal();
        EXPECT_EQ(placedTagValues(path, -1), "Streamed|Twice|-|-|-|-\n");
        EXPECT_EQ(tagLibValues(path), "Streamed|Twice|-|-|-|-\n");
        EXPECT_EQ(decodedMd5(path), md5);
    }
}

TEST_F(WavTagsTest, TagAfterTheDataIsFound) {
    const Bytes t = tag(3, {frame(3, "TIT2", latin1("Found"))}, 32);
    const Bytes data = chunk("data", second());
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title;
    };
    const Case cases[] = {
        {"right after the data", riff(formatChunk(2, 8000, 32000) + data) + t, L"Found"},
        {"LIST chunk after the data", riff(formatChunk(2, 8000, 32000) + data + listChunk()) + t, L"Found"},
        {"header across two search chunks", riff(formatChunk(2, 8000, 32000) + data) + text(std::string(4093, 'x')) + t, L"Found"},
        {"after a refused candidate", riff(formatChunk(2, 8000, 32000) + data) + text("ID3") + Bytes{9, 0, 0} + zeros(30) + t,
         L"Found"},
        {"only refused candidates", riff(formatChunk(2, 8000, 32000) + data) + text("ID3") + Bytes{3, 0, 0x1F} + zeros(30), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = open(write("found.wav", c.file));
        EXPECT_EQ(reader->getName(), c.title);
        EXPECT_EQ(reader->getLength(), 1000);
    }
}

TEST_F(WavTagsTest, NewTagIsAnId3ChunkAtTheEndOfTheRiff) {
    const std::string path = dir.file("list.wav");
    qwtest::makeTone(path, {.seconds = 2});
    // A LIST chunk after the data, as some editors write it.
    Bytes original = qwtest::readFile(path) + listChunk();
    const uint32_t riffSize = static_cast<uint32_t>(original.size() - 8);
    std::copy_n(littleEndian(riffSize, 4).begin(), 4, original.begin() + 4);
    qwtest::writeFile(path, original);
    const std::string md5 = decodedMd5(path);

    auto reader = open(path);
    reader->setName(L"Title");
    reader->setArtist(L"Artist");
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    const Bytes saved = qwtest::readFile(path);
    ASSERT_GT(saved.size(), original.size() + 8);
    // Everything before stays, the LIST chunk included; the tag follows in a
    // chunk of its own, and the RIFF covers it.
    EXPECT_EQ(Bytes(saved.begin() + 8, saved.begin() + original.size()), Bytes(original.begin() + 8, original.end()));
    EXPECT_EQ(std::string(saved.begin() + original.size(), saved.begin() + original.size() + 4), "id3 ");
    EXPECT_EQ(std::string(saved.begin() + original.size() + 8, saved.begin() + original.size() + 12), std::string("ID3\x03", 4));
    EXPECT_EQ(tagSizeOfAt(saved, original.size() + 8), 2048u);
    const Riff riff = riffOf(saved);
    EXPECT_TRUE(riff.tiles);
    EXPECT_EQ(riff.ids, (std::vector<std::string>{"fmt ", "data", "LIST", "id3 "}));
    EXPECT_EQ(decodedMd5(path), md5);
    auto again = open(path);
    EXPECT_EQ(again->getName(), L"Title");
    EXPECT_EQ(again->getArtist(), L"Artist");
    const std::string seen = python(path, "from mutagen.wave import WAVE\nt = WAVE(path).tags\nprint(t['TIT2'], t['TPE1'])\n");
    EXPECT_EQ(seen, "Title Artist\n");
    EXPECT_EQ(tagLibValues(path), "Title|Artist|-|-|-|-\n");

    // Saved again, larger: the chunk grows where it stands.
    again->setComments(std::wstring(3000, L'c'));
    ASSERT_EQ(again->savePendingChanges(false), 0);
    const Riff grown = riffOf(qwtest::readFile(path));
    EXPECT_TRUE(grown.tiles);
    EXPECT_EQ(grown.ids, (std::vector<std::string>{"fmt ", "data", "LIST", "id3 "}));
    EXPECT_EQ(open(path)->getComments(), std::wstring(3000, L'c'));
    EXPECT_EQ(placedTagValues(path, -1), "Title|Artist|-|" + std::string(3000, 'c') + "|-|-\n");
    EXPECT_EQ(tagLibValues(path), "Title|Artist|-|" + std::string(3000, 'c') + "|-|-\n");
    EXPECT_EQ(decodedMd5(path), md5);
}

// Where the RIFF size or the data chunk's pad byte are off, the chunk still
// starts at an even offset inside the RIFF, and bytes past the RIFF stay
// after it.
TEST_F(WavTagsTest, NewTagChunkPlacement) {
    const Bytes fmt = formatChunk(1, 8000, 16000);
    const Bytes oddData = chunk("data", zeros(15999));  // with its pad byte
    auto withRiffSize = [](Bytes file, uint32_t size) {
        std::copy_n(littleEndian(size, 4).begin(), 4, file.begin() + 4);
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        size_t chunkAt;   // where "id3 " then stands
        Bytes after;      // what follows the chunk
    };
    const Bytes padded = riff(fmt + oddData);
    const Case cases[] = {
        {"odd data with its pad byte", padded, padded.size(), {}},
        // The pad byte left out of the RIFF size: one is put in, and the
        // old one stays past the RIFF.
        {"RIFF size without the pad byte", withRiffSize(padded, static_cast<uint32_t>(padded.size() - 9)),
         padded.size(), Bytes{0}},
        {"bytes past the RIFF", padded + text("junk"), padded.size(), text("junk")},
        // A RIFF size past the end of a cut file: the file's end bounds the
        // chunks, and the tag chunk follows the last of them.
        {"RIFF size past the end", withRiffSize(padded, 100000), padded.size(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("placed.wav", c.file);
        auto reader = open(path);
        reader->setName(L"Placed");
        ASSERT_EQ(reader->savePendingChanges(false), 0);
        const Bytes saved = qwtest::readFile(path);
        ASSERT_GT(saved.size(), c.chunkAt + 18);
        EXPECT_EQ(std::string(saved.begin() + c.chunkAt, saved.begin() + c.chunkAt + 4), "id3 ");
        EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), text("RIFF"));
        EXPECT_EQ(Bytes(saved.begin() + 8, saved.begin() + c.chunkAt - 1), Bytes(c.file.begin() + 8, c.file.begin() + c.chunkAt - 1));
        EXPECT_EQ(Bytes(saved.end() - c.after.size(), saved.end()), c.after);
        const Riff riff = riffOf(Bytes(saved.begin(), saved.end() - c.after.size()));
        EXPECT_TRUE(riff.tiles);
        EXPECT_EQ(riff.ids.empty() ? "" : riff.ids.back(), "id3 ");
        EXPECT_EQ(open(path)->getName(), L"Placed");
        EXPECT_EQ(python(path, "from mutagen.wave import WAVE\nprint(WAVE(path).tags['TIT2'])\n"), "Placed\n");
        EXPECT_EQ(tagLibValues(path), "Placed|-|-|-|-|-\n");
    }
}

// A tag that older saves left after the data as bare bytes is still read,
// and saved where it stands.
TEST_F(WavTagsTest, BareTagAfterTheDataStaysWhereItIs) {
    const Bytes head = riff(formatChunk(2, 8000, 32000) + chunk("data", second()));
    const std::string path = write("bare.wav", head + tag(3, {frame(3, "TIT2", latin1("Old"))}, 64));
    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"Old");
    reader->setName(L"New");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes saved = qwtest::readFile(path);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + head.size()), head);
    EXPECT_EQ(std::string(saved.begin() + head.size(), saved.begin() + head.size() + 4), std::string("ID3\x03", 4));
    EXPECT_EQ(open(path)->getName(), L"New");
}

TEST_F(WavTagsTest, RefusedCandidateDoesNotMoveTheTagPosition) {
    const Bytes head = riff(formatChunk(2, 8000, 32000) + chunk("data", second()));
    const Bytes junk = text("ID3") + Bytes{3, 0, 0x1F} + zeros(30);
    const std::string path = write("refused.wav", head + junk);
    auto reader = open(path);
    reader->setName(L"Placed");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes saved = qwtest::readFile(path);
    EXPECT_EQ(Bytes(saved.begin() + 8, saved.begin() + head.size()), Bytes(head.begin() + 8, head.end()));
    EXPECT_EQ(std::string(saved.begin() + head.size(), saved.begin() + head.size() + 4), "id3 ");
    EXPECT_EQ(std::string(saved.begin() + head.size() + 8, saved.begin() + head.size() + 12), std::string("ID3\x03", 4));
    EXPECT_EQ(Bytes(saved.end() - junk.size(), saved.end()), junk);
    EXPECT_EQ(open(path)->getName(), L"Placed");
}

TEST_F(WavTagsTest, TagInAnId3ChunkKeepsTheChunkTrue) {
    const std::string path = dir.file("chunk.wav");
    mustRun("sox -n -r 8000 -c 1 -b 16 " + shellQuoted(path) + " synth 1 sine 300");
    // mutagen keeps WAV tags in an "id3 " chunk.
    python(path, "from mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\n"
                 "f = WAVE(path)\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text='x'))\nf.save()\n");
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"x");
    reader->setName(L"Grown");
    reader->setComments(std::wstring(3001, L'c'));
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const std::string seen = python(path, "from mutagen.wave import WAVE\nt = WAVE(path).tags\n"
                                          "print(t['TIT2'], len(t.getall('COMM')[0].text[0]))\n");
    EXPECT_EQ(seen, "Grown 3001\n");
    EXPECT_EQ(tagLibValues(path), "Grown|-|-|" + std::string(3001, 'c') + "|-|-\n");
    EXPECT_EQ(decodedMd5(path), md5);
    // The chunks still tile the file exactly, and the RIFF size covers them.
    const Riff riff = riffOf(qwtest::readFile(path));
    EXPECT_TRUE(riff.tiles);
    EXPECT_EQ(riff.ids.empty() ? "" : riff.ids.back(), "id3 ");
    EXPECT_EQ(open(path)->getComments(), std::wstring(3001, L'c'));
}

// Some writers put the tag chunk in front of the audio: it is read there, and
// a save rewrites that chunk instead of adding a second tag.
TEST_F(WavTagsTest, TagChunkInFrontOfTheDataIsReadAndRewritten) {
    const Bytes audio = second();
    const Bytes original =
        riff(formatChunk(2, 8000, 32000) + chunk("id3 ", tag(3, {frame(3, "TIT2", latin1("Front"))}, 16)) +
             chunk("data", audio));
    const std::string path = write("front.wav", original);
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    EXPECT_EQ(reader->getName(), L"Front");
    EXPECT_EQ(reader->getLength(), 1000);
    reader->setComments(std::wstring(3001, L'c'));
    ASSERT_EQ(reader->savePendingChanges(false), 0);

    const Bytes saved = qwtest::readFile(path);
    const Riff layout = riffOf(saved);
    EXPECT_TRUE(layout.tiles);
    EXPECT_EQ(layout.ids, (std::vector<std::string>{"fmt ", "id3 ", "data"}));
    EXPECT_EQ(decodedMd5(path), md5);
    const std::string seen = python(path, "from mutagen.wave import WAVE\nt = WAVE(path).tags\n"
                                          "print(t['TIT2'], len(t.getall('COMM')[0].text[0]))\n");
    EXPECT_EQ(seen, "Front 3001\n");
    EXPECT_EQ(tagLibValues(path), "Front|-|-|" + std::string(3001, 'c') + "|-|-\n");
    auto again = open(path);
    EXPECT_EQ(again->getName(), L"Front");
    EXPECT_EQ(again->getComments(), std::wstring(3001, L'c'));
}

TEST_F(WavTagsTest, SavesInPlaceThroughRewriteIntoTargetAndTwice) {
    const std::string path = dir.file("song.wav");
    mustRun("sox -n -r 22050 -c 1 -b 16 " + shellQuoted(path) + " synth 2 sine 300");
    const std::string md5 = decodedMd5(path);
    auto reader = open(path);
    reader->setName(L"First");
    ASSERT_EQ(reader->savePendingChanges(false), 0);
    const Bytes first = qwtest::readFile(path);

    // Fits in the padding: the same size, and the time kept when asked.
    struct utimbuf times {1000000000, 1000000000};
    utime(path.c_str(), &times);
    struct stat before {};
    stat(path.c_str(), &before);
    reader->setName(L"Second");
    ASSERT_EQ(reader->savePendingChanges(true), 0);
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(qwtest::readFile(path).size(), first.size());

    // Too large for the padding: the file is rewritten with the tag in its place.
    reader->setComments(std::wstring(5000, L'c'));
    ASSERT_EQ(reader->savePendingChanges(true), 0);
    stat(path.c_str(), &after);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(decodedMd5(path), md5);
    auto reread = open(path);
    EXPECT_EQ(reread->getName(), L"Second");
    EXPECT_EQ(reread->getComments(), std::wstring(5000, L'c'));

    const Bytes current = qwtest::readFile(path);
    reread->setArtist(L"Into a copy");
    ASSERT_EQ(reread->savePendingChanges(dir.wfile("copy/of.wav"), false), 0);
    EXPECT_EQ(qwtest::readFile(path), current);
    auto copy = open(dir.file("copy/of.wav"));
    EXPECT_EQ(copy->getArtist(), L"Into a copy");
    EXPECT_EQ(copy->getName(), L"Second");
    EXPECT_EQ(decodedMd5(dir.file("copy/of.wav")), md5);
}

}  // namespace

namespace {

// A file whose chunks stop adding up is walked only until they do: the walk
// reads a few chunk headers, whatever the file's size, where it once stepped
// eight bytes at a time through the zeros after the format chunk (one read
// each: seconds for a damaged file of tens of MB). A list of chunks that
// does add up is walked to a bound.
TEST(WavChunkWalk, StopsWhereTheChunksLoseTheirStep) {
    qwtest::TempDir dir;
    const Bytes head = riff(formatChunk(2, 8000, 32000));
    struct Case {
        const char* name;
        Bytes start;
        int64_t size;   // the file, zeros after its start
        int maxReads;
    };
    Bytes tiny;
    const Bytes empty = text("JUNK") + zeros(4);
    for (int i = 0; i < 3 * Quillwater::maxWavChunks; ++i) tiny.insert(tiny.end(), empty.begin(), empty.end());
    const Case cases[] = {
        {"format chunk, then zeros", head, 1 << 20, 2},
        {"format chunk, then a gigabyte of zeros", head, int64_t{1} << 30, 2},
        {"a chunk of data past the end, then zeros", head + text("LIST") + littleEndian(0x7FFFFFFF, 4), 1 << 20, 3},
        {"empty chunks without end", riff(formatChunk(2, 8000, 32000) + tiny), 0, Quillwater::maxWavChunks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.wav");
        qwtest::writeFile(path, c.start);
        if (c.size > 0) {
            ASSERT_EQ(truncate(path.c_str(), c.size), 0);  // sparse: no disk for the zeros
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ASSERT_EQ(fstat(fd, &status), 0);
        Quillwater::AudioProperties audio;
        Quillwater::WavLayout layout;
        EXPECT_FALSE(Quillwater::readWavHeader(fd, status.st_size, audio, layout));
        EXPECT_LE(layout.chunkReads, c.maxReads);
        close(fd);
        // The reader and a save get no further.
        auto reader = std::make_unique<ID3Reader>(qwtest::widen(path), false);
        EXPECT_EQ(reader->getLength(), 0);
        reader->setName(L"New");
        EXPECT_EQ(reader->savePendingChanges(false), 3);
    }
}

}  // namespace
