// The server knows its home: one server per home, found by the stop word
// through the home's lock file, never by a port alone; and a settings file
// that is read as written or refused. Every case runs beside a bystander
// server of another home on the default port, in a network of its own.
#include <gtest/gtest.h>

#ifdef QW_SERVER_LIBRARY

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "foundation/LockFile.h"
#include "foundation/Socket.h"
#include "server/HomeLock.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PrivateNetwork.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

constexpr int defaultPort = 10002;

class ServerIdentity : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(qwtest::enterPrivateNetwork(), ""); }

    void SetUp() override {
        // The bystander: another home's server where every misread setting would land.
        fs::create_directories(bystanderHome());
        qwtest::writeFile(bystanderHome() + "/qwx.ini", testSettings(defaultPort, freePort()));
        bystander = start(bystanderHome());
        ASSERT_TRUE(bystander->waitUntilListening(defaultPort)) << bystander->errors();
    }

    void TearDown() override {
        if (bystander == nullptr) return;
        EXPECT_TRUE(bystanderServes()) << "the bystander was stopped";
        Exit stopper = runToEnd(folders, {"-root", bystanderHome(), "stop"});
        EXPECT_EQ(stopper.status, 0) << stopper.err;
        EXPECT_EQ(bystander->finish().status, 0);
    }

    std::string bystanderHome() const { return folders.file("bystander"); }

    // A home of its own with this settings file.
    std::string home(const std::string& name, const std::string& settings) const {
        const std::string root = folders.file(name);
        fs::create_directories(root);
        qwtest::writeFile(root + "/qwx.ini", settings);
        return root;
    }

    std::unique_ptr<ServerRun> start(const std::string& root) const {
        return std::make_unique<ServerRun>(folders,
                                           std::vector<std::string>{"-home", folders.install(), "-root", root, "start"});
    }

    Exit stop(const std::string& root) const { return runToEnd(folders, {"-root", root, "stop"}); }

    bool bystanderServes() const {
        Reply page = get(defaultPort, "/server");
        return page.status() == "HTTP/1.0 200 OK" && page.body.find("Tervola Server") != std::string::npos;
    }

    // The lock file of a home, read as the server wrote it once it listens
    // (the port is written a moment after the port takes connections).
    static HomeServerWords lockOf(const std::string& root) {
        HomeServerWords words;
        for (int i = 0; i < 3000; ++i) {
            if (readHomeServerWords(readText(root + "/server.lock"), words) && words.port > 0) return words;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the lock file holds no port: " << readText(root + "/server.lock");
        return words;
    }

    ServerFolders folders;
    std::unique_ptr<ServerRun> bystander;
};

// The settings other than the port, as the test servers use them.
std::string quietSettings() {
    return "[server]\nproxy=1\nhost=127.0.0.1\nproxyport=9\n[services]\ntivo=0\nupnp=0\n";
}

// Whether the process has ended (it may wait, a zombie, for its parent).
bool hasEnded(long long pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// However qwx.ini is spelt, the server listens on the port it names, and a
// stop of its home ends that server alone, once it has ended.
TEST_F(ServerIdentity, StopEndsTheServerOfItsHomeWhateverItsSettingsLookLike) {
    const std::string port = "%P";
    struct Shape {
        std::string name;
        std::string settings;
    };
    auto wide16 = [](const std::string& text, bool big) {
        std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            bytes += big ? '\0' : c;
            bytes += big ? c : '\0';
        }
        return bytes;
    };
    const std::string plain = quietSettings() + "port=%P\n";
    std::string crAlone = plain;
    for (char& c : crAlone)
        if (c == '\n') c = '\r';
    const Shape shapes[] = {
        {"plain", plain},
        {"CR alone", crAlone},
        {"UTF-16 little-endian", wide16(plain, false)},
        {"UTF-16 big-endian", wide16(plain, true)},
        {"Port", quietSettings() + "Port=%P\n"},
        {"PORT", quietSettings() + "PORT=%P\r\n"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const int own = freePort();
        std::string settings = shape.settings;
        // The port is written in the shape's own encoding.
        const std::string digits = std::to_string(own);
        const bool wide = shape.name.rfind("UTF-16", 0) == 0;
        const std::string marker = wide ? wide16(port, shape.name.find("big") != std::string::npos).substr(2) : port;
        const std::string replacement =
            wide ? wide16(digits, shape.name.find("big") != std::string::npos).substr(2) : digits;
        settings.replace(settings.find(marker), marker.size(), replacement);
        const std::string root = home("home-" + std::to_string(own), settings);
        auto server = start(root);
        ASSERT_TRUE(server->waitUntilListening(own)) << server->errors();
        const HomeServerWords words = lockOf(root);
        EXPECT_EQ(words.port, own);
        struct stat info {};
        ASSERT_EQ(stat((root + "/server.lock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        Exit stopper = stop(root);
        EXPECT_EQ(stopper.status, 0) << stopper.err;
        EXPECT_EQ(stopper.out, "Stopped server of this home (pid " + std::to_string(words.pid) + ", port " + digits +
                                   ")\n");
        // Exit 0 only once the server has ended.
        EXPECT_TRUE(hasEnded(words.pid));
        EXPECT_EQ(server->finish().status, 0);
        EXPECT_FALSE(fs::exists(root + "/server.lock"));
        EXPECT_TRUE(bystanderServes());
        // The token is nowhere in the log.
        EXPECT_EQ(readText(root + "/log.txt").find(words.token), std::string::npos);
        // A second stop has nothing to stop and says so.
        Exit again = stop(root);
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find("no server of this home is running"), std::string::npos) << again.err;
    }
}

// A file that names no port the program can be sure of stops start and
// stop alike, named, and nothing listens or is asked to stop.
TEST_F(ServerIdentity, SettingsThatCannotBeReadAsWrittenStopStartAndStop) {
    struct Shape {
        std::string name;
        std::string settings;  // %P for a port
        std::string told;
        bool folder = false;
        bool whole = false;  // the file holds only these bytes
    };
    const Shape shapes[] = {
        {"no-break space", "port\xC2\xA0=%P\n", "has the key port<U+00A0>, which the program does not know; it "
                                                "resembles the key port"},
        {"fullwidth equals", "port\xEF\xBC\x9D%P\n", "is no key=value setting, though it reads like the key port"},
        {"misspelt", "prot=%P\n", "has the key prot, which the program does not know; it resembles the key port"},
        {"no equals", "port %P\n", "is no key=value setting, though it reads like the key port"},
        {"a folder", "", "cannot be read: it is a folder", true},
        {"UTF-32", std::string("\xFF\xFE\0\0p\0\0\0", 8), "cannot be read: it is UTF-32", false, true},
        {"UTF-16 without a mark", std::string("p\0o\0r\0t\0=\0\x31\0\n\0", 14),
         "cannot be read: it looks like UTF-16 without a byte-order mark", false, true},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const int own = freePort();
        std::string settings = shape.settings;
        if (size_t at = settings.find("%P"); at != std::string::npos) settings.replace(at, 2, std::to_string(own));
        const std::string root = home("refused-" + std::to_string(own), quietSettings());
        fs::remove(root + "/qwx.ini");
        if (shape.folder)
            fs::create_directory(root + "/qwx.ini");
        else
            qwtest::writeFile(root + "/qwx.ini", shape.whole ? settings : quietSettings() + settings);
        for (const char* command : {"start", "stop"}) {
            Exit exit = runToEnd(folders, {"-home", folders.install(), "-root", root, command});
            EXPECT_EQ(exit.status, 1) << command;
            EXPECT_NE(exit.err.find(shape.told), std::string::npos) << command << ": " << exit.err;
            EXPECT_EQ(exit.out, "") << command;
            EXPECT_TRUE(bystanderServes()) << command;
        }
        EXPECT_NE(readText(root + "/log.txt").find(shape.told), std::string::npos);
        EXPECT_EQ(httptest::connectLoopback(own), -1);
        EXPECT_FALSE(fs::exists(root + "/server.lock"));
    }
}

// One server per home: a second start is refused at once, naming the first.
TEST_F(ServerIdentity, ASecondStartOnOneHomeNamesTheRunningServer) {
    const int own = freePort();
    const std::string root = home("twice", quietSettings() + "port=" + std::to_string(own) + "\n");
    auto first = start(root);
    ASSERT_TRUE(first->waitUntilListening(own)) << first->errors();
    const HomeServerWords words = lockOf(root);
    // On another port too: the home is what counts.
    qwtest::writeFile(root + "/qwx.ini", quietSettings() + "port=" + std::to_string(freePort()) + "\n");
    Exit second = runToEnd(folders, {"-home", folders.install(), "-root", root, "start"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "TervolaServer: a server of this home is already running: pid " + std::to_string(words.pid) +
                              ", port " + std::to_string(own) + "\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(lockOf(root).token, words.token) << "the lock file was written over";
    EXPECT_EQ(get(own, "/server").status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(stop(root).status, 0);
    EXPECT_EQ(first->finish().status, 0);
}

// A server killed outright leaves its lock file, which no one holds: the
// next stop says so and removes it, the next start takes it over.
TEST_F(ServerIdentity, AKilledServersLockIsToldAndTakenOver) {
    const int own = freePort();
    const std::string root = home("killed", quietSettings() + "port=" + std::to_string(own) + "\n");
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop after the kill" : "start after the kill");
        auto server = start(root);
        ASSERT_TRUE(server->waitUntilListening(own)) << server->errors();
        const HomeServerWords words = lockOf(root);
        server->signal(SIGKILL);
        server->finish();
        ASSERT_TRUE(fs::exists(root + "/server.lock"));
        const std::string gone = "(pid " + std::to_string(words.pid) + ", port " + std::to_string(own) +
                                 ") ended without stopping";
        if (stopFirst) {
            Exit stopper = stop(root);
            EXPECT_EQ(stopper.status, 1);
            EXPECT_NE(stopper.err.find("the server of this home " + gone), std::string::npos) << stopper.err;
            EXPECT_NE(stopper.err.find("no server of this home is running"), std::string::npos) << stopper.err;
            EXPECT_FALSE(fs::exists(root + "/server.lock"));
            continue;
        }
        auto next = start(root);
        ASSERT_TRUE(next->waitUntilListening(own)) << next->errors();
        EXPECT_NE(next->errors().find("a server of this home " + gone + "; its lock file is taken over"),
                  std::string::npos)
            << next->errors();
        EXPECT_NE(lockOf(root).token, words.token);
        EXPECT_EQ(stop(root).status, 0);
        EXPECT_EQ(next->finish().status, 0);
    }
}

// A plain TCP listener standing for a program that is not ours: it answers
// every connection with a reply of its own.
class ForeignProgram {
public:
    explicit ForeignProgram(std::string reply) : answer(std::move(reply)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener = SystemSocket::listenOn(address, 8);
        listener.localAddress(address);
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            for (;;) {
                SystemSocket client = listener.accept();
                if (!client.valid() || done) return;
                ++connections;
                char buffer[4096];
                (void)client.receive(buffer, sizeof buffer, 2000);
                (void)client.sendAll(answer.data(), answer.size());
            }
        });
    }
    ~ForeignProgram() {
        done = true;
        SystemSocket wake = SystemSocket::connectTo([this] {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            return address;
        }());
        thread.join();
    }

    int port = 0;
    std::atomic<int> connections{0};

private:
    std::string answer;
    SystemSocket listener;
    std::atomic<bool> done{false};
    std::thread thread;
};

// The stop word never stops by a port alone: without a live lock it sends
// nothing, and a lock whose port leads elsewhere (another program, another
// home's server) gets a refusal, never a stop.
TEST_F(ServerIdentity, StopSendsNothingWithoutItsServerAndStopsNothingElse) {
    ForeignProgram foreign("HTTP/1.0 200 OK\r\n\r\nfine\n");
    // qwx.ini names the foreign program's port and the bystander's: nothing is sent to either.
    for (int port : {foreign.port, defaultPort}) {
        const std::string root = home("no-server-" + std::to_string(port), "port=" + std::to_string(port) + "\n");
        Exit stopper = stop(root);
        EXPECT_EQ(stopper.status, 1);
        EXPECT_NE(stopper.err.find("no server of this home is running"), std::string::npos) << stopper.err;
    }
    EXPECT_EQ(foreign.connections, 0);

    // A live holder of a lock that leads to the wrong place.
    struct Case {
        std::string name;
        int port;
        std::string told;
    };
    const Case cases[] = {
        {"another program", foreign.port, "it answered \"HTTP/1.0 200 OK\"; nothing was stopped"},
        {"another home's server", defaultPort, "it answered \"HTTP/1.0 403 Forbidden\"; nothing was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = home("held-" + std::to_string(c.port), quietSettings());
        HeldLockFile lock;
        std::string earlier;
        int error = 0;
        ASSERT_EQ(lock.take(root + "/server.lock", earlier, error), HeldLockFile::Taken::taken);
        ASSERT_TRUE(lock.rewrite("pid=" + std::to_string(getpid()) + "\nport=" + std::to_string(c.port) +
                                 "\ntoken=" + randomHex(16) + "\n"));
        Exit stopper = stop(root);
        EXPECT_EQ(stopper.status, 1);
        EXPECT_NE(stopper.err.find("the program on port " + std::to_string(c.port) + " is not the server of this home"),
                  std::string::npos)
            << stopper.err;
        EXPECT_NE(stopper.err.find(c.told), std::string::npos) << stopper.err;
        EXPECT_TRUE(bystanderServes());
        lock.remove();
    }
    EXPECT_EQ(foreign.connections, 1);
}

// A server that holds its home but does not listen yet (it loads its
// library) is waited for; one that ends meanwhile has ended.
TEST_F(ServerIdentity, StopWaitsForAServerThatIsStarting) {
    const std::string root = home("starting", quietSettings());
    auto lock = std::make_unique<HeldLockFile>();
    std::string earlier;
    int error = 0;
    ASSERT_EQ(lock->take(root + "/server.lock", earlier, error), HeldLockFile::Taken::taken);
    ASSERT_TRUE(lock->rewrite("pid=" + std::to_string(getpid()) + "\ntoken=" + randomHex(16) + "\n"));
    ServerRun stopper(folders, {"-root", root, "stop"});
    for (int i = 0; i < 3000 && stopper.errors().find("waiting until it listens") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(stopper.errors().find("the server of this home (pid " + std::to_string(getpid()) +
                                    ", not listening yet) is starting; waiting until it listens"),
              std::string::npos)
        << stopper.errors();
    lock->remove();
    lock.reset();
    Exit exit = stopper.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_NE(exit.err.find("the server of this home ended before it was asked to stop"), std::string::npos)
        << exit.err;
}

// The stop request carries the token of the server's lock file; any other
// is refused and nothing stops.
TEST_F(ServerIdentity, OnlyTheTokenOfItsLockFileStopsAServer) {
    const std::string token = lockOf(bystanderHome()).token;
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        std::string body;
        std::string status;
    };
    const Case cases[] = {
        {"token=" + wrong, "HTTP/1.0 403 Forbidden"},
        {"token=", "HTTP/1.0 403 Forbidden"},
        {"token=" + token.substr(1), "HTTP/1.0 403 Forbidden"},
        {"token=" + token + "0", "HTTP/1.0 403 Forbidden"},
        {"token=" + token + "&token=" + token, "HTTP/1.0 400 Bad Request"},
        {"Token=" + token, "HTTP/1.0 400 Bad Request"},
        {"secret=" + token, "HTTP/1.0 400 Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(post(defaultPort, "/shutdown", c.body).status(), c.status);
        EXPECT_TRUE(bystanderServes());
    }
    EXPECT_EQ(readText(bystanderHome() + "/log.txt").find(token), std::string::npos);
}

// Start values that cannot work are refused at start, named.
TEST_F(ServerIdentity, StartValuesThatCannotWorkAreRefused) {
    const int own = freePort();
    const std::string root = home("values", quietSettings() + "port=" + std::to_string(own) + "\n");
    const std::string file = folders.file("a-file");
    qwtest::writeFile(file, "x");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string told;
    };
    const Case cases[] = {
        {{"-home", folders.file("nonexistent")}, 1,
         "the installation folder " + folders.file("nonexistent") + " cannot be used: No such file or directory"},
        {{"-home", file}, 1, "the installation folder " + file + " cannot be used: it is no folder"},
        {{"-home", folders.install(), folders.file("no/such/music.qwlib")}, 1,
         "the library " + folders.file("no/such/music.qwlib") + " cannot be used: its folder " +
             folders.file("no/such") + " cannot be used: No such file or directory"},
        {{"-home", folders.install(), file + "/music.qwlib"}, 1,
         "the library " + file + "/music.qwlib cannot be used: its folder " + file + " is no folder"},
        {{"-home", folders.install(), root + "/a.qwlib", root + "/b.qwlib"}, 2,
         "two libraries named: " + root + "/a.qwlib and " + root + "/b.qwlib; give one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"-root", root, "start"});
        Exit exit = runToEnd(folders, words);
        EXPECT_EQ(exit.status, c.status);
        EXPECT_EQ(exit.err, "TervolaServer: " + c.told + "\n");
        EXPECT_EQ(httptest::connectLoopback(own), -1);
        EXPECT_FALSE(fs::exists(root + "/server.lock"));
    }
    // The same in the settings file.
    qwtest::writeFile(root + "/qwx.ini", quietSettings() + "port=" + std::to_string(own) + "\ncache=" +
                                             folders.file("gone/music.qwlib") + "\n");
    Exit exit = runToEnd(folders, {"-home", folders.install(), "-root", root, "start"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("the library " + folders.file("gone/music.qwlib") + " cannot be used"), std::string::npos)
        << exit.err;
}

// A settings file the server's user may not read (root's, mode 0600) stops
// start and stop of a server run as an ordinary user.
TEST_F(ServerIdentity, ASettingsFileTheUserMayNotReadIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    const int own = freePort();
    const std::string root = home("not-mine", quietSettings() + "port=" + std::to_string(own) + "\n");
    constexpr int nobody = 65534;
    for (const std::string& path : {folders.root(), folders.homeVariable(), root})
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0) << path;
    ASSERT_EQ(chmod((root + "/qwx.ini").c_str(), 0600), 0);
    for (const char* command : {"start", "stop"}) {
        ServerRun run(folders,
                      {"--reuid=65534", "--regid=65534", "--clear-groups", serverBinary(), "-home", folders.install(),
                       "-root", root, command},
                      {}, "", "/usr/bin/setpriv");
        Exit exit = run.finish();
        EXPECT_EQ(exit.status, 1) << command;
        EXPECT_NE(exit.err.find("the settings file " + root + "/qwx.ini cannot be read: Permission denied"),
                  std::string::npos)
            << command << ": " << exit.err;
    }
    EXPECT_EQ(httptest::connectLoopback(own), -1);
    EXPECT_NE(readText(root + "/log.txt").find("cannot be read: Permission denied"), std::string::npos);
}

}  // namespace

#endif
