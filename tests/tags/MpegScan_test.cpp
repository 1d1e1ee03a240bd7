// The MPEG frame scan: bit rate, sample rate, channels, VBR and length of
// MP3 files, synthetic and made by lame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "TagTestSupport.h"
#include "tags/id3/ID3Reader.h"
#include "tags/mpeg/MpegHeader.h"
#include "tags/mpeg/MpegScan.h"

using namespace tagtest;
using Quillwater::ID3Reader;
using qwtest::Bytes;

namespace {

struct Scanned {
    int bitRate, sampleRate, length;
    bool vbr, stereo;
    bool operator==(const Scanned&) const = default;
};

Scanned scan(const std::string& path) {
    ID3Reader reader(qwtest::widen(path), false);
    return {reader.getBitRate(), reader.getSampleRate(), reader.getLength(), reader.isVBR(), reader.isStereo()};
}

double ffprobeMilliseconds(const std::string& path) {
    std::string out = qwtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuoted(path)).output;
    return std::stod(out) * 1000;
}

// A first frame carrying a Xing or Info header.
Bytes xingFrame(const char* marker, uint8_t flags, uint32_t frames, uint32_t bytes) {
    Bytes f = mpegFrame();
    Bytes header = text(marker) + Bytes{0, 0, 0, flags} + bigEndian(frames, 4) + bigEndian(bytes, 4);
    std::copy(header.begin(), header.end(), f.begin() + 36);
    return f;
}

class MpegScanTest : public ::testing::Test {
protected:
    void TearDown() override { scanVBR = false; }
    std::string write(const std::string& name, const Bytes& bytes) {
        qwtest::writeFile(dir.file(name), bytes);
        return dir.file(name);
    }
    qwtest::TempDir dir;
};

TEST_F(MpegScanTest, ConstantBitRateLengthComesFromTheFileSize) {
    const Bytes t = tag(3, {frame(3, "TIT2", latin1("x"))}, 100);
    const int64_t tagSize = static_cast<int64_t>(t.size()) - 10;
    for (const Bytes& tail : {Bytes(), text("TAG") + zeros(125)}) {
        const Bytes file = t + mpegFrames(100) + tail;
        const Scanned s = scan(write("cbr.mp3", file));
        EXPECT_EQ(s.bitRate, 128000);
        EXPECT_EQ(s.sampleRate, 44100);
        EXPECT_FALSE(s.vbr);
        EXPECT_TRUE(s.stereo);
        // The last 128 bytes are taken off whether or not they are an ID3v1 tag.
        EXPECT_EQ(s.length, (static_cast<int64_t>(file.size()) - tagSize - 128) / 16);
    }
}

TEST_F(MpegScanTest, XingAndInfoHeaders) {
    const Scanned xing = scan(write("xing.mp3", xingFrame("Xing", 3, 1000, 400000) + mpegFrames(40)));
    EXPECT_TRUE(xing.vbr);
    EXPECT_EQ(xing.length, 26122);
    EXPECT_EQ(xing.bitRate, 400000 / 26122 * 8000);

    const Scanned info = scan(write("info.mp3", xingFrame("Info", 1, 1000, 0) + mpegFrames(40)));
    EXPECT_TRUE(info.vbr);
    EXPECT_EQ(info.length, 26122);
    // Without a byte count the bit rate comes from the audio size and length.
    EXPECT_EQ(info.bitRate, static_cast<int>((41 * 417 - 128) / 26122 * 8000));

    // Without a frame count the header only marks the file VBR.
    const Bytes bytesOnly = xingFrame("Xing", 2, 0, 5000) + mpegFrames(40);
    const Scanned noCount = scan(write("nocount.mp3", bytesOnly));
    EXPECT_TRUE(noCount.vbr);
    EXPECT_EQ(noCount.bitRate, 128000);
    EXPECT_EQ(noCount.length, static_cast<int>((bytesOnly.size() - 128) / 16));
}

TEST_F(MpegScanTest, ChangingBitRatesMarkTheFileVbrAndKeepTheFirst) {
    Bytes frames;
    for (int i = 0; i < 40; ++i) frames = frames + (i % 2 ? mpegFrame(0xA0, 0, 522) : mpegFrame());
    const Scanned s = scan(write("changing.mp3", frames));
    EXPECT_TRUE(s.vbr);
    EXPECT_EQ(s.bitRate, 128000);
}

TEST_F(MpegScanTest, FramesAfterLongJunkAndInSmallFilesAreFound) {
    const Scanned late = scan(write("late.mp3", zeros(700000) + mpegFrames(100)));
    EXPECT_EQ(late.bitRate, 128000);
    EXPECT_EQ(late.length, (700000 + 100 * 417 - 128) / 16);

    const Scanned small = scan(write("small.mp3", mpegFrames(10)));
    EXPECT_EQ(small.bitRate, 128000);
    EXPECT_EQ(small.length, (10 * 417 - 128) / 16);

    const Scanned none = scan(write("none.mp3", zeros(50000)));
    EXPECT_EQ(none.bitRate, 0);
    EXPECT_EQ(none.length, 0);
}

TEST_F(MpegScanTest, FilesMadeByLame) {
    struct Case {
        const char* name;
        std::string options;
        int sampleRate;
        bool stereo, vbr;
        int bitRate;  // 0: only above zero
    };
    const Case cases[] = {
        {"cbr.mp3", "-b 128 -t", 44100, true, false, 128000},
        {"vbr.mp3", "-V 2", 44100, true, true, 0},
        {"mono.mp3", "-b 96 -t -m m", 44100, false, false, 96000},
        {"mpeg2.mp3", "-b 64 -t --resample 22.05", 22050, true, false, 64000},
        {"mpeg2vbr.mp3", "-V 6 --resample 22.05 -m m", 22050, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeMp3(dir, c.name, c.options);
        const Scanned s = scan(path);
        EXPECT_EQ(s.sampleRate, c.sampleRate);
        EXPECT_EQ(s.stereo, c.stereo);
        EXPECT_EQ(s.vbr, c.vbr);
        if (c.bitRate) EXPECT_EQ(s.bitRate, c.bitRate);
        else EXPECT_GT(s.bitRate, 0);
        EXPECT_NEAR(s.length, ffprobeMilliseconds(path), 100);
    }
}

TEST_F(MpegScanTest, VbrWalkCountsEveryFrame) {
    scanVBR = true;
    // The noise is the same on every run, so that a failing encode can be
    // made again; the tones make the encodes differ.
    for (const char* options : {"-V 2", "-V 6 --resample 22.05", "-V 6 --resample 22.05 -m m"}) {
        for (int frequency : {440, 1250}) {
            SCOPED_TRACE(std::string(options) + ", " + std::to_string(frequency) + " Hz with repeatable noise");
            qwtest::Tone tone = noisyTone(5);
            tone.frequency = frequency;
            tone.repeatable = true;
            const std::string path = encodeMp3(dir, "walk.mp3", options, tone);
            const Scanned s = scan(path);
            EXPECT_TRUE(s.vbr);
            EXPECT_NEAR(s.length, ffprobeMilliseconds(path), 150);
            EXPECT_GT(s.bitRate, 0);
        }
    }
}

// A frame's milliseconds: MPEG-1 at 44100 Hz, MPEG-2 at 22050 Hz. The walk
// may count two of them beside ffprobe, which neither times the Xing frame
// nor leaves out a last frame in the bytes an ID3v1 tag may hold.
constexpr double mpeg1FrameMs = 1152 * 1000.0 / 44100;
constexpr double mpeg2FrameMs = 576 * 1000.0 / 22050;

TEST_F(MpegScanTest, VbrWalkPassesOverAHeaderThatNoFrameFollows) {
    // lame's own bytes, from a random encode: inside the frame after the Xing
    // frame, four bytes read as a frame header.
    const std::string path = dir.file("false-header.mp3");
    std::filesystem::copy_file(std::string(QW_FIXTURE_DIR) + "/tags/mpeg2-vbr-false-header.mp3", path);
    scanVBR = true;
    const Scanned s = scan(path);
    EXPECT_TRUE(s.vbr);
    EXPECT_EQ(s.sampleRate, 22050);
    EXPECT_NEAR(s.length, ffprobeMilliseconds(path), 2 * mpeg2FrameMs);
}

TEST_F(MpegScanTest, VbrWalkFindsTheFramesAgainAfterBytesThatAreNoFrame) {
    scanVBR = true;
    struct Variant {
        const char* name;
        Bytes front, junk;  // before the first frame, before the 40th
    };
    const Bytes falseHeader{0xFF, 0xFB, 0x90, 0x00};
    const Variant variants[] = {
        {"ID3v2 tag in front", tag(3, {frame(3, "TIT2", latin1("x"))}, 100), {}},
        {"zeros between frames", {}, zeros(1500)},
        {"a header that no frame follows between frames", {}, zeros(100) + falseHeader + zeros(1396)},
    };
    const std::pair<const char*, double> encodes[] = {{"-V 2", mpeg1FrameMs}, {"-V 6 --resample 22.05", mpeg2FrameMs}};
    for (const auto& [options, frameMs] : encodes) {
        qwtest::Tone tone = noisyTone(4);
        tone.repeatable = true;
        const Bytes lame = qwtest::readFile(encodeMp3(dir, "lame.mp3", options, tone));
        size_t at = 0;
        for (int frame = 0; frame < 40; ++frame) {
            ASSERT_TRUE(
                Quillwater::isMP3FrameHeader(lame.data(), static_cast<int64_t>(at), static_cast<int64_t>(lame.size())));
            const Quillwater::MpegFrameHeader header = Quillwater::decodeFrameHeader(lame.data() + at);
            at += static_cast<size_t>(header.frameLength(header.samplesPerFrame()));
        }
        const Bytes before(lame.begin(), lame.begin() + static_cast<std::ptrdiff_t>(at));
        const Bytes after(lame.begin() + static_cast<std::ptrdiff_t>(at), lame.end());
        // ffprobe times the file as lame wrote it: one with more bytes than
        // its Xing header counts it takes for joined files, timed by bit rate.
        const std::string clean = write("clean.mp3", lame);
        const int cleanLength = scan(clean).length;
        EXPECT_NEAR(cleanLength, ffprobeMilliseconds(clean), 2 * frameMs) << options;
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(options) + ", " + v.name);
            EXPECT_EQ(scan(write("changed.mp3", v.front + before + v.junk + after)).length, cleanLength);
        }
    }
}

TEST_F(MpegScanTest, ScansOnSeveralThreadsDoNotDisturbEachOther) {
    scanVBR = true;
    const std::vector<std::string> paths = {makeMp3(dir, "one.mp3", "-V 2", 4),
                                            makeMp3(dir, "two.mp3", "-V 6 --resample 22.05", 4)};
    std::vector<Scanned> alone;
    for (const std::string& path : paths) alone.push_back(scan(path));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                size_t which = static_cast<size_t>((t + i) % 2);
                if (!(scan(paths[which]) == alone[which])) ++mismatches[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
