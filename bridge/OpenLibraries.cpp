#include "bridge/OpenLibraries.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/NativeFrame.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/filters/GenreFilter.h"
#include "library/filters/SongFilter.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"

using namespace Quillwater;

namespace bridge {

namespace {

struct OpenLibrary {
    enum Kind {
        // A peer was made before initEngine handed the library out: the
        // handle is the one it will be given, refused until then.
        reserved,
        open,
        // A device's library, owned through shared pointers: a call holds a
        // share, and the device's close forgets it.
        device,
    };
    jlong handle;
    Engine* engine;
    Kind kind;
    std::weak_ptr<Engine> share;  // a device's library
    int calls = 0;                // natives inside the library now
    bool closing = false;         // new calls are refused
};

// Never destroyed: client threads may still call natives while the process exits.
struct Libraries {
    std::mutex lock;
    std::condition_variable callEnded;
    std::vector<OpenLibrary> open;
    jlong lastHandle = 0;

    OpenLibrary* find(jlong handle) {
        auto found = std::find_if(open.begin(), open.end(), [&](const OpenLibrary& o) { return o.handle == handle; });
        return found != open.end() ? &*found : nullptr;
    }
    OpenLibrary* find(const Engine* engine) {
        auto found = std::find_if(open.begin(), open.end(), [&](const OpenLibrary& o) { return o.engine == engine; });
        return found != open.end() ? &*found : nullptr;
    }
};

Libraries& openLibraries() {
    // Never freed: a native may still run on another thread as the process ends.
    static auto* all = new Libraries();
    return *all;
}

// The handles this thread is inside a call on: a close of one of them from
// here would wait for itself.
thread_local std::vector<jlong> callsOfThisThread;

struct Genres {
    std::mutex lock;
    std::shared_ptr<GenreFilter> current = std::make_shared<GenreFilter>();
};

void forgetChosenGenre(const void* object);

// A genre freed, whichever way it went (a removal, a refresh, its library's
// close, a device's library freed), leaves the choice before its memory
// goes: the choice's table is rebuilt from the genres it holds.
class ForgetFreedGenres : public RemovalListener {
public:
    void objectFreed(const void* object) override { forgetChosenGenre(object); }
    // Each genre of the library is freed later, one by one.
    void libraryReplaced(Engine&, Engine*) override {}
};

constinit LastingListener<ForgetFreedGenres> forgetFreedGenres;

Genres& genreChoice() {
    static auto* all = [] {
        addRemovalListener(&forgetFreedGenres.listener);
        // Never freed: a native may still run on another thread as the process ends.
        return new Genres();
    }();
    return *all;
}

void forgetChosenGenre(const void* object) {
    auto isFreed = [object](const Genre* genre) { return static_cast<const void*>(genre) == object; };
    {
        Genres& all = genreChoice();
        std::lock_guard<std::mutex> hold(all.lock);
        // Most freed objects are no chosen genre: the choice is made again only for one.
        if (std::none_of(all.current->genres.begin(), all.current->genres.end(), isFreed)) return;
    }
    changeGenres([&](std::vector<const Genre*>& chosen) { std::erase_if(chosen, isFreed); });
}

}  // namespace

jlong openLibrary(Engine* engine) {
    Libraries& all = openLibraries();
    std::lock_guard<std::mutex> hold(all.lock);
    if (OpenLibrary* reserved = all.find(engine); reserved != nullptr && reserved->kind == OpenLibrary::reserved) {
        reserved->kind = OpenLibrary::open;
        return reserved->handle;
    }
    all.open.push_back({++all.lastHandle, engine, OpenLibrary::open, {}});
    return all.lastHandle;
}

jlong handleOfLibrary(Engine* engine) {
    if (engine == nullptr) return 0;
    Libraries& all = openLibraries();
    std::lock_guard<std::mutex> hold(all.lock);
    OpenLibrary* known = all.find(engine);
    // A device library gone since: another one now has its address.
    if (known != nullptr && known->kind == OpenLibrary::device && known->share.expired()) {
        std::erase_if(all.open, [&](const OpenLibrary& o) { return o.engine == engine; });
        known = nullptr;
    }
    if (known != nullptr) return known->handle;
    std::weak_ptr<Engine> share = engine->weak_from_this();
    const auto kind = share.expired() ? OpenLibrary::reserved : OpenLibrary::device;
    all.open.push_back({++all.lastHandle, engine, kind, share});
    return all.lastHandle;
}

void forgetLibrary(const Engine* engine) {
    {
        Libraries& all = openLibraries();
        std::lock_guard<std::mutex> hold(all.lock);
        std::erase_if(all.open,
                      [&](const OpenLibrary& o) { return o.engine == engine && o.kind == OpenLibrary::device; });
    }
    forgetLibraryObjects(engine);
}

std::vector<Engine*> openEngines() {
    Libraries& all = openLibraries();
    std::lock_guard<std::mutex> hold(all.lock);
    std::vector<Engine*> engines;
    for (const OpenLibrary& library : all.open)
        if (library.kind == OpenLibrary::open && !library.closing) engines.push_back(library.engine);
    return engines;
}

LibraryCall::LibraryCall(JNIEnv* env, jlong handle) : handle(handle), genreFilter(bridge::genreFilter()) {
    // Noted first: nothing may throw once the call is counted, as the
    // destructor would not run.
    callsOfThisThread.push_back(handle);
    Libraries& all = openLibraries();
    std::lock_guard<std::mutex> hold(all.lock);
    OpenLibrary* library = all.find(handle);
    if (library != nullptr && library->kind == OpenLibrary::device) deviceShare = library->share.lock();
    if (library == nullptr || library->closing || library->kind == OpenLibrary::reserved ||
        (library->kind == OpenLibrary::device && deviceShare == nullptr)) {
        callsOfThisThread.pop_back();
        throw RefusedHandle(env);
    }
    ++library->calls;
    engine = library->engine;
    scope.emplace(engine);
}

LibraryCall::~LibraryCall() {
    callsOfThisThread.erase(std::find(callsOfThisThread.begin(), callsOfThisThread.end(), handle));
    Libraries& all = openLibraries();
    std::lock_guard<std::mutex> hold(all.lock);
    if (OpenLibrary* library = all.find(handle); library != nullptr && --library->calls == 0)
        all.callEnded.notify_all();
}

bool closeLibrary(jlong handle, const std::function<bool(Engine*)>& closeWith) {
    if (std::find(callsOfThisThread.begin(), callsOfThisThread.end(), handle) != callsOfThisThread.end())
        return false;
    // The calls inside may wait for the engine lock: a close from a thread
    // that holds it (the client's NativeEngine.lock) would wait for them
    // forever, and letting the hold go would break the client's bracket.
    if (innerLock.ownedByThisThread() || innerLock.sharedByThisThread()) {
        log(-1, "closeEngine: refused while the calling thread holds the engine lock");
        return false;
    }
    Libraries& all = openLibraries();
    Engine* engine = nullptr;
    {
        std::unique_lock<std::mutex> hold(all.lock);
        OpenLibrary* library = all.find(handle);
        // A device's library goes with its device.
        if (library == nullptr || library->closing || library->kind != OpenLibrary::open) {
            log(-1, (std::string("closeEngine: refused, ") + RefusedHandle(nullptr).what()).c_str());
            return false;
        }
        library->closing = true;
        engine = library->engine;
        // The entry stays while the close is on: only the close removes it.
        all.callEnded.wait(hold, [&] { return all.find(handle)->calls == 0; });
    }
    bool closed = false;
    try {
        closed = closeWith(engine);
    } catch (...) {
        closed = false;
    }
    // What the library never freed (a filter it deleted) is named no more.
    if (closed) forgetLibraryObjects(engine);
    std::lock_guard<std::mutex> hold(all.lock);
    auto entry =
        std::find_if(all.open.begin(), all.open.end(), [&](const OpenLibrary& o) { return o.handle == handle; });
    if (closed)
        all.open.erase(entry);
    else
        entry->closing = false;
    return closed;
}

namespace {

struct UnlistedFilters {
    std::mutex lock;
    std::map<const Engine*, std::vector<std::unique_ptr<SongFilter>>> kept;
};

UnlistedFilters& unlistedFilters() {
    // Never freed: natives run while the process ends.
    static auto* all = new UnlistedFilters();
    return *all;
}

}  // namespace

void keepUnlistedFilter(const Engine* library, std::unique_ptr<SongFilter> filter) {
    UnlistedFilters& all = unlistedFilters();
    std::lock_guard<std::mutex> hold(all.lock);
    all.kept[library].push_back(std::move(filter));
}

void freeUnlistedFilters(const Engine* library, JNIEnv* env) {
    std::vector<std::unique_ptr<SongFilter>> freed;
    {
        UnlistedFilters& all = unlistedFilters();
        std::lock_guard<std::mutex> hold(all.lock);
        auto found = all.kept.find(library);
        if (found == all.kept.end()) return;
        freed = std::move(found->second);
        all.kept.erase(found);
    }
    for (const auto& filter : freed) {
        forgetObject(filter.get());
        if (filter->peer != nullptr && filter->peer != releasedPeer() && env != nullptr)
            env->DeleteGlobalRef(static_cast<jobject>(filter->peer));
        filter->peer = nullptr;
    }
}

std::shared_ptr<GenreFilter> genreFilter() {
    Genres& all = genreChoice();
    std::lock_guard<std::mutex> hold(all.lock);
    return all.current;
}

void resetGenreFilter() {
    auto fresh = std::make_shared<GenreFilter>();
    Genres& all = genreChoice();
    std::lock_guard<std::mutex> hold(all.lock);
    all.current.swap(fresh);
    // The old filter is freed by its last reader, outside this lock.
}

void changeGenres(const std::function<void(std::vector<const Genre*>&)>& change) {
    std::shared_ptr<GenreFilter> old;
    Genres& all = genreChoice();
    std::lock_guard<std::mutex> hold(all.lock);
    std::vector<const Genre*> chosen = all.current->genres;
    change(chosen);
    auto next = std::make_shared<GenreFilter>();
    next->setGenres(chosen);
    old = std::exchange(all.current, std::move(next));
}

}  // namespace bridge
