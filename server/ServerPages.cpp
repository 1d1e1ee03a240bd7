// The status page, filled into the installation's template, and the search
// results. Every text that comes from the library or the settings is
// HTML-escaped before it goes into a page.
#include <memory>
#include <mutex>
#include <optional>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/Encoders.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "http/ApiSongLists.h"
#include "http/PageTemplate.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "server/HeadlessClient.h"
#include "server/ServerProgram.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "server/LibraryNotice.h"

namespace {

constexpr int styleOptions = 10;    // 0..10
constexpr int varietyOptions = 9;   // 0..9

std::string grouped(long value) {
    wchar_t text[l2acBufferSize];
    l2ac(text, value);
    return toUTF8(text);
}

std::string html(const wchar_t* text) {
    std::string utf8 = toUTF8(text);
    return stringToHTML(utf8.c_str());
}

// A setting is shown whole at any length, as the settings file keeps it.
std::string html(const std::wstring& text) {
    return stringToHTML(utf8Of(text).c_str());
}

std::string option(int value, bool selected, const char* label) {
    std::string number = std::to_string(value);
    return std::string("<option ") + (selected ? "selected " : "") + "value=\"" + number + "\">" + number + label +
           "\n";
}

std::string styleOptionsFor(int style) {
    std::string text;
    for (int i = 0; i <= styleOptions; ++i)
        text += option(i, i == style / styleStep, i == 0 ? ": Ignore" : i == styleOptions ? ": Strongly Prefer" : "");
    return text;
}

std::string varietyOptionsFor(int variety) {
    std::string text;
    for (int i = 0; i <= varietyOptions; ++i) text += option(i, i == variety, i == 0 ? ": None" : "");
    return text;
}

std::string sizeTypeOptions(int type) {
    auto selected = [type](int code) { return type == code ? "selected " : ""; };
    return std::string("<option ") + selected(0) + "value=\"0\">tracks <option " + selected(1) +
           "value=\"1\">minutes <option " + selected(2) + "value=\"2\">MB ";
}

// The add holds the library until it ends, so the counts above stay as
// they were; these say how far it has come.
std::string addedSoFar() {
    const size_t found = addProgress.filesFound;
    const size_t added = addProgress.songsAdded;
    return " " + grouped(static_cast<long>(found)) + (found == 1 ? " file" : " files") + " found, " +
           grouped(static_cast<long>(added)) + (added == 1 ? " song" : " songs") + " added";
}

std::string activeTask(HeadlessClient& client) {
    std::string task;
    switch (taskState) {
        case taskAdding:
            task = "Adding tracks..." + addedSoFar();
            break;
        case taskRefreshing:
            task = "Refreshing tracks...";
            break;
        case taskValidating:
            task = "Validating tracks...";
            break;
        default:
            return "";
    }
    std::string text;
    int seconds = client.refresh;
    if (seconds > 0) {
        // The page asks every second whether the task still runs and is shown
        // again as soon as it has ended, with what it did; while it runs, its
        // line follows the page's, and the whole page comes again every
        // `refresh` seconds. The line is the task element of the page fetched,
        // looked up in its parsed document: a search of its text would find
        // this script first.
        text += "<script>\n(function () {\n  var started = Date.now();\n  function watch() {\n"
                "    if (Date.now() - started >= ";
        text += std::to_string(static_cast<long long>(seconds) * 1000);
        text += ") { location = \"/server\"; return; }\n"
                "    fetch(\"/server\", {cache: \"no-store\"}).then(function (reply) { return reply.text(); })\n"
                "      .then(function (page) {\n"
                "        var line = new DOMParser().parseFromString(page, \"text/html\").getElementById(\"task\");\n"
                "        if (line === null) { location = \"/server\"; return; }\n"
                "        document.getElementById(\"task\").innerHTML = line.innerHTML;\n"
                "        setTimeout(watch, 1000);\n"
                "      }, function () { setTimeout(watch, 1000); });\n"
                "  }\n  setTimeout(watch, 1000);\n})();\n</script>\n";
    }
    text += "<span id=\"task\">";
    if (runningTaskCancelled())
        text += std::string("<I>Stopping: ") + task + "</i>";
    else
        text += std::string("<I>") + task + "</i> <font size=-1><a href=\"/server/cancel\">[Cancel]</a></font>";
    return text + "</span>";
}

struct LibraryCounts {
    long total = 0;
    long mixable = 0;
    long todo = 0;
    bool obsolete = false;
};

std::mutex lastCountsLock;
LibraryCounts lastCounts;

// The library's counts, a piece of songs per shared hold. While a task runs
// it may hold the library for long (adding a large folder), so the page then
// shows the counts it showed last rather than wait.
LibraryCounts countSongs(Quillwater::Engine* engine, bool taskShown) {
    if (taskShown) {
        LockOn probe(Quillwater::innerLock, 0, 0, true);
        if (!probe.isHeld()) {
            std::lock_guard<std::mutex> keep(lastCountsLock);
            return lastCounts;
        }
    }
    LibraryCounts counts;
    forLibraryInPieces(
        *engine, 0,
        [&] {
            counts.obsolete = engine->isObsolete();
            return true;
        },
        [&](const Quillwater::Song* song) {
            ++counts.total;
            if (song->hasData()) ++counts.mixable;
            if ((song->flags & (Quillwater::songProcessed | Quillwater::songUnanalyzable)) == 0) ++counts.todo;
        });
    std::lock_guard<std::mutex> keep(lastCountsLock);
    lastCounts = counts;
    return counts;
}

}  // namespace

std::wstring serverPagePath() {
    return installDir + L"/" + L"server" + L"/" + L"index.html";
}

std::string UIImplementation::mainPage(Quillwater::Engine* engine) {
    std::string page = pageHeaders();
    QWSSI body;
    if (!body.load(serverPagePath())) return page + "Error loading HTML.";

    HeadlessClient& settings = *client;
    // The task first: a page that shows none has counts from after its end,
    // never the last ones shown while it ran.
    const std::string active = activeTask(settings);
    LibraryCounts counts = countSongs(engine, !active.empty());
    body.replace("total", grouped(counts.total));
    body.replace("mixable", grouped(counts.mixable));
    body.replace("todo", grouped(counts.todo));
    body.replace("reloadstart", counts.obsolete ? "" : "<!--");
    body.replace("reloadstop", counts.obsolete ? "" : "-->");
    body.replace("notice", libraryNotice());
    body.replace("active", active);
    body.replace("cpu", "");
    body.replace("cpustart", "<!--");
    body.replace("cpustop", "-->");
    body.replace("style", styleOptionsFor(settings.style));
    body.replace("variety", varietyOptionsFor(settings.variety));
    body.replace("mixsize", std::to_string(settings.mixSize));
    body.replace("mixtype", sizeTypeOptions(settings.mixType));
    body.replace("dupsize", std::to_string(settings.rejectSize));
    body.replace("duptype", sizeTypeOptions(settings.rejectType));
    body.replace("seed", settings.seed ? "checked" : "");
    body.replace("proxy", settings.proxy ? "checked" : "");
    body.replace("host", html(settings.getHost()));
    body.replace("port", std::to_string(settings.proxyPort));
    body.replace("auth", settings.authentication ? "checked" : "");
    body.replace("user", html(settings.getUser()));
    // Never sent back to the browser; an empty field keeps the password.
    body.replace("password", "");
    return page + body.getText();
}

std::string UIImplementation::search(Quillwater::Engine* engine, const std::string& query) {
    std::string page = pageHead();
    page += "<P><font size=-1><A href=\"/server\">[HOME]</A></font></P><HR>\n";

    auto listed = [&page](const Quillwater::Song* song) {
        page += html(song->title != nullptr ? song->title : L"");
        page += " by ";
        page += html(song->artist != nullptr && song->artist->name != nullptr ? song->artist->name : L"");
        page += "<BR>\n";
    };

    int count = 0;
    if (!query.empty() && query[0] == '?') {
        std::unique_ptr<Quillwater::Expression> expression(Quillwater::parseExpression(query.c_str() + 1, 0));
        if (expression == nullptr) return page + "<p>Sorry, I cannot understand your search expression.</p>";
        // A context of its own per piece: what it kept may be gone after a gap.
        std::optional<Quillwater::ExpressionContext> context;
        forLibraryInPieces(
            *engine, 0,
            [&] {
                context.emplace(engine, nullptr, nullptr);
                return true;
            },
            [&](Quillwater::Song* song) {
                context->song = song;
                if (context->as_double(expression.get()) != 0) {
                    listed(song);
                    ++count;
                }
            });
    } else {
        std::wstring text = expand(query.c_str());
        forLibraryInPieces(*engine, 0, {}, [&](const Quillwater::Song* song) {
            if (indexOfIgnoreCase(song->title, text.c_str()) >= 0) {
                listed(song);
                ++count;
            }
        });
    }
    if (count == 0) page += "<p>No matches.</p>";
    return page;
}
