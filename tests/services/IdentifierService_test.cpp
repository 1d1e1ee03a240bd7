// The acoustic-identifier service: the form posted for a song, the plain
// variant against a loopback HTTP server and the secure one against a
// loopback TLS server whose certificate the test makes.
#include <gtest/gtest.h>

#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "library/EngineTestSupport.h"
#include "services/IdentifierService.h"
#include "services/NetService.h"
#include "services/NetHttp.h"
#include "services/TlsClient.h"
#include "support/LoopbackHttp.h"
#include "support/LoopbackTls.h"
#include "support/TestSupport.h"

using namespace enginetest;

namespace {

// Skips the four bytes of the blank line that ends the head. A request without one gives an empty
// string, so a comparison with a form fails instead of reading past the end.
std::string bodyOf(const std::string& request) {
    size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// The service's host, port, proxy and trusted certificates are globals. Set-up points both hosts
// at the loopback address and clears the proxy; each test fills in the port, because its server
// picks one only when it starts.
class IdentifierService : public ::testing::Test {
protected:
    void SetUp() override {
        song = addSong(engine, {.fileName = L"take.five.mp3", .title = L"Take Five", .artist = L"Rock & Roll Band",
                                .album = L"Time Out", .genre = L"Jazz", .track = 3});
        song->seconds = 215;
        // The negative value is deliberate test input: the form must carry it with its sign, as
        // "brt=-192".
        song->bitrate = -192;
        song->year = 1959;
        for (int i = 0; i < Song::puidSize; ++i) song->puid[i] = static_cast<uint8_t>(0xa0 + i);
        // The identifier bytes count only with this flag. Without it no form is sent at all, as
        // the plain variant's test shows.
        song->flags |= songHasPUID;
        restoreProxy(SavedProxy{});
        identifierPlainHost = "127.0.0.1";
        identifierSecureHost = "127.0.0.1";
    }
    // A certificate left in this global would still be trusted in the next test and could hide a
    // refusal.
    void TearDown() override { tlsTrustedCertificates.clear(); }

    Engine engine{nullptr, false, false};
    Song* song = nullptr;
};

}  // namespace

TEST_F(IdentifierService, FormCarriesTheSongInOrder) {
    // The duration goes out in milliseconds, 215 seconds as 215000. Spaces become "+" and the "&"
    // in the artist becomes "%26", since a bare one would start a new field. The format is what
    // follows the last dot of the file name, so "take.five.mp3" gives mp3.
    EXPECT_EQ(identifierFormBody(song, "client 1", "2.0", 4),
              "cid=client+1&cvr=2.0&uid=" + song->getPUIDString() +
                  "&rmd=4&brt=-192&fmt=mp3&dur=215000&art=Rock+%26+Roll+Band&ttl=Take+Five&alb=Time+Out"
                  "&tnm=3&gnr=Jazz&yrr=1959");

    Engine other{nullptr, false, false};
    Song* bare = addSong(other, {.fileName = L"noextension", .title = L"", .artist = L"", .album = L"", .genre = L""});
    std::string body = identifierFormBody(bare, "", "", 0);
    // Without an extension the format field is left out altogether, while an unknown bit rate and
    // duration are still sent as 0.
    EXPECT_EQ(body.find("&fmt="), std::string::npos);
    EXPECT_NE(body.find("&brt=0&dur=0&"), std::string::npos) << body;
}

TEST_F(IdentifierService, PlainVariantPostsTheForm) {
    qwtest::LoopbackHttpServer server;
    identifierPlainPort = server.port();
    server.reply("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nmatched");
    EXPECT_EQ(getCorvelle(song, "c", "1", false, 2), "matched");
    std::string request = server.onlyRequest();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It fixes the order of the first header lines too.
    EXPECT_EQ(request.rfind("POST /yrd/1/track HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Pellmark\r\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    std::string body = bodyOf(request);
    EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(body, identifierFormBody(song, "c", "1", 2));

    server.reply("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope");
    // With any status like this 404 the caller gets an empty string and not the error page's text
    // "nope".
    EXPECT_EQ(getCorvelle(song, "c", "1", false, 2), "");

    song->flags &= ~songHasPUID;
    EXPECT_EQ(getCorvelle(song, "c", "1", false, 2), "");
    // The count stays at two: for a song without an identifier the call returns before connecting,
    // so no reply had to be prepared.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(IdentifierService, SecureVariantSpeaksVerifiedTls) {
    qwtest::TempDir dir;
    qwtest::TestCertificate good = qwtest::makeCertificate(dir.path(), "good", "IP:127.0.0.1");
    qwtest::LoopbackTlsServer server(good);
    server.setReply("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
    identifierSecurePort = server.port();
    tlsTrustedCertificates = good.certificate;

    EXPECT_EQ(getCorvelle(song, "c", "1", true, 1), "secure");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(bodyOf(server.requests()[0]), identifierFormBody(song, "c", "1", 1));
    EXPECT_EQ(server.requests()[0].rfind("POST /yrd/1/track HTTP/1.0\r\n", 0), 0u);
}

TEST_F(IdentifierService, SecureVariantRefusesWrongCertificates) {
    qwtest::TempDir dir;
    qwtest::TestCertificate trusted = qwtest::makeCertificate(dir.path(), "trusted", "IP:127.0.0.1");
    qwtest::TestCertificate stranger = qwtest::makeCertificate(dir.path(), "stranger", "IP:127.0.0.1");
    qwtest::TestCertificate otherName = qwtest::makeCertificate(dir.path(), "other", "DNS:other.test,IP:127.0.0.2");

    // Signed by nobody the client trusts.
    {
        qwtest::LoopbackTlsServer server(stranger);
        identifierSecurePort = server.port();
        tlsTrustedCertificates = trusted.certificate;
        EXPECT_EQ(getCorvelle(song, "c", "1", true, 1), "");
        // An empty result alone could also come from a bad reply. No completed handshake shows
        // that the client broke off earlier, before it could send the form.
        EXPECT_EQ(server.handshakes(), 0);
    }
    // Trusted, but made out to another host.
    {
        qwtest::LoopbackTlsServer server(otherName);
        identifierSecurePort = server.port();
        // This certificate is trusted on purpose, so that the host name is the only thing left to
        // refuse.
        tlsTrustedCertificates = otherName.certificate;
        EXPECT_EQ(getCorvelle(song, "c", "1", true, 1), "");
        EXPECT_EQ(server.handshakes(), 0);
    }
    // A server speaking plain HTTP on the secure port gets a TLS hello, never the form.
    {
        int port = 0;
        int listener = qwtest::listenOnLoopback(port, 1);
        std::string received;
        // accept blocks until the client connects, so this server needs its own thread while the
        // call runs on the test's. It takes a single read, which is enough to see how the client
        // opens the conversation.
        std::thread plain([&] {
            int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            char bytes[4096];
            ssize_t got = ::recv(connection, bytes, sizeof bytes, 0);
            if (got > 0) received.assign(bytes, static_cast<size_t>(got));
            const std::string reply = "HTTP/1.0 200 OK\r\n\r\nplain";
            (void)!::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
        identifierSecurePort = port;
        tlsTrustedCertificates = trusted.certificate;
        EXPECT_EQ(getCorvelle(song, "c", "1", true, 1), "");
        // The thread writes "received" by reference, so it must have ended before the text is
        // looked at and before the listener is closed.
        plain.join();
        ::close(listener);
        EXPECT_EQ(received.find("yrd"), std::string::npos);
        // Stops the test here if nothing arrived, since the next line reads the first byte.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0], 0x16);  // a TLS handshake record
    }
}

namespace {

// A proxy stand-in for one tunnel: reads the CONNECT head, answers 200 and
// relays bytes both ways to the target on 127.0.0.1 until either side closes.
void tunnelOnce(int listener, int targetPort, std::string& head) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    // The head is read one byte at a time so that reading stops exactly after the blank line. A
    // larger read could swallow the first TLS bytes, which must go to the target. The loop also
    // ends when the client closes early.
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
    int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(targetPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the target cannot be reached, no reply is sent and both sockets are closed, which the
    // client sees as a failed tunnel.
    if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string ok = "HTTP/1.0 200 Connection established\r\n\r\n";
        (void)!::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        char buffer[16384];
        // Either side closing ends the relay. So do 20 seconds of silence, which keeps a stuck
        // test from hanging in join.
        for (bool open = true; open && ::poll(ends, 2, 20000) > 0;) {
            // Bytes from end i go to end 1 - i: from the client (0) to the target (1) and back.
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up also sets revents without being asked for. recv then returns 0 or an
                // error, and the relay ends.
                if (ends[i].revents == 0) continue;
                ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0) open = false;
                else (void)!::send(ends[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
            }
        }
    }
    ::close(target);
    ::close(client);
}

}  // namespace

TEST_F(IdentifierService, SecureVariantTunnelsThroughAProxy) {
    qwtest::TempDir dir;
    qwtest::TestCertificate good = qwtest::makeCertificate(dir.path(), "good", "IP:127.0.0.1");
    qwtest::LoopbackTlsServer server(good);
    server.setReply("HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\ntunneled");
    identifierSecurePort = server.port();
    tlsTrustedCertificates = good.certificate;

    int proxyPort = 0;
    int listener = qwtest::listenOnLoopback(proxyPort, 1);
    std::string head;
    std::thread proxy([&] { tunnelOnce(listener, server.port(), head); });
    builtInServiceHost = "service.test";
    setProxy(L"127.0.0.1", proxyPort);
    setProxyAuth(L"user", L"secret");
    EXPECT_EQ(getCorvelle(song, "c", "1", true, 1), "tunneled");
    // "head" belongs to the proxy thread until this returns; it is read only below.
    proxy.join();
    ::close(listener);
    // The proxy and its credentials are global and would send later tests to a port nobody listens
    // on any more.
    restoreProxy(SavedProxy{});
    setProxyAuth(nullptr, nullptr);

    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    // The proxy learns the host and port to connect to and nothing about the form's path.
    EXPECT_EQ(head.rfind("CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Proxy-Authorization: Basic "), std::string::npos);
    // The form went inside the tunnel, in origin form, to the server only.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("POST /yrd/1/track HTTP/1.0\r\n", 0), 0u);
    // The credentials are meant for the proxy alone, so they appear in the CONNECT head and not in
    // the request that travels inside the tunnel.
    EXPECT_EQ(server.requests()[0].find("Proxy-Authorization"), std::string::npos);
}
