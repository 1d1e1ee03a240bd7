/*
 * Carries the library's events to the Java client and brings the client's answers back. An event
 * becomes a HeldCallback in the thread's own queue; it is delivered at once when the thread holds
 * no engine lock, and otherwise by deliverHeldCallbacks, which each native's frame runs after its
 * body. Questions that need their answer on the spot, such as loadString and getMoods, call the
 * client directly. The listener's constructor looks up the method ids and class references that
 * all of this uses, and publishListener then makes the listener visible to other threads.
 */
#include "bridge/NativeListener.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/NativeFrame.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "foundation/Lock.h"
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

// Asks the client's listener for one of its classes. The reference the getter returns is local and
// ends with the native, so a global one is kept for the listener's life. A missing getter, one
// that throws and one that answers null all give null, with no exception left pending.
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

// The cast is unchecked: the context has to be the JNIEnv of the thread that is running, as a
// JNIEnv is valid on its own thread only.
JNIEnv* envOf(void* ctx) { return static_cast<JNIEnv*>(ctx); }

// Whether this thread holds the engine lock in any form: a call into the
// client then waits, to be made with no hold (bridge::deliverHeldCallbacks).
// Java code may wait for a monitor that a client thread holds while it asks
// for the lock.
bool holdsEngineLock() {
    Lock& lock = bridge::engineLock();
    return lock.ownedByThisThread() || lock.sharedByThisThread();
}

// A call of the listener into the client that came under the engine lock:
// what it needs is taken then (the object's peer as a recipe, the library by
// its handle), and the call made once the hold is let go.
struct HeldCallback {
    // The kind decides which fields deliver reads: peerAndLibrary takes peer and library,
    // processHook also status, scanFile flag and library, showMessage text, and setMonitorBusy
    // flag.
    enum Kind { peerAndLibrary, processHook, scanFile, showMessage, setMonitorBusy };
    Kind kind = peerAndLibrary;
    JNIEnv* env = nullptr;
    jmethodID method = nullptr;
    bridge::PeerRecipe peer;
    // A handle rather than a pointer, because the library may close between the event and its
    // delivery; 0 stands for no library.
    jlong library = 0;
    jint status = 0;
    bool flag = false;
    std::wstring text;
};

// One queue per thread needs no lock, keeps the events in the order they came, and keeps each
// stored env on the thread it belongs to.
thread_local std::vector<HeldCallback> heldCallbacks;

HeldCallback heldCall(HeldCallback::Kind kind, JNIEnv* env, jmethodID method) {
    HeldCallback call;
    call.kind = kind;
    call.env = env;
    call.method = method;
    return call;
}

// The peer of the library of that handle, while it is still open; null
// once it closed.
jobject libraryPeer(JNIEnv* env, jlong handle) {
    if (handle == 0) return nullptr;
    try {
        // Throws RefusedHandle when the library has closed meanwhile; the client is then called
        // with a null library instead of not at all.
        bridge::LibraryCall library(env, handle);
        jobject peer = listener->getNativeEngine(env, library.get());
        // deliver deletes the reference it gets, so it is given one of its own and the one
        // getNativeEngine answered is left alone.
        return peer != nullptr ? env->NewLocalRef(peer) : nullptr;
    } catch (const bridge::RefusedHandle&) {
        return nullptr;
    }
}

// Makes one stored call. Both peers are made here and not when the event came, since making them
// can run the client's constructors, which must not happen under the engine lock.
void deliver(HeldCallback& call) {
    JNIEnv* env = call.env;
    jobject peer = bridge::makePeer(env, call.peer);
    jobject library = libraryPeer(env, call.library);
    // The client's code runs with no library in scope, unlike the taking of the recipe, which runs
    // in the scope of the event's library.
    bridge::LibraryScope outside(nullptr);
    jobject client = listener->listenerReference;
    switch (call.kind) {
    case HeldCallback::peerAndLibrary: env->CallVoidMethod(client, call.method, peer, library); break;
    case HeldCallback::processHook:
        // The client's answer is dropped: checkProgress has no result to pass it on by.
        env->CallBooleanMethod(client, call.method, peer, call.status, library);
        break;
    // The answer is kept as the thread's stop mark, because the scanFile that queued the call may
    // have returned long before. ExceptionCheck leaves the exception pending, and the clear after
    // the switch logs it.
    case HeldCallback::scanFile:
        // A client that throws is taken to stop, as one that answers false.
        if (env->CallBooleanMethod(client, call.method, static_cast<jboolean>(call.flag), library) == JNI_FALSE ||
            env->ExceptionCheck())
            bridge::stopScanning();
        break;
    case HeldCallback::showMessage: {
        jstring message = wideToJava(env, call.text.c_str());
        if (message != nullptr) env->CallVoidMethod(client, call.method, message);
        // Covers a failed conversion of the text as well as a client that throws.
        if (bridge::clearException(env)) TRAPPED();
        if (message != nullptr) env->DeleteLocalRef(message);
        break;
    }
    case HeldCallback::setMonitorBusy:
        env->CallVoidMethod(client, call.method, static_cast<jboolean>(call.flag));
        break;
    }
    // Cleared here so that the next call in the queue does not start with an exception pending.
    if (bridge::clearException(env)) TRAPPED();
    // Many calls can be delivered within one native, so their references are not left to pile up
    // until it returns.
    for (jobject local : {peer, library})
        if (local != nullptr) env->DeleteLocalRef(local);
}

}  // namespace

namespace bridge {

// Makes the thread's stored calls in order, with whatever exception the native raised set aside.
// The caller must have let go of the engine lock; this is not tested here.
void deliverHeldCallbacks() {
    if (heldCallbacks.empty()) return;
    // The queue is emptied before any client code runs, since that code may call natives whose
    // frames come back here and may cause new events. With A and B taken, an event C raised during
    // A with no lock held is delivered inside A, and so before B.
    std::vector<HeldCallback> calls = std::move(heldCallbacks);
    heldCallbacks.clear();
    // The queue is this thread's alone, so the first call's env serves for them all.
    JNIEnv* env = calls.front().env;
    // An exception the native raised for the client waits for the calls: no
    // Java code may run while one is pending.
    jthrowable pending = env->ExceptionOccurred();
    // pending is a reference to the exception object, which outlives the clear and can be thrown
    // again.
    if (pending != nullptr) env->ExceptionClear();
    for (HeldCallback& call : calls) {
        // Each call has its own try, so one that fails does not cost the client the rest. Nothing
        // may escape either: nativeFrame is noexcept and would end the process.
        try {
            deliver(call);
        } catch (...) {
            TRAPPED();
        }
    }
    if (pending != nullptr) {
        // Only after the last call, and as the same object, so the client catches exactly what the
        // native raised.
        env->Throw(pending);
        env->DeleteLocalRef(pending);
    }
}

}  // namespace bridge

NativeListener::NativeListener(JNIEnv* env, jobject javaListener)
    : environment(env), listenerReference(env->NewGlobalRef(javaListener)) {
    // Without the virtual machine CallingThread finds no environment, and askClient then returns
    // without asking.
    if (env->GetJavaVM(&virtualMachine) != JNI_OK) virtualMachine = nullptr;
    jclass listenerClass = env->GetObjectClass(javaListener);
    // A method the client lacks leaves a null id and no pending exception. Each use tests its id
    // first, so the client merely misses that event or question.
    auto method = [&](const char* name, const char* signature) {
        jmethodID id = env->GetMethodID(listenerClass, name, signature);
        bridge::clearException(env);
        return id;
    };
    getMoodsMethod = method("getMoods", "()Ljava/util/Vector;");
    getMoodPlaylistMethod = method("getMoodPlaylist", "(Ljava/lang/String;)Ljava/lang/String;");
    // The parameter order has to match the arguments deliver passes, the peer first and then the
    // library: the JNI call is variadic and checks neither types nor order.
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

// Lets go of the global references through the environment stored by the constructor. As a JNIEnv
// serves one thread only, the listener has to be destroyed on the thread that made it. Classes
// that were never found are null and are skipped by deleteGlobalRef.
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

// The common path of events that carry an object and its library: the recipe and handle are taken
// now, the call is queued, and it is made at once if no lock is held. Exceptions end here, so the
// library that raised the event never sees one.
void NativeListener::forward(void* ctx, jmethodID method, Engine* engine,
                             const std::function<bridge::PeerRecipe(JNIEnv*)>& peerOf) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        // Tested before peerOf runs, so no recipe is taken for a call that cannot be made.
        if (method == nullptr) return;
        HeldCallback call = heldCall(HeldCallback::peerAndLibrary, env, method);
        {
            // The object the library tells of is one of its own.
            bridge::LibraryScope in(engine);
            call.peer = peerOf(env);
        }
        call.library = bridge::handleOfLibrary(engine);
        heldCallbacks.push_back(std::move(call));
        // Two songs removed under the lock wait here together and reach the client after it is let
        // go; without the lock each goes out by itself.
        if (!holdsEngineLock()) bridge::deliverHeldCallbacks();
    } catch (...) {
        TRAPPED();
    }
}

namespace {

// The calling thread's environment: a thread the virtual machine does not
// know is attached for as long as this lives, as a daemon, and let go after.
class CallingThread {
public:
    // Three outcomes: a thread the machine knows uses the environment found; a detached one is
    // attached and marked; any other state, or a failed attach, leaves env null, which askClient
    // tests for.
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
        // Only an attachment made here is undone. Detaching a thread that came from Java would
        // take the environment from under its callers.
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
    // IsInstanceOf answers true for null, so null has its own test. The class is tested because a
    // vector may hold objects of any kind, and reading one as a string would not be legal.
    if (bridge::clearException(env) || stringClass == nullptr || answer == nullptr ||
        !env->IsInstanceOf(answer, stringClass))
        return false;
    bool nul = false;
    bool lone = false;
    std::unique_ptr<wchar_t[]> chars(javaToWide(env, static_cast<jstring>(answer), &nul, &lone));
    if (nul || lone || chars == nullptr) return false;
    // Written only on success: after a refusal the caller's text is as it was.
    text = chars.get();
    return true;
}

}  // namespace

// Asks the client something on whatever thread the library runs, even one Java has never seen. The
// answer comes back through what ask captures, so when the question cannot be put the caller's
// value simply stays as it was.
void NativeListener::askClient(const char* what, const std::function<void(JNIEnv*)>& ask) {
    try {
        // The answer is needed now, so the question cannot be queued as events are; under the lock
        // it is logged and given up.
        if (innerLock.sharedByThisThread() || innerLock.ownedByThisThread()) {
            log(-1, (std::string("NativeListener: ") + what + " not asked of the client while the engine lock is held")
                        .c_str());
            return;
        }
        CallingThread thread(virtualMachine);
        JNIEnv* env = thread.env;
        // The frame collects the local references ask makes, and PopLocalFrame frees them
        // together. A thread that stays attached might otherwise keep them for long. A failed push
        // leaves an exception pending, hence the clear.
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
    // Emptied first, so a client that cannot be asked gives no moods rather than the earlier ones.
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
            // A failing element ends the reading, but the names before it are kept.
            if (bridge::clearException(env)) return;
            std::wstring name;
            // An element that is no usable string is passed over: "Calm", null, "Loud" gives two
            // moods.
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
        // The result needs no test, as file stays empty when the answer is refused.
        clientText(env, answer, file);
    });
    return file;
}

void NativeListener::addGenre(Engine* engine, Genre* genre, void* ctx) {
    forward(ctx, addGenreMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, genre); });
}

void NativeListener::removeGenre(Engine* engine, Genre* genre, void* ctx) {
    // forward keeps its exceptions to itself and returns even for a null context, so the genre is
    // taken out of the choice below whether or not the client could be told.
    forward(ctx, removeGenreMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, genre); });
    try {
        // Whatever thread removes it: the choice must not keep a freed genre.
        bridge::changeGenres([&](std::vector<const Genre*>& chosen) { std::erase(chosen, genre); });
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::removeSong(Engine* engine, Song* song, void* ctx) {
    // The recipe is taken during this call, while the caller's song still exists; the client may
    // hear of the removal only later.
    forward(ctx, removeSongMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, song); });
}

void NativeListener::addArtist(Engine* engine, Artist* artist, void* ctx) {
    forward(ctx, addArtistMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, artist); });
}

void NativeListener::removeArtist(Engine* engine, Artist* artist, void* ctx) {
    forward(ctx, removeArtistMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, artist); });
}

void NativeListener::addAlbum(Engine* engine, Album* album, void* ctx) {
    forward(ctx, addAlbumMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, album); });
}

void NativeListener::removeAlbum(Engine* engine, Album* album, void* ctx) {
    forward(ctx, removeAlbumMethod, engine, [&](JNIEnv* env) { return bridge::recipeOf(env, album); });
}

// Playlist events are not passed on to the client; only a missing context is logged.
void NativeListener::addPlaylist(Engine*, UserPlaylist*, void* ctx) {
    if (ctx == nullptr) TRAPPED();
}

void NativeListener::removePlaylist(Engine*, UserPlaylist*, void* ctx) {
    if (ctx == nullptr) TRAPPED();
}

// Answers false on every path and leaves the file name untouched. Its one effect is to ask for the
// library's peer.
bool NativeListener::findFile(Engine* engine, std::wstring&, void* ctx) {
    if (ctx == nullptr) {
        TRAPPED();
        return false;
    }
    try {
        // The library's peer is made with no hold only: its constructor is the client's code.
        if (!holdsEngineLock()) getNativeEngine(envOf(ctx), engine);
    } catch (...) {
        TRAPPED();
    }
    return false;
}

// True lets the scan go on and false stops it. A null context goes on without a word to the
// client, while a client without the method stops the scan, as does an exception.
bool NativeListener::scanFile(const Engine* engine, bool added, void* ctx) {
    if (ctx == nullptr) return true;
    try {
        JNIEnv* env = envOf(ctx);
        if (scanFileMethod == nullptr) return false;
        // Under the engine lock the client is told between the holds; a stop
        // it asks for then ends the work at the next file.
        HeldCallback call = heldCall(HeldCallback::scanFile, env, scanFileMethod);
        call.library = bridge::handleOfLibrary(const_cast<Engine*>(engine));
        call.flag = added;
        heldCallbacks.push_back(std::move(call));
        if (!holdsEngineLock()) bridge::deliverHeldCallbacks();
        // With no lock held, the client has just answered for this very file. Under the lock the
        // mark can only come from an earlier delivery: a stop answered for the third file in a gap
        // between holds shows when the next one is reported.
        return !bridge::scanStopped();
    } catch (...) {
        TRAPPED();
        return false;
    }
}

// Reports the state of one song in the same way as forward, but with the status added, which is
// why it fills the call itself.
void NativeListener::checkProgress(const Engine* engine, Song* song, int status, void* ctx) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        if (processHookMethod == nullptr) return;
        HeldCallback call = heldCall(HeldCallback::processHook, env, processHookMethod);
        {
            bridge::LibraryScope in(engine);
            call.peer = bridge::recipeOf(env, song);
        }
        call.library = bridge::handleOfLibrary(const_cast<Engine*>(engine));
        call.status = status;
        heldCallbacks.push_back(std::move(call));
        if (!holdsEngineLock()) bridge::deliverHeldCallbacks();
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
    // Its library goes with it: the handle the client holds names nothing
    // now, and the filters it no longer listed go too.
    if (device != nullptr && device->engine != nullptr) {
        // Done before the context is tested, so a removal without one still retires the handle;
        // freeUnlistedFilters is then given a null environment.
        bridge::forgetLibrary(device->engine);
        bridge::freeUnlistedFilters(device->engine, ctx != nullptr ? envOf(ctx) : nullptr);
    }
    if (ctx == nullptr) TRAPPED();
}

void NativeListener::showMessage(const wchar_t* text, void* ctx) const {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        if (showMessageMethod == nullptr) return;
        HeldCallback call = heldCall(HeldCallback::showMessage, env, showMessageMethod);
        // Copied, since the caller's text may be gone when the message is delivered. A null text
        // is shown as an empty one.
        call.text = text != nullptr ? text : L"";
        heldCallbacks.push_back(std::move(call));
        if (!holdsEngineLock()) bridge::deliverHeldCallbacks();
    } catch (...) {
        TRAPPED();
    }
}

void NativeListener::setMonitorBusy(void* ctx, bool busy) {
    if (ctx == nullptr) return TRAPPED();
    try {
        JNIEnv* env = envOf(ctx);
        if (setMonitorBusyMethod != nullptr) {
            HeldCallback call = heldCall(HeldCallback::setMonitorBusy, env, setMonitorBusyMethod);
            call.flag = busy;
            heldCallbacks.push_back(std::move(call));
            if (!holdsEngineLock()) bridge::deliverHeldCallbacks();
        }
        // Runs even when the client lacks the method, but not for a null context. Under the engine
        // lock it comes before the client hears that the monitor is idle, as that call is still
        // queued.
        if (!busy) disconnect();
    } catch (...) {
        TRAPPED();
    }
}

// The getters read the globals at each call, so a changed preference counts from the next question
// on.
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

// Every path answers a string from copyString, the empty fallbacks included, so the caller can
// treat all results alike and gets no null.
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
        // A second copy is made because the converted text goes back through freeWideCopy, which
        // needs the Java string it came from, before that string's reference is deleted.
        wchar_t* copy = copyString(chars != nullptr ? chars : L"");
        freeWideCopy(env, text, chars);
        env->DeleteLocalRef(text);
        return copy;
    } catch (...) {
        TRAPPED();
        return copyString(L"");
    }
}

// Only a clear yes from the client counts: a null context, a missing method and an exception all
// answer false, so the caller is not told to overwrite.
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
    // A null reference is allowed, which lets the listener's destructor pass classes it never
    // found.
    if (context == nullptr || ref == nullptr) return;
    try {
        envOf(context)->DeleteGlobalRef(ref);
    } catch (...) {
        TRAPPED();
    }
}

namespace bridge {

NativeListener& startedListener(JNIEnv* env) {
    // The acquire pairs with the release in publishListener: a thread that sees the pointer also
    // sees the method ids and classes the constructor stored.
    NativeListener* made = std::atomic_ref<NativeListener*>(listener).load(std::memory_order_acquire);
    if (made == nullptr) throw NotStarted(env);
    return *made;
}

void publishListener(NativeListener* made) {
    // To be called once the listener is fully built, since other threads may use it from this
    // store on.
    std::atomic_ref<NativeListener*>(listener).store(made, std::memory_order_release);
}

}  // namespace bridge

wchar_t* loadString(int id, void* context) {
    // Null when there is no listener yet, unlike the method, which falls back to an empty text;
    // callers of this form have to expect both.
    return listener != nullptr ? listener->loadString(id, context) : nullptr;
}

// Replaces one of the three exclusion filters by a record the client wrote. Type, length and
// record are checked in turn, and the current filter is touched only after all have passed. The
// body throws its own Java exceptions for bad arguments; logOnly governs just what the frame
// traps.
extern "C" JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setExclusion(JNIEnv* env, jclass, jint type,
                                                                               jbyteArray data, jint length) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        if (type < static_cast<int>(bridge::Exclusion::add) || type > static_cast<int>(bridge::Exclusion::mix)) {
            bridge::throwIllegalArgument(env, "type is not 0, 1 or 2");
            return;
        }
        // A null array counts as empty, so it passes with length 0 only. For an array of 10 bytes
        // the lengths 0 to 10 pass, and -1 and 11 are refused.
        jsize available = data != nullptr ? env->GetArrayLength(data) : 0;
        if (length < 0 || length > available) {
            bridge::throwIllegalArgument(env, "length is not within the array");
            return;
        }
        // Read into a new filter, so a record that breaks off halfway leaves nothing half changed.
        auto read = std::make_unique<SongFilter>(4);
        jbyte* bytes = data != nullptr ? env->GetByteArrayElements(data, nullptr) : nullptr;
        bool whole = false;
        // The inner try makes sure the array's bytes are released below, even when readExternal
        // throws.
        try {
            BufferDataInput in(reinterpret_cast<const unsigned char*>(bytes), length);
            read->readExternal(in);
            whole = !in.failed;
        } catch (...) {
            // An unreadable version, as a record cut short: not read whole.
        }
        // JNI_ABORT frees the bytes without copying them back, as they were only read. It comes
        // before the test of whole, so a refused record releases them too.
        if (bytes != nullptr) env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
        // A record not read whole is not the client's filter: the current one stays.
        if (!whole) {
            bridge::throwIllegalArgument(env, "data holds no whole filter record");
            return;
        }
        // Ownership of the new filter passes on here.
        bridge::setExclusionFilter(static_cast<bridge::Exclusion>(type), std::move(read));
    });
}
