#include "bridge/NativeListener.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/NativeFrame.h"
#include "bridge/OpenLibraries.h"
#include "devices/DeviceThunk.h"
#include "foundation/DataStream.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "bridge/JniText.h"
#include "foundation/WideText.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"
#include "services/NetService.h"

NativeListener* listener = nullptr;
Quillwater::QuillwaterMixer* mixer = nullptr;
std::atomic<QWServer*> qwServer{nullptr};

namespace bridge {
int preferredMixSize = 12;
int preferredMixType = 0;
int preferredMixStyle = 20;
int preferredMixVariety = 0;
int preferredRejectSize = 0;
int preferredRejectType = 0;
bool restrictMixGenre = false;
}  // namespace bridge

using namespace Quillwater;

namespace {

jclass classFromGetter(JNIEnv* env, jobject javaListener, jclass listenerClass, const char* getter) {
    jmethodID method = env->GetMethodID(listenerClass, getter, "()Ljava/lang/Class;");
    if (method == nullptr) {
        bridge::clearException(env);
        return nullptr;
    }
    jobject local = env->CallObjectMethod(javaListener, method);
    if (bridge::clearException(env) || local == nullptr) return nullptr;
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

JNIEnv* envOf(void* ctx) { return static_cast<JNIEnv*>(ctx); }

}  // namespace

NativeListener::NativeListener(JNIEnv* env, jobject javaListener)
    : environment(env), listenerReference(env->NewGlobalRef(javaListener)) {
    if (env->GetJavaVM(&virtualMachine) != JNI_OK) virtualMachine = nullptr;
    jclass listenerClass = env->GetObjectClass(javaListener);
    auto method = [&](const char* name, const char* signature) {
        jmethodID id = env->GetMethodID(listenerClass, name, signature);
        bridge::clearException(env);
        return id;
    };
    getMoodsMethod = method("getMoods", "()Ljava/util/Vector;");
    getMoodPlaylistMethod = method("getMoodPlaylist", "(Ljava/lang/String;)Ljava/lang/String;");
    const char* genreSignature = "(Lmusic/cpp/client/GenreInfo;Lmusic/cpp/client/NativeEngine;)V";
    const char* artistSignature = "(Lmusic/cpp/client/Artist;Lmusic/cpp/client/NativeEngine;)V";
    const char* albumSignature = "(Lmusic/cpp/client/Album;Lmusic/cpp/client/NativeEngine;)V";
    addGenreMethod = method("addGenre", genreSignature);
    removeGenreMethod = method("removeGenre", genreSignature);
    removeSongMethod = method("removeSong", "(Lmusic/cpp/client/Song;Lmusic/cpp/client/NativeEngine;)V");
    addArtistMethod = method("addArtist", artistSignature);
    removeArtistMethod = method("removeArtist", artistSignature);
    addAlbumMethod = method("addAlbum", albumSignature);
    removeAlbumMethod = method("removeAlbum", albumSignature);
    scanFileMethod = method("scanFile", "(ZLmusic/cpp/client/NativeEngine;)Z");
    showMessageMethod = method("showMessage", "(Ljava/lang/String;)V");
    setMonitorBusyMethod = method("setMonitorBusy", "(Z)V");
    processHookMethod = method("processHook", "(Lmusic/cpp/client/Song;ILmusic/cpp/client/NativeEngine;)Z");
    overwriteNewerCacheMethod = method("overwriteNewerCache", "()Z");
    loadStringMethod = method("loadString", "(I)Ljava/lang/String;");

    nativeGenreInfoClass = classFromGetter(env, javaListener, listenerClass, "getNativeGenreInfoClass");
    nativeArtistClass = classFromGetter(env, javaListener, listenerClass, "getNativeArtistClass");
    nativeAlbumClass = classFromGetter(env, javaListener, listenerClass, "getNativeAlbumClass");
    nativeSongClass = classFromGetter(env, javaListener, listenerClass, "getNativeSongClass");
    seedClass = classFromGetter(env, javaListener, listenerClass, "getSeedClass");
    profileClass = classFromGetter(env, javaListener, listenerClass, "getProfileClass");
    userPlaylistClass = classFromGetter(env, javaListener, listenerClass, "getUserPlaylistClass");
    songFilterClass = classFromGetter(env, javaListener, listenerClass, "getSongFilterClass");
    tagWriterClass = classFromGetter(env, javaListener, listenerClass, "getTagWriterClass");
    serverImplementationClass = classFromGetter(env, javaListener, listenerClass, "getServerImplementationClass");
    deviceThunkClass = classFromGetter(env, javaListener, listenerClass, "getDeviceThunkClass");
    nativeEngineClass = classFromGetter(env, javaListener, listenerClass, "getNativeEngineClass");
    autoTagsTableRowClass = classFromGetter(env, javaListener, listenerClass, "getAutoTagsTableRowClass");
    env->DeleteLocalRef(listenerClass);
}

NativeListener::~NativeListener() {
    for (jobject ref : {listenerReference, static_cast<jobject>(nativeGenreInfoClass),
                        static_cast<jobject>(nativeSongClass), static_cast<jobject>(nativeArtistClass),
                        static_cast<jobject>(nativeAlbumClass), static_cast<jobject>(seedClass),
                        static_cast<jobject>(profileClass), static_cast<jobject>(userPlaylistClass),
                        static_cast<jobject>(songFilterClass), static_cast<jobject>(tagWriterClass),
                        static_cast<jobject>(serverImplementationClass), static_cast<jobject>(deviceThunkClass),
                        static_cast<jobject>(nativeEngineClass), static_cast<jobject>(autoTagsTableRowClass)})
        ::deleteGlobalRef(ref, environment);
}

void NativeListener::forward(void* ctx, jmethodID method, Engine* engine,
                             const std::function<jobject(JNIEnv*)>& peerOf) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        jobject peer = nullptr;
        {
            // The object the library tells of is one of its own.
            bridge::LibraryScope in(engine);
            peer = peerOf(env);
        }
        jobject enginePeer = getNativeEngine(env, engine);
        if (method == nullptr) return;
        bridge::LibraryScope outside(nullptr);
        env->CallVoidMethod(listenerReference, method, peer, enginePeer);
        if (bridge::clearException(env)) TRAPPED();
    } catch (...) {
        TRAPPED();
    }
}

namespace {

// The calling thread's environment: a thread the virtual machine does not
// know is attached for as long as this lives, as a daemon, and let go after.
class CallingThread {
public:
    explicit CallingThread(JavaVM* vm) : vm(vm) {
        if (vm == nullptr) return;
        void* found = nullptr;
        const jint state = vm->GetEnv(&found, JNI_VERSION_1_6);
        if (state == JNI_EDETACHED && vm->AttachCurrentThreadAsDaemon(&found, nullptr) == JNI_OK)
            attached = true;
        else if (state != JNI_OK)
            found = nullptr;
        env = static_cast<JNIEnv*>(found);
    }
    ~CallingThread() {
        if (attached) vm->DetachCurrentThread();
    }
    CallingThread(const CallingThread&) = delete;
    CallingThread& operator=(const CallingThread&) = delete;

    JNIEnv* env = nullptr;

private:
    JavaVM* vm;
    bool attached = false;
};

// A text the client answered: none for a null or a string holding a NUL or
// a lone surrogate, which would name another mood or file than the client's.
bool clientText(JNIEnv* env, jobject answer, std::wstring& text) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (bridge::clearException(env) || stringClass == nullptr || answer == nullptr ||
        !env->IsInstanceOf(answer, stringClass))
        return false;
    bool nul = false;
    bool lone = false;
    std::unique_ptr<wchar_t[]> chars(javaToWide(env, static_cast<jstring>(answer), &nul, &lone));
    if (nul || lone || chars == nullptr) return false;
    text = chars.get();
    return true;
}

}  // namespace

void NativeListener::askClient(const char* what, const std::function<void(JNIEnv*)>& ask) {
    try {
        if (innerLock.sharedByThisThread() || innerLock.ownedByThisThread()) {
            log(-1, (std::string("NativeListener: ") + what + " not asked of the client while the engine lock is held")
                        .c_str());
            return;
        }
        CallingThread thread(virtualMachine);
        JNIEnv* env = thread.env;
        if (env == nullptr || env->PushLocalFrame(16) != JNI_OK) {
            if (env != nullptr) bridge::clearException(env);
            return;
        }
        {
            bridge::LibraryScope outside(nullptr);
            ask(env);
            bridge::clearException(env);
        }
        env->PopLocalFrame(nullptr);
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::getMoods(std::vector<std::wstring>& moods) {
    moods.clear();
    if (getMoodsMethod == nullptr) return;
    askClient("getMoods", [&](JNIEnv* env) {
        jobject vector = env->CallObjectMethod(listenerReference, getMoodsMethod);
        if (bridge::clearException(env) || vector == nullptr) return;
        bridge::VectorMethods methods(env, vector);
        if (methods.size == nullptr || methods.elementAt == nullptr) return;
        const jint size = env->CallIntMethod(vector, methods.size);
        if (bridge::clearException(env)) return;
        for (jint i = 0; i < size; ++i) {
            jobject item = env->CallObjectMethod(vector, methods.elementAt, i);
            if (bridge::clearException(env)) return;
            std::wstring name;
            if (clientText(env, item, name)) moods.push_back(std::move(name));
            env->DeleteLocalRef(item);
        }
    });
}

std::wstring NativeListener::getMoodPlaylist(std::wstring name) {
    std::wstring file;
    if (getMoodPlaylistMethod == nullptr) return file;
    askClient("getMoodPlaylist", [&](JNIEnv* env) {
        jstring javaName = wideToJava(env, name.c_str());
        if (bridge::clearException(env) || javaName == nullptr) return;
        jobject answer = env->CallObjectMethod(listenerReference, getMoodPlaylistMethod, javaName);
        if (bridge::clearException(env)) return;
        clientText(env, answer, file);
    });
    return file;
}

void NativeListener::addGenre(Engine* engine, Genre* genre, void* ctx) {
    forward(ctx, addGenreMethod, engine, [&](JNIEnv* env) { return getGenre(env, genre); });
}

void NativeListener::removeGenre(Engine* engine, Genre* genre, void* ctx) {
    forward(ctx, removeGenreMethod, engine, [&](JNIEnv* env) { return getGenre(env, genre); });
    try {
        // Whatever thread removes it: the choice must not keep a freed genre.
        bridge::changeGenres([&](std::vector<const Genre*>& chosen) { std::erase(chosen, genre); });
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::removeSong(Engine* engine, Song* song, void* ctx) {
    forward(ctx, removeSongMethod, engine, [&](JNIEnv* env) { return getSong(env, song); });
}

void NativeListener::addArtist(Engine* engine, Artist* artist, void* ctx) {
    forward(ctx, addArtistMethod, engine, [&](JNIEnv* env) { return getArtist(env, artist); });
}

void NativeListener::removeArtist(Engine* engine, Artist* artist, void* ctx) {
    forward(ctx, removeArtistMethod, engine, [&](JNIEnv* env) { return getArtist(env, artist); });
}

void NativeListener::addAlbum(Engine* engine, Album* album, void* ctx) {
    forward(ctx, addAlbumMethod, engine, [&](JNIEnv* env) { return getAlbum(env, album); });
}

void NativeListener::removeAlbum(Engine* engine, Album* album, void* ctx) {
    forward(ctx, removeAlbumMethod, engine, [&](JNIEnv* env) { return getAlbum(env, album); });
}

void NativeListener::addPlaylist(Engine*, UserPlaylist*, void* ctx) {
    if (ctx == nullptr) TRAPPED();
}

void NativeListener::removePlaylist(Engine*, UserPlaylist*, void* ctx) {
    if (ctx == nullptr) TRAPPED();
}

bool NativeListener::findFile(Engine* engine, std::wstring&, void* ctx) {
    if (ctx == nullptr) {
        TRAPPED();
        return false;
    }
    try {
        getNativeEngine(envOf(ctx), engine);
    } catch (...) {
        TRAPPED();
    }
    return false;
}

bool NativeListener::scanFile(const Engine* engine, bool added, void* ctx) {
    if (ctx == nullptr) return true;
    try {
        JNIEnv* env = envOf(ctx);
        jobject enginePeer = getNativeEngine(env, const_cast<Engine*>(engine));
        if (scanFileMethod == nullptr) return false;
        bridge::LibraryScope outside(nullptr);
        jboolean go = env->CallBooleanMethod(listenerReference, scanFileMethod, static_cast<jboolean>(added),
                                             enginePeer);
        if (bridge::clearException(env)) {
            TRAPPED();
            return false;
        }
        return go != JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return false;
    }
}

void NativeListener::checkProgress(const Engine* engine, Song* song, int status, void* ctx) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        jobject songPeer = nullptr;
        {
            bridge::LibraryScope in(engine);
            songPeer = getSong(env, song);
        }
        jobject enginePeer = getNativeEngine(env, const_cast<Engine*>(engine));
        if (processHookMethod == nullptr) return;
        bridge::LibraryScope outside(nullptr);
        env->CallBooleanMethod(listenerReference, processHookMethod, songPeer, static_cast<jint>(status),
                               enginePeer);
        if (bridge::clearException(env)) TRAPPED();
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::revalidateFilters(const Engine*) {
    // The genres were numbered again: the table is rebuilt from them.
    bridge::changeGenres([](std::vector<const Genre*>&) {});
}

void NativeListener::addDevice(DeviceThunk*, void* ctx) {
    if (ctx == nullptr) TRAPPED();
}

void NativeListener::removeDevice(DeviceThunk* device, void* ctx) {
    // Its library goes with it: the handle the client holds names nothing now.
    if (device != nullptr && device->engine != nullptr) bridge::forgetLibrary(device->engine);
    if (ctx == nullptr) TRAPPED();
}

void NativeListener::showMessage(const wchar_t* text, void* ctx) const {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        if (showMessageMethod == nullptr) return;
        jstring message = wideToJava(env, text != nullptr ? text : L"");
        if (bridge::clearException(env)) return TRAPPED();
        bridge::LibraryScope outside(nullptr);
        env->CallVoidMethod(listenerReference, showMessageMethod, message);
        if (bridge::clearException(env)) TRAPPED();
        env->DeleteLocalRef(message);
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::setMonitorBusy(void* ctx, bool busy) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        if (setMonitorBusyMethod != nullptr) {
            bridge::LibraryScope outside(nullptr);
            env->CallVoidMethod(listenerReference, setMonitorBusyMethod, static_cast<jboolean>(busy));
            if (bridge::clearException(env)) TRAPPED();
        }
        if (!busy) disconnect();
    } catch (...) {
        TRAPPED();
    }
}

int NativeListener::getPreferredMixSize() { return bridge::preferredMixSize; }
int NativeListener::getPreferredMixType() { return bridge::preferredMixType; }
int NativeListener::getPreferredMixStyle() { return bridge::preferredMixStyle; }
int NativeListener::getPreferredMixVariety() { return bridge::preferredMixVariety; }
int NativeListener::getPreferredRejectSize() { return bridge::preferredRejectSize; }
int NativeListener::getPreferredRejectType() { return bridge::preferredRejectType; }
bool NativeListener::getRestrictMixGenre() { return bridge::restrictMixGenre; }
SongFilter* NativeListener::getAddFilter() { return bridge::lastingExclusionFilter(bridge::Exclusion::add); }
SongFilter* NativeListener::getProcessFilter() { return bridge::lastingExclusionFilter(bridge::Exclusion::process); }
SongFilter* NativeListener::getMixFilter() { return bridge::lastingExclusionFilter(bridge::Exclusion::mix); }

wchar_t* NativeListener::loadString(int id, void* ctx) {
    if (ctx == nullptr) {
        TRAPPED();
        return copyString(L"");
    }
    try {
        JNIEnv* env = envOf(ctx);
        if (loadStringMethod == nullptr) return copyString(L"");
        bridge::LibraryScope outside(nullptr);
        auto text = static_cast<jstring>(env->CallObjectMethod(listenerReference, loadStringMethod, id));
        if (bridge::clearException(env)) {
            TRAPPED();
            return copyString(L"");
        }
        if (text == nullptr) return copyString(L"");
        wchar_t* chars = javaToWide(env, text);
        bridge::clearException(env);
        wchar_t* copy = copyString(chars != nullptr ? chars : L"");
        freeWideCopy(env, text, chars);
        env->DeleteLocalRef(text);
        return copy;
    } catch (...) {
        TRAPPED();
        return copyString(L"");
    }
}

bool NativeListener::overwriteNewerCache(void* ctx) {
    if (ctx == nullptr) {
        TRAPPED();
        return false;
    }
    try {
        JNIEnv* env = envOf(ctx);
        if (overwriteNewerCacheMethod == nullptr) return false;
        bridge::LibraryScope outside(nullptr);
        jboolean answer = env->CallBooleanMethod(listenerReference, overwriteNewerCacheMethod);
        if (bridge::clearException(env)) {
            TRAPPED();
            return false;
        }
        return answer != JNI_FALSE;
    } catch (...) {
        TRAPPED();
        return false;
    }
}

void deleteGlobalRef(jobject ref, void* context) {
    if (context == nullptr || ref == nullptr) return;
    try {
        envOf(context)->DeleteGlobalRef(ref);
    } catch (...) {
        TRAPPED();
    }
}

namespace bridge {

NativeListener& startedListener(JNIEnv* env) {
    NativeListener* made = std::atomic_ref<NativeListener*>(listener).load(std::memory_order_acquire);
    if (made == nullptr) throw NotStarted(env);
    return *made;
}

void publishListener(NativeListener* made) {
    std::atomic_ref<NativeListener*>(listener).store(made, std::memory_order_release);
}

}  // namespace bridge

wchar_t* loadString(int id, void* context) {
    return listener != nullptr ? listener->loadString(id, context) : nullptr;
}

extern "C" JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setExclusion(JNIEnv* env, jclass, jint type,
                                                                               jbyteArray data, jint length) {
    bridge::nativeFrame(bridge::NoAnswer::logOnly, [&] {
        if (type < static_cast<int>(bridge::Exclusion::add) || type > static_cast<int>(bridge::Exclusion::mix)) {
            bridge::throwIllegalArgument(env, "type is not 0, 1 or 2");
            return;
        }
        jsize available = data != nullptr ? env->GetArrayLength(data) : 0;
        if (length < 0 || length > available) {
            bridge::throwIllegalArgument(env, "length is not within the array");
            return;
        }
        auto read = std::make_unique<SongFilter>(4);
        jbyte* bytes = data != nullptr ? env->GetByteArrayElements(data, nullptr) : nullptr;
        bool whole = false;
        try {
            BufferDataInput in(reinterpret_cast<const unsigned char*>(bytes), length);
            read->readExternal(in);
            whole = !in.failed;
        } catch (...) {
            // An unreadable version, as a record cut short: not read whole.
        }
        if (bytes != nullptr) env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
        // A record not read whole is not the client's filter: the current one stays.
        if (!whole) {
            bridge::throwIllegalArgument(env, "data holds no whole filter record");
            return;
        }
        bridge::setExclusionFilter(static_cast<bridge::Exclusion>(type), std::move(read));
    });
}
