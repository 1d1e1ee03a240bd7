#include "server/ServerTasks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/ReadFile.h"
#include "foundation/WideText.h"
#include "foundation/Threads.h"
#include "foundation/WorkCancel.h"
#include "library/model/Engine.h"
#include "library/scan/Refresher.h"
#include "library/scan/FileFormat.h"
#include "library/scan/MusicAdder.h"
#include "library/distance/Calibration.h"
#include "http/ApiSongLists.h"
#include "library/model/EngineListener.h"
#include "library/model/Song.h"
#include "library/model/OwnedFields.h"
#include "server/EngineHooks.h"
#include "server/HeadlessClient.h"
#include "server/LibraryNotice.h"
#include "server/RenamedFile.h"
#include "services/Scheduler.h"

Lock taskLock;
std::atomic<int> taskState{taskIdle};
std::vector<std::wstring> addQueue;
Quillwater::AddProgress addProgress;

namespace {

ThreadGroup serverTasks;
// The running task's own cancel, made as it starts: its Cancel reaches that
// task alone, never a mix or a later task. Under taskLock.
std::shared_ptr<Quillwater::WorkCancel> taskCancel;

// Lock sites of taskLock.
constexpr int siteValidate = 31;
constexpr int siteValidateReset = 32;
constexpr int siteAddEnd = 33;
constexpr int siteAdd = 34;
constexpr int siteRefreshEnd = 35;
constexpr int siteRefreshOrCancel = 36;
constexpr int siteClearValidation = 37;
constexpr int siteReload = 38;

// Worker modes: threads of their own; lookups only.
constexpr int workersOnThreads = 2;
constexpr int workersLookupsOnly = 4;

// "Start Validation" pressed while adding or refreshing, or while the
// lookups after an add run: the validation starts when that task or those
// workers end, on the library it was asked for. Under taskLock.
bool validationQueued = false;
Quillwater::Engine* queuedFor = nullptr;
// The validating state is the lookups that follow an add, which analyse
// nothing: a validation asked for meanwhile waits for their end. Under taskLock.
bool lookupsRunning = false;

// How far the running validation came, told when it is cut: the songs not
// analysed as it started, and those its workers finished since.
std::atomic<size_t> validationToAnalyse{0};
std::atomic<size_t> validationAnalysed{0};
// Workers were started for the validating state: only then has it anything to tell.
std::atomic<bool> validationRan{false};

void queueValidation(Quillwater::Engine* engine) {
    validationQueued = true;
    queuedFor = engine;
}

// Under taskLock: the validating state ends, and with it what was queued.
void endValidating() {
    validationRan = false;
    taskState = taskIdle;
    lookupsRunning = false;
    validationQueued = false;
}

// Asked on a task's thread: its own cancel, or the stop.
bool canceledOrStopping() {
    return serverStopping || Quillwater::workCancelled();
}

// Under taskLock: a task starts with a cancel of its own.
void newTaskCancel() {
    taskCancel = std::make_shared<Quillwater::WorkCancel>();
}

// Under taskLock: what cut the running task, wherever it is asked from.
const char* taskCutBy() {
    if (taskCancel != nullptr && taskCancel->cancelledByOwner()) return "Cancel";
    if (serverStopping || Quillwater::everyWorkStopped()) return "the server's stop";
    return nullptr;
}

bool needsAnalysis(const Quillwater::Song& song) {
    return (song.flags & (Quillwater::songProcessed | Quillwater::songUnanalyzable)) == 0;
}

// Counted a piece per shared hold, as the page counts them.
size_t songsNotAnalysed(const Quillwater::Engine& engine) {
    size_t count = 0;
    forLibraryInPieces(engine, 0, {}, [&count](const Quillwater::Song* song) { count += needsAnalysis(*song); });
    return count;
}

// What cut the task on this thread: its Cancel, the stop, or nothing.
const char* whatCut() {
    const Quillwater::WorkCancel* work = Quillwater::currentWork();
    if (work != nullptr && work->cancelledByOwner()) return "Cancel";
    if (serverStopping || Quillwater::everyWorkStopped()) return "the server's stop";
    return nullptr;
}

// Lines naming left-out files, at most this many to an add; the rest are counted.
constexpr size_t mostSkipsNamed = 20;

std::string utf8(const std::wstring& text) {
    return toUTF8(text.c_str());
}

std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string whySkipped(const Quillwater::SkippedFile& file) {
    using Reason = Quillwater::SkippedFile::Reason;
    switch (file.reason) {
        case Reason::nameNotUTF8:
            return "has a name that is not valid UTF-8 (the library, its playlists and every request name files "
                   "in UTF-8)";
        case Reason::noAudio:
            return "holds no audio";
        case Reason::kindNotTagged:
            return "is " + utf8(file.heldAs) + ", a format this program does not tag";
        case Reason::sameFile:
            return "is in the library already as " + utf8(file.heldAs);
        case Reason::unreadable:
            return "cannot be read: " + lowerFirst(std::strerror(file.error));
        case Reason::linkLeadsNowhere:
            return "is a link to a file that cannot be reached: " + lowerFirst(std::strerror(file.error));
        case Reason::folderLinkFollowed:
        case Reason::folderLinkPassedOver:
            break;
    }
    return std::string();
}

bool isFolderLink(const Quillwater::SkippedFile& file) {
    using Reason = Quillwater::SkippedFile::Reason;
    return file.reason == Reason::folderLinkFollowed || file.reason == Reason::folderLinkPassedOver;
}

std::string folderLinkLine(const Quillwater::SkippedFile& link) {
    if (link.reason == Quillwater::SkippedFile::Reason::folderLinkFollowed)
        return "Followed the link " + utf8(link.path) + " to the folder " + utf8(link.heldAs) +
               ": its songs are kept under that path.";
    return "Passed over the link " + utf8(link.path) + ": it leads to " + utf8(link.heldAs) +
           ", which this add has walked already.";
}

// The files an add of a folder left out, each named with its reason: on the
// page up to mostSkipsNamed of a kind, the rest counted there and named in
// the log, so that no file is left out without a word.
void describeSkips(const std::vector<Quillwater::SkippedFile>& skipped, std::vector<std::string>& lines) {
    size_t named = 0;
    size_t unnamed = 0;
    size_t linksNamed = 0;
    size_t heldNamed = 0;
    size_t heldUnnamed = 0;
    for (const Quillwater::SkippedFile& file : skipped) {
        if (isFolderLink(file)) {
            if (linksNamed++ < mostSkipsNamed) lines.push_back(folderLinkLine(file));
            else log(-1, folderLinkLine(file).c_str());
            continue;
        }
        const bool held = file.reason == Quillwater::SkippedFile::Reason::sameFile;
        size_t& namedOfKind = held ? heldNamed : named;
        const std::string line = "Left out " + utf8(file.path) + ", which " + whySkipped(file) + ".";
        if (namedOfKind < mostSkipsNamed) {
            lines.push_back(line);
            ++namedOfKind;
        } else {
            log(-1, line.c_str());
            ++(held ? heldUnnamed : unnamed);
        }
    }
    if (linksNamed > mostSkipsNamed)
        lines.push_back("Met " + std::to_string(linksNamed - mostSkipsNamed) + " more links to folders (the log names "
                        "them).");
    if (unnamed > 0) lines.push_back("Left out " + std::to_string(unnamed) + " more files that cannot be read, hold "
                                     "no audio or have names that are not valid UTF-8 (the log names them).");
    if (heldUnnamed > 0)
        lines.push_back("Left out " + std::to_string(heldUnnamed) + " more files that are in the library already "
                        "under another path (the log names them).");
}

// What an add of one path did, in lines for the page and the log.
std::vector<std::string> addOutcome(const std::wstring& asked, size_t songsAdded, bool addedAnything,
                                    const std::vector<Quillwater::SkippedFile>& skipped) {
    if (asked.empty()) return {"Nothing was added: no folder was given."};
    const std::wstring path = absolutePath(asked);
    const std::string name = utf8(path);
    struct stat status;
    if (wcsstat(path.c_str(), &status) != 0) {
        const int error = errno;
        if (const ReadFile there = ReadFile::open(path); there.kind() == FileKind::linkToNothing)
            return {"Nothing was added: " + there.refusal(name) + "."};
        if (error == ENOENT || error == ENOTDIR) {
            // A shell expands "~"; the server takes the text as a path, as typed.
            if (asked[0] == L'~')
                return {"Nothing was added: " + name + " does not exist. A ~ is not expanded to a home folder: "
                        "give the folder's full path, starting with /."};
            return {"Nothing was added: " + name + " does not exist."};
        }
        return {"Nothing was added: " + name + " cannot be reached (" + std::strerror(error) + ")."};
    }
    if (S_ISDIR(status.st_mode)) {
        std::vector<std::string> lines;
        if (songsAdded > 0) {
            lines.push_back("Added " + std::to_string(songsAdded) + (songsAdded == 1 ? " song" : " songs") +
                            " from " + name + ".");
        } else if (DIR* folder = wcsopendir(path.c_str())) {
            closedir(folder);
            lines.push_back(addedAnything
                                ? "Added a playlist from " + name + "."
                                : "Nothing was added: " + name + " holds no music that is not in the library already.");
        } else {
            return {"Nothing was added: the folder " + name + " cannot be read (" + std::strerror(errno) + ")."};
        }
        describeSkips(skipped, lines);
        return lines;
    }
    if (songsAdded > 0) return {"Added " + name + "."};
    if (addedAnything) return {"Added the playlist " + name + "."};
    // A pipe, a socket or a device is never read: said as the reader says it.
    if (!S_ISREG(status.st_mode)) return {"Nothing was added: " + ReadFile::open(path).refusal(name) + "."};
    if (!skipped.empty()) return {"Nothing was added: " + name + " " + whySkipped(skipped.front()) + "."};
    if (Quillwater::getFormat(path.c_str()) != nullptr)
        return {"Nothing was added: " + name + " is in the library already or cannot be read."};
    return {"Nothing was added: " + name + " is a file, not a folder of music."};
}

// Files a refresh names on the page; the log names every one.
constexpr size_t mostRefreshedNamed = 5;

std::string namedPaths(const std::vector<std::wstring>& paths) {
    std::string text;
    for (size_t i = 0; i < paths.size() && i < mostRefreshedNamed; ++i) text += (i == 0 ? "" : ", ") + utf8(paths[i]);
    if (paths.size() > mostRefreshedNamed) text += " and " + std::to_string(paths.size() - mostRefreshedNamed) + " more";
    return text;
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Told after a calibration that was cut.
const char* const calibrationLeft =
    ": mixes use the calibration made before it until the next validation makes it again.";

// What a refresh did, on the page in a few lines and in the log file by file:
// a song that leaves the library is never dropped without a word. A refresh
// cut short says so first, and what it got to.
void tellRefresh(const Quillwater::RefreshReport& report, const char* cutBy, bool calibrationCut) {
    std::vector<std::string> lines;
    if (report.cut)
        lines.push_back(std::string("The refresh was cut short by ") + (cutBy != nullptr ? cutBy : "its end") +
                        ": it looked at " + std::to_string(report.songsLookedAt) + " of " +
                        counted(report.songsToLookAt, "song", "songs") +
                        " and not at the playlists; the next refresh looks at them all again.");
    if (!report.followedSongs.empty()) {
        for (const auto& [from, to] : report.followedSongs)
            log(-1, ("Followed a renamed file: " + utf8(from) + " is now " + utf8(to) + ".").c_str());
        const size_t count = report.followedSongs.size();
        std::string line = "Followed " + counted(count, "renamed file", "renamed files") + ", " +
                           (count == 1 ? "its song keeping its rating" : "their songs keeping their ratings") +
                           " and analysis:";
        for (size_t i = 0; i < count && i < mostRefreshedNamed; ++i)
            line += std::string(i == 0 ? " " : "; ") + utf8(report.followedSongs[i].first) + " is now " +
                    utf8(report.followedSongs[i].second);
        if (count > mostRefreshedNamed) line += " and " + std::to_string(count - mostRefreshedNamed) + " more";
        lines.push_back(line + ".");
    }
    // A song whose file has look-alikes beside it was not followed to either.
    std::vector<std::wstring> gone;
    std::vector<std::wstring> undecided;
    const std::vector<AmbiguousRename> ambiguous = takeAmbiguousRenames();
    for (const std::wstring& path : report.removedSongs) {
        const auto rename = std::find_if(ambiguous.begin(), ambiguous.end(),
                                         [&](const AmbiguousRename& a) { return a.oldPath == path; });
        if (rename == ambiguous.end()) {
            log(-1, ("Removed from the library, its file is gone: " + utf8(path)).c_str());
            gone.push_back(path);
            continue;
        }
        std::string line = "Removed from the library: " + utf8(path) + " is not there, and " +
                           std::to_string(rename->alike.size()) + " files of its folder match it (";
        for (size_t i = 0; i < rename->alike.size(); ++i) line += (i == 0 ? "" : ", ") + utf8(rename->alike[i]);
        line += std::string("), so ") + (rename->alike.size() == 2 ? "neither" : "none") +
                " was taken for it; adding the folder again adds them as new songs.";
        undecided.push_back(path);
        if (undecided.size() <= mostRefreshedNamed) lines.push_back(line);
        else log(-1, line.c_str());
    }
    if (undecided.size() > mostRefreshedNamed)
        lines.push_back("Removed " + std::to_string(undecided.size() - mostRefreshedNamed) +
                        " more songs whose renamed file had a look-alike beside it (the log names them).");
    if (!gone.empty()) {
        lines.push_back("Removed " + counted(gone.size(), "song", "songs") + " whose file is gone: " + namedPaths(gone) +
                        ". A file moved to another folder comes back as a new song when that folder is added.");
    }
    if (!report.removedPlaylists.empty()) {
        for (const std::wstring& path : report.removedPlaylists)
            log(-1, ("Removed the playlist of a file that is gone: " + utf8(path)).c_str());
        lines.push_back("Removed " + counted(report.removedPlaylists.size(), "playlist", "playlists") +
                        " whose file is gone: " + namedPaths(report.removedPlaylists) + ".");
    }
    if (report.cut && lines.size() == 1) lines.push_back("It changed nothing before it stopped.");
    // The library changed, and the calibration that follows did not end.
    if (calibrationCut)
        lines.push_back(std::string("The calibration that follows a change of the library was cut short by ") +
                        (cutBy != nullptr ? cutBy : "its end") + calibrationLeft);
    if (lines.empty()) lines.push_back("Refreshed the library: every file is where it was.");
    std::string html;
    for (const std::string& line : lines) {
        log(-1, line.c_str());
        html += "<P>" + stringToHTML(line.c_str()) + "</P>";
    }
    setLibraryNotice(NoticeTopic::refresh, html);
}

// A folder added from this page is kept as one of the library's watch
// folders, so playlist files anywhere in its tree stay reachable after a
// restart. The caller holds the engine lock.
void rememberMusicFolder(Quillwater::Engine& engine, const std::wstring& asked) {
    const std::wstring path = absolutePath(asked);
    struct stat status;
    if (wcsstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    for (const Quillwater::WatchFolder* watched : engine.watchFolders)
        if (watched != nullptr && watched->path == path) return;
    Quillwater::adoptInto(engine.watchFolders, std::make_unique<Quillwater::WatchFolder>(
                                                   Quillwater::WatchFolder{path, engine.watchDefault1, engine.watchDefault2}));
    engine.setDirty(false);
}

Quillwater::Engine* engineOf(intptr_t argument) {
    return reinterpret_cast<Quillwater::Engine*>(argument);
}

void becomeIdle(int site) {
    LockOn hold(taskLock, site, 0);
    taskState = taskIdle;
}

// Under taskLock, once this request's task holds the state: a reload that
// ended before has marked the request's library replaced, and none can
// start now.
bool replacedMeanwhile(const Quillwater::Engine* engine) {
    return engine != nullptr && engine->replaced;
}

// Moves from idle to `next` in one step, for a task on `engine` (none for a
// reload).
TaskStart claimIdle(int next, int site, const Quillwater::Engine* engine) {
    LockOn hold(taskLock, site, 0);
    if (taskState != taskIdle || serverStopping) return TaskStart::busy;
    if (replacedMeanwhile(engine)) return TaskStart::libraryReplaced;
    taskState = next;
    newTaskCancel();
    return TaskStart::started;
}

std::shared_ptr<Quillwater::WorkCancel> runningTaskCancel() {
    LockOn hold(taskLock, siteRefreshOrCancel, 0);
    return taskCancel;
}

// A task with its share of the library, so a reload meanwhile cannot free
// it; the share goes before the task counts as ended. It runs as the work
// of its cancel, which its steps ask.
bool runTask(void (*body)(intptr_t), Quillwater::Engine* engine) {
    std::shared_ptr<Quillwater::WorkCancel> cancel = runningTaskCancel();
    if (cancel == nullptr) cancel = std::make_shared<Quillwater::WorkCancel>();
    return startServerTask([body, engine, keep = engine->weak_from_this().lock(), cancel] {
        Quillwater::WorkScope scope(*cancel);
        body(reinterpret_cast<intptr_t>(engine));
    });
}

// Starts the workers over the whole library, outside taskLock; false when
// workers are there already.
bool startWorkersFor(Quillwater::Engine* engine, int mode) {
    if ((mode & workersLookupsOnly) == 0) {
        validationToAnalyse = songsNotAnalysed(*engine);
        validationAnalysed = 0;
    }
    validationRan = true;
    // No songsNow: the run reads the library's songs itself, a piece per hold.
    return startWorkerThreads(engine, nullptr, mode, nullptr, nullptr);
}

// A task that starts takes the place of what the last ones told: the page
// shows no outcome of an earlier task under the new one's.
void clearTaskNotices() {
    for (NoticeTopic topic : {NoticeTopic::add, NoticeTopic::refresh, NoticeTopic::validation})
        setLibraryNotice(topic, "");
}

const char* const validationNotStarted =
    "<P><B>The validation did not start: analysis workers started elsewhere were running, or no thread could be "
    "started for it.  Please start it again.</B></P>";

// The queued validation, when no workers run; while they do, the end of
// their run starts it (clearValidationState).
void startQueuedValidation() {
    Quillwater::Engine* engine;
    {
        LockOn hold(taskLock, siteValidate, 0);
        if (!validationQueued || taskState != taskValidating || areWorkersRunning()) return;
        validationQueued = false;
        lookupsRunning = false;
        engine = queuedFor;
    }
    const bool canceled = engine == nullptr || canceledOrStopping();
    setLibraryNotice(NoticeTopic::validation, "");
    if (!canceled && startWorkersFor(engine, workersOnThreads)) return;
    // Workers started in between (the API's): the page says so.
    if (!canceled) setLibraryNotice(NoticeTopic::validation, validationNotStarted);
    clearValidationState();
}

// Under taskLock, as the validating state ends: what a validation (or the
// look-ups after an add) its Cancel or the stop cut got to, or nothing.
std::vector<std::string> validationCutLines() {
    const char* cutBy = taskCutBy();
    if (cutBy == nullptr || !validationRan) return {};
    const bool calibrationCut = scheduler().calibrationCut;
    std::vector<std::string> lines;
    if (lookupsRunning) {
        lines.push_back(std::string("The look-ups of the songs the add brought were cut short by ") + cutBy +
                        ": the next validation looks up the songs they did not reach.");
    } else {
        const size_t toAnalyse = validationToAnalyse;
        const size_t analysed = std::min<size_t>(validationAnalysed, toAnalyse);
        const size_t left = toAnalyse - analysed;
        if (left == 0 && !calibrationCut) return {};
        std::string line = std::string("The validation was cut short by ") + cutBy + ": it analysed " +
                           std::to_string(analysed) + " of the " + counted(toAnalyse, "song", "songs") +
                           " not analysed when it started";
        if (left > 0)
            line += "; " + counted(left, "song is", "songs are") + " left for the next validation to analyse";
        lines.push_back(line + ".");
    }
    if (calibrationCut)
        lines.push_back(std::string("The calibration that ends a run of the analysis was cut short by ") + cutBy +
                        calibrationLeft);
    return lines;
}

}  // namespace

bool startServerTask(std::function<void()> body) {
    return serverTasks.start(std::move(body));
}

size_t runningServerTasks() {
    return serverTasks.running();
}

bool joinServerTasks(std::chrono::milliseconds patience) {
    return serverTasks.join(patience);
}

void noteSongFinished(const Quillwater::Song* song) {
    if (song != nullptr && !needsAnalysis(*song)) ++validationAnalysed;
}

void clearValidationState() {
    bool startQueued = false;
    std::vector<std::string> cut;
    {
        LockOn hold(taskLock, siteClearValidation, 0);
        if (taskState != taskValidating) return;
        // Called by the last worker under the engine lock: a queued
        // validation starts on a thread of its own once that is let go.
        startQueued = validationQueued;
        if (!startQueued) {
            cut = validationCutLines();
            endValidating();
        }
    }
    if (!cut.empty()) {
        std::string html;
        for (const std::string& line : cut) {
            log(-1, line.c_str());
            html += "<P>" + stringToHTML(line.c_str()) + "</P>";
        }
        setLibraryNotice(NoticeTopic::validation, html);
    }
    if (!startQueued) return;
    if (startServerTask(startQueuedValidation)) return;
    setLibraryNotice(NoticeTopic::validation, validationNotStarted);
    LockOn hold(taskLock, siteClearValidation, 0);
    endValidating();
}

TaskStart startAddTask(Quillwater::Engine* engine, std::vector<std::wstring> folders) {
    if (folders.empty()) return TaskStart::busy;
    {
        LockOn hold(taskLock, siteAdd, 0);
        if (taskState != taskIdle || serverStopping) return TaskStart::busy;
        if (replacedMeanwhile(engine)) return TaskStart::libraryReplaced;
        taskState = taskAdding;
        newTaskCancel();
        addQueue = std::move(folders);
        addProgress.filesFound = 0;
        addProgress.songsAdded = 0;
    }
    clearTaskNotices();
    if (!runTask(doAddMusic, engine)) becomeIdle(siteAddEnd);
    return TaskStart::started;
}

TaskStart startRefreshTask(Quillwater::Engine* engine) {
    const TaskStart claimed = claimIdle(taskRefreshing, siteRefreshOrCancel, engine);
    if (claimed != TaskStart::started) return claimed;
    clearTaskNotices();
    if (!runTask(doRefresh, engine)) becomeIdle(siteRefreshEnd);
    return TaskStart::started;
}

TaskStart reloadLibrary() {
    const TaskStart claimed = claimIdle(taskReloading, siteReload, nullptr);
    if (claimed != TaskStart::started) return claimed;
    bool workersRan = false;
    headlessClient.reloadEngine(&workersRan);
    becomeIdle(siteReload);
    return workersRan ? TaskStart::busy : TaskStart::started;
}

TaskStart startValidationTask(Quillwater::Engine* engine) {
    {
        LockOn hold(taskLock, siteValidate, 0);
        if (serverStopping) return TaskStart::busy;
        if (replacedMeanwhile(engine)) return TaskStart::libraryReplaced;
        switch (taskState) {
            case taskAdding:
            case taskRefreshing:
                queueValidation(engine);
                return TaskStart::started;
            case taskValidating:
                // Already analysing; or only looking up what an add brought,
                // and then the analysis follows.
                if (lookupsRunning) queueValidation(engine);
                return TaskStart::started;
            case taskIdle:
                // Workers the API started: told, not silently dropped.
                if (areWorkersRunning()) return TaskStart::busy;
                break;
            default:
                return TaskStart::busy;
        }
        taskState = taskValidating;
        lookupsRunning = false;
        newTaskCancel();
    }
    clearTaskNotices();
    if (startWorkersFor(engine, workersOnThreads)) return TaskStart::started;
    becomeIdle(siteValidateReset);
    return TaskStart::busy;
}

void stopValidation(Quillwater::Engine* engine) {
    if (areWorkersRunning()) runTask(doStopValidation, engine);
}

void stopTasks() {
    LockOn hold(taskLock, siteRefreshOrCancel, 0);
    serverStopping = true;
    // Every work's cancel: tasks, mixes, saves, lookups.
    Quillwater::stopEveryWork(true);
    validationQueued = false;
}

void cancelTask(Quillwater::Engine* engine) {
    int state;
    {
        LockOn hold(taskLock, siteRefreshOrCancel, 0);
        state = taskState;
        validationQueued = false;
        // A reload is short and has nothing to stop.
        if (state != taskIdle && state != taskReloading && taskCancel != nullptr) taskCancel->cancel();
    }
    if (state == taskValidating) stopWorkerThreads(engine);
}

bool runningTaskCancelled() {
    LockOn hold(taskLock, siteRefreshOrCancel, 0);
    return taskState != taskIdle && (serverStopping || (taskCancel != nullptr && taskCancel->cancelled()));
}

void doRefresh(intptr_t argument) {
    Quillwater::Engine* engine = engineOf(argument);
    Quillwater::RefreshReport report;
    bool calibrated = true;
    try {
        // The refresh holds the engine lock itself, in short holds, so that
        // readers never wait out the disk.
        Quillwater::Refresher refresher(*engine);
        refresher.report = &report;
        if (refresher.refresh(false, nullptr)) {
            // A refresh that changed the library calibrates it again, unless
            // its cancel came first or comes meanwhile.
            calibrated = !canceledOrStopping() && Quillwater::calibrateInPieces(*engine, {}, canceledOrStopping);
            // Made now, a piece per hold, rather than by the next mix.
            if (calibrated) engine->analysisIndex.prepare(*engine, canceledOrStopping);
        }
    } catch (...) {
        logcrash(L"doRefresh");
    }
    tellRefresh(report, whatCut(), !calibrated);
    // Asked before taskLock is taken, as at the end of an add.
    const bool canceled = canceledOrStopping();
    bool validate;
    {
        LockOn hold(taskLock, siteRefreshEnd, 0);
        validate = validationQueued && !canceled;
        if (!validate) validationQueued = false;
        taskState = validate ? taskValidating : taskIdle;
        lookupsRunning = false;
    }
    if (validate) startQueuedValidation();
}

void doAddMusic(intptr_t argument) {
    Quillwater::Engine* engine = engineOf(argument);
    std::vector<std::wstring> folders;
    {
        LockOn hold(taskLock, siteAddEnd, 0);
        folders.swap(addQueue);
    }
    bool added = false;
    std::string outcomes;
    const auto tell = [&outcomes](const std::vector<std::string>& lines) {
        for (const std::string& outcome : lines) {
            log(-1, outcome.c_str());
            outcomes += "<P>" + stringToHTML(outcome.c_str()) + "</P>";
        }
    };
    try {
        for (size_t k = 0; k < folders.size(); ++k) {
            const std::wstring& folder = folders[k];
            if (const char* cutBy = canceledOrStopping() ? whatCut() : nullptr) {
                // Told once for every folder it did not reach.
                std::string line = std::string("The add was cut short by ") + cutBy + " before it reached ";
                for (size_t rest = k; rest < folders.size(); ++rest)
                    line += (rest == k ? "" : ", ") + utf8(absolutePath(folders[rest]));
                tell({line + ": nothing of " + (folders.size() - k == 1 ? "it" : "them") + " was added."});
                break;
            }
            // The folder is walked and its files read with no lock held:
            // reads go on while the library takes the songs a few at a time.
            std::vector<Quillwater::SkippedFile> skipped;
            Quillwater::MusicAdder adder(*engine);
            adder.skipped = &skipped;
            adder.progress = &addProgress;
            size_t songsAdded = 0;
            const bool addedHere = adder.addMusicInPieces(folder.c_str(), songsAdded, nullptr);
            added |= addedHere;
            {
                LockOn hold(Quillwater::innerLock, 0, 0);
                rememberMusicFolder(*engine, folder);
            }
            if (const char* cutBy = canceledOrStopping() ? whatCut() : nullptr) {
                std::vector<std::string> lines{
                    std::string("The add was cut short by ") + cutBy + " while adding " +
                    utf8(absolutePath(folder)) + ": it added " + counted(songsAdded, "song", "songs") +
                    " of it before it stopped; the files it had not reached were not added."};
                describeSkips(skipped, lines);
                tell(lines);
                continue;
            }
            tell(addOutcome(folder, songsAdded, addedHere, skipped));
        }
        // Made now, a piece per hold, rather than by the next mix.
        if (added && !canceledOrStopping()) engine->analysisIndex.prepare(*engine, canceledOrStopping);
        // What follows an add that brought songs is left undone too.
        if (const char* cutBy = added && canceledOrStopping() ? whatCut() : nullptr)
            tell({std::string("The look-ups and the calibration that follow an add were not run, as ") + cutBy +
                  " came first: the next validation runs them."});
    } catch (...) {
        logcrash(L"doAddMusic");
    }
    setLibraryNotice(NoticeTopic::add, outcomes);

    // Asked before taskLock is taken: neither may wait for the engine lock
    // while taskLock is held.
    const bool canceled = canceledOrStopping();
    const bool busy = areWorkersRunning();
    bool lookUp = false;
    bool validate = false;
    {
        LockOn hold(taskLock, siteAddEnd, 0);
        // A validation asked for meanwhile analyses every song, once any
        // workers still running are done; only a cancel drops it.
        validate = validationQueued && !canceled;
        if (!validate) validationQueued = false;
        lookUp = !validate && added && !busy && !canceled;
        taskState = validate || lookUp ? taskValidating : taskIdle;
        lookupsRunning = lookUp;
    }
    // The workers take the engine lock, so they start after taskLock is released.
    if (validate) {
        startQueuedValidation();
    } else if (lookUp && !startWorkersFor(engine, workersOnThreads | workersLookupsOnly)) {
        clearValidationState();
    }
}

void doStopValidation(intptr_t argument) {
    stopWorkerThreads(engineOf(argument));
}
