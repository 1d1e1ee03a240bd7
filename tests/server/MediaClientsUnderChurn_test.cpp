// The server program with as many media clients from one address as the
// listener serves one address: UPnP control points browsing mix folders,
// TiVo receivers paging mixes and web remotes mixing, each one request at a
// time and reading each reply as such clients do (by its Content-Length,
// then hanging up), beside a client that removes songs, refreshes and
// reloads the library. Every request is answered: none is refused as busy
// because work the server does after a reply still held the place of a
// connection the client had closed, and none is cut.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

constexpr int clientsOfEachKind = 21;  // with the churn, the 64 one address may hold
constexpr int requestsPerClient = 120;
constexpr int churnRounds = 100;

// A reply read as a media client reads it: the head, then as many bytes as
// its Content-Length says, or up to the server's close when it says none.
std::string askAndRead(int port, const std::string& request) {
    const int fd = httptest::connectLoopback(port);
    if (fd < 0) return "";
    httptest::sendAll(fd, request);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const size_t head = reply.find("\r\n\r\n");
        if (head != std::string::npos) {
            std::string lower = reply.substr(0, head);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t length = lower.find("\r\ncontent-length:");
            if (length != std::string::npos &&
                reply.size() - head - 4 >= std::strtoull(lower.c_str() + length + 17, nullptr, 10))
                break;
        }
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        reply.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return reply;
}

std::string fetch(int port, const std::string& target) {
    return askAndRead(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

std::string browse(int port, const std::string& objectId) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
        objectId +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>0</StartingIndex>"
        "<RequestedCount>0</RequestedCount></u:Browse></s:Body></s:Envelope>";
    return askAndRead(port, "POST /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                          "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The folders a Browse reply lists: identity and title.
std::vector<std::pair<std::string, std::string>> foldersIn(const std::string& reply) {
    std::vector<std::pair<std::string, std::string>> folders;
    const std::string didl = XMLDecode(reply);
    const std::string tag = "<container id=\"";
    for (size_t at = didl.find(tag); at != std::string::npos; at = didl.find(tag, at + 1)) {
        const size_t idEnd = didl.find('"', at + tag.size());
        const size_t title = didl.find("<dc:title>", at);
        const size_t titleEnd = title == std::string::npos ? title : didl.find("</dc:title>", title);
        if (idEnd == std::string::npos || titleEnd == std::string::npos) break;
        folders.emplace_back(didl.substr(at + tag.size(), idEnd - at - tag.size()),
                             didl.substr(title + 10, titleEnd - title - 10));
    }
    return folders;
}

// The Mix folder of every artist.
std::vector<std::string> mixFolders(int port) {
    std::vector<std::string> mixes;
    for (const auto& [top, topTitle] : foldersIn(browse(port, "0"))) {
        if (topTitle != "Artists") continue;
        for (const auto& [artist, artistTitle] : foldersIn(browse(port, top)))
            for (const auto& [child, childTitle] : foldersIn(browse(port, artist)))
                if (childTitle == "Mix") mixes.push_back(child);
    }
    return mixes;
}

// The first song URL of a TiVo document, decoded; empty when it lists none.
std::string firstSongUrl(const std::string& document) {
    for (size_t at = document.find("<Url>"); at != std::string::npos; at = document.find("<Url>", at + 1)) {
        const size_t end = document.find("</Url>", at);
        std::string url = document.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
        if (url.find("Song") != std::string::npos) return XMLDecode(url);
    }
    return "";
}

// How a reply ended: answered whole, refused as busy, or cut (nothing, a
// head cut short, or fewer bytes than its Content-Length).
enum class Ending { answered, busy, cut };

Ending endingOf(const std::string& reply) {
    const size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) return Ending::cut;
    if (reply.compare(9, 4, "503 ") == 0) return Ending::busy;
    std::string lower = reply.substr(0, head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t length = lower.find("\r\ncontent-length:");
    if (length != std::string::npos && std::strtoull(lower.c_str() + length + 17, nullptr, 10) > reply.size() - head - 4)
        return Ending::cut;
    return Ending::answered;
}

// The listener's own refusal of a client holding all its places.
bool refusedAsBusy(const std::string& reply) {
    return reply.compare(9, 4, "503 ") == 0 && reply.find("\r\n\r\nServer busy.") != std::string::npos;
}

class MediaClientsUnderChurn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(qwtest::enterPrivateNetwork(), ""); }

    void SetUp() override {
        for (const char* description : {"ContentDirectory1.xml", "ConnectionManager1.xml"})
            fs::copy_file(std::string(QW_SOURCE_DIR) + "/media/upnp/" + description, folders.install() + "/" + description);
        fs::copy(std::string(QW_BINARY_DIR) + "/skins", folders.install() + "/skins", fs::copy_options::recursive);
        std::vector<SongToMake> songs = sixSongs();
        songs.push_back({"07 Chime.mp3", "Chime", "Ada Drone", "Bells", "sine 880 vol 0.3"});
        songs.push_back({"08 Buzz.mp3", "Buzz", "Dale Hiss", "Bells", "square 440 vol 0.2"});
        ASSERT_EQ(makeSongs(music, songs, 2), "");
        songCount = static_cast<int>(songs.size());
    }

    // Every song added and analysed, so that every mix can pick it.
    bool analysed(int port) {
        fetch(port, "/server/add?root=" + URLEncode(music));
        return waitUntil(
            [&] {
                const std::string page = get(port, "/server").body;
                if (page.find("tracks...") == std::string::npos &&
                    counter(page, "Ready to mix") != std::to_string(songCount))
                    fetch(port, "/server/validate?action=Start+Validation");
                return counter(page, "Ready to mix") == std::to_string(songCount);
            },
            240);
    }

    ServerFolders folders;
    const std::string music = folders.file("music");
    int songCount = 0;
};

TEST_F(MediaClientsUnderChurn, NoClientIsTurnedAwayOrCut) {
    TestServer server(folders, "upnp=1\ntivo=1\nssdpaddress=127.0.0.1\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    const int port = server.port;
    ASSERT_TRUE(analysed(port)) << get(port, "/server").body;
    const std::vector<std::string> mixes = mixFolders(port);
    ASSERT_FALSE(mixes.empty());
    const std::string tivoMix = "/TiVoConnect?Command=QueryContainer&Container=%2FTivoMusic%2FInstantMix";
    ASSERT_FALSE(firstSongUrl(fetch(port, tivoMix + "&ItemCount=1")).empty());

    std::atomic<int> answered{0}, busy{0}, cut{0};
    auto count = [&](const std::string& reply) {
        const Ending ending = endingOf(reply);
        ++(ending == Ending::answered ? answered : ending == Ending::busy ? busy : cut);
        return reply;
    };
    std::atomic<int> clientsLeft{3 * clientsOfEachKind};
    std::vector<std::thread> clients;
    for (int t = 0; t < clientsOfEachKind; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < requestsPerClient; ++i)
                count(browse(port, mixes[static_cast<size_t>(t + i) % mixes.size()]));
            --clientsLeft;
        });
        clients.emplace_back([&] {
            // A mix, then the page after its first song.
            std::string anchor;
            for (int i = 0; i < requestsPerClient; ++i) {
                if (anchor.empty()) {
                    anchor = firstSongUrl(count(fetch(port, tivoMix + "&ItemCount=1")));
                } else {
                    count(fetch(port, tivoMix + "&ItemCount=5&AnchorItem=" + URLEncode(anchor)));
                    anchor.clear();
                }
            }
            --clientsLeft;
        });
        clients.emplace_back([&, t] {
            const char* const walk[] = {"top", "down", "right", "mix", "down", "select", "left", "mix"};
            for (int i = 0; i < requestsPerClient; ++i)
                count(fetch(port, std::string("/webui/") + walk[(t + i) % 8] + "?ui=blue"));
            --clientsLeft;
        });
    }
    // A song's file taken away and the library refreshed, then read again;
    // the song put back and added again; while the media clients go on.
    std::atomic<int> churnBusy{0}, churnCut{0};
    std::thread churn([&] {
        auto ask = [&](const std::string& target) {
            const std::string reply = fetch(port, target);
            if (refusedAsBusy(reply)) ++churnBusy;
            if (reply.find("\r\n\r\n") == std::string::npos) ++churnCut;
        };
        const std::string kept = folders.file("kept.mp3");
        for (int round = 0; round < churnRounds && clientsLeft > 0; ++round) {
            const std::string song = music + "/" + sixSongs()[static_cast<size_t>(round % 6)].file;
            fs::rename(song, kept);
            ask("/server/refresh");
            ask("/server/reload");
            fs::rename(kept, song);
            ask("/server/add?root=" + URLEncode(music));
            ask("/server/reload");
        }
    });
    for (std::thread& client : clients) client.join();
    churn.join();

    std::printf("%d media clients and the churn: %d answered, %d refused as busy, %d cut; churn: %d busy, %d cut\n",
                3 * clientsOfEachKind, answered.load(), busy.load(), cut.load(), churnBusy.load(), churnCut.load());
    EXPECT_EQ(answered.load(), 3 * clientsOfEachKind * requestsPerClient);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_EQ(cut.load(), 0);
    EXPECT_EQ(churnBusy.load(), 0);
    EXPECT_EQ(churnCut.load(), 0);
    const Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
