// getAudio answers a player seeking in a song: one range of bytes with 206
// and exactly those bytes, a range beyond the file with 416, several ranges
// with the whole file, a Range that is no range with 400 naming it.
#include <gtest/gtest.h>

#include <filesystem>

#include "http/APIImplementation.h"
#include "library/scan/MusicAdder.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/library/MusicFiles.h"

using namespace apitest;

namespace {

class AudioRanges : public ::testing::Test {
protected:
    AudioRanges() {
        registerApiOnce();
        musicfiles::registerFormats();
        musicfiles::makeParent(song);
        qwtest::makeTone(song, {.seconds = 1, .volume = 0.3});
        file = qwtest::readText(song);
        Quillwater::MusicAdder(engine).addMusic(qwtest::widen(scratch.file("music")).c_str(), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        allowRemoteAccess = true;
    }
    ~AudioRanges() override { allowRemoteAccess = false; }

    // The raw reply to getAudio with the given extra header lines.
    std::string fetch(const std::string& headers, const char* method = "GET") {
        return httptest::roundTrip(server.port(), std::string(method) + " /api/getAudio?song=" + song +
                                                      " HTTP/1.0\r\n" + headers + "\r\n");
    }

    qwtest::TempDir scratch;
    const std::string song = scratch.file("music/tone.wav");
    std::string file;
    MixClient client;
    ClientListener listener{&client};
    Engine engine{&listener, false, false};
    httptest::RunningListener server{&engine};
};

std::string audioHeadOf(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

std::string audioBodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

TEST_F(AudioRanges, OneRangeIsAnsweredWithThoseBytes) {
    ASSERT_EQ(engine.songs.size(), 1u);
    const int64_t size = static_cast<int64_t>(file.size());
    ASSERT_GT(size, 1000);
    struct Case {
        std::string range;
        int64_t first, last;
    } cases[] = {
        {"bytes=0-9", 0, 9},
        {"bytes=100-", 100, size - 1},
        {"bytes=-10", size - 10, size - 1},
        {"bytes=" + std::to_string(size - 5) + "-" + std::to_string(size + 100), size - 5, size - 1},
        {"bytes=-" + std::to_string(size * 2), 0, size - 1},
    };
    for (const Case& c : cases) {
        const std::string reply = fetch("Range: " + c.range + "\r\n");
        const int64_t length = c.last - c.first + 1;
        EXPECT_EQ(audioHeadOf(reply), "HTTP/1.0 206 Partial Content\r\nConnection: close\r\nContent-Type: audio/*\r\n"
                                 "Content-Range: bytes " +
                                     std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                                     std::to_string(size) + "\r\nContent-Length: " + std::to_string(length) +
                                     "\r\nCache-control: no-cache, must-revalidate\r\nServer: Tervola Mixer\r\n\r\n")
            << c.range;
        EXPECT_EQ(audioBodyOf(reply), file.substr(static_cast<size_t>(c.first), static_cast<size_t>(length)))
            << c.range;
    }
}

TEST_F(AudioRanges, OtherRangesAreAnsweredAsTheyMayBe) {
    const std::string size = std::to_string(file.size());
    // No Range, several ranges or another unit: the whole file.
    for (const std::string& header : {std::string(), std::string("Range: bytes=0-9,20-29\r\n"),
                                     std::string("Range: items=0-9\r\n")}) {
        const std::string reply = fetch(header);
        EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n") << header;
        EXPECT_EQ(audioBodyOf(reply), file) << header;
    }
    // Beyond the file: 416 with the size, as a client needs it to ask again.
    for (const std::string& range : {"bytes=" + size + "-", std::string("bytes=-0")}) {
        const std::string reply = fetch("Range: " + range + "\r\n");
        EXPECT_EQ(reply.substr(0, 36), "HTTP/1.0 416 Range Not Satisfiable\r\n") << range;
        EXPECT_NE(reply.find("\r\nContent-Range: bytes */" + size + "\r\n"), std::string::npos) << reply;
    }
    // No range at all: refused by name.
    for (const char* range : {"bytes=abc", "bytes=5abc-9", "bytes=+5-9", "bytes=0x10-", "bytes=9-5", "bytes=1e3-",
                              "bytes=-", "bytes=\xEF\xBC\x95-"}) {
        const std::string reply = fetch(std::string("Range: ") + range + "\r\n");
        EXPECT_EQ(reply.substr(0, 26), "HTTP/1.0 400 Bad Request\r\n") << range;
        EXPECT_NE(reply.find("The Range header is not a range of bytes"), std::string::npos) << reply;
    }
    // HEAD: the head GET would have, without the bytes.
    const std::string head = fetch("Range: bytes=0-9\r\n", "HEAD");
    EXPECT_EQ(head.substr(0, 30), "HTTP/1.0 206 Partial Content\r\n");
    EXPECT_EQ(audioBodyOf(head), "");
}

}  // namespace
