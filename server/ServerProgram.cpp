#include "server/ServerProgram.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "expression/PowerWords.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiPlaylistFiles.h"
#include "http/QWServer.h"
#include "library/Engine.h"
#include "library/LibraryCache.h"
#include "library/Numbers.h"
#include "library/QuillwaterMixer.h"
#include "media/PlayerImplementation.h"
#include "media/UPnPImplementation.h"
#include "server/EngineHooks.h"
#include "server/HeadlessClient.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "services/HomeDir.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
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

[[noreturn]] void usageError(const char* message) {
    std::fprintf(stderr, "%s: %s\n", programName, message);
    usage(exitUsageError);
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

// After the accept loop: lets the /server tasks and the workers finish,
// saves a changed library and frees the engines. True when nothing runs any
// more, so the process may tear down its static objects.
bool closeLibrary(Quillwater::Engine* engine) {
    serverStopping = true;
    headlessClient.cancel = true;
    bool quiet = waitFor([] { return runningTasks == 0; });
    if (areWorkersRunning()) {
        stopWorkerThreads(engine);
        quiet = waitFor([] { return !areWorkersRunning(); }) && quiet;
    }
    if (!engine->flush(false, nullptr))
        std::fprintf(stderr, "%s: the library was not saved to its cache\n", programName);
    if (!quiet) {
        std::fprintf(stderr, "%s: work still running at the end; the library stays in memory\n", programName);
        return false;
    }
    for (Quillwater::Engine* retired : takeRetiredEngines()) delete retired;
    delete engine;
    return true;
}

}  // namespace

void usage(int status) {
    std::printf(
        "Tervola Server 1.8\n"
        "Usage: TervolaServer [options] start\n"
        "       TervolaServer stop\n"
        "Options:\n"
        "    -help              Show help message\n"
        "    -verbose           Log verbose info\n");
    std::fflush(stdout);
    std::exit(status);
}

int sendShutdown(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int sent = -1;
    if (fd >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect shows as a failed send.
        (void)connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        static const char request[] = "GET /shutdown HTTP/1.0\r\n\r\n";
        sent = static_cast<int>(send(fd, request, sizeof request - 1, MSG_NOSIGNAL));
        shutdown(fd, SHUT_RDWR);
        close(fd);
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

void readOptions(int argc, char** argv) {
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
        }
    }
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
        size_t length = std::strlen(word);
        if (length > librarySuffixLength && is(word + length - librarySuffixLength, librarySuffix))
            headlessClient.setCacheFile(expand(word));
    }
    if (headlessClient.getCacheFile().empty()) headlessClient.setCacheFile(defaultLibrary);
    if (homeDir.empty()) usageError("no home folder: set HOME or give -root");
    if (installDir.empty()) usageError("no installation folder: give -home");

    setHomeDir(homeDir.c_str());
    setInstallRoot(installDir.c_str());
    delete[] logFile;
    logFile = copyString((homeDir + L"/log.txt").c_str());

    Quillwater::initializeMP3(&mixer);
    initializeOgg(&mixer);
    initializeFLAC(&mixer);
    Quillwater::initializeWave(&mixer);
    registerDiskDevices(&mixer);

    Quillwater::EngineListener* listener = &headlessClient;
    initializeCore(listener);

    const std::wstring cacheFile = headlessClient.getCacheFile();
    Quillwater::CacheReadStatus status;
    Quillwater::Engine* engine = Quillwater::loadEngine(cacheFile.c_str(), false, false, listener, nullptr, &status);
    if (engine == nullptr) {
        if (status.engineWasNewer) {
            // An empty library saved over it would lose the newer one.
            std::fprintf(stderr, "%s: the library cache %s was written by a newer version\n", programName,
                         toUTF8(cacheFile.c_str()).c_str());
            return exitFailure;
        }
        engine = new Quillwater::Engine(listener, false, false);
        engine->setFile(cacheFile.c_str());
        engine->calibrate();
    }

    Quillwater::loadPowerWords(homeDir + L"/powerwords.txt");

    // Registration order is dispatch order; the pages come last.
    if (headlessClient.upnp) initializeUPnP(&mixer, installDir);
    if (headlessClient.api) initializeServerAPI(&mixer);
    initializeWebUI(&mixer, toUTF8((installDir + L"/skins/").c_str()).c_str(), &headlessClient);
    apiPlaylistsFolder = homeDir + L"/playlists";
    initializeServerUI(&mixer, &headlessClient);

    const int port = headlessClient.port;
    bool served;
    {
        QWServer server(engine);
        activeServer = &server;
        std::printf("Starting server on port %d\n", port);
        std::fflush(stdout);
        served = server.startServer(port);
        activeServer = nullptr;
        // A reload may have put another engine in service.
        engine = server.getEngine();
    }
    if (!served) std::fprintf(stderr, "%s: cannot listen on port %d\n", programName, port);

    if (!closeLibrary(engine)) {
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

    readOptions(argc, argv);

    defaultLibrary = homeDir + L"/" + expand(libraryName);
    std::wstring settingsPath = homeDir + L"/" + expand(settingsName);
    if (verbose) std::printf("Reading settings from %s\n", toUTF8(settingsPath.c_str()).c_str());
    headlessClient.setHost(defaultProxyHost());
    headlessClient.setSettingsFile(settingsPath);
    headlessClient.readSettings();

    if (argc < 2) usageError("nothing to do: give start or stop");

    headlessClient.applyProxySettings();
    return runServer(argc, argv);
}
