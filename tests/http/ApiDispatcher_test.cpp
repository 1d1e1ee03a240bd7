// The /api service: argument splitting, the command table, the commands the
// dispatcher answers itself, the help page and the API's shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "foundation/Lock.h"
#include "http/APIImplementation.h"
#include "http/Routes.h"
#include "http/ApiArguments.h"
#include "http/ApiCommands.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"
#include "support/RecordingListener.h"
#include "tests/http/HttpTestSupport.h"

using namespace httptest;
using Quillwater::Engine;

namespace {

// Preferences unlike the defaults, so that each shows in a reply.
class FakeClient : public qwtest::PreferencesClient {
public:
    FakeClient() {
        mixSize = 25;
        // The two unit preferences hold different numbers, 1 for min and 2 for mbytes, so a
        // command that read the wrong one would give the wrong word.
        mixType = 1;
        style = 150;
        // A negative value shows that the sign survives into the reply.
        variety = -3;
        rejectSize = 4;
        rejectType = 2;
        restrictGenre = true;
        // The accented letters make the conversion from wide characters to UTF-8 visible in the
        // replies.
        track = L"/music/Björk/Jóga.mp3";
    }
};

const std::string replyHead = textHead();

class ApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A local static is initialised on the first pass only, so setting the suite up again does
        // not register the service again. RegistrationAndServiceFacts expects to find it exactly
        // once among the servers.
        static APIImplementation* registered = initializeServerAPI(nullptr);  // once per process
        (void)registered;
    }

    // Each member takes the address of the one before it, so this order has to stay: client,
    // listener, engine, server.
    FakeClient client;
    qwtest::QuietListener listener{&client};
    Engine engine{&listener, false, false};
    QWServer server{&engine};
};

}  // namespace

// An argument is reached only through a row its running command declares:
// another row of the same name never matches, and each such read is noted
// once, with the command (the sweeps over the table ask for the notes).
TEST(ApiArguments, OnlyTheRowsOfTheRunningCommandMatch) {
    namespace p = apiparameter;
    // The argument is spelled ID while the rows are named id, so the matches below also show that
    // letter case does not count.
    const ApiArgument argument{{"ID", "7", true}};
    // The notes gather for the whole process, so the test compares against what was there at its
    // start. It then passes after other tests and when it is repeated.
    const std::vector<std::string> before = undeclaredArgumentReads();
    {
        const ApiParameter* const rows[] = {&p::songId};
        // While this object lives, its rows are the ones an argument may match. Its destructor
        // puts the former state back, which is why the test works in nested blocks.
        const DeclaredArguments declared("test-getSong", rows);
        EXPECT_TRUE(argument.is(p::songId));
        EXPECT_FALSE(argument.is(p::artistId));
        // The repeat is on purpose: the same undeclared read by the same command must not add a
        // second note.
        EXPECT_FALSE(argument.is(p::artistId));
        {
            const ApiParameter* const inner[] = {&p::artistId};
            // The inner declaration replaces the outer one and does not add to it: songId stops
            // matching here and matches again once the block is left.
            const DeclaredArguments nested("test-setArtistField", inner);
            EXPECT_TRUE(argument.is(p::artistId));
            EXPECT_FALSE(argument.is(p::songId));
        }
        EXPECT_TRUE(argument.is(p::songId));
        // A declared row still has to agree in name: "song" is not "id". As the row was declared,
        // this mismatch leaves no note.
        EXPECT_FALSE((ApiArgument{{"song", "x", true}}.is(p::songId)));
    }
    // With no command running no row is declared, so the read fails and is noted under "(no
    // command)".
    EXPECT_FALSE(argument.is(p::songId));
    // Four undeclared reads happen above, one of them a repeat, so a fresh process gains three
    // notes, in the order of the reads. A note already present from an earlier run is not expected
    // again.
    std::vector<std::string> expected = before;
    for (const char* read : {"test-getSong: id", "test-setArtistField: id", "(no command): id"})
        if (std::find(before.begin(), before.end(), read) == before.end()) expected.push_back(read);
    EXPECT_EQ(undeclaredArgumentReads(), expected);
}

TEST_F(ApiTest, RegistrationAndServiceFacts) {
    EXPECT_EQ(getAPIImplementation(), &apiImplementation);
    EXPECT_EQ(std::count(servers.begin(), servers.end(), &apiImplementation), 1);
    EXPECT_TRUE(apiImplementation.active);
    EXPECT_STREQ(apiImplementation.getName(), L"API");
    EXPECT_EQ(apiImplementation.index(), "<a href=\"/api\">API</a>");
}

// The API's row names its first segment whole, in any letter case.
TEST_F(ApiTest, TheApiRowNamesItsSegmentInAnyCase) {
    std::string allowed;
    for (const char* path : {"api", "API/version", "Api", "api/mix"}) {
        const Route* route = findRoute(path, "GET", allowed);
        ASSERT_NE(route, nullptr) << path;
        EXPECT_EQ(route->service, &apiImplementation) << path;
    }
    for (const char* path : {"apix", "ap", "xapi", "server/api", "upnp/api", "api_x"}) {
        const Route* route = findRoute(path, "GET", allowed);
        // Some of these paths may belong to another service's row. What counts is that the API's
        // row does not take them, so no route and a foreign route both pass.
        EXPECT_TRUE(route == nullptr || route->service != &apiImplementation) << path;
    }
}

TEST_F(ApiTest, ParseArgsSplitsCommandAndDecodesEachArgument) {
    // The text is split before it is decoded. In "a+b=c%3D%26d&&e" the raw "&" signs give three
    // pieces, the first is cut at its raw "=", and only then do "+" and the %-codes turn into "a
    // b" and "c=&d". The empty piece between the two "&" signs is kept as an argument. The command
    // is not decoded, so "get%41udio" stays as it is, and it keeps its letter case.
    struct Case {
        const char* text;
        const char* command;
        std::vector<std::string> arguments;  // each name and value, "|" between them when there is a value
    } cases[] = {
        {"api/version", "version", {}},
        {"api/Version?x=1", "Version", {"x|1"}},
        {"api/mix?song=%2Fa%20b.mp3&size=12", "mix", {"song|/a b.mp3", "size|12"}},
        {"api/mix?&size=12", "mix", {"", "size|12"}},
        {"api/mix?a+b=c%3D%26d&&e", "mix", {"a b|c=&d", "", "e"}},
        // An encoded "=" or "&" separates nothing.
        {"api/setRating?song%3D%2Fa.mp3&rating%3D2", "setRating", {"song=/a.mp3", "rating=2"}},
        {"api/mix?song=%2Fa.mp3%26size%3D3", "mix", {"song|/a.mp3&size=3"}},
        {"api/get%41udio?x", "get%41udio", {"x"}},
        {"api?x=1", "", {"x|1"}},
        {"api", "", {}},
    };
    for (const Case& c : cases) {
        QueryArguments arguments;
        std::string command;
        std::string text = c.text;
        apiImplementation.parseArgs(arguments, command, text);
        EXPECT_EQ(command, c.command) << c.text;
        std::vector<std::string> read;
        // The separator is added when the argument had a "=", so a bare name and a name with an
        // empty value would read differently.
        for (const QueryArgument& argument : arguments.arguments)
            read.push_back(argument.name + (argument.hasValue ? "|" + argument.value : ""));
        EXPECT_EQ(read, c.arguments) << c.text;
    }
}

TEST_F(ApiTest, InlineCommandsAnswerTheClientPreferences) {
    // The numbers and units end with a line break, but the song's path does not. The path is
    // expected in UTF-8, where the two accented letters take two bytes each. The last two rows
    // show that neither the command's case nor the service's matters.
    struct Case {
        const char* request;
        std::string body;
    } cases[] = {
        {"api/getCurrentMixSize", "25\n"},
        {"api/getCurrentMixSizeType", "min\n"},
        {"api/getCurrentMixStyle", "150\n"},
        {"api/getCurrentMixVariety", "-3\n"},
        {"api/getCurrentRejectSize", "4\n"},
        {"api/getCurrentRejectType", "mbytes\n"},
        {"api/getCurrentMixGenre", "1\n"},
        {"api/getCurrentSong", "/music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3"},
        {"api/getCurrentTrack?ignored=1", "/music/Bj\xC3\xB6rk/J\xC3\xB3ga.mp3"},
        {"api/GETCURRENTMIXSIZE", "25\n"},
        {"API/getcurrentmixstyle", "150\n"},
    };
    for (const Case& c : cases) {
        ApiResult result = callApi(c.request, server);
        EXPECT_TRUE(result.handled) << c.request;
        EXPECT_EQ(result.written, replyHead + c.body) << c.request;
    }
}

TEST_F(ApiTest, SizeUnitsAndEmptyTrackAreWorded) {
    // Units 0 to 2 have words. The values on either side of that range, 3 and -1, are answered
    // with the head alone, without even a line break.
    struct Case {
        int unit;
        const char* word;
    } units[] = {{0, "tracks\n"}, {1, "min\n"}, {2, "mbytes\n"}, {3, ""}, {-1, ""}};
    for (const Case& c : units) {
        // Both commands are given the same unit, so one table of words serves for the mix size and
        // the reject size.
        client.mixType = c.unit;
        client.rejectType = c.unit;
        EXPECT_EQ(callApi("api/getCurrentMixSizeType", server).written, replyHead + c.word) << c.unit;
        EXPECT_EQ(callApi("api/getCurrentRejectType", server).written, replyHead + c.word) << c.unit;
    }
    client.track.clear();
    client.restrictGenre = false;
    EXPECT_EQ(callApi("api/getCurrentSong", server).written, replyHead + "none");
    EXPECT_EQ(callApi("api/getCurrentMixGenre", server).written, replyHead + "0\n");
}

TEST_F(ApiTest, InlineCommandsWithoutClientWriteNothingAndFail) {
    // Two ways of having no client: this server's engine has a listener with none set, and the
    // second server has no engine at all.
    listener.client = nullptr;
    QWServer noEngine(nullptr);
    for (QWServer* target : {&server, &noEngine}) {
        for (const char* request : {"api/getCurrentMixSize", "api/getCurrentSong", "api/getCurrentRejectType"}) {
            ApiResult result = callApi(request, *target);
            // The command reports that it did not handle the request, and it has written nothing
            // by then, not even a reply head.
            EXPECT_FALSE(result.handled) << request;
            EXPECT_EQ(result.written, "") << request;
        }
    }
}

TEST_F(ApiTest, UnknownCommandsAreNotFoundAndNameThePath) {
    // "api/" names an empty command and is refused, while the bare "api" gives the help page. The
    // bare path in capitals is refused too, although "API/" followed by a command works.
    for (const char* request :
         {"api/nosuch", "api/", "api/getCurrentMixSizes?x=1", "API", "Api", "apifoo", "api/getAudioX"}) {
        ApiResult result = callApi(request, server);
        EXPECT_TRUE(result.handled) << request;
        // The refusal names the path without its query. When there is no "?", find gives npos and
        // substr takes the whole text.
        const std::string path = std::string(request).substr(0, std::string(request).find('?'));
        EXPECT_EQ(result.written, refusalReply("404 Not Found", "No command at \"/" + path + "\".")) << request;
    }
    // Commands that answer nothing here say why, whatever their case.
    EXPECT_EQ(callApi("api/chat?x=1", server).written,
              refusalReply("404 Not Found", "Chat is not offered by this server."));
    EXPECT_EQ(callApi("api/getimage", server).written.substr(0, 24), "HTTP/1.0 403 Forbidden\r\n");
}

TEST_F(ApiTest, StatusIsIdleUnlessChanged) {
    EXPECT_EQ(callApi("api/getStatus", server).written, replyHead + "idle\n");
    {
        // mixerStatus is shared by the process and guarded by this lock. The block ends before the
        // next request, so the test's thread does not hold the lock while the command reads the
        // text.
        std::lock_guard<std::mutex> hold(apiTextsLock);
        mixerStatus = "mixing";
    }
    EXPECT_EQ(callApi("api/getstatus", server).written, replyHead + "mixing\n");
    // The status outlives the fixture, so it is set back to idle for tests that expect it
    // unchanged.
    std::lock_guard<std::mutex> hold(apiTextsLock);
    mixerStatus = "idle";
}

TEST_F(ApiTest, FlushWritesTheCacheAndSaysWhetherItWorked) {
    qwtest::TempDir dir;
    std::string cache = dir.file("library.qwlib");
    engine.setFile(qwtest::widen(cache).c_str());
    // The library is marked as having no changes, so the file that appears shows that flush writes
    // even when nothing is pending.
    engine.setDirty(false);
    ApiResult result = callApi("api/flush", server);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.written, replyHead + "1\n");
    struct stat info{};
    EXPECT_EQ(stat(cache.c_str(), &info), 0);

    // The folders on this path do not exist, so the cache cannot be written. The failure is told
    // as "0" in an ordinary reply, and the command still counts as handled.
    engine.setFile(qwtest::widen(dir.file("missing/folder/library.qwlib")).c_str());
    engine.setDirty(false);
    result = callApi("api/flush", server);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.written, replyHead + "0\n");
}

TEST_F(ApiTest, HelpPageForTheBarePath) {
    ApiResult result = callApi("api", server);
    EXPECT_TRUE(result.handled);
    const std::string head =
        "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nReferrer-Policy: same-origin\r\nContent-Type: text/html; "
        "charset=utf-8\r\n\r\n";
    // The head is asserted first because the searches below run over the whole reply and would not
    // notice a wrong header.
    ASSERT_EQ(result.written.substr(0, head.size()), head);
    for (const char* piece :
         {"<TITLE>Tervola Mixer API</TITLE>", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
          "function getStatus()", "\"/api/status\"", "function mix()", "\"/api/mix\"",
          "<A href=\"/api/version\">[version]</A> <A href=\"/api/duplicates\">[duplicates]</A> <BR>",
          "name=\"theForm\"", "Song (full path)", "name=\"song\" size=\"64\"",
          "name=\"size\" value=\"12\" size=\"6\"", "name=\"sizeType\"", "<OPTION value=\"mbytes\">megabytes</OPTION>",
          "name=\"content\"", "<OPTION value=\"m3u\">m3u</OPTION>", "value=\"Status\" onclick=\"getStatus()\"",
          "value=\"Playlist\" onclick=\"mix()\""})
        EXPECT_NE(result.written.find(piece), std::string::npos) << piece;
    // No link leads off this server: each command is listed with what it
    // does and its parameters, from the command table.
    EXPECT_EQ(result.written.find("http"), std::string::npos);
    // The expected entries come from the command table itself, so a command added there is checked
    // without a change to this test.
    for (const ApiCommand& command : apiCommandTable())
        EXPECT_NE(result.written.find("<LI><B>" + std::string(command.name) + "</B> "), std::string::npos)
            << command.name;
    // One entry is checked in full to show that the description is escaped for HTML: its "<path>"
    // must arrive as &lt;path&gt;, or a browser would take it for a tag.
    EXPECT_NE(result.written.find("<LI><B>getAudio</B> A song's audio (also as getAudio/&lt;path&gt;). <I> song id</I>"),
              std::string::npos);
    EXPECT_EQ(result.written.substr(result.written.size() - 15), "</BODY></HTML>\n");
}

// A command that asks for the engine lock alone while it holds it shared
// is a fault of the program: the command's edge answers 500 naming the
// command, and says so in the log once, with the command.
TEST_F(ApiTest, ACommandAskingForTheLockAloneUnderItsSharedHoldIsAnsweredAndLoggedOnce) {
    qwtest::LogCapture log;
    // The probe takes the lock shared and then asks for it alone, which would wait for its own
    // shared hold for ever if it were allowed to wait. It is not in the command table and is run
    // directly.
    const ApiCommand probe("probe", [](const ApiCall&) {
        SharedLockOn reading(Quillwater::innerLock, 0);
        LockOn alone(Quillwater::innerLock, 0, 0);
        return true;
    }, ApiEffect::none);
    // A connected pair of sockets stands in for a client: the command writes its reply to the
    // first end and the test reads it from the second.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::vector<ApiArgument> arguments;
    // The run still returns true: the command's edge has turned the fault into a reply, so the
    // request is answered.
    EXPECT_TRUE(probe.run(ApiCall{apiImplementation, nullptr, &engine, arguments, static_cast<unsigned>(ends[0]),
                                  nullptr}));
    // This end must be closed before reading, since the reader finds the end of the reply only
    // when no writer is left.
    close(ends[0]);
    const std::string reply = readAll(ends[1]);
    close(ends[1]);
    EXPECT_EQ(reply.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("/api/probe: A reader of the lock asked for it alone"), std::string::npos) << reply;
    const std::string logged = log.text();
    const size_t first = logged.find("Refused in /api/probe");
    EXPECT_NE(first, std::string::npos) << logged;
    // The second search starts one character after the first hit, so any further "Refused" in the
    // log, for this command or another, fails the check.
    EXPECT_EQ(logged.find("Refused", first + 1), std::string::npos) << logged;
    // The shared hold went with the command: a writer gets in.
    LockOn writer(Quillwater::innerLock, 0, 0);
}

TEST_F(ApiTest, RemoteShutdownCommandIsRefused) {
    // An address on a private network is refused like a public one: being near is not the same as
    // being on the server's own machine.
    for (const char* address : {"192.0.2.7", "10.0.0.1", ""}) {
        ApiResult result = callApi("api/shutdown", server, address);
        EXPECT_TRUE(result.handled) << address;
        EXPECT_EQ(result.written,
                  refusalReply("403 Forbidden", "Only a client on the server's own machine may stop it."))
            << address;
        // The refusal must also leave the stop flag alone, as a reply that says no while the
        // server stops would pass the check before this one.
        EXPECT_FALSE(server.stop) << address;
    }
    ApiResult local = callApi("api/shutdown", server, "127.0.0.1");
    EXPECT_TRUE(local.handled);
    EXPECT_EQ(local.written, replyHead + "Stopping.\n");
    EXPECT_TRUE(server.stop);
}

TEST_F(ApiTest, ThroughTheListener) {
    // The tests above hand requests to the service directly. This one sends them over a real
    // connection, so the route, the request reading and the reply writing take part too.
    RunningListener running(&engine);
    std::string help = curl(running.port(), "/api");
    EXPECT_EQ(help.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    EXPECT_NE(help.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);

    EXPECT_EQ(curl(running.port(), "/api/getCurrentMixSize"), closing(replyHead + "25\n"));
    EXPECT_EQ(get(running.port(), "/api/nosuch?x=1"), refusalReply("404 Not Found", "No command at \"/api/nosuch\"."));
    // A POST form reaches the same command with its body as arguments.
    EXPECT_EQ(roundTrip(running.port(), "POST /api/getCurrentMixStyle HTTP/1.0\r\nContent-Length: 3\r\n\r\nx=1"),
              replyHead + "150\n");

    // The API's shutdown answers and stops the loop.
    EXPECT_EQ(get(running.port(), "/api/shutdown"), replyHead + "Stopping.\n");
    // These checks have to come last, because the shutdown has ended the loop and the listener
    // takes no further request. The request was accepted because the test connects from the same
    // machine.
    EXPECT_TRUE(running.stopped());
    EXPECT_FALSE(running.server.isRunning());
}
