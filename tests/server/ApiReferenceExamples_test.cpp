// Every example of docs/api.md, read from the document itself, asked of the
// server program over the example library the document describes, in the
// document's order; the answer must be the one shown. The library's folder
// /music stands for the test's own music folder, in requests and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/http/ApiLibrarySupport.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

struct DocumentedExchange {
    int line = 0;  // of the request in docs/api.md
    std::string request;
    std::vector<std::string> headers;
    std::string status;
    std::vector<std::string> body;
};

// The blocks that start with "> GET /api/": the request and the header
// lines it carries (each after "> "), then "< " and the status line, then
// the body's lines up to the block's end.
std::vector<DocumentedExchange> documentedExchanges(const std::string& document) {
    std::vector<DocumentedExchange> found;
    const std::vector<std::string> lines = apitest::linesOf(document);
    const std::string requestMark = "> GET /api/";
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != "```" || lines[i + 1].rfind(requestMark, 0) != 0) continue;
        DocumentedExchange exchange;
        exchange.line = static_cast<int>(i + 2);
        exchange.request = lines[i + 1].substr(requestMark.size());
        size_t at = i + 2;
        for (; at < lines.size() && lines[at].rfind("> ", 0) == 0; ++at)
            exchange.headers.push_back(lines[at].substr(2));
        if (at < lines.size() && lines[at].rfind("< ", 0) == 0) exchange.status = lines[at++].substr(2);
        for (; at < lines.size() && lines[at] != "```"; ++at) exchange.body.push_back(lines[at]);
        found.push_back(exchange);
        i = at;
    }
    return found;
}

// A body's lines without their ends (CR LF or LF); a last line without an
// end counts as a line too.
std::vector<std::string> bodyLines(const std::string& body) {
    std::vector<std::string> result;
    size_t begin = 0;
    while (begin < body.size()) {
        size_t end = body.find('\n', begin);
        std::string line = body.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return result;
}

std::string withFolder(std::string text, const std::string& music) {
    const std::string documented = "/music/";
    for (size_t at = text.find(documented); at != std::string::npos;
         at = text.find(documented, at + music.size() + 1))
        text.replace(at, documented.size(), music + "/");
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(ApiReferenceExamples, EveryExampleIsTheServersAnswer) {
    const std::vector<DocumentedExchange> exchanges =
        documentedExchanges(readText(std::string(QW_SOURCE_DIR) + "/docs/api.md"));
    ASSERT_GE(exchanges.size(), 20u) << "docs/api.md shows fewer examples than it did";

    ServerFolders folders;
    // Nothing is analysed: the examples tell the library as added.
    std::filesystem::remove(folders.install() + "/tvlcore");
    const std::string music = folders.file("music");
    ASSERT_EQ(music.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/_.-"),
              std::string::npos)
        << music << " would need encoding in a request";
    ASSERT_EQ(makeSongs(music + "/Tones",
                        {{"01 Low Hum.mp3", "Low Hum", "Ada Drone", "Tones", "sine 110", "Rock"},
                         {"02 High Whistle.mp3", "High Whistle", "Ada Drone", "Tones", "sine 1760", "Rock"}},
                        2),
              "");
    ASSERT_EQ(makeSongs(music + "/Weather",
                        {{"03 Rain.mp3", "Rain", "Brook Static", "Weather", "pinknoise vol 0.3", "Jazz"}}, 2),
              "");

    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    // One folder after the other: the genres are listed in the order the
    // library met them.
    const std::pair<std::string, std::string> adds[] = {{music + "/Tones", "2"}, {music + "/Weather", "3"}};
    for (const auto& add : adds) {
        ASSERT_EQ(server.get("/server/add?root=" + URLEncode(add.first)).status(), "HTTP/1.0 302 Found");
        ASSERT_TRUE(waitUntil([&] { return counter(settledPage(server), "Songs") == add.second; }, 90))
            << "adding " << add.first << " did not finish";
    }

    for (const DocumentedExchange& exchange : exchanges) {
        std::string request = "GET /api/" + withFolder(exchange.request, music) + " HTTP/1.0\r\n";
        for (const std::string& header : exchange.headers) request += header + "\r\n";
        const Reply reply = split(httptest::roundTrip(server.port, request + "\r\n"));
        std::vector<std::string> expected;
        for (const std::string& line : exchange.body) expected.push_back(withFolder(line, music));
        EXPECT_EQ(reply.status(), exchange.status) << "docs/api.md:" << exchange.line << " " << exchange.request;
        EXPECT_EQ(joined(bodyLines(reply.body)), joined(expected))
            << "docs/api.md:" << exchange.line << " " << exchange.request;
    }
    EXPECT_EQ(server.shutdown().status, 0);
}

// The reader of the document: a block's request, status and body, blocks of
// other kinds passed over, a body without lines kept empty.
TEST(ApiReferenceExamples, TheDocumentsBlocksAreReadWhole) {
    const std::string document =
        "# Text\n\n```\nsome code\n```\n\n```\n> GET /api/genres?results=1\n< HTTP/1.0 200 OK\n2\nRock\n```\n"
        "\n```\n> GET /api/duplicates\n> Origin: http://elsewhere.example\n< HTTP/1.0 200 OK\n```\n";
    const std::vector<DocumentedExchange> read = documentedExchanges(document);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].line, 8);
    EXPECT_EQ(read[0].request, "genres?results=1");
    EXPECT_EQ(read[0].status, "HTTP/1.0 200 OK");
    EXPECT_EQ(read[0].body, (std::vector<std::string>{"2", "Rock"}));
    EXPECT_TRUE(read[0].headers.empty());
    EXPECT_EQ(read[1].request, "duplicates");
    EXPECT_EQ(read[1].headers, (std::vector<std::string>{"Origin: http://elsewhere.example"}));
    EXPECT_EQ(read[1].status, "HTTP/1.0 200 OK");
    EXPECT_TRUE(read[1].body.empty());
    EXPECT_EQ(bodyLines("2\r\nRock\nnone"), (std::vector<std::string>{"2", "Rock", "none"}));
    EXPECT_EQ(withFolder("song=/music/a.mp3&song=/music/b.mp3", "/tmp/x"), "song=/tmp/x/a.mp3&song=/tmp/x/b.mp3");
}
