// The whole-file and audio-frame SHA-1 digests.
#include <gtest/gtest.h>

#include "TagTestSupport.h"
#include "library/MusicFiles.h"
#include "foundation/Digest.h"
#include "tags/FileDigest.h"
#include "tags/id3/ID3Reader.h"

using namespace tagtest;
using qwtest::Bytes;

namespace {

const std::string sha1OfNothing = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Hashes bytes in memory through Digest alone, so the expected values do not pass through the file
// reading under test.
std::string sha1(const Bytes& bytes) {
    Quillwater::Digest digest(Quillwater::Digest::Kind::sha1);
    digest.update(bytes.data(), bytes.size());
    uint8_t out[20];
    digest.finish(out);
    return hexOf(out, 20);
}

struct Digests {
    // What generateSHA1 returned: 1 when only the whole digest counts, 3 when the audio digest
    // does too, 0 when the file is missing.
    int bits;
    std::string whole, audio;
};

class FileDigestTest : public ::testing::Test {
protected:
    // Writes the bytes under dir and digests that file. The buffers start as zeros, so a digest
    // the call did not write would show as forty 0 digits.
    Digests digest(const std::string& name, const Bytes& bytes) {
        qwtest::writeFile(dir.file(name), bytes);
        uint8_t whole[20] = {}, audio[20] = {};
        int bits = Quillwater::generateSHA1(dir.wfile(name), whole, audio);
        return {bits, hexOf(whole, 20), hexOf(audio, 20)};
    }
    qwtest::TempDir dir;
};

TEST_F(FileDigestTest, TextAndAlgorithms) {
    uint8_t out[20];
    EXPECT_EQ(Quillwater::generateSHA1(std::string(), out), 1);
    EXPECT_EQ(hexOf(out, 20), sha1OfNothing);
    Quillwater::generateSHA1(std::string("abc"), out);
    EXPECT_EQ(hexOf(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    Quillwater::Digest md5(Quillwater::Digest::Kind::md5);
    md5.update("abc", 3);
    uint8_t md5Out[16];
    md5.finish(md5Out);
    EXPECT_EQ(hexOf(md5Out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileDigestTest, WhichDigestsAreMade) {
    // The zeros before and after the frames belong to the whole digest but not to the audio one,
    // which covers just the three frames.
    const Bytes audio = zeros(100) + mpegFrames(3) + zeros(10);
    const Digests empty = digest("empty.mp3", Bytes());
    EXPECT_EQ(empty.bits, 1);
    EXPECT_EQ(empty.whole, sha1OfNothing);
    // The result is 1, yet the audio buffer was written: it holds the digest of no bytes, not the
    // zeros it started with.
    EXPECT_EQ(empty.audio, sha1OfNothing);

    const Digests noFrame = digest("noframe.mp3", zeros(20000));
    EXPECT_EQ(noFrame.bits, 1);
    EXPECT_EQ(noFrame.whole, sha1(zeros(20000)));

    // The ending in any letter case, as the adder takes it.
    for (const char* name : {"frames.mp3", "Upper.MP3", "mixed.Mp3"}) {
        SCOPED_TRACE(name);
        const Digests frames = digest(name, audio);
        EXPECT_EQ(frames.bits, 3);
        EXPECT_EQ(frames.whole, sha1(audio));
        EXPECT_EQ(frames.audio, sha1(mpegFrames(3)));
    }

    uint8_t whole[20], second[20];
    EXPECT_EQ(Quillwater::generateSHA1(dir.wfile("missing.mp3"), whole, second), 0);
    qwtest::writeFile(dir.file("clip.m4a"), text("0123456789"));
    // With an offset of 4 the second digest starts at the fifth byte and covers "456789", while
    // the first still covers all ten. The capital ending below must not change that.
    EXPECT_EQ(Quillwater::generateSHA1withOffset(dir.wfile("clip.m4a"), whole, second, 4), 3);
    EXPECT_EQ(hexOf(second, 20), sha1(text("456789")));
    qwtest::writeFile(dir.file("clip.M4A"), text("0123456789"));
    EXPECT_EQ(Quillwater::generateSHA1withOffset(dir.wfile("clip.M4A"), whole, second, 4), 3);
    EXPECT_EQ(hexOf(whole, 20), sha1(text("0123456789")));
}

TEST_F(FileDigestTest, FramesAcrossBlocksFeedTheirWholeLength) {
    // 417-byte frames from the start: the one across 8192 is fed in two parts.
    const Bytes frames = mpegFrames(60);
    // Frame 19 starts at 19 * 417 = 7923, so 269 of its bytes lie before 8192 and 148 after.
    // Losing either part would change the digest.
    const Digests d = digest("long.mp3", frames + zeros(10));
    EXPECT_EQ(d.bits, 3);
    EXPECT_EQ(d.audio, sha1(frames));
}

TEST_F(FileDigestTest, FrameEndingInTheLastBytesOfABlockFollowsTheWalk) {
    // Junk moves the frames so that one ends two bytes before the end of the
    // first 8192-byte block; the next header is split across the blocks.
    const size_t k = 18;  // frames before the one that ends at 8190
    // 8190 - 19 * 417 = 267 bytes of zeros. Frame 18 then runs from 7773 up to 8190, and the four
    // header bytes of frame 19 fall two in each block.
    const size_t junk = 8190 - (k + 1) * 417;
    const Bytes frames = mpegFrames(30);
    const Digests d = digest("split.mp3", zeros(junk) + frames + zeros(10));
    EXPECT_EQ(d.bits, 3);
    auto frameAt = [&](size_t n) { return Bytes(frames.begin() + n * 417, frames.begin() + (n + 1) * 417); };
    Bytes fed;
    for (size_t n = 0; n < k; ++n) fed = fed + frameAt(n);  // frame k is not fed
    const Bytes next = frameAt(k + 1);
    // The expected input is thus frames 0 to 17, the 417 bytes of frame 19, its last 415 once
    // more, then frames 20 to 29.
    fed = fed + next + Bytes(next.begin() + 2, next.end());  // its rest is fed twice
    for (size_t n = k + 2; n < 30; ++n) fed = fed + frameAt(n);
    EXPECT_EQ(d.audio, sha1(fed));
}

TEST_F(FileDigestTest, SameAudioWithTagsOfTheSameLength) {
    const Bytes audio = mpegFrames(80) + zeros(5);
    // The titles differ in one letter but not in length, so the frames start at the same offset in
    // both files: the whole digests must differ and the audio digests must not.
    const Digests a = digest("a.mp3", tag(3, {frame(3, "TIT2", latin1("Title A"))}, 200) + audio);
    const Digests b = digest("b.mp3", tag(3, {frame(3, "TIT2", latin1("Title B"))}, 200) + audio);
    EXPECT_NE(a.whole, b.whole);
    EXPECT_EQ(a.audio, b.audio);
}

TEST_F(FileDigestTest, WholeDigestMatchesPython) {
    const std::string path = makeMp3(dir, "real.mp3", "-b 128 --tt Title");
    uint8_t whole[20], audio[20];
    EXPECT_EQ(Quillwater::generateSHA1(qwtest::widen(path), whole, audio), 3);
    std::string expected = python(path, "import hashlib\nprint(hashlib.sha1(open(path, 'rb').read()).hexdigest())\n");
    // Python's print ends its line, hence the newline added to the digest.
    EXPECT_EQ(hexOf(whole, 20) + "\n", expected);
}

// Tag bytes that read as MPEG frame headers are no audio: a save that
// changes only the tags, in place or growing them, keeps the same audio.
TEST_F(FileDigestTest, SameAudioWhenTheTagsHoldWhatReadsAsFrames) {
    const Bytes header = mpegFrame(0x90, 0x00, 4);
    const std::string song = makeMp3(dir, "song.mp3", "-b 128");
    const Bytes audio = qwtest::readFile(song);
    // An ID3v1 tag is the last 128 bytes of a file and starts with TAG; resize fills up what the
    // title leaves with zeros.
    auto v1 = [&](const Bytes& title) {
        Bytes t = text("TAG") + title;
        t.resize(128, 0);
        return t;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::wstring title;
    };
    // The first case leaves room in the tag, so the new title fits in place. The second has no
    // room and a title of 3000 letters, which moves the audio. The third puts the misleading bytes
    // behind the audio instead of before it.
    const Case cases[] = {
        {"in the ID3v2 title", tag(3, {frame(3, "TIT2", latin1("x" + std::string(header.begin(), header.end())))}, 600) + audio,
         L"Plain"},
        {"in the ID3v2 title, the tag grown",
         tag(3, {frame(3, "TIT2", latin1("x" + std::string(header.begin(), header.end())))}, 0) + audio,
         std::wstring(3000, L't')},
        {"in the ID3v1 title", tag(3, {frame(3, "TALB", latin1("Album"))}, 600) + audio + v1(header), L"Plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qwtest::writeFile(dir.file("before.mp3"), c.file);
        qwtest::writeFile(dir.file("saved.mp3"), c.file);
        Quillwater::ID3Reader reader(dir.wfile("saved.mp3"), false);
        reader.setName(c.title);
        ASSERT_EQ(reader.savePendingChanges(false), 0);
        // Guards the checks below: after a save that wrote nothing they would pass without testing
        // anything.
        ASSERT_NE(qwtest::readFile(dir.file("saved.mp3")), c.file);
        EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("before.mp3"), dir.wfile("saved.mp3")));
        EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("saved.mp3"), dir.wfile("song.mp3")));
    }
}

// Retags a file as another tagger would, growing its tag by far.
void retag(const std::string& path) {
    // runPython stores its second argument in a file and hands over that file's name, so the
    // script first reads the song's path from there. MP3 and WAV files take ID3 frames and may
    // need a tag added first; the others take plain keys.
    const qwtest::CommandResult result = qwtest::runPython(
        "import sys, mutagen\n"
        "from mutagen.id3 import TIT2, TCOM\n"
        "path = open(sys.argv[1], encoding='utf-8').read()\n"
        "f = mutagen.File(path)\n"
        "if path.endswith(('.mp3', '.wav')):\n"
        "    if f.tags is None: f.add_tags()\n"
        "    f.tags.add(TIT2(encoding=3, text=['Retagged']))\n"
        "    f.tags.add(TCOM(encoding=3, text=['c' * 9000]))\n"
        "else:\n"
        "    f['title'] = ['Retagged']\n"
        "    f['composer'] = ['c' * 9000]\n"
        "f.save()\n",
        path);
    // A failure here leaves retag only; the calling test goes on, and its own comparison of the
    // two files then stops it.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(FileDigestTest, SameAudioWhateverTheTags) {
    const musicfiles::Tags tags = {"Song", "Ann", "Live", "Rock", "", "1", ""};
    struct Case {
        std::string extension;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*make)(const std::string& path, const musicfiles::Tags& tags, int frequency);
    };
    const Case cases[] = {
        {".mp3", [](const std::string& path, const musicfiles::Tags& t, int f) { musicfiles::makeMp3(path, t, f); }},
        {".flac", musicfiles::makeFlac},
        {".ogg", musicfiles::makeOgg},
        {".oga",
         [](const std::string& path, const musicfiles::Tags& t, int f) {
             const std::string wav = musicfiles::scratchWav(path, f);
             qwtest::mustRun("flac --silent -f --ogg" + musicfiles::vorbisComments(t, "-T") + " -o " +
                             qwtest::shellQuoted(path) + " " + qwtest::shellQuoted(wav));
         }},
        {".wav", [](const std::string& path, const musicfiles::Tags&, int f) { musicfiles::makeWav(path, f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string song = dir.file("song" + c.extension), retagged = dir.file("retagged" + c.extension),
                          other = dir.file("other" + c.extension);
        c.make(song, tags, 440);
        // The song is copied and then retagged, not encoded a second time, so the two files start
        // from the very same audio bytes and differ by the tagging alone.
        qwtest::writeFile(retagged, qwtest::readFile(song));
        retag(retagged);
        c.make(other, tags, 660);
        ASSERT_NE(qwtest::readFile(song), qwtest::readFile(retagged));
        EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("song" + c.extension), dir.wfile("retagged" + c.extension)));
        EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("retagged" + c.extension), dir.wfile("song" + c.extension)));
        EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile("song" + c.extension), dir.wfile("other" + c.extension)));
        EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile("song" + c.extension), dir.wfile("missing" + c.extension)));
    }

    // A FLAC file behind an ID3v2 tag is read past it.
    const Bytes id3 = text("ID3") + Bytes{3, 0, 0} + syncsafe(100) + zeros(100);
    // The tag in front takes 110 bytes, a header of 10 and 100 zeros, so the FLAC stream starts at
    // offset 110.
    qwtest::writeFile(dir.file("behind.flac"), id3 + qwtest::readFile(dir.file("retagged.flac")));
    EXPECT_TRUE(Quillwater::holdSameAudio(dir.wfile("song.flac"), dir.wfile("behind.flac")));
    // The same audio in two kinds, files cut short, and kinds it does not read.
    EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile("song.flac"), dir.wfile("song.oga")));
    for (const char* name : {"song.ogg", "song.wav"}) {
        const Bytes whole = qwtest::readFile(dir.file(name));
        qwtest::writeFile(dir.file(std::string("cut-") + name), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
        // Each cut file is compared with itself, so false does not have to mean that the audio
        // differs: it is also the answer for audio that does not read through to its end.
        EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile(std::string("cut-") + name), dir.wfile(std::string("cut-") + name)))
            << name;
    }
    qwtest::writeFile(dir.file("text.mp3"), std::string("not audio at all"));
    // These bytes compared as equal audio under the name song.mp3; here the ending .m4a alone
    // brings the false.
    qwtest::writeFile(dir.file("copy.m4a"), qwtest::readFile(dir.file("song.mp3")));
    EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile("text.mp3"), dir.wfile("text.mp3")));
    EXPECT_FALSE(Quillwater::holdSameAudio(dir.wfile("copy.m4a"), dir.wfile("copy.m4a")));
}

}  // namespace
