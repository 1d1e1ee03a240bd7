#include "server/ServerProgram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "devices/DeviceHooks.h"
#include "devices/DeviceThunk.h"
#include "expression/LanguageHooks.h"
#include "expression/PowerWords.h"
#include "foundation/ExchangeCancel.h"
#include "foundation/DataStream.h"
#include "foundation/HomeDir.h"
#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Socket.h"
#include "foundation/Threads.h"
#include "foundation/Parameter.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WideText.h"
#include "foundation/WorkCancel.h"
#include "http/APIImplementation.h"
#include "http/ApiPlaylistFiles.h"
#include "http/QWServer.h"
#include "http/Routes.h"
#include "library/model/Engine.h"
#include "library/model/LibraryRelease.h"
#include "library/distance/Calibration.h"
#include "library/cache/LibraryCache.h"
#include "library/cache/UnreadableCache.h"
#include "library/model/Numbers.h"
#include "library/model/QuillwaterMixer.h"
#include "library/model/RemovalListener.h"
#include "mix/MixHooks.h"
#include "media/TiVoConnectImplementation.h"
#include "media/PlayerImplementation.h"
#include "media/UPnPImplementation.h"
#include "server/DefaultSettings.h"
#include "server/EngineHooks.h"
#include "server/HeadlessClient.h"
#include "server/HomeLock.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "server/LibraryNotice.h"
#include "server/SaveRetry.h"
#include "foundation/HomeDir.h"
#include "services/DelayedSave.h"
#include "services/FailureLog.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/ServiceHooks.h"
#include "tags/Mp3Format.h"
#include "tags/flac/FLACFormat.h"
#include "tags/ogg/OggFormat.h"

std::wstring installDir;
std::wstring homeDir;
std::wstring defaultLibrary;
bool verbose = false;
std::atomic<QWServer*> activeServer{nullptr};

namespace {

const char* const programName = "TervolaServer";
const char* const settingsName = "qwx.ini";
const char* const libraryName = "default.qwlib";
const char* const librarySuffix = ".qwlib";
constexpr size_t librarySuffixLength = 6;
// How long the end of the program waits for tasks, workers and saves under
// way to finish once they were told to stop.
constexpr auto endingPatience = std::chrono::seconds(30);

Quillwater::QuillwaterMixer mixer;

bool is(const char* word, const char* option) {
    return strcasecmp(word, option) == 0;
}

// Set when -root or -data named the home folder, and -home or -exec the installation.
bool homeNamed = false;
bool installNamed = false;
constexpr long long mostThreads = 256;
constexpr long long highestTimeoutFactor = 1000;

// The options of the command line: rows of the one parameter type (name,
// kind of value, help line, bounds), each with its alias and effect. The
// value is read by its kind's reader before the effect runs.
struct CommandOption {
    Parameter option;
    const char* alias;
    void (*apply)(const ParameterValue& read, const char* value);
};

const CommandOption commandOptions[] = {
    {{"-help", ValueKind::flag, "Show help message"}, "--help", [](const ParameterValue&, const char*) { usage(0); }},
    {{"-verbose", ValueKind::flag, "Log verbose info"}, nullptr,
     [](const ParameterValue&, const char*) { verbose = true; }},
    {{"-root", ValueKind::folder, "Home folder: qwx.ini, the library, the log (default $HOME/.Quillwater)"}, "-data",
     [](const ParameterValue&, const char* value) {
         homeDir = expand(value);
         homeNamed = true;
     }},
    {{"-home", ValueKind::folder, "Installation folder: the server pages and skins (default the program's folder)"},
     "-exec",
     [](const ParameterValue&, const char* value) {
         installDir = expand(value);
         installNamed = true;
     }},
    {{"-threads", ValueKind::number, "Analysis workers, {range} (default 1)", 1, mostThreads}, nullptr,
     [](const ParameterValue& read, const char*) { numThreads = static_cast<int>(read.number); }},
    {{"-analysistimeout", ValueKind::number, "Multiplies the time an analysis may take by N (whole, {range})", 1,
      highestTimeoutFactor},
     nullptr,
     [](const ParameterValue& read, const char*) {
         if (read.number > 1) analysisTimeoutMultiplier *= static_cast<int>(read.number);
     }},
    {{"-pardove", ValueKind::flag, "Lets /api start and stop the analysis"}, nullptr,
     [](const ParameterValue&, const char*) { allowAPIControl = true; }},
    {{"-remoteaccess", ValueKind::flag, "Lets /api hand pictures, mixes and lists to remote players"}, nullptr,
     [](const ParameterValue&, const char*) { allowRemoteAccess = true; }},
    {{"-preferanalysis", ValueKind::flag, "Analyses new songs before their online lookups"}, nullptr,
     [](const ParameterValue&, const char*) { setPreferAnalysis(true); }},
    {{"-logconnection", ValueKind::flag, "Logs the connections of the online service"}, nullptr,
     [](const ParameterValue&, const char*) { logConnection = true; }},
    {{"-logex", ValueKind::flag, "Logs the analysis jobs and failures in detail"}, nullptr,
     [](const ParameterValue&, const char*) {
         debug = true;
         logex = true;
     }},
};

// The option's help line: "{range}" in it stands for its bounds, so the
// line says what the reader takes.
std::string helpLine(const Parameter& option) {
    constexpr std::string_view rangeMark = "{range}";
    std::string line = option.meaning;
    if (const size_t at = line.find(rangeMark); at != std::string::npos)
        line.replace(at, rangeMark.size(), std::to_string(option.lowest) + " to " + std::to_string(option.highest));
    return line;
}

// The word that stands for the option's value in the help, or null for an
// option that takes none.
const char* valueWord(const CommandOption& option) {
    switch (option.option.kind) {
        case ValueKind::flag:
            return nullptr;
        case ValueKind::folder:
            return "FOLDER";
        default:
            return "N";
    }
}

const CommandOption* findOption(const char* word) {
    for (const CommandOption& option : commandOptions)
        if (is(word, option.option.name) || (option.alias != nullptr && is(word, option.alias))) return &option;
    return nullptr;
}

// The words that say what to do; one is never an option's value.
CommandLine::Command commandOf(const char* word) {
    if (is(word, "start")) return CommandLine::Command::start;
    if (is(word, "stop")) return CommandLine::Command::stop;
    return CommandLine::Command::none;
}

// A word the program reads as an option's name or as what to do: never an
// option's value, so "-home stop" misses its value rather than stopping.
bool isWordOfItsOwn(const char* word) {
    return commandOf(word) != CommandLine::Command::none || findOption(word) != nullptr || is(word, "-newuser");
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    usage(exitUsageError);
}

void useLogOfHome() {
    // The log's path is a plain new[] text.
    delete[] logFile;
    logFile = copyString((homeDir + L"/log.txt").c_str());
}

// A setting the program cannot use ends it before it serves or sends
// anything: told on the console and in the log, exit status 1.
void refuseUnusableSettings() {
    if (headlessClient.unusableSettings.empty()) return;
    useLogOfHome();
    for (const std::string& problem : headlessClient.unusableSettings) {
        std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
        log(-1, problem.c_str());
    }
    std::fflush(stderr);
    std::exit(exitFailure);
}

// What the settings reader passed over is told, on the console and in the
// log, and the program goes on.
void tellSettingNotices() {
    if (headlessClient.settingNotices.empty()) return;
    useLogOfHome();
    for (const std::string& notice : headlessClient.settingNotices) {
        std::fprintf(stderr, "%s: %s\n", programName, notice.c_str());
        log(-1, notice.c_str());
    }
    std::fflush(stderr);
}

// Why the installation folder cannot be used by a start, or empty: without
// it the server would serve "Error loading HTML." for every page.
std::string installFolderProblem() {
    const std::string shown = toUTF8(installDir.c_str());
    struct stat info {};
    if (wcsstat(installDir.c_str(), &info) != 0)
        return "the installation folder " + shown + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "the installation folder " + shown + " cannot be used: it is no folder";
    return "";
}

// Why the folder of the library cannot take its saves, or empty: a library
// in a folder that is not there would take changes and lose them at the end.
std::string libraryFolderProblem(const std::wstring& library) {
    std::wstring folder = library;
    const size_t slash = folder.rfind(L'/');
    folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : folder.substr(0, slash);
    const std::string why = "the library " + toUTF8(library.c_str()) + " cannot be used: its folder " +
                            toUTF8(folder.c_str());
    struct stat info {};
    if (wcsstat(folder.c_str(), &info) != 0) return why + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return why + " is no folder";
    if (int error = writeAccessError(folder.c_str()); error != 0) return why + " cannot be written: " + std::strerror(error);
    return "";
}

// Why a file the server replaces as it runs (the library, the settings)
// cannot be replaced now, as a save would be refused: a second name, a
// mark, another owner, a folder it may not write. Empty when it can.
std::string unsaveableFileProblem(const std::wstring& path, const std::string& what) {
    const std::string why = whyNotWritten(path, std::string());
    return why.empty() ? why : what + " " + toUTF8(path.c_str()) + " cannot be saved: " + why;
}

[[noreturn]] void refuseStart(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
    log(-1, problem.c_str());
    std::fflush(stderr);
    std::exit(exitFailure);
}

// Why the home folder cannot be used, or empty. A start makes a missing
// default home; one named by -root must be there, and a stop needs one
// that a server could have been started from, or it would ask whatever
// listens on the default port to stop.
std::string homeFolderProblem(bool stopping) {
    const std::string shownHome = toUTF8(homeDir.c_str());
    struct stat info {};
    if (wcsstat(homeDir.c_str(), &info) != 0) {
        // Only its owner may enter: it holds the settings, the library and the log.
        if (errno == ENOENT && !homeNamed && !stopping && wcsmkdir(homeDir.c_str(), 0700) == 0) return "";
        return "the home folder " + shownHome + " cannot be used: " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "the home folder " + shownHome + " cannot be used: it is no folder";
    if (stopping) return "";
    if (int error = writeAccessError(homeDir.c_str()); error != 0)
        return "the home folder " + shownHome + " cannot be used: " + std::strerror(error);
    return "";
}

// Waits until done() is true or the patience runs out; true when done.
template <class Done>
bool waitFor(Done done) {
    auto deadline = std::chrono::steady_clock::now() + endingPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Set by the signal thread; a stop asked for before the accept loop runs
// is carried out as soon as it does.
std::atomic<bool> stopSignalled{false};

// The end's own work, its final save: the stop runs it, so only a later
// stop signal (the user insisting) cancels it. Never freed: the signal
// thread may still ask for it while the process ends.
Quillwater::WorkCancel& endWork = *new Quillwater::WorkCancel(Quillwater::WorkCancel::Reach::ownerOnly);

// SIGTERM and SIGINT end the server as the stop word does: the accept loop
// ends, the library is saved, the program exits. They are blocked in every
// thread (the mask is inherited) and taken here, so no handler runs at an
// arbitrary instant and nothing else changes for the whole process.
void waitForStopSignals(intptr_t) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    for (;;) {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) != 0) continue;
        // A signal after the first one cuts the end short: its save gives up
        // and leaves the cache saved last.
        if (stopSignalled.exchange(true)) endWork.cancel();
        // Until the loop runs there is nothing to wake; it looks at the flag itself.
        while (!serverStopping) {
            QWServer* server = activeServer;
            if (server != nullptr && server->isRunning()) {
                server->stopServer();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool catchStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return false;
    return runInThread(waitForStopSignals, 0) != 0;
}

// The library of the cache file. A cache that exists but cannot be read is
// moved aside, never saved over, and the server starts with an empty library.
std::shared_ptr<Quillwater::Engine> openLibrary(const std::wstring& cacheFile, Quillwater::EngineListener* listener) {
    Quillwater::CacheReadStatus status;
    Quillwater::Engine* engine = Quillwater::loadEngine(cacheFile.c_str(), false, false, listener, nullptr, &status);
    if (engine != nullptr) {
        Quillwater::prepareForService(*engine);
        return Quillwater::shareLibrary(engine);
    }
    // A version byte above the known ones is as likely a text file or random
    // bytes as a newer cache; set aside, it is kept whole either way.
    std::string why;
    if (status.engineWasNewer)
        why = "its version " + std::to_string(status.version) + " is above " +
              std::to_string(Quillwater::thisEngineVersion) +
              ", the newest this program reads: a newer version wrote it, or it is no library cache";
    else if (!status.refusal.empty())
        why = status.refusal;
    std::string message;
    bool keepFile = setAsideUnreadableCache(cacheFile, message, why);
    if (!message.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
        log(-1, message.c_str());
        setLibraryNotice(NoticeTopic::cache, "<P><B>" + stringToHTML(message.c_str()) + "</B></P>");
    }
    // Shared as every library in service is, its release owning it at the end.
    std::shared_ptr<Quillwater::Engine> made = Quillwater::shareLibrary(new Quillwater::Engine(listener, false, false));
    if (keepFile) made->setFile(cacheFile.c_str());
    Quillwater::calibrate(*made);
    return made;
}

}  // namespace

void beginStopping() {
    stopTasks();
    // Exchanges in flight end now, so their threads let go and the save runs at once.
    refuseExchanges(true);
}

bool quietAfterClosingLibrary(std::shared_ptr<Quillwater::Engine> engine, bool save) {
    beginStopping();
    bool quiet = joinServerTasks(endingPatience);
    if (areWorkersRunning()) {
        stopWorkerThreads(engine.get());
        quiet = waitFor([] { return !areWorkersRunning(); }) && quiet;
        // The last worker may have started a task as it ended.
        quiet = joinServerTasks(endingPatience) && quiet;
    }
    // The final save below takes the place of one put off.
    quiet = stopDelayedSaves(endingPatience) && quiet;
    quiet = Quillwater::joinLibraryFreers(endingPatience) && quiet;
    // Failures still repeating when the program ends are counted in the log.
    flushFailureRuns();
    bool saved = true;
    if (save) {
        // Saved a piece per shared hold, as every save is: a request the
        // stop's grace left running is not held up for the whole save.
        const Quillwater::WorkScope asEnd(endWork);
        saved = engine->flush(false, nullptr);
    }
    if (!saved && engine->dirty && endWork.cancelled()) {
        const char* lost = "a second stop cut the final save short: the changes made since the last save are lost, "
                           "and the cache on disk is the one saved last";
        std::fprintf(stderr, "%s: %s\n", programName, lost);
        log(-1, lost);
    } else if (std::string failure = saveFailure(); !saved && !failure.empty()) {
        std::string lost = "the changes made since the last save are lost: " + failure;
        std::fprintf(stderr, "%s: %s\n", programName, lost.c_str());
        log(-1, lost.c_str());
    } else if (!saved) {
        std::fprintf(stderr, "%s: the library was not saved to its cache\n", programName);
    }
    if (!quiet) {
        std::fprintf(stderr, "%s: work still running at the end; the library stays in memory\n", programName);
        // Whatever still runs keeps its share; the process ends without freeing it.
        new std::shared_ptr<Quillwater::Engine>(std::move(engine));
        return false;
    }
    // The lists that hold songs (menus, held IDs) let go of the whole
    // library at once; freed a song at a time, each would be looked for
    // in every list, and a large opened menu would outlast the stop.
    if (engine != nullptr) Quillwater::notifyLibraryReplaced(*engine, nullptr);
    // Freed by the owner of the libraries that left service, with those a
    // reload replaced: the end waits for it, as long as for other work.
    engine.reset();
    return Quillwater::joinLibraryRelease(endingPatience);
}

namespace {

// The listener of this home's server: once it listens, its port goes into
// the lock file, where the stop word looks for it.
class HomeServer : public QWServer {
public:
    using QWServer::QWServer;
    void setRunning(bool on) override {
        QWServer::setRunning(on);
        if (on) announceListening(port);
    }
};

}  // namespace

void usage(int status) {
    std::string text =
        "Tervola Server 1.8\n"
        "Usage: TervolaServer [options] [LIBRARY.qwlib] start\n"
        "       TervolaServer [options] stop\n"
        "Options:\n";
    for (const CommandOption& option : commandOptions) {
        std::string names = option.option.name;
        if (const char* value = valueWord(option)) names += std::string(" ") + value;
        names.resize(std::max<size_t>(names.size(), 18), ' ');
        text += "    " + names + " " + helpLine(option.option);
        // --help needs no mention.
        if (option.alias != nullptr && option.alias[1] != '-') text += std::string("; also ") + option.alias;
        text += "\n";
    }
    text += "LIBRARY.qwlib is the library cache of this run (default default.qwlib in the home folder).\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::exit(status);
}

std::wstring installFolderOf(const std::string& argv0, const std::string& cwd) {
    std::string path = cwd;
    if (argv0.compare(0, 1, "/") == 0)
        path = argv0;
    else if (argv0.compare(0, 2, "./") == 0)
        path += "/" + argv0.substr(2);
    else
        path += "/" + argv0;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash);
    return expand(path.c_str());
}

bool isLibraryWord(const char* word) {
    size_t length = std::strlen(word);
    return length > librarySuffixLength && is(word + length - librarySuffixLength, librarySuffix);
}

CommandLine readCommandLine(int argc, char** argv) {
    CommandLine line;
    bool given[std::size(commandOptions)] = {};
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const CommandOption* option = findOption(word);
        if (option == nullptr) {
            if (const CommandLine::Command command = commandOf(word); command != CommandLine::Command::none) {
                // The stop word wins over start wherever it stands.
                if (line.command != CommandLine::Command::stop) line.command = command;
            } else if (isLibraryWord(word)) {
                if (!line.library.empty())
                    usageError("two libraries named: " + line.library + " and " + word + "; give one");
                line.library = word;
            } else if (!is(word, "-newuser") && line.unknown.empty()) {
                line.unknown = word;
            }
            continue;
        }
        // A missing value never leaves the default in its place: "-root"
        // alone would serve, or stop, another home.
        const char* placeholder = valueWord(*option);
        if (placeholder != nullptr && (i + 1 >= argc || isWordOfItsOwn(argv[i + 1])))
            usageError(std::string(word) + " needs a value: " + placeholder +
                       (i + 1 < argc ? std::string(" (") + argv[i + 1] + " is a word of its own)" : ""));
        // A second value would leave the first one without a word.
        bool& seen = given[option - commandOptions];
        if (seen) usageError(std::string(word) + " is given twice; give it once");
        seen = true;
        const char* value = placeholder != nullptr ? argv[++i] : "";
        const ParameterValue read = readParameter(option->option, value);
        if (!read) usageError(std::string(word) + " " + value + ": " + read.problem);
        option->apply(read, value);
    }
    return line;
}

std::vector<OptionName> optionNames() {
    std::vector<OptionName> names;
    for (const CommandOption& option : commandOptions) {
        const bool takesValue = valueWord(option) != nullptr;
        names.push_back({option.option.name, takesValue});
        if (option.alias != nullptr) names.push_back({option.alias, takesValue});
    }
    return names;
}

int runServer(const CommandLine& line) {
    // The server of this home, found by its lock file, never by a port alone.
    if (line.command == CommandLine::Command::stop) std::exit(stopServerOfHome(homeDir));
    if (!line.library.empty()) headlessClient.setCacheFileForRun(expand(line.library.c_str()));
    if (headlessClient.getCacheFile().empty()) headlessClient.setCacheFile(defaultLibrary);

    useLogOfHome();
    if (std::string problem = installFolderProblem(); !problem.empty()) refuseStart(problem);
    if (std::string problem = libraryFolderProblem(headlessClient.getCacheFile()); !problem.empty())
        refuseStart(problem);
    // Every change the server took would be lost at the stop.
    if (std::string problem = unsaveableFileProblem(headlessClient.getCacheFile(), "the library"); !problem.empty())
        refuseStart(problem + "; the server does not start, or the changes it takes would be lost");
    // The settings forms say the same, with the cause, while it is so.
    if (std::string problem = unsaveableFileProblem(headlessClient.getSettingsFile(), "the settings file");
        !problem.empty()) {
        problem += "; the settings forms of the /server page cannot save while it is so";
        std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
        log(-1, problem.c_str());
    }
    // One server per home: a second start ends here, naming the first.
    if (std::string problem, notice; !claimHome(homeDir, problem, notice)) {
        refuseStart(problem);
    } else if (!notice.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, notice.c_str());
        log(-1, notice.c_str());
    }

    if (!catchStopSignals()) std::fprintf(stderr, "%s: SIGTERM and SIGINT will not save the library\n", programName);

    setHomeDir(homeDir.c_str());
    setInstallRoot(installDir.c_str());
    headlessClient.loadRecipes(homeDir + L"/recipes.xml");

    // The layers below reach these subsystems only through what they register.
    Quillwater::registerExpressionHooks();
    Quillwater::registerMixHooks();
    registerServiceHooks();
    Quillwater::registerDeviceHooks();

    Quillwater::initializeMP3(&mixer);
    initializeOgg(&mixer);
    initializeFLAC(&mixer);
    Quillwater::initializeWave(&mixer);
    registerDiskDevices(&mixer);

    Quillwater::EngineListener* listener = &headlessClient;
    initializeCore(listener);

    watchLibrarySaves();
    std::shared_ptr<Quillwater::Engine> engine = openLibrary(headlessClient.getCacheFile(), listener);

    Quillwater::loadPowerWords(homeDir + L"/powerwords.txt");

    // Registration order is dispatch order; the pages come last.
    if (headlessClient.tivo) initializeTiVoConnect(&mixer);
    if (headlessClient.upnp) initializeUPnP(&mixer, installDir);
    if (headlessClient.api) initializeServerAPI(&mixer);
    // The headless client plays nothing: the remote's Play says so.
    initializeWebUI(&mixer, toUTF8((installDir + L"/skins/").c_str()).c_str(), &headlessClient)->playsNothing = true;
    apiPlaylistsFolder = homeDir + L"/playlists";
    initializeServerUI(&mixer, &headlessClient);
    Quillwater::registerServer(&stopRequest);
    addServiceRoute(&stopRequest, "shutdown", Route::Match::Exact, false, "stops the server");

    const int port = headlessClient.port;
    bool served = true;
    int listenError = 0;
    if (!stopSignalled) {
        HomeServer server(engine);
        engine.reset();
        server.whenStopping(beginStopping);
        activeServer = &server;
        std::printf("Starting server on port %d\n", port);
        std::fflush(stdout);
        served = server.startServer(port);
        if (!served) listenError = errno;
        activeServer = nullptr;
        // A reload may have put another engine in service.
        engine = server.shareEngine();
        if (server.connectionsLeft()) {
            // Their threads still use the server: saved, and ended without
            // destroying it or anything static.
            quietAfterClosingLibrary(std::move(engine), true);
            // The library is saved: the home is let go as in a clean stop.
            releaseHome();
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        }
    }
    if (!served)
        std::fprintf(stderr, "%s: cannot listen on port %d: %s\n", programName, port, std::strerror(listenError));

    // A server that never served changed nothing; the cache may be another
    // server's, in use on that port.
    const bool quiet = quietAfterClosingLibrary(std::move(engine), served);
    // Only now may another server of this home start, or a stop say this one ended.
    releaseHome();
    if (!quiet) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(served ? 0 : exitFailure);
    }
    return served ? 0 : exitFailure;
}

int serverMain(int argc, char** argv) {
    // Before any thread: what long mixes leave behind stays the same on any number of cores.
    capAllocatorArenas();
    connectTVLCore();

    char* cwd = getcwd(nullptr, 0);
    installDir = installFolderOf(argc > 0 && argv[0] != nullptr ? argv[0] : "", cwd != nullptr ? cwd : "");
    free(cwd);
    if (const char* home = std::getenv("HOME")) homeDir = expand(home) + L"/.Quillwater";

    const CommandLine line = readCommandLine(argc, argv);
    const bool stopping = line.command == CommandLine::Command::stop;
    if (!line.unknown.empty()) usageError("unknown word: " + line.unknown);
    // Options alone ("-root DIR") do nothing: the usage says a command is needed.
    if (line.command == CommandLine::Command::none) usageError("nothing to do: give start or stop");
    if (homeDir.empty()) usageError("no home folder: set HOME or give -root");
    if (installDir.empty()) usageError("no installation folder: give -home");
    if (std::string problem = homeFolderProblem(stopping); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
        std::exit(exitFailure);
    }
    // A stop needs no installation, but one named that cannot be used is a
    // mistake: nothing is stopped on it (a start refuses it once its home is set up).
    if (std::string problem = stopping && installNamed ? installFolderProblem() : std::string(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
        std::exit(exitFailure);
    }

    defaultLibrary = homeDir + L"/" + expand(libraryName);
    std::wstring settingsPath = homeDir + L"/" + expand(settingsName);
    if (verbose) std::printf("Reading settings from %s\n", toUTF8(settingsPath.c_str()).c_str());
    headlessClient.setHost(defaultProxyHost());
    headlessClient.setSettingsFile(settingsPath);
    // A first start leaves a file to edit, every key at its default, where
    // nothing stands: a link to nothing is refused by the reader, never
    // written through.
    struct stat entry {};
    if (!stopping && wcslstat(settingsPath.c_str(), &entry) != 0 && errno == ENOENT &&
        !writeDefaultSettings(settingsPath, headlessClient.settingsText(true)))
        std::fprintf(stderr, "%s: cannot write %s\n", programName, toUTF8(settingsPath.c_str()).c_str());
    headlessClient.readSettings();
    refuseUnusableSettings();
    tellSettingNotices();

    headlessClient.applyProxySettings();
    return runServer(line);
}
