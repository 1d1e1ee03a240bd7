// The server program's command line: usage, the stop word, the folders it
// finds, and the failures that must end it with a non-zero status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "tests/server/ServerMusic.h"

#ifdef QW_SERVER_LIBRARY
#include "server/ServerProgram.h"
#endif

using namespace servertest;

namespace {

namespace fs = std::filesystem;

const char* const usageText =
    "Tervola Server 1.8\n"
    "Usage: TervolaServer [options] [LIBRARY.qwlib] start\n"
    "       TervolaServer [options] stop\n"
    "Options:\n"
    "    -help              Show help message\n"
    "    -verbose           Log verbose info\n"
    "    -root FOLDER       Home folder: qwx.ini, the library, the log (default $HOME/.Quillwater); also -data\n"
    "    -home FOLDER       Installation folder: the server pages and skins (default the program's folder); also "
    "-exec\n"
    "    -threads N         Analysis workers, 1 to 256 (default 1)\n"
    "    -analysistimeout N Multiplies the time an analysis may take by N (whole, 1 to 1000)\n"
    "    -pardove           Lets /api start and stop the analysis\n"
    "    -remoteaccess      Lets /api hand pictures, mixes and lists to remote players\n"
    "    -preferanalysis    Analyses new songs before their online lookups\n"
    "    -logconnection     Logs the connections of the online service\n"
    "    -logex             Logs the analysis jobs and failures in detail\n"
    "LIBRARY.qwlib is the library cache of this run (default default.qwlib in the home folder).\n";

// The cache found beside the unreadable one's place: its dated copies.
std::vector<std::string> setAside(const ServerFolders& folders) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folders.home())) {
        std::string name = entry.path().filename().string();
        if (name.rfind("default.qwlib.unreadable-", 0) == 0) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isStatusPage(const Reply& reply) {
    return reply.status() == "HTTP/1.0 200 OK" && reply.body.find("Tervola Server") != std::string::npos &&
           reply.body.find("Error loading HTML.") == std::string::npos;
}

TEST(ServerCommandLine, HelpPrintsTheUsageAndSucceeds) {
    ServerFolders folders;
    for (const char* word : {"-help", "--help", "-HELP"}) {
        SCOPED_TRACE(word);
        Exit exit = runToEnd(folders, {word, "start"});
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, usageText);
    }
#ifdef QW_SERVER_LIBRARY
    // Every option the program reads is on it.
    for (const OptionName& option : optionNames()) {
        if (option.name == "--help") continue;
        const std::string text = usageText;
        EXPECT_TRUE(text.find("    " + option.name + " ") != std::string::npos ||
                    text.find("; also " + option.name + "\n") != std::string::npos)
            << option.name;
    }
#endif
}

#ifdef QW_SERVER_LIBRARY
// An option without its value, or with one it cannot use, is a mistake on
// the command line: the usage, exit status 2, and nothing started or sent.
TEST(ServerCommandLine, AnOptionsValueIsNeededAndReadWhole) {
    struct Case {
        std::vector<std::string> words;
        std::string told;
    };
    std::vector<Case> cases;
    for (const OptionName& option : optionNames()) {
        if (!option.takesValue) continue;
        for (const char* command : {"start", "stop"})
            cases.push_back({{command, option.name}, option.name + " needs a value"});
    }
    for (const char* option : {"-threads", "-analysistimeout"})
        for (const std::string& value : std::vector<std::string>{"", "abc", "3abc", "-5", "0", "1099511627776", "2.5",
                                                                  " 2", "2 ", "+2", std::string(70000, '7')})
            cases.push_back({{option, value, "start"}, std::string(option) + " " + value + ": "});
    cases.push_back({{"-threads", "257", "start"}, "-threads 257: is not a number from 1 to 256"});
    cases.push_back({{"-root", "", "stop"}, "-root : is empty, where a folder is needed"});
    // The server of the default home, which a value left out must not reach.
    ServerFolders folders;
    TestServer bait(folders);
    ASSERT_TRUE(bait.listening) << bait.run->errors();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words).substr(0, 200));
        std::vector<std::string> arguments{"-home", folders.install()};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        Exit exit = runToEnd(folders, arguments);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, usageText);
        EXPECT_NE(exit.err.find("TervolaServer: " + c.told), std::string::npos) << exit.err.substr(0, 300);
        EXPECT_TRUE(isStatusPage(bait.get("/server"))) << "the server of the default home was stopped";
    }
    EXPECT_EQ(bait.shutdown().status, 0);
    // Whole numbers in range are taken.
    TestServer server(folders, "", {"-threads", "256", "-analysistimeout", "1", "start"});
    EXPECT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.shutdown().status, 0);
}

// A home folder that cannot be used is named; the default home is never
// used in its place, by start or by stop.
TEST(ServerCommandLine, AnUnusableHomeFolderIsNamed) {
    ServerFolders folders;
    TestServer bait(folders);
    ASSERT_TRUE(bait.listening) << bait.run->errors();
    const std::string file = folders.file("a-file");
    qwtest::writeFile(file, "port=" + std::to_string(bait.port) + "\n");
    const std::string missing = folders.file("no/such/home");
    struct Case {
        std::string root;
        std::string told;
    };
    const Case cases[] = {
        {file, "the home folder " + file + " cannot be used: it is no folder"},
        {missing, "the home folder " + missing + " cannot be used: No such file or directory"},
        {file + "/inside", "the home folder " + file + "/inside cannot be used: Not a directory"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"start", "stop"}) {
            SCOPED_TRACE(c.root + " " + command);
            Exit exit = runToEnd(folders, {"-home", folders.install(), "-root", c.root, command});
            EXPECT_EQ(exit.status, 1);
            EXPECT_EQ(exit.out, "");
            EXPECT_EQ(exit.err, "TervolaServer: " + c.told + "\n");
            EXPECT_TRUE(isStatusPage(bait.get("/server")));
        }
    }
    EXPECT_FALSE(fs::exists(missing));
    // Stop from a default home that was never made has nothing to stop.
    ServerFolders fresh;
    fs::remove_all(fresh.home());
    Exit exit = runToEnd(fresh, {"stop"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("the home folder " + fresh.home() + " cannot be used: No such file or directory"),
              std::string::npos)
        << exit.err;
    EXPECT_EQ(bait.shutdown().status, 0);
}

// A first start makes the default home, for its owner alone, and leaves the
// settings file there; the start then ends at an installation folder that
// is not there, before it listens.
TEST(ServerCommandLine, AFirstStartMakesTheDefaultHome) {
    ServerFolders fresh;
    fs::remove_all(fresh.home());
    const std::string noInstall = fresh.file("no-install");
    Exit exit = runToEnd(fresh, {"-home", noInstall, "start"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "TervolaServer: the installation folder " + noInstall +
                            " cannot be used: No such file or directory\n");
    struct stat info {};
    ASSERT_EQ(stat(fresh.home().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(readText(fresh.settings()).rfind("# Quillwater server settings.", 0), 0u);
    // A home whose parent is not there is named, not made.
    fs::remove_all(fresh.homeVariable());
    exit = runToEnd(fresh, {"-home", noInstall, "start"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err,
              "TervolaServer: the home folder " + fresh.home() + " cannot be used: No such file or directory\n");
    EXPECT_FALSE(fs::exists(fresh.homeVariable()));
}
#endif

// Options and a library without "start" or "stop" start nothing.
TEST(ServerCommandLine, NoCommandIsAUsageError) {
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {"-root", "HOME"}, {"-verbose", "-root", "HOME"}, {"-threads", "2", "-logex"}, {"mine.qwlib"},
        // The value of -root is a word as well; a folder whose path only ends in "stop" is no command.
        {"-root", "HOME/stop"},
    };
    for (const std::vector<std::string>& words : commandLines) {
        ServerFolders folders;
        const int port = freePort();
        folders.writeSettings(testSettings(port, freePort()));
        std::filesystem::create_directories(folders.home() + "/stop");
        qwtest::writeFile(folders.home() + "/stop/qwx.ini", testSettings(port, freePort()));
        std::vector<std::string> arguments{"-home", folders.install()};
        for (const std::string& word : words)
            arguments.push_back(word.rfind("HOME", 0) == 0 ? folders.home() + word.substr(4) : word);
        SCOPED_TRACE(::testing::PrintToString(arguments));
        Exit exit = runToEnd(folders, arguments);
        EXPECT_EQ(exit.status, 2);
        // After "Reading settings from ..." with -verbose.
        EXPECT_TRUE(exit.out.ends_with(usageText)) << exit.out;
        EXPECT_NE(exit.err.find("nothing to do: give start or stop"), std::string::npos) << exit.err;
        EXPECT_FALSE(fs::exists(folders.cache())) << "a library was opened";
        EXPECT_FALSE(fs::exists(folders.home() + "/log.txt")) << "the server started";
    }
}

TEST(ServerCommandLine, NoHomeFolderIsAUsageError) {
    ServerFolders folders;
    Exit exit = runToEnd(folders, {"start"}, {"HOME"});
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, usageText);
    EXPECT_NE(exit.err.find("no home folder"), std::string::npos) << exit.err;
}

TEST(ServerCommandLine, VerboseNamesTheSettingsFile) {
    ServerFolders folders;
    folders.writeSettings("port=" + std::to_string(freePort()) + "\n");
    Exit exit = runToEnd(folders, {"-verbose", "stop"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.out, "Reading settings from " + folders.settings() + "\n");
    // Help ends the program before the settings are read.
    EXPECT_EQ(runToEnd(folders, {"-verbose", "-help"}).out, usageText);
}

TEST(ServerCommandLine, StopWithoutAServerFails) {
    ServerFolders folders;
    int port = freePort();
    folders.writeSettings("port=" + std::to_string(port) + "\n");
    Exit exit = runToEnd(folders, {"stop"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(exit.err.find("no server of this home is running"), std::string::npos) << exit.err;
}

TEST(ServerCommandLine, PortInUseFails) {
    ServerFolders folders;
    // A library without a content id is saved again by whoever loads it.
    {
        Quillwater::Engine fresh(nullptr, false, false);
        ASSERT_TRUE(fresh.save(qwtest::widen(folders.cache()).c_str()));
    }
    TestServer first(folders);
    ASSERT_TRUE(first.listening) << first.run->errors();
    const std::string firstsCache = readText(folders.cache());

    // Another home, the same port and library.
    const std::string other = folders.file("other");
    std::filesystem::create_directories(other);
    qwtest::writeFile(other + "/qwx.ini", testSettings(first.port, first.deadPort) + "cache=" + folders.cache() + "\n");
    Exit second = runToEnd(folders, {"-home", folders.install(), "-root", other, "start"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on port " + std::to_string(first.port) + ": Address already in use"),
              std::string::npos)
        << second.err;
    // What the running server loaded is not saved under it by the one that failed.
    EXPECT_EQ(readText(folders.cache()), firstsCache);

    EXPECT_TRUE(isStatusPage(first.get("/server")));
    Exit ended = first.shutdown();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err.find("not saved"), std::string::npos) << ended.err;
    EXPECT_NE(readText(folders.cache()), firstsCache) << "the running server saved its library";
}

TEST(ServerCommandLine, StopWordEndsARunningServer) {
    ServerFolders folders;
    TestServer server(folders, "", {"start", "-threads", "2"});
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.run->output(), "Starting server on port " + std::to_string(server.port) + "\n");

    // "stop" anywhere among the words stops; it never starts a server.
    Exit stopper = runToEnd(folders, {"-verbose", "stop", "start"});
    EXPECT_EQ(stopper.status, 0) << stopper.err;
    Exit ended = server.run->finish();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(httptest::connectLoopback(server.port), -1);
}

TEST(ServerCommandLine, OptionValueIsAlsoSeenAsAWord) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();

    // A home folder whose path ends in "stop" is only a value.
    std::string dataStop = folders.file("data/stop");
    std::filesystem::create_directories(dataStop);
    int otherPort = freePort();
    qwtest::writeFile(dataStop + "/qwx.ini", testSettings(otherPort, server.deadPort));
    {
        ServerRun other(folders, {"-root", dataStop, "start"});
        ASSERT_TRUE(other.waitUntilListening(otherPort)) << other.errors();
        httptest::get(otherPort, "/shutdown");
        EXPECT_EQ(other.finish().status, 0);
    }
    EXPECT_TRUE(isStatusPage(server.get("/server")));

    // A home folder called "stop" is no value of -root as the word alone:
    // that is the command, and -root misses its value; nothing is stopped.
    std::string stopHome = folders.file("stop");
    std::filesystem::create_directories(stopHome);
    const int stopPort = freePort();
    qwtest::writeFile(stopHome + "/qwx.ini", testSettings(stopPort, server.deadPort));
    ServerRun stopped(folders, {"-home", folders.install(), "-root", stopHome, "start"});
    ASSERT_TRUE(stopped.waitUntilListening(stopPort)) << stopped.errors();
    ServerRun refused(folders, {"-root", "stop"}, {}, folders.root());
    Exit exit = refused.finish();
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.err.find("-root needs a value: FOLDER (stop is a word of its own)"), std::string::npos) << exit.err;
    EXPECT_TRUE(isStatusPage(get(stopPort, "/server")));
    // Named as a path, it is a value.
    ServerRun stopper(folders, {"-root", "./stop", "stop"}, {}, folders.root());
    EXPECT_EQ(stopper.finish().status, 0);
    EXPECT_EQ(stopped.finish().status, 0);
    EXPECT_TRUE(isStatusPage(server.get("/server")));
    EXPECT_EQ(server.shutdown().status, 0);
}

// Every option at most once, and a command or an option's name never an
// option's value: each such command line is a usage error, and neither the
// server of the home named first nor the default home's is stopped.
TEST(ServerCommandLine, AnOptionGivenTwiceOrACommandAsItsValueIsRefused) {
    ServerFolders folders;
    TestServer bait(folders);
    ASSERT_TRUE(bait.listening) << bait.run->errors();
    struct Case {
        std::vector<std::string> words;
        std::string told;
    };
    std::vector<Case> cases;
    auto valueOf = [&](const std::string& option) {
        const bool folder = option == "-root" || option == "-data" || option == "-home" || option == "-exec";
        return folder ? folders.home() : std::string("2");
    };
    for (const OptionName& option : optionNames()) {
        if (option.name.ends_with("help")) continue;
        std::vector<std::string> once{option.name};
        if (option.takesValue) once.push_back(valueOf(option.name));
        for (const char* command : {"start", "stop"}) {
            std::vector<std::string> twice = once;
            twice.insert(twice.end(), once.begin(), once.end());
            twice.push_back(command);
            cases.push_back({twice, option.name + " is given twice"});
        }
        if (!option.takesValue) continue;
        for (const char* word : {"stop", "start", "STOP", "-verbose", "-newuser", "-threads"}) {
            cases.push_back({{option.name, word}, option.name + " needs a value"});
            cases.push_back({{option.name, word, "stop"}, option.name + " needs a value"});
        }
    }
    // An alias is the same option.
    cases.push_back({{"-root", folders.home(), "-DATA", folders.home(), "stop"}, "-DATA is given twice"});
    cases.push_back({{"-threads", "2", "-threads", "3", "start"}, "-threads is given twice"});
    cases.push_back({{"-root", folders.home(), "-home", "stop"}, "-home needs a value: FOLDER (stop is a word of its own)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Exit exit = runToEnd(folders, c.words);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, usageText);
        EXPECT_NE(exit.err.find("TervolaServer: " + c.told), std::string::npos) << exit.err;
        EXPECT_TRUE(isStatusPage(bait.get("/server"))) << "the server was stopped";
    }
    // An installation named that is not there stops nothing either.
    const std::string missing = folders.file("nonexistent");
    Exit exit = runToEnd(folders, {"-home", missing, "stop"});
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err, "TervolaServer: the installation folder " + missing + " cannot be used: No such file or directory\n");
    EXPECT_TRUE(isStatusPage(bait.get("/server")));
    EXPECT_EQ(bait.shutdown().status, 0);
}

TEST(ServerCommandLine, LibraryWordOverridesTheSettings) {
    ServerFolders folders;
    std::string chosen = folders.file("Chosen.QWLIB");
    TestServer server(folders, "cache=" + folders.file("settings.qwlib") + "\n", {"start", chosen});
    ASSERT_TRUE(server.listening) << server.run->errors();
    // A save keeps the library of the settings: the word names it for this run only.
    EXPECT_EQ(server.get("/server/updateMixSettings?size=7&type=0&seed=on").status(), "HTTP/1.0 302 Found");
    std::string saved = readText(folders.settings());
    EXPECT_NE(saved.find("\ncache=" + folders.file("settings.qwlib") + "\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(chosen), std::string::npos) << saved;
    // A song added is saved at the end into the library of this run.
    const std::string music = folders.file("music");
    fs::create_directories(music);
    ASSERT_EQ(qwtest::run("sox -n -r 44100 -c 2 " + music + "/tone.wav synth 2 sine 440").exitCode, 0);
    EXPECT_EQ(server.get("/server/add?root=" + music).status(), "HTTP/1.0 302 Found");
    EXPECT_FALSE(settledPage(server).empty());
    EXPECT_EQ(server.shutdown().status, 0);
    EXPECT_TRUE(fs::exists(chosen)) << "the run used the library it was given";
    EXPECT_FALSE(fs::exists(folders.file("settings.qwlib")));
}

// A word the program does not know never starts a server: a typing error
// ("strat") or a command it does not have ("status") gets the usage.
TEST(ServerCommandLine, AnUnknownWordGetsTheUsage) {
    struct Case {
        std::vector<std::string> words;
        std::string unknown;
    };
    const Case cases[] = {
        {{"strat"}, "strat"},
        {{"status"}, "status"},
        {{"-h"}, "-h"},
        {{"start", "x.qwlib.txt"}, "x.qwlib.txt"},
        // Six characters name no library.
        {{"start", ".qwlib"}, ".qwlib"},
        {{"-threads", "2", "begin"}, "begin"},
        {{"stop", "now"}, "now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unknown);
        ServerFolders folders;
        const int port = freePort();
        folders.writeSettings(testSettings(port, freePort()));
        std::vector<std::string> arguments{"-home", folders.install()};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        Exit exit = runToEnd(folders, arguments);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, usageText);
        EXPECT_NE(exit.err.find("unknown word: " + c.unknown + "\n"), std::string::npos) << exit.err;
        EXPECT_FALSE(fs::exists(folders.cache())) << "a library was opened";
        EXPECT_EQ(httptest::connectLoopback(port), -1);
    }
}

// A setting the program cannot use is told, and nothing starts: neither a
// server on another port nor a stop sent to one.
TEST(ServerCommandLine, AnUnusableSettingEndsTheProgramBeforeAnythingIsTouched) {
    struct Case {
        std::string line;
        std::string told;
    };
    const Case cases[] = {
        {"port=abc", "port=abc"}, {"port=99999", "port=99999"}, {"port=0", "port=0"},
        {"port=-5", "port=-5"},   {"port=", "port="},           {"port=  \t", "port="},
        {"ssdpport=70000", "ssdpport=70000"}, {"exchangedeadline=0", "exchangedeadline=0"},
        {"downloaddeadline=86401", "downloaddeadline=86401"}, {"exchangedeadline=soon", "exchangedeadline=soon"},
        // A number is digits only: text after it is no part of it.
        {"port=8080abc", "port=8080abc"}, {"port=1e3", "port=1e3"}, {"port=+8080", "port=+8080"},
        {"port=80 80", "port=80 80"}, {"ssdpport=0x76C", "ssdpport=0x76C"},
        {"exchangedeadline=30 s", "exchangedeadline=30 s"}, {"downloaddeadline=1.5", "downloaddeadline=1.5"},
        {"proxyport=8080abc", "proxyport=8080abc"}, {"proxyport=0", "proxyport=0"},
        {"refresh=30s", "refresh=30s"}, {"style=2x", "style=2x"}, {"variety=", "variety="},
        {"tivo=yes", "tivo=yes"}, {"api=-1", "api=-1"}, {"processor=two", "processor=two"},
        {"port=99999999999999999999", "port=99999999999999999999"},
        // A NUL ends no value early, and blanks end no number.
        {std::string("port=8080\0junk", 14), "port=8080\\0junk"}, {"port=8080" + std::string(1995, ' ') + "abc",
        "port=8080" + std::string(60, ' ') + "... (2002 bytes)"},
        {std::string("user=a\0b", 8), "user=a\\0b"}, {"mixsize=0 tracks", "mixsize=0 tracks"},
        {"mixsize=12", "mixsize=12"}, {"restrict=2 weeks", "restrict=2 weeks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ServerFolders folders;
        qwtest::writeFile(folders.cache(), std::string("\x20not a library"));
        folders.writeSettings("[services]\ntivo=0\nupnp=0\n" + c.line + "\n");
        for (const char* command : {"start", "stop"}) {
            Exit exit = runToEnd(folders, {"-home", folders.install(), command});
            EXPECT_EQ(exit.status, 1) << command;
            EXPECT_EQ(exit.out, "") << command;
            EXPECT_NE(exit.err.find("the setting " + c.told + " in " + folders.settings() + " cannot be used"),
                      std::string::npos)
                << command << ": " << exit.err;
            EXPECT_EQ(exit.err.find("no server is running"), std::string::npos) << "stop sent its request";
        }
        EXPECT_NE(readText(folders.home() + "/log.txt").find("the setting " + c.told + " in "), std::string::npos);
        // The library is as it was: not read, not moved aside, not saved over.
        EXPECT_EQ(readText(folders.cache()), "\x20not a library");
        EXPECT_TRUE(setAside(folders).empty());
    }
    // Blanks around a number are no part of the value.
    ServerFolders folders;
    const int port = freePort();
    folders.writeSettings(testSettings(port, freePort()) + "exchangedeadline= 30 \t\r\nstyle=-3\n");
    ServerRun run(folders, {"-home", folders.install(), "start"});
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
}

// "stop" with a port that is no number sends nothing, not even to the
// server on the port the number begins with.
TEST(ServerCommandLine, StopWithAMistypedPortLeavesTheServerRunning) {
    ServerFolders folders;
    TestServer server(folders);
    ASSERT_TRUE(server.listening) << server.run->errors();
    const std::string other = folders.file("other");
    std::filesystem::create_directories(other);
    for (const std::string& port : {std::to_string(server.port) + "abc", std::to_string(server.port) + ".0"}) {
        qwtest::writeFile(other + "/qwx.ini", "[services]\nport=" + port + "\n");
        Exit stopper = runToEnd(folders, {"-root", other, "stop"});
        EXPECT_EQ(stopper.status, 1) << port;
        EXPECT_NE(stopper.err.find("the setting port=" + port + " in " + other + "/qwx.ini cannot be used"),
                  std::string::npos)
            << stopper.err;
        EXPECT_TRUE(isStatusPage(server.get("/server"))) << port << ": the server was stopped";
    }
    EXPECT_EQ(server.shutdown().status, 0);
}

TEST(ServerCommandLine, InstallationFolderIsTheProgramsFolder) {
    ServerFolders folders;
    std::string bin = folders.file("opt/bin");
    std::filesystem::create_directories(bin + "/server");
    std::filesystem::create_symlink(serverBinary(), bin + "/TervolaServer");
    std::filesystem::copy_file(pageTemplate(), bin + "/server/index.html");

    // Started as ./bin/TervolaServer from opt: the installation is opt/bin.
    {
        int port = freePort();
        folders.writeSettings(testSettings(port, freePort()));
        ServerRun run(folders, {"start"}, {}, folders.file("opt"), "./bin/TervolaServer");
        ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
        EXPECT_TRUE(isStatusPage(get(port, "/")));
        httptest::get(port, "/shutdown");
        EXPECT_EQ(run.finish().status, 0);
    }
    // Found through PATH: the installation is the working folder, which
    // here has no page template.
    {
        int port = freePort();
        folders.writeSettings(testSettings(port, freePort()));
        std::string elsewhere = folders.file("elsewhere");
        std::filesystem::create_directories(elsewhere);
        ServerRun run(folders, {"start"}, {"PATH=" + bin + ":/usr/bin:/bin"}, elsewhere, "TervolaServer");
        ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
        Reply page = get(port, "/");
        EXPECT_EQ(page.status(), "HTTP/1.0 200 OK");
        EXPECT_EQ(page.body, "Error loading HTML.");
        httptest::get(port, "/shutdown");
        EXPECT_EQ(run.finish().status, 0);
    }
}

TEST(ServerCommandLine, BuildFolderIsAnInstallation) {
    std::string binaryFolder = serverBinary().substr(0, serverBinary().rfind('/'));
    if (!fs::exists(binaryFolder + "/server/index.html"))
        GTEST_SKIP() << "the build does not copy server/web/index.html beside the program yet";
    ServerFolders folders;
    int port = freePort();
    folders.writeSettings(testSettings(port, freePort()));
    ServerRun run(folders, {"start"});
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    EXPECT_TRUE(isStatusPage(get(port, "/server")));
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
}

TEST(ServerCommandLine, HomeAndRootOptionsMoveTheFolders) {
    ServerFolders folders;
    std::string data = folders.file("data");
    std::filesystem::create_directories(data);
    int port = freePort();
    qwtest::writeFile(data + "/qwx.ini", testSettings(port, freePort()));
    // Without a HOME the options alone name both folders.
    ServerRun run(folders, {"-DATA", data, "-Exec", folders.install(), "start"}, {"HOME"});
    ASSERT_TRUE(run.waitUntilListening(port)) << run.errors();
    EXPECT_TRUE(isStatusPage(get(port, "/server")));
    EXPECT_EQ(get(port, "/server/updateMixSettings?size=9").status(), "HTTP/1.0 302 Found");
    httptest::get(port, "/shutdown");
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_NE(readText(data + "/qwx.ini").find("mixsize=9 tracks\n"), std::string::npos);
}

// A first byte above the versions this build reads is a newer cache or no
// cache at all (text, random bytes): either way it is kept whole beside its
// place and the server starts empty, saying why.
TEST(ServerCommandLine, ACacheOfAnUnknownVersionIsSetAsideAndTheServerStarts) {
    struct Case {
        std::string contents;
        int version;
    };
    const Case cases[] = {
        {std::string("\x22\0\0\0\0", 5), 34},
        {std::string("\x7F\0\0\0\0", 5), 127},
        {"Hello, this is a text file\n", 'H'},
        {"\xC3\x9F\x07\xE2\x41\x00\xFE\x13", 0xC3},
    };
    for (const Case& c : cases) {
        ServerFolders folders;
        qwtest::writeFile(folders.cache(), c.contents);
        const std::string why = "could not be read (its version " + std::to_string(c.version) + " is above 33";
        {
            TestServer server(folders);
            ASSERT_TRUE(server.listening) << c.version << server.run->errors();
            Reply page = server.get("/server");
            EXPECT_EQ(counter(page.body, "Songs"), "0");
            EXPECT_NE(page.body.find(why), std::string::npos) << page.body;
            // The new library is saved in its place, never over the old one.
            EXPECT_EQ(server.get("/api/flush").body, "1\n");
            Exit ended = server.shutdown();
            EXPECT_EQ(ended.status, 0);
            EXPECT_NE(ended.err.find(why), std::string::npos) << ended.err;
        }
        std::vector<std::string> aside = setAside(folders);
        ASSERT_EQ(aside.size(), 1u) << c.version;
        EXPECT_EQ(readText(aside[0]), c.contents);
        EXPECT_NE(readText(folders.home() + "/log.txt").find(why), std::string::npos);
    }
}

TEST(ServerCommandLine, UnreadableCacheIsMovedAsideAndNeverSavedOver) {
    ServerFolders folders;
    qwtest::writeFile(folders.cache(), "\x20not a library");
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        Reply page = server.get("/");
        ASSERT_TRUE(isStatusPage(page));
        EXPECT_EQ(counter(page.body, "Songs"), "0");
        EXPECT_NE(page.body.find("could not be read; it was moved to"), std::string::npos) << page.body;
        // A forced save writes the new, empty library, not over the old one.
        EXPECT_EQ(server.get("/api/flush").body, "1\n");
        Exit ended = server.shutdown();
        EXPECT_EQ(ended.status, 0);
        EXPECT_NE(ended.err.find("could not be read; it was moved to"), std::string::npos) << ended.err;
    }
    std::vector<std::string> aside = setAside(folders);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_search(aside[0], std::regex("\\.unreadable-[0-9]{8}-[0-9]{6}$"))) << aside[0];
    EXPECT_EQ(readText(aside[0]), "\x20not a library");

    // A second unreadable cache gets a name of its own.
    qwtest::writeFile(folders.cache(), "\x20" "also not one");
    {
        TestServer server(folders);
        ASSERT_TRUE(server.listening) << server.run->errors();
        EXPECT_EQ(server.shutdown().status, 0);
    }
    aside = setAside(folders);
    ASSERT_EQ(aside.size(), 2u);
    std::set<std::string> contents{readText(aside[0]), readText(aside[1])};
    EXPECT_EQ(contents, (std::set<std::string>{"\x20not a library", "\x20" "also not one"}));
}

// Three servers of three homes on ports of their own: a stop pointed at
// one home stops that home's server only, however its qwx.ini spells the
// port.
TEST(ServerCommandLine, StopStopsOnlyTheServerOfItsHome) {
    struct Home {
        std::string name;
        std::string settings;  // the port line, with %P for the port
    };
    const Home homes[] = {
        {"plain", "port=%P\n"},
        {"marked", "\xEF\xBB\xBFport=%P\r\n"},
        {"spaced", "[services]\n  port = %P  \n"},
        {"long", "port=%P\nnote=" + std::string(1018, 'a') + "port=1\n"},
    };
    ServerFolders folders;
    struct Running {
        std::string root;
        int port;
        std::unique_ptr<ServerRun> run;
    };
    std::vector<Running> servers;
    const int deadPort = freePort();
    for (const Home& home : homes) {
        Running server{folders.file(home.name), freePort(), nullptr};
        fs::create_directories(server.root);
        std::string settings = home.settings;
        settings.replace(settings.find("%P"), 2, std::to_string(server.port));
        // The port line first, where a byte-order mark stands.
        qwtest::writeFile(server.root + "/qwx.ini", settings + "[server]\nproxy=1\nhost=127.0.0.1\nproxyport=" +
                                                        std::to_string(deadPort) + "\n[services]\ntivo=0\nupnp=0\n");
        server.run = std::make_unique<ServerRun>(folders, std::vector<std::string>{"-home", folders.install(), "-root",
                                                                                  server.root, "start"});
        ASSERT_TRUE(server.run->waitUntilListening(server.port)) << home.name << ": " << server.run->errors();
        servers.push_back(std::move(server));
    }
    // Stopped one by one from the last: each stop leaves the others serving.
    while (!servers.empty()) {
        Running& last = servers.back();
        SCOPED_TRACE(last.root);
        Exit stopper = runToEnd(folders, {"-root", last.root, "stop"});
        EXPECT_EQ(stopper.status, 0) << stopper.err;
        EXPECT_EQ(last.run->finish().status, 0);
        servers.pop_back();
        for (Running& other : servers) EXPECT_TRUE(isStatusPage(get(other.port, "/server"))) << other.root;
    }
}

// What the reader passes over is told on the console and in the log, and
// the server starts on what it understood.
TEST(ServerCommandLine, LinesPassedOverAreTold) {
    ServerFolders folders;
    TestServer server(folders, "what 8080\ncolour=blue\ncolour=red\n");
    ASSERT_TRUE(server.listening) << server.run->errors();
    EXPECT_EQ(server.shutdown().status, 0);
    const std::string in = " in " + folders.settings();
    for (const std::string& told : {"line 9" + in + " is no key=value setting and was passed over: what 8080",
                                    "line 10" + in + " has a key the program does not know, passed over: colour"}) {
        EXPECT_NE(server.run->errors().find("TervolaServer: " + told + "\n"), std::string::npos) << server.run->errors();
        EXPECT_NE(readText(folders.home() + "/log.txt").find(told), std::string::npos);
    }
    EXPECT_EQ(server.run->errors().find("line 11"), std::string::npos) << "an unknown key is told once";
}

}  // namespace
