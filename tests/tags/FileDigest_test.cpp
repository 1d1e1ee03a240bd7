// The whole-file and audio-frame SHA-1 digests.
#include <gtest/gtest.h>

#include "TagTestSupport.h"
#include "foundation/Digest.h"
#include "tags/FileDigest.h"

using namespace tagtest;
using qwtest::Bytes;

namespace {

const std::string sha1OfNothing = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string sha1(const Bytes& bytes) {
    Quillwater::Digest digest(Quillwater::Digest::Kind::sha1);
    digest.update(bytes.data(), bytes.size());
    uint8_t out[20];
    digest.finish(out);
    return hexOf(out, 20);
}

struct Digests {
    int bits;
    std::string whole, audio;
};

class FileDigestTest : public ::testing::Test {
protected:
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
    const Bytes audio = zeros(100) + mpegFrames(3) + zeros(10);
    const Digests empty = digest("empty.mp3", Bytes());
    EXPECT_EQ(empty.bits, 1);
    EXPECT_EQ(empty.whole, sha1OfNothing);
    EXPECT_EQ(empty.audio, sha1OfNothing);

    const Digests noFrame = digest("noframe.mp3", zeros(20000));
    EXPECT_EQ(noFrame.bits, 1);
    EXPECT_EQ(noFrame.whole, sha1(zeros(20000)));

    const Digests upper = digest("upper.MP3", audio);
    EXPECT_EQ(upper.bits, 1);
    EXPECT_EQ(upper.audio, std::string(40, '0'));

    const Digests frames = digest("frames.mp3", audio);
    EXPECT_EQ(frames.bits, 3);
    EXPECT_EQ(frames.whole, sha1(audio));
    EXPECT_EQ(frames.audio, sha1(mpegFrames(3)));

    uint8_t whole[20], second[20];
    EXPECT_EQ(Quillwater::generateSHA1(dir.wfile("missing.mp3"), whole, second), 0);
    qwtest::writeFile(dir.file("clip.m4a"), text("0123456789"));
    EXPECT_EQ(Quillwater::generateSHA1withOffset(dir.wfile("clip.m4a"), whole, second, 4), 3);
    EXPECT_EQ(hexOf(second, 20), sha1(text("456789")));
    EXPECT_EQ(hexOf(whole, 20), sha1(text("0123456789")));
}

TEST_F(FileDigestTest, FramesAcrossBlocksFeedTheirWholeLength) {
    // 417-byte frames from the start: the one across 8192 is fed in two parts.
    const Bytes frames = mpegFrames(60);
    const Digests d = digest("long.mp3", frames + zeros(10));
    EXPECT_EQ(d.bits, 3);
    EXPECT_EQ(d.audio, sha1(frames));
}

TEST_F(FileDigestTest, FrameEndingInTheLastBytesOfABlockFollowsTheWalk) {
    // Junk moves the frames so that one ends two bytes before the end of the
    // first 8192-byte block; the next header is split across the blocks.
    const size_t k = 18;  // frames before the one that ends at 8190
    const size_t junk = 8190 - (k + 1) * 417;
    const Bytes frames = mpegFrames(30);
    const Digests d = digest("split.mp3", zeros(junk) + frames + zeros(10));
    EXPECT_EQ(d.bits, 3);
    auto frameAt = [&](size_t n) { return Bytes(frames.begin() + n * 417, frames.begin() + (n + 1) * 417); };
    Bytes fed;
    for (size_t n = 0; n < k; ++n) fed = fed + frameAt(n);  // frame k is not fed
    const Bytes next = frameAt(k + 1);
    fed = fed + next + Bytes(next.begin() + 2, next.end());  // its rest is fed twice
    for (size_t n = k + 2; n < 30; ++n) fed = fed + frameAt(n);
    EXPECT_EQ(d.audio, sha1(fed));
}

TEST_F(FileDigestTest, SameAudioWithTagsOfTheSameLength) {
    const Bytes audio = mpegFrames(80) + zeros(5);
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
    EXPECT_EQ(hexOf(whole, 20) + "\n", expected);
}

}  // namespace
