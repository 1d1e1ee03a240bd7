// The /server pages of the running program: the status page filled from its
// template, the commands' replies, the search page, and the pages as a
// browser (headless Chromium) loads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "foundation/Encoders.h"
#include "tests/server/ServerMusic.h"

using namespace servertest;

namespace {

// Answer pages are checked to begin with exactly this text, newline included: rfind(text, 0) == 0
// matches at the front only. The server's wording and this constant have to change together.
const char* const answerPageViewport = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

namespace fs = std::filesystem;

// The first candidate that this user may execute wins, in the order listed. An empty result means
// no browser: tests that need one skip, and the validating test leaves out only its browser part.
std::string chromiumPath() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
        if (access(candidate, X_OK) == 0) return candidate;
    return "";
}

// The dom is whatever the browser wrote to its standard output, so it holds the page only for a
// run without a screenshot. The exit code stays -1 until a run has filled it in.
struct BrowserRun {
    std::string dom;
    std::string log;
    int exitCode = -1;
};

// One headless browser run with a fresh profile: the DOM after the scripts
// ran (or a screenshot), and the browser's log with its console messages.
BrowserRun browse(const std::string& url, const std::string& screenshot = "") {
    // The browser's log is written into this folder too, and the folder belongs to this call
    // alone, so the log has to be read into the result before returning.
    qwtest::TempDir profile;
    // Callers check chromiumPath() first: with an empty path the command would start with an
    // option instead of a program. Logging to stderr is what brings the page's console messages
    // into the log that scriptErrors() reads.
    std::string command = chromiumPath() +
                          " --headless --no-sandbox --disable-gpu --disable-background-networking --no-first-run"
                          " --disable-extensions --disable-sync --enable-logging=stderr --v=0"
                          " --user-data-dir=" + profile.path();
    if (screenshot.empty())
        command += " --dump-dom";
    else
        command += " --hide-scrollbars --window-size=1100,1900 --screenshot=" + shellQuoted(screenshot);
    command += " " + shellQuoted(url);
    std::string logFile = profile.file("browser.log");
    // Only stderr goes to the log file. The DOM arrives on stdout, and log lines mixed into it
    // would disturb the searches for markup.
    qwtest::CommandResult result = qwtest::run(command + " 2>" + shellQuoted(logFile));
    BrowserRun run;
    run.dom = result.output;
    run.exitCode = result.exitCode;
    run.log = readText(logFile);
    return run;
}

// Console lines of the page's own scripts: errors, and anything it logged.
std::string scriptErrors(const std::string& log) {
    std::string errors;
    // regex_match has to cover the whole line, hence the .* at both ends. The word CONSOLE is
    // enough for a hit, so a harmless console.log counts as well, and an empty result means the
    // page's scripts logged nothing.
    std::regex line(".*(CONSOLE|Uncaught|SyntaxError|ReferenceError|TypeError).*");
    std::istringstream in(log);
    std::string text;
    while (std::getline(in, text))
        if (std::regex_match(text, line)) errors += text + "\n";
    return errors;
}

// Fixture for one server per test. There is no start in SetUp here: each test calls start()
// itself, so it can first change the scratch folders or choose the settings, both of which have to
// be in place before the program runs.
class ServerPages : public ::testing::Test {
protected:
    // The settings text is appended to testSettings(), so its keys land below the [services]
    // heading unless it opens a section of its own. The server is stored before the assertion, so
    // TearDown also handles one that did not come up.
    void start(const std::string& settings = "") {
        server = std::make_unique<TestServer>(folders, settings);
        ASSERT_TRUE(server->listening) << server->run->errors();
    }

    // Every test that leaves a server behind also checks that it ends with status 0 on the
    // shutdown request. The pointer is null when a test skipped before starting one, or when it
    // shut the server down itself and reset it.
    void TearDown() override {
        if (server != nullptr) {
            Exit exit = server->shutdown();
            EXPECT_EQ(exit.status, 0) << exit.err;
        }
    }

    // The full address a browser needs. The port is drawn when the TestServer is built, so this
    // may be called only after the server was started.
    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(server->port) + target;
    }

    // Declared before the server so that it is destroyed after it: TestServer keeps a reference to
    // these folders, and the running program has its home and output files in them.
    ServerFolders folders;
    std::unique_ptr<TestServer> server;
};

TEST_F(ServerPages, StatusPageAnswersTheEmptyPathAndServer) {
    // Each key shows up in a field checked below: variety=4 selects option 4, "25 min" splits into
    // size 25 and the unit minutes, "2 tracks" fills dupsize with 2, and seed and authentication
    // tick their boxes.
    start("style=30\nvariety=4\nmixsize=25 min\nrestrict=2 tracks\nseed=1\nauthentication=1\nuser=me\n");
    // A query on the empty path is no other page.
    for (const char* target : {"/", "/?x=1", "/server"}) {
        SCOPED_TRACE(target);
        Reply page = server->get(target);
        // The whole head is compared, so an added, dropped or reordered header fails here. split()
        // keeps the line end of the last header and drops the blank line after it.
        EXPECT_EQ(page.head,
                  "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\nReferrer-Policy: same-origin\r\n"
                  "Content-Type: text/html; charset=utf-8\r\n");
        const std::string& body = page.body;
        EXPECT_EQ(counter(body, "Songs"), "0");
        EXPECT_EQ(counter(body, "Ready to mix"), "0");
        EXPECT_EQ(counter(body, "Still to process"), "0");
        // Every slot is filled: no "<?" is left.
        EXPECT_EQ(body.find("<?"), std::string::npos);
        // Style 30 selects option 1; the first and last options carry their words.
        EXPECT_NE(body.find("<option value=\"0\">0: Ignore\n<option selected value=\"1\">1\n"), std::string::npos);
        EXPECT_NE(body.find("<option value=\"10\">10: Strongly Prefer\n</select>"), std::string::npos);
        EXPECT_NE(body.find("<option value=\"0\">0: None\n"), std::string::npos);
        EXPECT_NE(body.find("<option selected value=\"4\">4\n"), std::string::npos);
        EXPECT_NE(body.find("name=\"size\" value=\"25\""), std::string::npos);
        EXPECT_NE(body.find("<option value=\"0\">tracks <option selected value=\"1\">minutes <option value=\"2\">MB "),
                  std::string::npos);
        EXPECT_NE(body.find("name=\"dupsize\" value=\"2\""), std::string::npos);
        EXPECT_NE(body.find("name=\"seed\" checked>"), std::string::npos);
        // This box is ticked by proxy=1 from testSettings(), not by the settings passed to start()
        // above.
        EXPECT_NE(body.find("name=\"proxy\" checked>"), std::string::npos);
        EXPECT_NE(body.find("name=\"auth\" checked>"), std::string::npos);
        EXPECT_NE(body.find("name=\"password\" value=\"\""), std::string::npos);
        // The reload and processor sections are hidden; no task runs.
        EXPECT_NE(body.find("<!--\n  <p class=\"notice\">"), std::string::npos);
        EXPECT_NE(body.find("<!--\n  <form action=\"/server/updateProcessorUse\""), std::string::npos);
        EXPECT_NE(body.find("<p class=\"task\"></p>"), std::string::npos);
    }
}

TEST_F(ServerPages, PathsThatAreNotCommandsAreNotFound) {
    start();
    for (const char* target : {"/SERVER", "/server/", "/server/nosuch", "/server/nosuch?action=x"}) {
        SCOPED_TRACE(target);
        Reply reply = server->get(target);
        EXPECT_EQ(reply.status(), "HTTP/1.0 404 Not Found");
        EXPECT_EQ(reply.body.rfind(answerPageViewport, 0), 0u) << reply.body;
        // The message names the path without its query: "/server/nosuch?action=x" is cut at
        // position 14 to "/server/nosuch". Without a question mark find() gives npos, and substr
        // keeps the whole target.
        EXPECT_NE(reply.body.find("There is no page " + std::string(target).substr(0, std::string(target).find('?')) +
                                  "."),
                  std::string::npos)
            << reply.body;
    }
    // A path that only starts like the pages' never reaches them, and no
    // command of theirs runs for it.
    const std::string settings = readText(folders.settings());
    for (const char* target : {"/serverx", "/serverXupdateMixSettings?size=77&type=0",
                               "/server_updateMixSettings?size=77&type=0"}) {
        SCOPED_TRACE(target);
        Reply reply = server->get(target);
        EXPECT_EQ(reply.status(), "HTTP/1.0 404 Not Found");
        EXPECT_NE(reply.body.find("No page at \"" + std::string(target).substr(0, std::string(target).find('?')) +
                                  "\"."),
                  std::string::npos)
            << reply.body;
    }
    // The file is compared byte for byte with its text from before the loop, so the size=77
    // carried by two of the targets must have left no trace.
    EXPECT_EQ(readText(folders.settings()), settings);
    // A validation without an action it knows is the request's mistake.
    for (const char* target : {"/server/validate", "/server/validate?action=Begin", "/server/validate?what=Start"}) {
        SCOPED_TRACE(target);
        Reply reply = server->get(target);
        EXPECT_EQ(reply.status(), "HTTP/1.0 400 Bad Request");
        EXPECT_NE(reply.body.find("Nothing was done: "), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find("action"), std::string::npos) << reply.body;
    }
    // The path is the main page's, whatever the query.
    EXPECT_EQ(server->get("/?x").status(), "HTTP/1.0 200 OK");
    // Commands are matched in any case.
    EXPECT_EQ(server->get("/server/ADD").status(), "HTTP/1.0 302 Found");
    // The "/SERVER" prefix and the parameter name may also be in any case once a command follows,
    // although "/SERVER" alone is answered with 404 above.
    EXPECT_EQ(server->get("/SERVER/Search?QUERY=x").status(), "HTTP/1.0 200 OK");
}

// The commands come bare: add without a folder, cancel and stop with no validation started, an
// update without fields. Each must still answer with the plain redirect and no error page.
TEST_F(ServerPages, CommandsRedirectToTheStatusPage) {
    start();
    // The refresh last: while it runs, reload would answer the busy page.
    for (const char* target : {"/server/add", "/server/cancel", "/server/reload",
                               "/server/validate?action=stop+validation", "/server/updateMixSettings",
                               "/server/refresh"}) {
        SCOPED_TRACE(target);
        Reply reply = server->get(target);
        EXPECT_EQ(reply.head, "HTTP/1.0 302 Found\r\nLocation: /server\r\n");
        EXPECT_EQ(reply.body, "");
    }
    // After all of them the server is idle again.
    EXPECT_FALSE(settledPage(*server).empty());
}

TEST_F(ServerPages, MissingTemplateSaysSo) {
    // Deletes the copy that ServerFolders made in the scratch installation, not the page in the
    // source tree. It is done before the start, so the program never sees the template.
    fs::remove(folders.install() + "/server/index.html");
    start();
    Reply page = server->get("/server");
    EXPECT_EQ(page.status(), "HTTP/1.0 200 OK");
    EXPECT_EQ(page.body, "Error loading HTML.");
}

TEST_F(ServerPages, SearchWithoutSongs) {
    start();
    // Answer pages set the main page's viewport, so phones show them at their own width.
    std::string home = std::string(answerPageViewport) + "<P><font size=-1><A href=\"/server\">[HOME]</A></font></P><HR>\n";
    EXPECT_EQ(server->get("/server/search?query=").body, home + "<p>No matches.</p>");
    // The query decodes to "?)(". A leading question mark marks a search expression, and the
    // reversed brackets after it cannot be parsed, which gives another answer than a search that
    // finds nothing.
    EXPECT_EQ(server->get("/server/search?query=%3F%29%28").body,
              home + "<p>Sorry, I cannot understand your search expression.</p>");
}

TEST_F(ServerPages, EveryLinkOfTheServersOwnPagesAnswers) {
    start();
    const std::string own = "http://127.0.0.1:" + std::to_string(server->port);
    std::set<std::string> followed;
    for (const char* page : {"/", "/server", "/api"}) {
        const std::string body = server->get(page).body;
        // Takes links that start with a slash or with this server's own address, in either letter
        // case. Links to other hosts are not followed, so the test needs no network beyond
        // loopback.
        std::regex link("href=\"(/[^\"]*|" + own + "/[^\"]*)\"", std::regex::icase);
        for (auto it = std::sregex_iterator(body.begin(), body.end(), link); it != std::sregex_iterator(); ++it) {
            std::string target = (*it)[1];
            // An absolute link to this server is cut down to its path, so "/api" written both ways
            // counts as one target and is requested once.
            if (target.rfind(own, 0) == 0) target.erase(0, own.size());
            if (!followed.insert(target).second) continue;
            // As a browser follows it from the page.
            Reply reply = split(httptest::roundTrip(server->port, "GET " + target + " HTTP/1.0\r\nReferer: " + own +
                                                                      page + "\r\nSec-Fetch-Site: same-origin\r\n\r\n"));
            // A redirect is as good as a page here, because links may point to commands, and those
            // answer with 302. Following such a link really runs the command on the test server.
            EXPECT_TRUE(reply.status() == "HTTP/1.0 200 OK" || reply.status() == "HTTP/1.0 302 Found")
                << page << " links " << target << ": " << reply.status() << "\n" << reply.body;
        }
    }
    // Without a minimum the test would pass with nothing checked if the pattern stopped matching
    // the pages' links.
    EXPECT_GE(followed.size(), 5u);
}

TEST_F(ServerPages, ServicesIndexIsNeverReached) {
    start();
    // The pages take the empty path; the API stays registered before them.
    EXPECT_EQ(server->get("/").body.find("Active services"), std::string::npos);
    EXPECT_EQ(server->get("/api").status(), "HTTP/1.0 200 OK");
}

class ServerPagesWithSongs : public ServerPages {
protected:
    void SetUp() override {
        // The six plain songs and a seventh whose title and artist contain markup. The counter
        // check below expects exactly these seven.
        std::vector<SongToMake> songs = sixSongs();
        songs.push_back({"07 Planted.mp3", plantedTitle, "Mallory <b>Bold</b> & Co", "Tricks", "sine 523"});
        ASSERT_EQ(makeSongs(folders.file("music"), songs, 2), "");
        // The home's power words are read at start-up.
        qwtest::writeFile(folders.home() + "/powerwords.txt", "noisy : adj artist is 'Brook Static'\n");
        start();
        // The request returns before the songs are in, so settledPage() waits for the task to end
        // before anything is counted. The folder's path is encoded because it travels inside the
        // query.
        server->get("/server/add?root=" + URLEncode(folders.file("music")));
        page = settledPage(*server);
        ASSERT_EQ(counter(page, "Songs"), "7") << page;
    }

    // Two probes in one title: a script element, and an image whose failed load runs a handler.
    // Each would set a different document title, so a failure shows which of them ran.
    static constexpr const char* plantedTitle =
        "Hello<script>document.title=\"pwned-script\"</script><img src=x onerror=\"document.title='pwned-img'\">";
    std::string page;
};

TEST_F(ServerPagesWithSongs, SearchListsEscapedNames) {
    std::string all = server->get("/server/search?query=").body;
    EXPECT_EQ(all.find("<script>document"), std::string::npos);
    // Angle brackets, ampersands and double quotes become entities, as in "&lt;b&gt;Bold&lt;/b&gt;
    // &amp; Co". Single quotes stay as they are, which is why 'pwned-img' appears unchanged.
    EXPECT_NE(all.find("Hello&lt;script&gt;document.title=&quot;pwned-script&quot;&lt;/script&gt;&lt;img src=x "
                       "onerror=&quot;document.title='pwned-img'&quot;&gt; by Mallory &lt;b&gt;Bold&lt;/b&gt; &amp; Co<BR>\n"),
              std::string::npos)
        << all;

    // The capitals show that a plain word is found in any letter case. "Low Hum" has to be absent,
    // or a search that lists everything would pass too.
    std::string some = server->get("/server/search?query=WHISTLE").body;
    EXPECT_NE(some.find("High Whistle by Ada Drone<BR>\n"), std::string::npos);
    EXPECT_EQ(some.find("Low Hum"), std::string::npos);
    EXPECT_NE(server->get("/server/search?query=nothing+like+this").body.find("<p>No matches.</p>"),
              std::string::npos);
}

// A search expression takes the power words of the home folder's file.
TEST_F(ServerPagesWithSongs, SearchExpressionsTakeTheHomesPowerWords) {
    // The question mark makes this an expression, and "noisy" is the adjective SetUp defined as
    // the artist Brook Static. Only that artist's songs may come back, so Ada Drone's absence
    // proves the word really filtered.
    const std::string found = server->get("/server/search?query=" + URLEncode("?noisy songs")).body;
    EXPECT_NE(found.find("Rain by Brook Static<BR>\n"), std::string::npos) << found;
    EXPECT_NE(found.find("Surf by Brook Static<BR>\n"), std::string::npos) << found;
    EXPECT_EQ(found.find("Ada Drone"), std::string::npos) << found;
}

TEST_F(ServerPagesWithSongs, BrowserRunsNoPlantedScript) {
    if (chromiumPath().empty()) GTEST_SKIP() << "no Chromium installed (Debian package chromium)";
    for (const std::string target : {"/server/search?query=", "/server/search?query=hello"}) {
        SCOPED_TRACE(target);
        BrowserRun run = browse(url(target));
        ASSERT_EQ(run.exitCode, 0) << run.log;
        EXPECT_NE(run.dom.find("[HOME]"), std::string::npos) << run.dom;
        // Had a planted script run, its text would now stand in the title element of the dumped
        // DOM. The checks below also rule out that the markup became elements at all, whether or
        // not it ran.
        EXPECT_EQ(run.dom.find("pwned-script</title>"), std::string::npos);
        EXPECT_EQ(run.dom.find("<title>pwned"), std::string::npos) << run.dom;
        EXPECT_EQ(run.dom.find("<img"), std::string::npos) << run.dom;
        EXPECT_EQ(run.dom.find("<script"), std::string::npos) << run.dom;
        // Only this short piece is compared because the browser writes the DOM out anew: in text
        // it escapes angle brackets and ampersands but leaves double quotes plain, so the server's
        // &quot; does not come back.
        EXPECT_NE(run.dom.find("Hello&lt;script&gt;"), std::string::npos) << run.dom;
        EXPECT_EQ(scriptErrors(run.log), "");
    }
}

TEST_F(ServerPages, BrowserLoadsTheStatusPageWithoutScriptErrors) {
    if (chromiumPath().empty()) GTEST_SKIP() << "no Chromium installed (Debian package chromium)";
    // The user name would close the value attribute it is shown in and open a script element if it
    // were not escaped. The exact title expected below would then have changed to "pwned".
    start("user=\"><script>document.title='pwned'</script>\nhost=127.0.0.1\n");
    BrowserRun run = browse(url("/server"));
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.dom.find("<title>Tervola Server</title>"), std::string::npos) << run.dom;
    EXPECT_NE(run.dom.find("Mix settings"), std::string::npos);
    EXPECT_EQ(scriptErrors(run.log), "");

    std::string shot = folders.file("server-page.png");
    BrowserRun picture = browse(url("/server"), shot);
    ASSERT_EQ(picture.exitCode, 0) << picture.log;
    ASSERT_TRUE(fs::exists(shot));
    // That the file exists is not enough: it must also exceed 10000 bytes, so an almost empty
    // picture fails.
    EXPECT_GT(fs::file_size(shot), 10000u);
    // Kept for a look when asked for.
    if (const char* keep = std::getenv("QW_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// Analysis that never ends (the analysis program hangs until it is stopped)
// keeps the validating task on the page.
class ServerPagesWhileValidating : public ServerPages {
protected:
    // Used instead of start(), since the server needs an extra environment variable. The songs are
    // added and settled first, because an add is refused while another task runs. The action is
    // sent in capitals here and in mixed case elsewhere, so both spellings are covered.
    void startValidating(const std::string& settings) {
        if (analysisProgram().empty()) GTEST_SKIP() << "the analysis program tvlcore is not built";
        ASSERT_EQ(makeSongs(folders.file("music"), sixSongs(), 2), "");
        server = std::make_unique<TestServer>(folders, settings, std::vector<std::string>{"start"},
                                              std::vector<std::string>{"TVLCORE_FAIL=hang"});
        ASSERT_TRUE(server->listening) << server->run->errors();
        server->get("/server/add?root=" + URLEncode(folders.file("music")));
        ASSERT_EQ(counter(settledPage(*server), "Songs"), "6");
        EXPECT_EQ(server->get("/server/validate?action=START+VALIDATION").status(), "HTTP/1.0 302 Found");
    }

    // Cancels and waits for the task to end; nothing was analysed.
    void cancel() {
        EXPECT_EQ(server->get("/server/cancel").status(), "HTTP/1.0 302 Found");
        // The cancel request does not wait for the task, so this page may show it still stopping
        // or already gone. Both are accepted, and settledPage() then waits for the real end.
        std::string after = server->get("/server").body;
        bool stopping = after.find("<I>Stopping: Validating tracks...</i>") != std::string::npos;
        bool idle = after.find("<p class=\"task\"></p>") != std::string::npos;
        EXPECT_TRUE(stopping || idle) << after;
        std::string page = settledPage(*server);
        ASSERT_FALSE(page.empty()) << "cancel did not end the validation";
        EXPECT_EQ(counter(page, "Ready to mix"), "0");
    }
};

TEST_F(ServerPagesWhileValidating, TaskIsShownWithItsReloadAndCancel) {
    // No refresh is set, so the page's script carries the default: 15000 milliseconds, which is 15
    // seconds.
    startValidating("");
    std::string page = server->get("/server").body;
    EXPECT_NE(page.find("<p class=\"task\"><script>\n"), std::string::npos) << page;
    // The whole page again after `refresh` seconds at the latest.
    EXPECT_NE(page.find("if (Date.now() - started >= 15000) { location = \"/server\"; return; }"), std::string::npos)
        << page;
    // The line it shows is the fetched page's task element, never a match in its text.
    EXPECT_NE(page.find("var line = new DOMParser().parseFromString(page, \"text/html\").getElementById(\"task\");"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("</script>\n<span id=\"task\"><I>Validating tracks...</i> <font size=-1><a "
                        "href=\"/server/cancel\">[Cancel]</a></font></span></p>"),
              std::string::npos)
        << page;

    if (!chromiumPath().empty()) {
        BrowserRun run = browse(url("/server"));
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_NE(run.dom.find("Validating tracks..."), std::string::npos);
        EXPECT_EQ(scriptErrors(run.log), "");
    }

    // Another task waits: refresh, add and reload are refused with a status
    // that says so and the reason; validation is running already.
    std::string more = folders.file("more");
    // One more song in a folder of its own. Had the refused add gone through, the Songs counter
    // would read 7 instead of the 6 checked further down.
    ASSERT_EQ(makeSongs(more, {{"08 Extra.mp3", "Extra", "Dana", "More", "sine 700"}}, 2), "");
    const std::pair<std::string, std::string> refused[] = {
        {"/server/refresh", "<P>Server is busy.  The library was not refreshed: please wait for the current task to "
                            "complete, then refresh it again.</P>"},
        {"/server/add?root=" + URLEncode(more),
         "<P>Server is busy.  Nothing was added: please wait for the current task to complete, then add the folder "
         "again.</P>"},
        {"/server/reload",
         "<P>Server is busy.  Please wait for the current task to complete before reloading the cache.</P>"},
    };
    for (const auto& [target, text] : refused) {
        Reply busy = server->get(target);
        EXPECT_EQ(busy.status(), "HTTP/1.0 503 Service Unavailable") << target;
        EXPECT_EQ(busy.body.rfind(answerPageViewport, 0), 0u) << busy.body;
        EXPECT_NE(busy.body.find(text), std::string::npos) << busy.body;
    }
    // Starting a validation that is already running is no conflict: it gets the usual redirect,
    // unlike the three refused commands.
    EXPECT_EQ(server->get("/server/validate?action=Start+Validation").status(), "HTTP/1.0 302 Found");
    page = server->get("/server").body;
    EXPECT_NE(page.find("Validating tracks..."), std::string::npos);
    EXPECT_EQ(counter(page, "Songs"), "6");

    cancel();
    // Counted again once the server is idle, to show that the refused add was turned down and not
    // kept for later.
    EXPECT_EQ(counter(server->get("/server").body, "Songs"), "6");
}

TEST_F(ServerPagesWhileValidating, NoReloadScriptWhenRefreshIsOff) {
    startValidating("refresh=0\n");
    std::string page = server->get("/server").body;
    EXPECT_NE(page.find("<p class=\"task\"><span id=\"task\"><I>Validating tracks...</i> <font size=-1>"),
              std::string::npos)
        << page;
    // Looks through the whole page, not just the task element: with refresh=0 no script may be
    // left anywhere.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    cancel();
}

// On a phone, after the page's watcher asked the server again and showed
// its answer, the task box reads the task and the page keeps the phone's
// width (tests/browser/servertask.mjs).
TEST_F(ServerPagesWhileValidating, APhoneShowsTheTaskLineTheWatcherFetched) {
    startValidating("");
    // The script gets the server's address, the task text it should read and, if QW_SCREENSHOT is
    // set, a path for a picture. QW_SOURCE_DIR is joined to its neighbours as a string literal, so
    // it has to stay one.
    std::string command = "/usr/bin/node " QW_SOURCE_DIR "/tests/browser/servertask.mjs " + shellQuoted(httptest::baseByHostName(server->port)) +
                          " " + shellQuoted("Validating tracks... [Cancel]");
    if (const char* keep = std::getenv("QW_SCREENSHOT")) command += " " + shellQuoted(keep);
    qwtest::CommandResult result = qwtest::run(command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The exit code alone would also accept a run that checked nothing and printed no summary. The
    // comma matters too: "3 passed, 10 failed" does not contain ", 0 failed".
    EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
    cancel();
}

TEST_F(ServerPagesWhileValidating, StopValidationEndsTheWorkers) {
    startValidating("");
    // The second way to end a validation, besides the cancel command. The hanging analysis must be
    // ended here as well, or settledPage() would return an empty page.
    EXPECT_EQ(server->get("/server/validate?action=Stop+Validation").status(), "HTTP/1.0 302 Found");
    std::string page = settledPage(*server);
    ASSERT_FALSE(page.empty()) << "stopping did not end the validation";
    EXPECT_EQ(counter(page, "Ready to mix"), "0");
}

TEST_F(ServerPagesWhileValidating, StoppingTheServerEndsTheWorkers) {
    startValidating("");
    // finish() kills a program that is still running after two minutes, and that gives status -1.
    // A status of 0 therefore means the server ended by itself although its analysis was hanging.
    Exit exit = server->shutdown();
    // Clears the pointer so that TearDown does not send a second shutdown request to a program
    // that has already ended.
    server.reset();
    EXPECT_EQ(exit.status, 0) << exit.err;
}

}  // namespace
