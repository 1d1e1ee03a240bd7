// The log of failed exchanges: each says what it tried and why it failed,
// and a run of the same failure is one line and a count.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "services/FailureLog.h"
#include "services/NetHttp.h"
#include "support/LoopbackHttp.h"
#include "support/TestSupport.h"

namespace {

class FailureLog : public ::testing::Test {
protected:
    void SetUp() override {
        flushFailureRuns();
        saved = logFile;
        logFile = copyString(qwtest::widen(dir.file("log.txt")).c_str());
    }
    void TearDown() override {
        flushFailureRuns();
        delete[] logFile;
        logFile = saved;
    }

    // The entries written so far, without their time stamps.
    std::vector<std::string> entries() const {
        const std::regex stamp(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4})");
        std::vector<std::string> found;
        std::istringstream in(qwtest::readText(dir.file("log.txt")));
        for (std::string line; std::getline(in, line);)
            if (!std::regex_match(line, stamp)) found.push_back(line.rfind(" ", 0) == 0 ? line.substr(1) : line);
        return found;
    }

    qwtest::TempDir dir;
    wchar_t* saved = nullptr;
};

// "<run> (N more times since <time>)".
::testing::AssertionResult counted(const std::string& entry, const std::string& run, int times) {
    const std::string expected = run + " (" + std::to_string(times) + (times == 1 ? " more time" : " more times") +
                                 " since ";
    if (entry.rfind(expected, 0) == 0 && std::regex_search(entry, std::regex(" [0-9:]{8}\\)$")))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << entry << "\" is not \"" << expected << "...\"";
}

TEST_F(FailureLog, ARunOfTheSameFailureIsOneLineAndACount) {
    for (int i = 0; i < 3; ++i) logFailure("a:1", "A failed");
    for (int i = 0; i < 2; ++i) logFailure("b:2", "B failed");
    // What changes from one time to the next is named the first time only.
    logFailure("songs", "Short song", "Short song: x.mp3");
    logFailure("songs", "Short song", "Short song: y.mp3");
    EXPECT_EQ(entries(), (std::vector<std::string>{"A failed", "B failed", "Short song: x.mp3"}));

    // A success with a's target ends its run; b's goes on.
    endFailureRuns("a:1");
    endFailureRuns("c:3");
    logFailure("a:1", "A failed");
    std::vector<std::string> written = entries();
    ASSERT_EQ(written.size(), 5u);
    EXPECT_TRUE(counted(written[3], "A failed", 2));
    EXPECT_EQ(written[4], "A failed");

    // The end of the program counts every run still going; one told once has no count.
    flushFailureRuns();
    written = entries();
    ASSERT_EQ(written.size(), 7u);
    EXPECT_TRUE(counted(written[5], "B failed", 1));
    EXPECT_TRUE(counted(written[6], "Short song", 1));
    flushFailureRuns();
    EXPECT_EQ(entries().size(), 7u);
}

TEST_F(FailureLog, AFailedExchangeNamesWhatItTriedAndWhy) {
    const int port = qwtest::closedPort();
    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    std::string reply;
    // Through a proxy (the request names its destination), then straight.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(exchangeOverTcp("127.0.0.1", port, "GET http://lookup.invalid/proxy?REQUEST=AAAA HTTP/1.0\r\n\r\n",
                                     5000, reply));
    EXPECT_FALSE(exchangeOverTcp("127.0.0.1", port, "GET /x HTTP/1.0\r\n\r\n", 5000, reply));
    // A success with another target ends nothing.
    qwtest::LoopbackHttpServer server;
    EXPECT_TRUE(exchangeOverTcp("127.0.0.1", server.port(), "GET /ok HTTP/1.0\r\n\r\n", 5000, reply));
    flushFailureRuns();

    const std::string refused = "Error (3): cannot connect to " + proxy + " (the proxy for lookup.invalid): " +
                                std::strerror(ECONNREFUSED);
    const std::vector<std::string> written = entries();
    ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
    EXPECT_EQ(written[0], refused);
    EXPECT_EQ(written[1], "Error (3): cannot connect to " + proxy + ": " + std::strerror(ECONNREFUSED));
    EXPECT_TRUE(counted(written[2], refused, 2));
}

TEST(FailureTargets, NameTheHostAndWhomItServes) {
    EXPECT_EQ(exchangeTarget("127.0.0.1", 9, "lookup.quillwater.net"), "127.0.0.1:9 (the proxy for lookup.quillwater.net)");
    EXPECT_EQ(exchangeTarget("lookup.quillwater.net", 80, "lookup.quillwater.net"), "lookup.quillwater.net:80");
    EXPECT_EQ(exchangeTarget("", 80), "null:80");
    struct Case {
        const char* request;
        const char* destination;
    };
    const Case cases[] = {
        {"GET http://lookup.quillwater.net/proxy/index.jsp?REQUEST=AA HTTP/1.0\r\n", "lookup.quillwater.net"},
        {"GET http://peer.invalid:10002/api/songs HTTP/1.0\r\n", "peer.invalid:10002"},
        {"GET http://feeds.invalid HTTP/1.0\r\n", "feeds.invalid"},
        {"GET /api/songs HTTP/1.0\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(requestDestination(c.request), c.destination) << c.request;
}

}  // namespace
