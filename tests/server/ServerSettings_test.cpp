// The settings file "qwx.ini" as the running program reads and writes it, and
// the /server commands that change the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "foundation/Encoders.h"
#include "media/Ssdp.h"
#include "server/HeadlessClient.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "tests/server/ServerProcess.h"

using namespace servertest;

namespace {

namespace fs = std::filesystem;

// What the writer writes for the given values; the rest are the defaults.
struct Written {
    std::string mixsize = "20 tracks";
    std::string restrict = "0 tracks";
    std::string style = "20";
    std::string variety = "0";
    std::string seed = "0";
    std::string proxy = "1";
    std::string host = "127.0.0.1";
    std::string proxyport;  // the test's dead port
    std::string authentication = "0";
    std::string user;
    std::string password;  // as stored (ROT13)
    std::string cache;     // the default library
    std::string port;      // the test's port
    std::string refresh = "15";
    std::string readonly = "0";
    std::string deadlines;  // lines written only when not the standard ones

    std::string text() const {
        return "[mix]\nmixsize=" + mixsize + "\nrestrict=" + restrict + "\nstyle=" + style + "\nvariety=" + variety +
               "\nseed=" + seed + "\n[server]\nproxy=" + proxy + "\nhost=" + host + "\nproxyport=" + proxyport +
               "\nauthentication=" + authentication + "\nuser=" + user + "\npassword=" + password +
               "\n[services]\ncache=" + cache + "\nport=" + port + "\ntivo=0\nupnp=0\n" + deadlines + "api=1\nreadonly=" + readonly +
               "\nrefresh=" + refresh + "\n";
    }
};

class SettingsFile : public ::testing::Test {
protected:
    // Starts the program on the settings (it must take them), has it change
    // the processor use, a setting it reads but never writes, which leaves
    // the file as it was, and returns what the settings read as: the whole
    // file the writer writes for them.
    std::string roundTrip(const std::string& lines) {
        TestServer server(folders, lines);
        EXPECT_TRUE(server.listening) << server.run->errors();
        expected.proxyport = std::to_string(server.deadPort);
        expected.port = std::to_string(server.port);
        const std::string before = readText(folders.settings());
        EXPECT_EQ(server.get("/server/updateProcessorUse?use=0").status(), "HTTP/1.0 302 Found");
        EXPECT_EQ(server.shutdown().status, 0);
        EXPECT_EQ(readText(folders.settings()), before);
        // The reader sets these for the whole process.
        ssdpInterface.set("");
        ssdpPort = 1900;
        exchangeDeadlineMillis = defaultExchangeDeadlineMillis;
        downloadDeadlineMillis = defaultDownloadDeadlineMillis;
        HeadlessClient read;
        read.setSettingsFile(qwtest::widen(folders.settings()));
        read.readSettings();
        EXPECT_TRUE(read.unusableSettings.empty()) << read.unusableSettings.front();
        // Written whole into a file of its own.
        const std::string whole = folders.file("whole.ini");
        std::filesystem::remove(whole);
        read.setSettingsFile(qwtest::widen(whole));
        EXPECT_TRUE(read.saveSettings());
        return readText(whole);
    }

    ServerFolders folders;
    Written expected;
};

TEST_F(SettingsFile, DefaultsAreWrittenInTheirOrder) {
    std::string written = roundTrip("");
    EXPECT_EQ(written, expected.text());
}

struct SettingsCase {
    const char* name;
    std::string lines;
    std::string Written::*field;
    std::string value;
};

TEST_F(SettingsFile, ReaderRules) {
    const std::vector<SettingsCase> cases = {
        {"tracks", "mixsize=12 tracks\n", &Written::mixsize, "12 tracks"},
        {"minutes without a blank", "mixsize=30min\n", &Written::mixsize, "30 min"},
        {"megabytes in lower case", "mixsize=700 mb\n", &Written::mixsize, "700 MB"},
        {"blanks around the equals sign", "mixsize = 12 tracks\n", &Written::mixsize, "12 tracks"},
        {"the page's minutes", "restrict=3 Minutes\n", &Written::restrict, "3 min"},
        {"one track", "restrict=1 track\n", &Written::restrict, "1 track"},
        {"restrict in minutes", "restrict=2 min\n", &Written::restrict, "2 min"},
        {"style above the range", "style=500\n", &Written::style, "200"},
        {"style below the range", "style=-7\n", &Written::style, "0"},
        {"variety below the range", "variety=-3\n", &Written::variety, "0"},
        {"variety above the range", "variety=12\n", &Written::variety, "9"},
        {"any non-zero switch", "seed=7\n", &Written::seed, "1"},
        {"blanks around a number", "refresh= 30 \r\n", &Written::refresh, "30"},
        {"negative refresh", "refresh=-1\n", &Written::refresh, "15"},
        {"refresh of zero", "refresh=0\n", &Written::refresh, "0"},
        {"last of a repeated key", "style=40\nstyle=60\n", &Written::style, "60"},
        {"keys in any section", "[services]\nvariety=4\n", &Written::variety, "4"},
        {"unknown keys", "colour=blue\nStyle=80\n", &Written::style, "80"},
        {"texts are trimmed", "user=  someone  \r\n", &Written::user, "someone"},
        {"8-bit text becomes UTF-8", "user=caf\xE9\n", &Written::user, "caf\xC3\xA9"},
        {"UTF-8 text stays", "user=\xE2\x82\xAC\n", &Written::user, "\xE2\x82\xAC"},
        {"password keeps its form", "password=Frperg cj\n", &Written::password, "Frperg cj"},
        {"password without its blanks", "password=  Frperg  \n", &Written::password, "Frperg"},
        {"readonly switch", "readonly=1\n", &Written::readonly, "1"},
        {"exchange deadline", "exchangedeadline=7\n", &Written::deadlines, "exchangedeadline=7\n"},
        {"download deadline", "downloaddeadline=60\n", &Written::deadlines, "downloaddeadline=60\n"},
        {"discovery address", "ssdpaddress= 127.0.0.1 \r\n", &Written::deadlines, "ssdpaddress=127.0.0.1\n"},
        // Numbers that are no numbers ("30s", "1e3"), out of range or without
        // their unit end the program: ServerCommandLine_test.
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        expected = Written();
        std::string written = roundTrip(c.lines);
        expected.*c.field = c.value;
        EXPECT_EQ(written, expected.text());
    }
}

TEST_F(SettingsFile, ProxyHostDefaultsToTheLookupService) {
    // Only the port: the proxy is off, and its host is the service's address.
    int port = freePort();
    folders.writeSettings("port=" + std::to_string(port) + "\ntivo=0\nupnp=0\n");
    ServerRun run(folders, {"-home", folders.install(), "start"});
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    // The proxy form saved with the host it shows.
    const std::string page = get(port, "/server").body;
    EXPECT_NE(page.find("value=\"http://" + builtInServiceHost + "\""), std::string::npos) << page;
    EXPECT_EQ(get(port, "/server/updateServerSettings?host=http://" + builtInServiceHost + "&port=80&user=u").status(),
              "HTTP/1.0 302 Found");
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    std::string written = readText(folders.settings());
    EXPECT_NE(written.find("\n[server]\nproxy=0\nhost=http://" + builtInServiceHost + "\nproxyport=80\n"),
              std::string::npos)
        << written;
}

TEST_F(SettingsFile, ALongLineIsReadWhole) {
    std::string user(70000, 'u');
    std::string written = roundTrip("user=" + user + "\n");
    expected.user = user;
    EXPECT_EQ(written, expected.text());
}

TEST_F(SettingsFile, ProcessorIsReadButNeverWritten) {
    std::string written = roundTrip("processor=1\n");
    EXPECT_EQ(written.find("processor"), std::string::npos);
    EXPECT_EQ(written, expected.text());
}

// The file's own mode, which its owner chose, stays: a save never widens
// nor narrows who may read it (a new file is the owner's alone).
TEST_F(SettingsFile, SavedFileKeepsItsModeAndIsReplacedWhole) {
    TestServer server(folders, "user=me\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    chmod(folders.settings().c_str(), 0640);
    const ino_t before = qwtest::statOf(folders.settings()).st_ino;
    EXPECT_EQ(server.get("/server/updateMixSettings?style=3").status(), "HTTP/1.0 302 Found");
    EXPECT_EQ(server.shutdown().status, 0);
    struct stat info {};
    ASSERT_EQ(stat(folders.settings().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_NE(info.st_ino, before) << "replaced, not written over";
    // No temporary file is left beside it.
    for (const auto& entry : fs::directory_iterator(folders.home())) {
        EXPECT_TRUE(entry.path().filename() == "qwx.ini" || entry.path().extension() == ".qwlib" ||
                    entry.path().filename() == "log.txt")
            << entry.path();
    }
}

class SettingsPages : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestServer>(folders, extraSettings());
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    void TearDown() override {
        if (server != nullptr) {
            EXPECT_EQ(server->shutdown().status, 0);
        }
    }

    virtual std::string extraSettings() { return "user=alice\npassword=" + rot13("s3cret word") + "\n"; }

    std::string saved() { return readText(folders.settings()); }

    ServerFolders folders;
    std::unique_ptr<TestServer> server;
};

TEST_F(SettingsPages, MixSettingsAreStoredAndSaved) {
    EXPECT_EQ(server->get("/server/updateMixSettings?style=3").status(), "HTTP/1.0 302 Found");
    std::string file = saved();
    EXPECT_NE(file.find("\nstyle=60\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nseed=0\n"), std::string::npos) << file;

    EXPECT_EQ(server->get("/server/updateMixSettings?style=2&variety=4&size=12&type=1&dupsize=3&duptype=0&SEED=On")
                  .status(),
              "HTTP/1.0 302 Found");
    file = saved();
    for (const char* line : {"\nmixsize=12 min\n", "\nrestrict=3 tracks\n", "\nstyle=40\n", "\nvariety=4\n",
                             "\nseed=1\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;

    // The mix command reads the same values.
    EXPECT_NE(server->get("/api/getCurrentMixSize").body.find("12"), std::string::npos);
}

TEST_F(SettingsPages, UnchangedValuesWriteNothing) {
    fs::remove(folders.settings());
    EXPECT_EQ(server->get("/server/updateMixSettings?style=1&variety=0&size=20&type=0").status(),
              "HTTP/1.0 302 Found");
    EXPECT_FALSE(fs::exists(folders.settings()));
}

TEST_F(SettingsPages, ServerSettingsSwitchTheProxyOff) {
    EXPECT_EQ(server->get("/server/updateServerSettings?proxy=on&auth=on&host=127.0.0.1&port=" +
                          std::to_string(server->deadPort))
                  .status(),
              "HTTP/1.0 302 Found");
    EXPECT_NE(saved().find("\nauthentication=1\n"), std::string::npos);

    // Absent switches are off.
    EXPECT_EQ(server->get("/server/updateServerSettings?host=x").status(), "HTTP/1.0 302 Found");
    std::string file = saved();
    for (const char* line : {"\nproxy=0\n", "\nhost=x\n", "\nauthentication=0\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;
}

TEST_F(SettingsPages, PasswordIsNeverShownAndAnEmptyFieldKeepsIt) {
    Reply page = server->get("/server");
    ASSERT_EQ(page.status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(page.body.find("s3cret"), std::string::npos);
    EXPECT_EQ(page.body.find(rot13("s3cret")), std::string::npos);
    EXPECT_NE(page.body.find("value=\"alice\""), std::string::npos);

    // The form sends an empty password field along with a change.
    EXPECT_EQ(post(server->port, "/server/updateServerSettings",
                   "proxy=on&host=127.0.0.1&port=" + std::to_string(server->deadPort) + "&user=bob&password=")
                  .status(),
              "HTTP/1.0 302 Found");
    std::string file = saved();
    EXPECT_NE(file.find("\nuser=bob\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\npassword=" + rot13("s3cret word") + "\n"), std::string::npos) << file;

    EXPECT_EQ(post(server->port, "/server/updateServerSettings",
                   "proxy=on&host=127.0.0.1&port=" + std::to_string(server->deadPort) + "&user=bob&password=n%C3%AAw+one")
                  .status(),
              "HTTP/1.0 302 Found");
    file = saved();
    EXPECT_NE(file.find("\npassword=" + rot13("n\xC3\xAAw one") + "\n"), std::string::npos) << file;
    EXPECT_EQ(server->get("/server").body.find("n\xC3\xAAw"), std::string::npos);
}

TEST_F(SettingsPages, LineBreaksAreRefused) {
    std::string before = saved();
    for (const char* field : {"host", "user", "password"}) {
        SCOPED_TRACE(field);
        Reply reply = server->get(std::string("/server/updateServerSettings?proxy=on&") + field +
                                  "=a%0D%0Aapi%3D0%0Aport%3D1");
        EXPECT_EQ(reply.status(), "HTTP/1.0 400 Bad Request");
        EXPECT_NE(reply.body.find("line break"), std::string::npos) << reply.body;
        EXPECT_EQ(saved(), before);
    }
    // Nothing was taken either: the page shows the old user.
    EXPECT_NE(server->get("/server").body.find("value=\"alice\""), std::string::npos);
}

// A proxy port that is no port is refused: saved, it would keep the
// program from starting again.
TEST_F(SettingsPages, AProxyPortThatIsNoPortIsRefused) {
    const std::string before = saved();
    for (const char* port : {"abc", "8080abc", "0", "65536", "", "-80"}) {
        SCOPED_TRACE(port);
        Reply reply = server->get(std::string("/server/updateServerSettings?proxy=on&host=elsewhere&port=") + port);
        EXPECT_EQ(reply.status(), "HTTP/1.0 400 Bad Request");
        EXPECT_NE(reply.body.find("The settings were not saved: port is "), std::string::npos) << reply.body;
        EXPECT_EQ(saved(), before);
    }
    // Nothing was taken: the page shows the old host and port.
    const std::string page = server->get("/server").body;
    EXPECT_NE(page.find("value=\"127.0.0.1\""), std::string::npos);
    EXPECT_NE(page.find("value=\"" + std::to_string(server->deadPort) + "\""), std::string::npos);
    EXPECT_EQ(server->get("/server/updateServerSettings?proxy=on&host=127.0.0.1&port=8080").status(),
              "HTTP/1.0 302 Found");
    EXPECT_NE(saved().find("\nproxyport=8080\n"), std::string::npos);
}

TEST_F(SettingsPages, FailedSaveShowsTheError) {
    // A folder where the file was: the new file cannot be renamed over it.
    fs::remove(folders.settings());
    fs::create_directories(folders.settings() + "/keep");
    Reply reply = server->get("/server/updateMixSettings?size=33");
    EXPECT_EQ(reply.status(), "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(reply.body.find("not saved"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("/server"), std::string::npos);
    // The change stays in memory, and no temporary file is left behind.
    EXPECT_NE(server->get("/server").body.find("value=\"33\""), std::string::npos);
    for (const auto& entry : fs::directory_iterator(folders.home())) {
        EXPECT_EQ(entry.path().filename().string().find("qwx.ini."), std::string::npos) << entry.path();
    }
}

// A hand edit made while the server runs (a new port, a comment) stays
// when a form is saved, and the page says the file had been changed.
TEST_F(SettingsPages, AHandEditWhileRunningIsKeptAndTold) {
    const std::string edited = "# moved to another port\n" + saved();
    const std::string portLine = "\nport=" + std::to_string(server->port) + "\n";
    std::string withNewPort = edited;
    withNewPort.replace(withNewPort.find(portLine), portLine.size(), "\nport=40999\n");
    qwtest::writeFile(folders.settings(), withNewPort);
    Reply reply = server->get("/server/updateMixSettings?style=3");
    EXPECT_EQ(reply.status(), "HTTP/1.0 200 OK");
    EXPECT_NE(reply.body.find("The settings file had been changed since the server read it"), std::string::npos)
        << reply.body;
    // The mix keys were not in the file: they come at its end, in a section of their own.
    std::string expected = withNewPort + "[mix]\nmixsize=20 tracks\nrestrict=0 tracks\nstyle=60\nvariety=0\nseed=0\n";
    EXPECT_EQ(saved(), expected);
    // Saved again, nothing more has changed by hand.
    EXPECT_EQ(server->get("/server/updateMixSettings?style=4").status(), "HTTP/1.0 302 Found");
    expected.replace(expected.find("\nstyle=60\n"), 10, "\nstyle=80\n");
    EXPECT_EQ(saved(), expected);
}

TEST_F(SettingsPages, TextsAreEscapedOnThePage) {
    EXPECT_EQ(server->get("/server/updateServerSettings?proxy=on&host=%22%3E%3Cscript%3Ex()%3C/script%3E&user=%3Cb%3E")
                  .status(),
              "HTTP/1.0 302 Found");
    std::string page = server->get("/server").body;
    EXPECT_EQ(page.find("<script>x()"), std::string::npos);
    EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\""), std::string::npos);
    EXPECT_NE(page.find("value=\"&lt;b&gt;\""), std::string::npos);
}

}  // namespace
