// The server program with as many media clients from one address as the
// listener serves one address: UPnP control points browsing mix folders,
// TiVo receivers paging mixes and web remotes mixing, each one request at a
// time and reading each reply as such clients do (by its Content-Length,
// then hanging up), beside a client that removes songs, refreshes and
// reloads the library. Every request is answered: none is refused as busy
// because work the server does after a reply still held the place of a
// connection the client had closed, and none is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Encoders.h"
#include "tests/server/MediaListings.h"
#include "tests/server/ServerMusic.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

constexpr int clientsOfEachKind = 21;  // with the churn, the 64 one address may hold
constexpr int requestsPerClient = 120;
constexpr int churnRounds = 6;  // at least; each: a removal, a refresh, an add and two reloads

// What one exchange brought: the reply, how its reading ended, and how long
// it took, so that a cut reply shows where it was cut.
struct Exchange {
    std::string reply;
    std::string ending;  // why the reading stopped: the length read, the server's close, or a failure
    double seconds = 0;
};

std::string systemError(const char* what, int error) {
    return std::string(what) + " failed: " + std::strerror(error);
}

// A reply read as a media client reads it: the head, then as many bytes as
// its Content-Length says, or up to the server's close when it says none.
Exchange askAndRead(int port, const std::string& request) {
    Exchange exchange;
    const auto start = std::chrono::steady_clock::now();
    auto done = [&](std::string ending) {
        exchange.ending = std::move(ending);
        exchange.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return exchange;
    };
    const int fd = httptest::connectLoopback(port);
    if (fd < 0) return done(systemError("connect", errno));
    httptest::sendAll(fd, request);
    std::string& reply = exchange.reply;
    char buffer[4096];
    std::string ending;
    for (;;) {
        const size_t head = reply.find("\r\n\r\n");
        if (head != std::string::npos) {
            std::string lower = reply.substr(0, head);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t length = lower.find("\r\ncontent-length:");
            if (length != std::string::npos &&
                reply.size() - head - 4 >= std::strtoull(lower.c_str() + length + 17, nullptr, 10)) {
                ending = "read to its length";
                break;
            }
        }
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            ending = count == 0 ? "closed by the server" : systemError("receive", errno);
            break;
        }
        reply.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return done(ending);
}

Exchange fetch(int port, const std::string& target) {
    return askAndRead(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

Exchange browse(int port, const std::string& objectId) {
    const std::string body = servertest::browseChildrenBody(objectId);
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
    for (const auto& [top, topTitle] : foldersIn(browse(port, "0").reply)) {
        if (topTitle != "Artists") continue;
        for (const auto& [artist, artistTitle] : foldersIn(browse(port, top).reply))
            for (const auto& [child, childTitle] : foldersIn(browse(port, artist).reply))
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

// How a reply ended: answered whole, refused by the listener as busy,
// refused otherwise (by a page, while a task runs), or cut (nothing, a head
// cut short, or fewer bytes than its Content-Length).
enum class Ending { answered, busy, refused, cut };

Ending endingOf(const std::string& reply) {
    const size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) return Ending::cut;
    if (reply.compare(9, 4, "503 ") == 0)
        return reply.find("\r\n\r\nServer busy.") != std::string::npos ? Ending::busy : Ending::refused;
    std::string lower = reply.substr(0, head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t length = lower.find("\r\ncontent-length:");
    if (length != std::string::npos && std::strtoull(lower.c_str() + length + 17, nullptr, 10) > reply.size() - head - 4)
        return Ending::cut;
    return Ending::answered;
}

// The replies of some clients: how each ended, how long they took, and for
// each one refused as busy or cut what came and how its reading ended.
struct Tally {
    // The reply, for the client's next request.
    const std::string& count(const std::string& request, const Exchange& exchange) {
        const Ending ending = endingOf(exchange.reply);
        std::lock_guard<std::mutex> hold(lock);
        ++(ending == Ending::answered  ? answered
           : ending == Ending::busy    ? busy
           : ending == Ending::refused ? refused
                                       : cut);
        seconds.push_back(exchange.seconds);
        if (ending == Ending::busy || ending == Ending::cut) {
            const size_t head = exchange.reply.find("\r\n\r\n");
            unanswered += request + ": " + std::to_string(exchange.reply.size()) + " bytes in " +
                          std::to_string(exchange.seconds) + " s, " + exchange.ending + "; head: \"" +
                          exchange.reply.substr(0, std::min<size_t>(head, 400)) + "\"\n";
        }
        return exchange.reply;
    }

    std::string summary() {
        std::sort(seconds.begin(), seconds.end());
        auto at = [&](double share) {
            return seconds.empty() ? 0.0 : seconds[static_cast<size_t>(share * static_cast<double>(seconds.size() - 1))];
        };
        char times[160];
        std::snprintf(times, sizeof times, "half within %.2f s, 99%% within %.2f s, the slowest in %.2f s", at(0.5),
                      at(0.99), at(1));
        return std::to_string(answered) + " answered, " + std::to_string(busy) + " refused as busy, " +
               std::to_string(refused) + " refused while a task ran, " + std::to_string(cut) + " cut; " + times;
    }

    std::mutex lock;
    int answered = 0, busy = 0, refused = 0, cut = 0;
    std::vector<double> seconds;
    std::string unanswered;
};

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
    ASSERT_FALSE(firstSongUrl(fetch(port, tivoMix + "&ItemCount=1").reply).empty());

    Tally tally;
    // The media clients make their requests, and go on until the churn has
    // done its rounds; the churn goes on while any client has not made its
    // requests: the work done, not the clock, bounds the run.
    std::atomic<bool> churning{true};
    std::atomic<int> clientsShort{3 * clientsOfEachKind};
    auto goOn = [&](int i) {
        if (i == requestsPerClient) --clientsShort;
        return i < requestsPerClient || churning;
    };
    std::atomic<int> requestsMade{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < clientsOfEachKind; ++t) {
        clients.emplace_back([&, t] {
            int i = 0;
            for (; goOn(i); ++i) {
                const std::string& mix = mixes[static_cast<size_t>(t + i) % mixes.size()];
                tally.count("UPnP Browse of " + mix, browse(port, mix));
            }
            requestsMade += i;
        });
        clients.emplace_back([&] {
            // A mix, then the page after its first song.
            std::string anchor;
            int i = 0;
            for (; goOn(i); ++i) {
                if (anchor.empty()) {
                    const std::string target = tivoMix + "&ItemCount=1";
                    anchor = firstSongUrl(tally.count("TiVo " + target, fetch(port, target)));
                } else {
                    const std::string target = tivoMix + "&ItemCount=5&AnchorItem=" + URLEncode(anchor);
                    tally.count("TiVo " + target, fetch(port, target));
                    anchor.clear();
                }
            }
            requestsMade += i;
        });
        clients.emplace_back([&, t] {
            const char* const walk[] = {"top", "down", "right", "mix", "down", "select", "left", "mix"};
            int i = 0;
            for (; goOn(i); ++i) {
                const std::string target = std::string("/webui/") + walk[(t + i) % 8] + "?ui=blue";
                tally.count("web remote " + target, fetch(port, target));
            }
            requestsMade += i;
        });
    }
    // A song's file taken away and the library refreshed, then read again;
    // the song put back and added again; while the media clients go on. Each
    // task is asked for once the one before has ended, as the status page
    // tells, so that every one of them runs.
    Tally churnTally;
    int rounds = 0, refreshes = 0, reloads = 0, adds = 0, removals = 0, returns = 0;
    std::string churnFault;
    double churnSeconds = 0;
    std::thread churn([&] {
        const auto start = std::chrono::steady_clock::now();
        auto started = [&](const std::string& target) {
            const Exchange exchange = fetch(port, target);
            churnTally.count("churn " + target, exchange);
            return exchange.reply.compare(0, 13, "HTTP/1.0 302 ") == 0;
        };
        // The song count once no task is shown; "" when the task never ended.
        auto songsOnceSettled = [&] {
            std::string songs;
            const bool settled = waitUntil(
                [&] {
                    const std::string page = churnTally.count("churn /server", fetch(port, "/server"));
                    if (page.find("tracks...") != std::string::npos) return false;
                    songs = counter(page, "Songs");
                    return !songs.empty();
                },
                120);
            return settled ? songs : "";
        };
        const std::string kept = folders.file("kept.mp3");
        const std::string all = std::to_string(songCount), allButOne = std::to_string(songCount - 1);
        for (; (rounds < churnRounds || clientsShort > 0) && churnFault.empty(); ++rounds) {
            const std::string song = music + "/" + sixSongs()[static_cast<size_t>(rounds % 6)].file;
            fs::rename(song, kept);
            refreshes += started("/server/refresh");
            std::string songs = songsOnceSettled();
            removals += songs == allButOne;
            if (songs != allButOne) churnFault = "after the refresh the page shows " + songs + " songs";
            reloads += started("/server/reload");
            fs::rename(kept, song);
            adds += started("/server/add?root=" + URLEncode(music));
            songs = songsOnceSettled();
            returns += songs == all;
            if (songs != all && churnFault.empty()) churnFault = "after the add the page shows " + songs + " songs";
            reloads += started("/server/reload");
        }
        churnSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        churning = false;
    });
    for (std::thread& client : clients) client.join();
    churn.join();

    std::printf("%d media clients and the churn: %s; churn: %s; %d rounds: %d refreshes, %d removals, %d adds, "
                "%d reloads in %.1f s\n",
                3 * clientsOfEachKind, tally.summary().c_str(), churnTally.summary().c_str(), rounds, refreshes,
                removals, adds, reloads, churnSeconds);
    EXPECT_EQ(churnFault, "");
    EXPECT_GE(rounds, churnRounds);
    EXPECT_EQ(refreshes, rounds) << churnTally.unanswered;
    EXPECT_EQ(removals, rounds);
    EXPECT_EQ(adds, rounds) << churnTally.unanswered;
    EXPECT_EQ(returns, rounds);
    EXPECT_EQ(reloads, 2 * rounds) << churnTally.unanswered;
    EXPECT_EQ(churnTally.refused, 0);
    EXPECT_EQ(tally.answered, requestsMade.load());
    EXPECT_GE(requestsMade.load(), 3 * clientsOfEachKind * requestsPerClient);
    EXPECT_EQ(tally.busy, 0) << tally.unanswered;
    EXPECT_EQ(tally.cut, 0) << tally.unanswered;
    EXPECT_EQ(churnTally.busy, 0) << churnTally.unanswered;
    EXPECT_EQ(churnTally.cut, 0) << churnTally.unanswered;
    const Exit exit = server.shutdown();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
