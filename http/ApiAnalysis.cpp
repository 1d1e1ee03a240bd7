// The analysis control panel: one HTML page that starts and stops the
// analysis workers and posts back to itself. Only where API control is
// allowed.
#include <string>
#include <vector>
#include <wchar.h>

#include "foundation/Lock.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiCommandRows.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/PlaylistFileArgument.h"
#include "http/RequestOrigin.h"
#include "http/SocketSend.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "services/Scheduler.h"

using Quillwater::Engine;
using Quillwater::Song;

namespace {

constexpr int analysisLockSite = 94;
// The workers get threads of their own, so the request does not wait.
constexpr int workersOnOwnThreads = 2;

// Opens the form that pageEnd closes; one of the three controls goes between them. As the form is
// sent with GET, its fields come back as query arguments of this same command.
const char* const pageHead =
    "<HTML><HEAD><TITLE>Analysis Control Panel</TITLE>\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"></HEAD>\n"
    "<BODY><FORM NAME=\"analysis\" ACTION=\"/api/analysis\" METHOD=\"GET\">";
const char* const stopControl = "<INPUT TYPE=\"SUBMIT\" NAME=\"stop\" VALUE=\"stop\">\n";
const char* const refreshLink = "<A HREF=\"/api/analysis\">Refresh</A>\n";
const char* const startForm =
    "Number of Threads: <SELECT NAME=\"threads\">\n"
    "<OPTION VALUE=\"1\">1\n<OPTION VALUE=\"2\">2\n<OPTION VALUE=\"3\">3\n"
    "<OPTION VALUE=\"4\">4\n<OPTION VALUE=\"5\">5\n<OPTION VALUE=\"6\">6\n"
    "</SELECT><BR>\n"
    "Playlist: <INPUT TYPE=\"TEXT\" NAME=\"playlist\" SIZE=\"60\"><BR>\n"
    "<INPUT TYPE=\"SUBMIT\" NAME=\"start\" VALUE=\"start\">\n";
const char* const pageEnd = "</FORM></BODY></HTML>\n";

// The first library song, in library order, at that folder and file name
// ignoring letter case; the caller holds innerLock.
Song* songAt(Engine* engine, const std::wstring& entry) {
    // "/music/a/b.mp3" splits into the folder "/music/a" and the name "b.mp3". An entry without a
    // slash, or with its only slash in front, has no folder to compare and finds nothing.
    const size_t split = entry.rfind(L'/');
    if (split == std::wstring::npos || split == 0) return nullptr;
    const std::wstring folder = entry.substr(0, split);
    const std::wstring name = entry.substr(split + 1);
    for (Song* song : engine->songs)
        if (song != nullptr && song->folder != nullptr && song->fileName != nullptr &&
            wcscasecmp(song->fileName, name.c_str()) == 0 && wcscasecmp(song->folder, folder.c_str()) == 0)
            return song;
    return nullptr;
}

// The songs to process: those of the playlist file when it can be read,
// otherwise the whole library.
std::vector<Song*> songsToProcess(Engine* engine, const std::string& playlist) {
    PlaylistFileSongs files;
    // Read before the lock is taken below, so this function does not hold it over the file.
    if (!playlist.empty()) files = readPlaylistFiles(engine, {playlist});
    CommandLock hold(analysisLockSite);
    auto file = files.find(playlist);
    // An empty playlist name ends here too, as files is then empty. A playlist that was read but
    // matches no song gives an empty list, not the whole library.
    if (file == files.end()) return engine->songs;
    std::vector<Song*> songs;
    // Entries without a library song are dropped, and one listed twice is returned twice. Each
    // entry may walk the whole library while the lock is held.
    for (const std::wstring& entry : file->second)
        if (Song* song = songAt(engine, entry)) songs.push_back(song);
    return songs;
}

void setThreadCount(int count) {
    CommandLock hold(analysisLockSite);
    numThreads = count;
}

}  // namespace

bool APIImplementation::analysis(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (!allowAPIControl) return refuseApiControlOff();
    if (engine == nullptr) return false;
    AnalysisArguments asked;
    if (!readStoredArguments<AnalysisArguments>(analysisRows, arguments, asked)) return false;
    // A start is ignored while workers run, so a request with both start and stop then stops them.
    const bool start = asked.start && !areWorkersRunning();
    const bool stop = asked.stop;
    const std::string& playlist = asked.playlist;
    // Applies whenever the request names a count, even if it starts nothing, and comes before the
    // start below.
    if (asked.threads) setThreadCount(*asked.threads);

    bool needsWork;
    {
        CommandLock hold(analysisLockSite);
        // Copied out so that the lock is released before songsToProcess, which takes it itself.
        needsWork = engine->needsWork;
    }
    // When idle workers are asked to start and stop at once, start wins if there is work;
    // otherwise the stop is carried out.
    if (start && needsWork) {
        std::vector<Song*> songs = songsToProcess(engine, playlist);
        Quillwater::Client* client = engine->getClient();
        startWorkerThreads(engine, songs, workersOnOwnThreads, client != nullptr ? client->getProcessFilter() : nullptr,
                           nullptr);
    } else if (stop) {
        stopWorkerThreads(engine);
    }

    std::string page = pageHead;
    // Asked afresh, after the start or stop above. Running workers get the stop button; a start
    // that left none running, for instance because nothing needed work, gets the refresh link; any
    // other request gets the start form.
    if (areWorkersRunning())
        page += stopControl;
    else if (start)
        page += refreshLink;
    else
        page += startForm;
    page += pageEnd;
    // html_ContentType has to be the last header, since it carries the empty line that ends the
    // head.
    sendText(static_cast<int>(socket),
             "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n" + std::string(ownPageReferrerPolicy) +
                 apiText(html_ContentType) + page);
    return true;
}
