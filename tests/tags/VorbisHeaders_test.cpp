// The page reader of Ogg Vorbis files against libvorbisfile on files made by
// oggenc: the same comments, length and bit rate, and the files it leaves to
// libvorbisfile are the unusual ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "foundation/FileHandles.h"
#include "tags/ogg/OggDecoder.h"
#include "tags/ogg/OggPages.h"
#include "tags/vorbis/VorbisFile.h"
#include "tags/vorbis/VorbisHeaders.h"
#include "tests/tags/VorbisFixtures.h"

using namespace vorbistest;
using qwtest::readFile;
using qwtest::TempDir;
using qwtest::widen;
using qwtest::writeFile;

namespace {

// oggenc over a sox tone with the given sox format and oggenc options.
std::string encode(const TempDir& dir, const std::string& name, const std::string& soxFormat, double seconds,
                   const std::string& options) {
    std::string wav = dir.file(name + ".wav");
    // For stereo, sox puts a sweep from 300 to 3000 Hz in the first channel and a steady 440 Hz in
    // the second, so the bit rate varies along the file.
    auto tone = run("sox -n " + soxFormat + " " + shellQuoted(wav) + " synth " + std::to_string(seconds) +
                    " sine 300-3000 sine 440");
    EXPECT_EQ(tone.exitCode, 0) << tone.output;
    std::string path = dir.file(name);
    // The options go to the shell as they are; a caller whose comment holds special characters has
    // to quote it first.
    auto made = run("oggenc -Q " + options + " -o " + shellQuoted(path) + " " + shellQuoted(wav));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

// The ordinary three-second stereo file that the cut, damaged and extended cases start from.
std::string plain(const TempDir& dir, const std::string& name) {
    return encode(dir, name, "-r 44100 -c 2 -b 16", 3.0, "-c TITLE=Plain -c ARTIST=Someone");
}

void rewritePages(const std::string& path, const std::function<void(std::vector<OggPage>&)>& change) {
    std::vector<OggPage> pages = splitPages(readFile(path));
    // Checksums are not renewed here. A change that should leave valid pages has to call
    // resealPage itself; one that wants a damaged page leaves it out.
    change(pages);
    writeFile(path, joinPages(pages));
}

struct Facts {
    // False means the reader declined or could not open the file, and facts then says nothing.
    bool read = false;
    VorbisStreamFacts facts;
};

Facts fromPages(const std::string& path) {
    Facts result;
    FileDescriptor file(open(path.c_str(), O_RDONLY));
    result.read = readVorbisFacts(file.get(), result.facts);
    return result;
}

// The reference answers. A file that libvorbisfile cannot open comes back with read false, which
// the test below turns into zero length and rate.
Facts fromVorbisFile(const std::string& path) {
    Facts result;
    VorbisFile vorbis;
    if (!vorbis.open(fopen(path.c_str(), "rb"))) return result;
    result.read = true;
    result.facts.comments = vorbis.comments();
    result.facts.totalSeconds = vorbis.totalSeconds();
    result.facts.bitRate = vorbis.bitRate();
    return result;
}

struct Case {
    const char* name;
    // Makes the file in the folder and returns its path.
    std::function<std::string(const TempDir&)> make;
    bool readFromPages;  // false: left to libvorbisfile
};

class VorbisHeaders : public ::testing::TestWithParam<Case> {};

TEST_P(VorbisHeaders, AnswerAsLibvorbisfile) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    const Facts expected = fromVorbisFile(path);
    const Facts actual = fromPages(path);
    // Checked in both directions: declining an ordinary file fails the test just as accepting an
    // unusual one does.
    ASSERT_EQ(actual.read, GetParam().readFromPages);
    if (actual.read) {
        ASSERT_TRUE(expected.read);
        EXPECT_EQ(actual.facts.comments, expected.facts.comments);
        // Compared exactly, not within a tolerance, so the page reader has to arrive at the very
        // same double.
        EXPECT_EQ(actual.facts.totalSeconds, expected.facts.totalSeconds);
        EXPECT_EQ(actual.facts.bitRate, expected.facts.bitRate);
    }

    // The tag reader gives what libvorbisfile's answers give, either way.
    OggDecoder decoder(widen(path));
    const double seconds = expected.read ? expected.facts.totalSeconds : 0;
    // Whole seconds, cut and not rounded: 3.9 gives 3. Zero, negative or unreadable lengths give
    // 0.
    EXPECT_EQ(decoder.getSeconds(), seconds > 0 ? static_cast<int>(seconds) : 0);
    const long rate = expected.read ? expected.facts.bitRate : 0;
    EXPECT_EQ(decoder.getBitRate(), rate > 0 ? rate : 0);
}

// The last field says who answers: true for files whose facts the pages alone settle, false for
// those the page reader has to decline.
const Case cases[] = {
    {"Plain", [](const TempDir& dir) { return plain(dir, "plain.ogg"); }, true},
    {"ShortMono8k",
     [](const TempDir& dir) { return encode(dir, "mono.ogg", "-r 8000 -c 1 -b 16", 0.2, "-c TITLE=Tiny"); }, true},
    {"LowQuality48k",
     [](const TempDir& dir) { return encode(dir, "low.ogg", "-r 48000 -c 2 -b 16", 12.0, "-q -1 -c TITLE=Low"); },
     true},
    {"HighQuality22k",
     [](const TempDir& dir) { return encode(dir, "high.ogg", "-r 22050 -c 1 -b 16", 4.0, "-q 10 -c TITLE=Hi"); },
     true},
    {"ManagedBitRate",
     [](const TempDir& dir) {
         return encode(dir, "managed.ogg", "-r 44100 -c 2 -b 16", 5.0, "-b 96 --managed -c TITLE=Managed");
     },
     true},
    {"CommentPacketOverManyPages",
     [](const TempDir& dir) {
         // A page body holds at most 65025 bytes, so this description alone carries the comment
         // packet over a page border; the 300 short comments after it make the list long as well.
         std::string options = "-c TITLE=Long -c " + shellQuoted("DESCRIPTION=" + std::string(100000, 'd'));
         for (int i = 0; i < 300; ++i) options += " -c COMMENT=" + std::to_string(i);
         return encode(dir, "long.ogg", "-r 44100 -c 2 -b 16", 2.0, options);
     },
     true},
    {"StartsAfterSampleZero",
     [](const TempDir& dir) {
         // A stream cut from a longer one: its first sample is not zero, and
         // the readings of oggenc's mode table disagree on where it starts.
         std::string path = plain(dir, "late.ogg");
         rewritePages(path, [](std::vector<OggPage>& pages) {
             for (OggPage& page : pages) {
                 // Header pages have granule 0, and -1 marks a page on which no packet ends;
                 // shifting either would change its meaning.
                 if (page.granule() <= 0) continue;
                 uint64_t granule = static_cast<uint64_t>(page.granule()) + 123456;
                 // The granule is a little-endian 64-bit number at byte 6 of the page header. A
                 // page at 1000 moves to 124456.
                 for (int i = 0; i < 8; ++i) page.bytes[6 + i] = static_cast<uint8_t>(granule >> (8 * i));
                 resealPage(page);
             }
         });
         return path;
     },
     false},
    {"JunkAfterTheLastPage",
     [](const TempDir& dir) {
         std::string path = plain(dir, "junk.ogg");
         qwtest::Bytes bytes = readFile(path);
         // Neighbouring bytes differ by 37 modulo 256, while "O" and "g" lie 24 apart, so the junk
         // cannot contain "OggS" by chance.
         for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
         const char fake[] = "OggS";
         // A capture pattern at the very end with no header behind it: a search for the last page
         // from the end meets it first and has to go on to the real one.
         bytes.insert(bytes.end(), fake, fake + 4);
         writeFile(path, bytes);
         return path;
     },
     true},
    {"CutInsideAPage",
     [](const TempDir& dir) {
         std::string path = plain(dir, "cut.ogg");
         qwtest::Bytes bytes = readFile(path);
         // The final page loses its end, so the length has to come from what is still whole, and
         // both readers must agree on it.
         bytes.resize(bytes.size() - 700);
         writeFile(path, bytes);
         return path;
     },
     true},
    {"Chained",
     [](const TempDir& dir) {
         std::string path = plain(dir, "one.ogg");
         qwtest::Bytes bytes = readFile(path);
         // Rate, channel count and serial number differ from the first stream's, so facts taken
         // from the first headers would not describe the whole file.
         qwtest::Bytes second = readFile(encode(dir, "two.ogg", "-r 22050 -c 1 -b 16", 2.0, "-s 77 -c TITLE=Two"));
         bytes.insert(bytes.end(), second.begin(), second.end());
         writeFile(path, bytes);
         return path;
     },
     false},
    {"Multiplexed",
     [](const TempDir& dir) {
         std::string path = dir.file("mixed.ogg");
         // With grouped headers the second stream's first page comes right after the first
         // stream's.
         writeFile(path, interleaved(dir, true));
         return path;
     },
     false},
    {"DamagedFirstAudioPage",
     [](const TempDir& dir) {
         std::string path = plain(dir, "damaged.ogg");
         // Pages 0 and 1 carry the headers, so this is the first page of audio. The flipped bits
         // are left without a new checksum, which makes the page invalid.
         rewritePages(path, [](std::vector<OggPage>& pages) { pages[2].bytes.back() ^= 0x5A; });
         return path;
     },
     false},
    {"HeadersOnly",
     [](const TempDir& dir) {
         std::string path = plain(dir, "headers.ogg");
         // Keeps the two header pages, which leaves valid headers but no audio page to take a
         // length from.
         rewritePages(path, [](std::vector<OggPage>& pages) { pages.resize(2); });
         return path;
     },
     false},
    {"NotOgg",
     [](const TempDir& dir) {
         std::string path = dir.file("text.ogg");
         // The 33 bytes are enough for a 27-byte page header. Read as one, byte 26 is a space and
         // announces 32 segments, whose table would end at byte 59, past the end of the file.
         writeFile(path, std::string("OggS but not really a page at all"));
         return path;
     },
     false},
};

// Cut or damaged anywhere, a file is either read from its pages with
// libvorbisfile's answers or left to libvorbisfile.
TEST(VorbisHeadersDamaged, AnswerAsLibvorbisfileOrAreLeftToIt) {
    TempDir dir;
    const qwtest::Bytes whole = readFile(plain(dir, "whole.ogg"));
    const std::string path = dir.file("damaged.ogg");
    // Counted because declining is allowed: a reader that declined everything would otherwise pass
    // without one comparison.
    int readFromPages = 0;
    auto check = [&](const qwtest::Bytes& bytes, const std::string& what) {
        writeFile(path, bytes);
        const Facts actual = fromPages(path);
        if (!actual.read) return;
        ++readFromPages;
        const Facts expected = fromVorbisFile(path);
        // A failed ASSERT leaves just this lambda; the loops below go on to the next cut or byte.
        ASSERT_TRUE(expected.read) << what;
        EXPECT_EQ(actual.facts.comments, expected.facts.comments) << what;
        EXPECT_EQ(actual.facts.totalSeconds, expected.facts.totalSeconds) << what;
        EXPECT_EQ(actual.facts.bitRate, expected.facts.bitRate) << what;
    };
    // The step gives at most 150 cuts spread over the file, starting with the empty file. For
    // 45000 bytes it is 301, so the cuts run from 0 to 44849.
    for (size_t cut = 0; cut < whole.size(); cut += whole.size() / 150 + 1)
        check(qwtest::Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < whole.size(); at += whole.size() / 150 + 7) {
        qwtest::Bytes changed = whole;
        // XOR with a nonzero value changes the byte whatever it was, and the page's checksum is
        // left as it stood.
        changed[at] ^= 0x21;
        check(changed, "byte changed at " + std::to_string(at));
    }
    // Most of them damage only audio past the first page.
    EXPECT_GT(readFromPages, 100);
}

// A page of no segments has an empty body: the 27 bytes of its header make
// a whole page, and a file of just that holds no Vorbis stream.
TEST(VorbisHeadersDamaged, PageWithEmptyBodyReads) {
    TempDir dir;
    // Byte 26, the segment count, stays zero, so no segment table or body follows the header.
    OggPage empty{Bytes(27, 0)};
    memcpy(empty.bytes.data(), "OggS", 4);
    empty.bytes[5] = 0x02;
    empty.bytes[14] = 0x77;
    // Comes after the flag and serial bytes are set, since the checksum covers them.
    resealPage(empty);
    const std::string alone = dir.file("empty.ogg");
    writeFile(alone, empty.bytes);
    {
        FileDescriptor file(open(alone.c_str(), O_RDONLY));
        OggPageFile pages(file.get(), 27);
        OggPageView page;
        ASSERT_TRUE(pages.pageAt(0, page));
        EXPECT_EQ(page.length, 27);
        EXPECT_TRUE(page.body.empty());
        EXPECT_EQ(page.serial, 0x77u);
        // The one page is the first and the last, so the search from the end must accept a page
        // that fills the file exactly.
        ASSERT_TRUE(pages.lastPage(page));
        EXPECT_EQ(page.offset, 0);
    }
    EXPECT_FALSE(fromPages(alone).read);
}

INSTANTIATE_TEST_SUITE_P(Files, VorbisHeaders, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
