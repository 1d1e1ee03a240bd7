#include "server/ServerProgram.h"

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
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiPlaylistFiles.h"
#include "http/QWServer.h"
#include "library/model/Engine.h"
#include "library/distance/Calibration.h"
#include "library/cache/LibraryCache.h"
#include "library/cache/UnreadableCache.h"
#include "library/model/Numbers.h"
#include "library/model/QuillwaterMixer.h"
#include "mix/MixHooks.h"
#include "media/TiVoConnectImplementation.h"
#include "media/PlayerImplementation.h"
#include "media/UPnPImplementation.h"
#include "server/EngineHooks.h"
#include "server/HeadlessClient.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "server/LibraryNotice.h"
#include "server/SaveRetry.h"
#include "foundation/HomeDir.h"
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
// The stop word asks again while the server still answers, this often at most.
constexpr int mostShutdownRequests = 11;
// How long the end of the program waits for tasks and workers to finish.
constexpr auto endingPatience = std::chrono::seconds(60);

Quillwater::QuillwaterMixer mixer;

bool is(const char* word, const char* option) {
    return strcasecmp(word, option) == 0;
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
    // Without a home folder there is no log either.
    const bool logged = !homeDir.empty();
    if (logged) useLogOfHome();
    for (const std::string& problem : headlessClient.unusableSettings) {
        std::fprintf(stderr, "%s: %s\n", programName, problem.c_str());
        if (logged) log(-1, problem.c_str());
    }
    std::fflush(stderr);
    std::exit(exitFailure);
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
        stopSignalled = true;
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
        return std::shared_ptr<Quillwater::Engine>(engine);
    }
    // A version byte above the known ones is as likely a text file or random
    // bytes as a newer cache; set aside, it is kept whole either way.
    std::string why;
    if (status.engineWasNewer)
        why = "its version " + std::to_string(status.version) + " is above " +
              std::to_string(Quillwater::thisEngineVersion) +
              ", the newest this program reads: a newer version wrote it, or it is no library cache";
    std::string message;
    bool keepFile = setAsideUnreadableCache(cacheFile, message, why);
    if (!message.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
        log(-1, message.c_str());
        setLibraryNotice(NoticeTopic::cache, "<P><B>" + stringToHTML(message.c_str()) + "</B></P>");
    }
    auto made = std::make_shared<Quillwater::Engine>(listener, false, false);
    if (keepFile) made->setFile(cacheFile.c_str());
    Quillwater::calibrate(*made);
    return made;
}

// After the accept loop: lets the /server tasks and the workers finish,
// saves a changed library and releases it. True when nothing runs any
// more, so the process may tear down its static objects.
bool closeLibrary(std::shared_ptr<Quillwater::Engine> engine, bool save) {
    serverStopping = true;
    headlessClient.cancel = true;
    // Exchanges in flight end now, so the workers let go and the save below runs at once.
    refuseExchanges(true);
    bool quiet = waitFor([] { return runningTasks == 0; });
    if (areWorkersRunning()) {
        stopWorkerThreads(engine.get());
        quiet = waitFor([] { return !areWorkersRunning(); }) && quiet;
    }
    // Failures still repeating when the program ends are counted in the log.
    flushFailureRuns();
    bool saved = true;
    if (save) {
        LockOn hold(Quillwater::innerLock, 0, 0);
        saved = engine->flush(false, nullptr);
    }
    if (std::string failure = saveFailure(); !saved && !failure.empty()) {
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
    engine.reset();
    return true;
}

// Options alone ("-root DIR") do nothing: the usage says a command is needed.
// Every word counts, as for the stop word: "-root stop" stops.
bool namesACommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (is(argv[i], "start") || is(argv[i], "stop")) return true;
    return false;
}

}  // namespace

void usage(int status) {
    std::printf(
        "Tervola Server 1.8\n"
        "Usage: TervolaServer [options] [LIBRARY.qwlib] start\n"
        "       TervolaServer [options] stop\n"
        "Options:\n"
        "    -help              Show help message\n"
        "    -verbose           Log verbose info\n"
        "    -root FOLDER       Home folder: qwx.ini, the library, the log (default $HOME/.Quillwater)\n"
        "    -home FOLDER       Installation folder: the server pages and skins (default the program's folder)\n"
        "LIBRARY.qwlib is the library cache of this run (default default.qwlib in the home folder).\n");
    std::fflush(stdout);
    std::exit(status);
}

int sendShutdown(int port) {
    int sent = -1;
    if (SystemSocket socket = SystemSocket::open(SOCK_STREAM); socket.valid()) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect shows as a failed send.
        (void)socket.connect(reinterpret_cast<const sockaddr*>(&address), sizeof address);
        static const char request[] = "GET /shutdown HTTP/1.0\r\n\r\n";
        sent = socket.sendAll(request, sizeof request - 1) ? static_cast<int>(sizeof request - 1) : -1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return sent;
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

std::string readOptions(int argc, char** argv) {
    std::string unknown;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        bool hasValue = i + 1 < argc;
        if (is(word, "-analysistimeout")) {
            if (!hasValue) break;
            double factor = std::strtod(argv[++i], nullptr);
            if (factor > 1) analysisTimeoutMultiplier *= factor;
        } else if (is(word, "-verbose")) {
            verbose = true;
        } else if (is(word, "-logconnection")) {
            logConnection = true;
        } else if (is(word, "-logex")) {
            debug = true;
            logex = true;
        } else if (is(word, "-remoteaccess")) {
            allowRemoteAccess = true;
        } else if (is(word, "-pardove")) {
            allowAPIControl = true;
        } else if (is(word, "-preferanalysis")) {
            setPreferAnalysis(true);
        } else if (is(word, "-home") || is(word, "-exec")) {
            if (!hasValue) break;
            installDir = expand(argv[++i]);
        } else if (is(word, "-root") || is(word, "-data")) {
            if (!hasValue) break;
            homeDir = expand(argv[++i]);
        } else if (is(word, "-threads")) {
            if (!hasValue) break;
            int count = Quillwater::clampToInt32(std::strtoll(argv[++i], nullptr, 10));
            // No workers at all would leave a validation waiting forever.
            numThreads = count < 1 ? 1 : count;
        } else if (is(word, "-help") || is(word, "--help")) {
            usage(0);
        } else if (!is(word, "start") && !is(word, "stop") && !is(word, "-newuser") && !isLibraryWord(word) &&
                   unknown.empty()) {
            unknown = word;
        }
    }
    return unknown;
}

int runServer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (is(word, "stop")) {
            int port = headlessClient.port;
            int requests = 0;
            int sent;
            do {
                sent = sendShutdown(port);
                ++requests;
            } while (sent > 0 && requests < mostShutdownRequests);
            if (requests == 1 && sent <= 0) {
                std::fprintf(stderr, "%s: no server is running on port %d\n", programName, port);
                std::exit(exitFailure);
            }
            std::exit(0);
        }
        if (isLibraryWord(word)) headlessClient.setCacheFileForRun(expand(word));
    }
    if (headlessClient.getCacheFile().empty()) headlessClient.setCacheFile(defaultLibrary);
    if (homeDir.empty()) usageError("no home folder: set HOME or give -root");
    if (installDir.empty()) usageError("no installation folder: give -home");

    if (!catchStopSignals()) std::fprintf(stderr, "%s: SIGTERM and SIGINT will not save the library\n", programName);

    setHomeDir(homeDir.c_str());
    setInstallRoot(installDir.c_str());
    useLogOfHome();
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
    initializeWebUI(&mixer, toUTF8((installDir + L"/skins/").c_str()).c_str(), &headlessClient);
    apiPlaylistsFolder = homeDir + L"/playlists";
    initializeServerUI(&mixer, &headlessClient);

    const int port = headlessClient.port;
    bool served = true;
    int listenError = 0;
    if (!stopSignalled) {
        QWServer server(engine);
        engine.reset();
        activeServer = &server;
        std::printf("Starting server on port %d\n", port);
        std::fflush(stdout);
        served = server.startServer(port);
        if (!served) listenError = errno;
        activeServer = nullptr;
        // A reload may have put another engine in service.
        engine = server.shareEngine();
    }
    if (!served)
        std::fprintf(stderr, "%s: cannot listen on port %d: %s\n", programName, port, std::strerror(listenError));

    // A server that never served changed nothing; the cache may be another
    // server's, in use on that port.
    if (!closeLibrary(std::move(engine), served)) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(served ? 0 : exitFailure);
    }
    return served ? 0 : exitFailure;
}

int serverMain(int argc, char** argv) {
    connectTVLCore();

    char* cwd = getcwd(nullptr, 0);
    installDir = installFolderOf(argc > 0 && argv[0] != nullptr ? argv[0] : "", cwd != nullptr ? cwd : "");
    free(cwd);
    if (const char* home = std::getenv("HOME")) homeDir = expand(home) + L"/.Quillwater";

    const std::string unknownWord = readOptions(argc, argv);

    defaultLibrary = homeDir + L"/" + expand(libraryName);
    std::wstring settingsPath = homeDir + L"/" + expand(settingsName);
    if (verbose) std::printf("Reading settings from %s\n", toUTF8(settingsPath.c_str()).c_str());
    headlessClient.setHost(defaultProxyHost());
    headlessClient.setSettingsFile(settingsPath);
    headlessClient.readSettings();

    if (!unknownWord.empty()) usageError("unknown word: " + unknownWord);
    if (!namesACommand(argc, argv)) usageError("nothing to do: give start or stop");
    refuseUnusableSettings();

    headlessClient.applyProxySettings();
    return runServer(argc, argv);
}
