// Start-up and settings natives of music.cpp.client.NativeEngine and
// ServerImplementation: bring the engine up inside the desktop client and
// carry the client's settings into it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <unistd.h>

#include "devices/DeviceHooks.h"
#include "expression/LanguageHooks.h"
#include "mix/MixHooks.h"
#include "services/ServiceHooks.h"
#include "bridge/BridgeGlobals.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/PeerNatives.h"
#include "devices/DeviceRegistry.h"
#include "bridge/JniText.h"
#include "bridge/MixRanges.h"
#include "bridge/OpenLibraries.h"
#include "foundation/Log.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/QWServer.h"
#include "library/scan/AddMusic.h"
#include "library/model/ClientBridge.h"
#include "library/scan/Duplicates.h"
#include "library/model/Engine.h"
#include "library/model/IString.h"
#include "library/distance/Calibration.h"
#include "library/filters/GenreFilter.h"
#include "library/cache/LibraryCache.h"
#include "library/cache/UnreadableCache.h"
#include "devices/disk/DiskDeviceManager.h"
#include "library/model/QuillwaterMixer.h"
#include "library/playlists/UserPlaylist.h"
#include "media/TiVo.h"
#include "media/TiVoConnectImplementation.h"
#include "services/AnalysisProgram.h"
#include "services/EngineClose.h"
#include "foundation/HomeDir.h"
#include "services/NetHttp.h"
#include "services/NetService.h"
#include "services/Scheduler.h"
#include "tags/Mp3Format.h"
#include "services/SlimServer.h"
#include "tags/flac/FLACFormat.h"
#include "tags/id3/Id3Settings.h"
#include "tags/mpeg/MpegScan.h"
#include "tags/ogg/OggFormat.h"

using namespace Quillwater;

namespace {

// The status a refused newer cache ends the process with.
constexpr int refusedCacheStatus = 1;

constexpr bridge::NumberRange port{"port", 1, 65535};

bool isTrue(const wchar_t* value) { return value != nullptr && std::wcscmp(value, L"true") == 0; }

// A whole number of the range, read strictly; anything else leaves the
// setting as it was and says so in the log.
template <class Setting>
void setWhole(const wchar_t* key, const wchar_t* value, const bridge::NumberRange& range, Setting& setting) {
    int number = setting;
    std::string problem;
    if (readWholeNumber(toUTF8(value), range.lowest, range.highest, number, &problem))
        setting = number;
    else
        log(-1, ("setOption: " + toUTF8(key) + " " + problem + "; kept " + std::to_string(number)).c_str());
}

// A decimal read whole; anything else is logged and reads as 0, which the
// settings that take one pass over.
double decimalOf(const wchar_t* key, const wchar_t* value) {
    double number = 0;
    if (readDecimal(toUTF8(value), number)) return number;
    log(-1, ("setOption: " + toUTF8(key) + " is no decimal number: \"" + toUTF8(value) + "\"; kept").c_str());
    return 0;
}

void registerEverything() {
    // The registries are process-wide: a second initEngine must not list
    // every service and format twice.
    static bool registered = false;
    if (registered) return;
    registered = true;
    // The layers below reach these subsystems only through what they register.
    registerExpressionHooks();
    registerMixHooks();
    registerServiceHooks();
    registerDeviceHooks();
    // A device the registry frees (a peer that left) takes its number with it.
    setDeviceFreedHook([](const DeviceThunk* device) { bridge::forgetObject(device); });
    initializeServerAPI(mixer);
    initializeTiVoConnect(mixer);
    initializeOgg(mixer);
    initializeFLAC(mixer);
    initializeMP3(mixer);
    initializeWave(mixer);
    initializeDiskDevices(mixer);
}

// The option keys whose values are paths.
bool namesFile(const wchar_t* key) {
    for (const wchar_t* path : {L"root", L"home", L"devicesFolder", L"logFile"})
        if (std::wcscmp(key, path) == 0) return true;
    return false;
}

void applyOption(const wchar_t* key, const wchar_t* value) {
    using Setter = void (*)(const wchar_t*);
    struct Option {
        const wchar_t* key;
        Setter apply;
    };
    static const Option options[] = {
        {L"debug", [](const wchar_t* v) { debug = isTrue(v); }},
        {L"autoburn_mode", [](const wchar_t* v) { autoburn_mode = isTrue(v) ? 1 : 0; }},
        {L"root", [](const wchar_t* v) { setInstallRoot(v); }},
        {L"home", [](const wchar_t* v) { setHomeDir(v); }},
        {L"devicesFolder", [](const wchar_t* v) { devicesFolder = v; }},
        {L"logFile",
         [](const wchar_t* v) {
             wchar_t* old = logFile;
             logFile = copyString(v);
             // The log's path is a plain new[] text.
             delete[] old;
         }},
        {L"server",
         [](const wchar_t* v) {
             useServer = isTrue(v);
             if (useServer) tryAgain();
         }},
        {L"serverInfo", [](const wchar_t* v) { setHost(toUTF8(v).c_str()); }},
        {L"preferAnalysis", [](const wchar_t* v) { setPreferAnalysis(isTrue(v)); }},
        {L"noPopups", [](const wchar_t* v) { noPopups = isTrue(v); }},
        {L"extm3u_pattern", [](const wchar_t* v) { extm3u_pattern = toUTF8(v); }},
        {L"atMultiplier",
         [](const wchar_t* v) {
             double factor = decimalOf(L"atMultiplier", v);
             if (factor > 0) analysisTimeoutMultiplier *= factor;
         }},
        {L"fpMultiplier",
         [](const wchar_t* v) {
             double threshold = decimalOf(L"fpMultiplier", v);
             if (threshold > 0) DuplicateThreshold = threshold;
         }},
        {L"slimServerPort", [](const wchar_t* v) { setWhole(L"slimServerPort", v, port, slimServerPort); }},
        {L"cliPort", [](const wchar_t* v) { setWhole(L"cliPort", v, port, cliPort); }},
        {L"logLocks", [](const wchar_t* v) { logLocks = isTrue(v); }},
        {L"logTiVoStats", [](const wchar_t* v) { logTiVoStats = isTrue(v); }},
        {L"mixsize", [](const wchar_t* v) { setWhole(L"mixsize", v, bridge::mixSize, bridge::preferredMixSize); }},
        {L"mixtype", [](const wchar_t* v) { setWhole(L"mixtype", v, bridge::sizeUnit, bridge::preferredMixType); }},
        {L"style", [](const wchar_t* v) { setWhole(L"style", v, bridge::style, bridge::preferredMixStyle); }},
        {L"variety", [](const wchar_t* v) { setWhole(L"variety", v, bridge::variety, bridge::preferredMixVariety); }},
        {L"rejectsize",
         [](const wchar_t* v) { setWhole(L"rejectsize", v, bridge::rejectSize, bridge::preferredRejectSize); }},
        {L"rejecttype",
         [](const wchar_t* v) { setWhole(L"rejecttype", v, bridge::sizeUnit, bridge::preferredRejectType); }},
        {L"mixgenre", [](const wchar_t* v) { bridge::restrictMixGenre = isTrue(v); }},
        {L"id3v2.4", [](const wchar_t* v) { use23Tags = !isTrue(v); }},
    };
    for (const Option& option : options) {
        if (std::wcscmp(option.key, key) == 0) {
            option.apply(value);
            return;
        }
    }
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_music_cpp_client_NativeEngine_initEngine(JNIEnv* env, jclass, jobject javaListener,
                                                                      jstring cacheFile) {
    return bridge::nativeFrame(bridge::Row::none, 0, [&]() -> jlong {
        // Every peer and callback goes through the client's listener object:
        // without one nothing could work, so nothing starts.
        if (listener == nullptr && javaListener == nullptr) {
            log(-1, "initEngine: no listener given");
            return 0;
        }
        bridge::JavaText path(env, cacheFile, bridge::TextUse::fileName);
        if (const char* cause = path.refusal()) {
            log(-1, (std::string("initEngine: the cache file's path ") + cause).c_str());
            return 0;
        }
        // The bridge's globals are plain pointers, never destroyed: the virtual
        // machine's threads may still call natives while the process exits.
        // One mixer serves every library the client opens.
        if (mixer == nullptr) mixer = new QuillwaterMixer();
        connectTVLCore();
        registerEverything();
        if (listener == nullptr) {
            // Never destroyed (see mixer above).
            bridge::publishListener(new NativeListener(env, javaListener));
            deleteGlobalRefFunction = [](void* peer, void* ctx) { deleteGlobalRef(static_cast<jobject>(peer), ctx); };
            loadStringFunction = ::loadString;
        }
        // The client's numbered texts, read now with no hold: the engine needs
        // them under the lock, where the client is not asked.
        loadEveryText(env);
        CacheReadStatus status;
        std::unique_ptr<Engine> engine(loadEngine(path.get(), false, false, listener, env, &status));
        // Every change the client made would be lost at the close.
        if (!status.unsaveable.empty()) {
            log(-1, ("initEngine: " + status.unsaveable + "; it is not opened, or the changes made to it would be lost")
                        .c_str());
            return 0;
        }
        if (engine != nullptr) prepareForService(*engine);
        if (engine == nullptr) {
            if (status.engineWasNewer && !listener->overwriteNewerCache(env)) {
                // Nothing is saved over the newer library; the exit tells the client it was refused.
                std::fflush(nullptr);
                _exit(refusedCacheStatus);
            }
            // An unreadable cache is the user's only copy: moved aside, never
            // saved over. A newer one the user agreed to replace stays put.
            std::string message;
            bool keepFile = status.engineWasNewer || setAsideUnreadableCache(path.get(), message);
            if (!message.empty()) log(-1, message.c_str());
            engine = std::make_unique<Engine>(listener, false, false);
            if (keepFile) engine->setFile(path.get());
            Quillwater::calibrate(*engine);
        }
        setConnectEngine(engine.get());
        // A new empty genre choice; mixes still running keep the one they took.
        bridge::resetGenreFilter();
        // The client holds the library through the handle from here on.
        return bridge::openLibrary(engine.release());
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setOption(JNIEnv* env, jclass, jstring key,
                                                                    jstring value) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        bridge::JavaText keyText(env, key);
        if (bridge::refuse(env, keyText, "key")) return;
        // The folders and the log file are paths; every other value is text.
        const bridge::TextUse use = namesFile(keyText.get()) ? bridge::TextUse::fileName : bridge::TextUse::text;
        bridge::JavaText valueText(env, value, use);
        if (bridge::refuse(env, valueText, "value")) return;
        applyOption(keyText.get(), valueText.get());
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setHost(JNIEnv* env, jclass, jstring host) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        bridge::JavaText text(env, host);
        if (bridge::refuse(env, text, "host")) return;
        setHost(toUTF8(text.get()).c_str());
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setProxy(JNIEnv* env, jclass, jstring host, jint port) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        bridge::JavaText text(env, host);
        // A null host is no proxy.
        if (bridge::refuse(env, text, "host", true)) return;
        if (text.get() == nullptr)
            setProxy(nullptr, 0);
        else
            setProxy(text.get(), port);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setProxyAuth(JNIEnv* env, jclass, jstring user,
                                                                       jstring password) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        bridge::JavaText userText(env, user);
        bridge::JavaText passwordText(env, password);
        // A null user is no authentication, and then the password is not read.
        if (bridge::refuse(env, userText, "user", true)) return;
        if (userText.get() == nullptr) {
            setProxyAuth(nullptr, nullptr);
            return;
        }
        if (bridge::refuse(env, passwordText, "password")) return;
        setProxyAuth(userText.get(), passwordText.get());
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_getProxy(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jstring {
        ProxySettings proxy = currentProxySettings();
        if (!proxy.useProxy || proxy.host.empty()) return nullptr;
        wchar_t text[64];
        std::swprintf(text, 64, L"%ls:%d", expand(proxy.host.c_str()).c_str(), proxy.port);
        return wideToJava(env, text);
    });
}

// The end of a library the client is done with: new calls on its handle
// are refused, the calls inside it are waited for, then it is saved when
// it changed and freed with everything it holds. Refused (false, the
// library kept) for a handle that names no open library, from inside a
// call on it, while the analysis workers run, while the embedded HTTP
// listener serves it, and when its changes cannot be saved.
JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_closeEngine(JNIEnv* env, jclass, jlong handle) {
    return bridge::nativeFrame(bridge::Row::changes, JNI_FALSE, [&]() -> jboolean {
        const bool closed = bridge::closeLibrary(handle, [&](Engine* engine) {
            QWServer* server = qwServer.load();
            const bool served = server != nullptr && server->getEngine() == engine;
            if (served && server->isRunning()) {
                log(-1, "closeEngine: refused while the HTTP listener serves the library");
                return false;
            }
            if (served) server->setEngine(static_cast<Engine*>(nullptr));
            if (!closeEngine(engine, env)) {
                if (served) server->setEngine(engine);
                return false;
            }
            bridge::freeUnlistedFilters(engine, env);
            return true;
        });
        // The client's genre choice let go of this library's genres as they
        // were freed (OpenLibraries.cpp), and kept the other libraries'.
        return closed ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_disconnect(JNIEnv*, jclass) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        disconnect();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setID3V24(JNIEnv*, jclass, jboolean on) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] { use23Tags = !on; });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_getID3V24(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, []() -> jboolean { return !use23Tags; });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setScanVBR(JNIEnv*, jclass, jboolean on) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] { scanVBR = on != JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_getScanVBR(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, []() -> jboolean { return scanVBR; });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_getShowInArtistList(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, 0, []() -> jint { return showInArtistList; });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setShowInArtistList(JNIEnv* env, jclass, jlong handle,
                                                                              jint mode) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // Alone: the filter's lists are made again under their readers.
        bridge::ChangeHold change;
        showInArtistList = mode;
        engine->resetFilter();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setAddPlaylistsOnScan(JNIEnv*, jclass, jboolean on) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] { addPlaylistsOnScan = on != JNI_FALSE; });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_isAPIEnabled(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, false, [&]() -> jboolean {
        return getAPIImplementation()->active.load();
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_isTiVoEnabled(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, false, [&]() -> jboolean {
        return getTiVoImplementation()->active.load();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_enableAPI(JNIEnv* env, jclass, jlong handle, jboolean on) {
    bridge::libraryFrame(env, handle, bridge::Row::none, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        getAPIImplementation()->active = on != JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_enableTiVo(JNIEnv* env, jclass, jlong handle, jboolean on) {
    bridge::libraryFrame(env, handle, bridge::Row::none, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        getTiVoImplementation()->active = on != JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_startQWServer(JNIEnv* env, jclass, jlong handle, jint port) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] {
        QWServer* server = nullptr;
        {
            // Counted as a call only until the listener holds the library: a
            // close waits for calls, and this one lasts as long as the
            // listener; the close refuses a served library instead.
            bridge::LibraryCall engine(env, handle);
            // Never freed, nor is an earlier listener: a client thread may still be asking it.
            server = new QWServer(engine.get());
            qwServer = server;
        }
        server->startServer(port);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_stopQWServer(JNIEnv*, jclass) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        if (QWServer* server = qwServer.load()) server->stopServer();
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_isQWServerRunning(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, []() -> jboolean {
        QWServer* server = qwServer.load();
        return server != nullptr && server->isRunning();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getServers(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jobject {
        bridge::startedListener(env);
        // The services live as long as the process.
        bridge::PeerList peers(env);
        for (ServerImplementation* service : servers) peers.add(service);
        return peers.vector();
    });
}

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_getMaxPath(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, 0, []() -> jint { return 4096; });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_startMonitor(JNIEnv*, jclass) {}

JNIEXPORT void JNICALL Java_music_cpp_client_ServerImplementation_setActive(JNIEnv* env, jobject, jlong service,
                                                                            jboolean on) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::raise, [&] {
        bridge::objectOf<ServerImplementation>(env, service)->active = on != JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_ServerImplementation_isActive(JNIEnv* env, jobject, jlong service) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&]() -> jboolean {
        return bridge::objectOf<ServerImplementation>(env, service)->active.load();
    });
}

}  // extern "C"
