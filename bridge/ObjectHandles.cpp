/*
 * Hands out numbers for native objects and turns them back into pointers, checking kind and owning
 * library on the way. Two maps under one mutex hold the pairing: address and kind to number, and
 * number to object. A removal listener drops an object's entries as it is freed, and closing a
 * library drops those left. The library a thread works in is a thread-local value, stamped on an
 * object at its first numbering and compared at lookup. The hold classes at the end check the
 * native's row before they take the engine lock, which keeps a looked-up pointer valid after the
 * mutex is released.
 */
#include "bridge/ObjectHandles.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "bridge/NativeFrame.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"

using namespace Quillwater;

namespace bridge {

namespace {

struct Numbered {
    const void* object;
    ObjectKind kind;
    const Engine* library;  // null for a kind that belongs to none
};

// The two maps mirror each other: an entry is added to or erased from both under the lock, or a
// stale number would still resolve.
struct ObjectNumbers {
    std::mutex lock;
    std::unordered_map<jlong, Numbered> objects;
    // By address, then kind: two kinds of object at one address (a member
    // at offset 0) are two objects, each with its own number.
    std::map<std::pair<const void*, ObjectKind>, jlong> numbers;
    // Only ever rises, so a number is not reused even when an address is. If the object numbered 7
    // is freed and another is made at its address, that one gets a new number and 7 names nothing.
    jlong last = 0;

    void forget(const void* object) {
        std::lock_guard<std::mutex> hold(lock);
        // ObjectKind{} is the enumeration's zero value, its lowest, so the search lands on the
        // first entry at this address and the loop takes in each kind numbered there.
        auto first = numbers.lower_bound({object, ObjectKind{}});
        auto found = first;
        for (; found != numbers.end() && found->first.first == object; ++found) objects.erase(found->second);
        numbers.erase(first, found);
    }
};

ObjectNumbers& objectNumbers() {
    // Never freed: objects are freed, and natives run, while the process ends.
    static auto* all = new ObjectNumbers();
    return *all;
}

// Songs, albums, artists, genres, playlists, song filters and profiles the
// client was handed tell it as they are freed.
class ForgetFreedObjects : public RemovalListener {
public:
    void objectFreed(const void* object) override { objectNumbers().forget(object); }
    // Each object of the library is freed later, one by one.
    void libraryReplaced(Engine&, Engine*) override {}
};

constinit LastingListener<ForgetFreedObjects> forgetFreedObjects;

thread_local const Engine* currentLibrary = nullptr;

// Lists the exceptions, so a kind added to ObjectKind counts as a library's own unless it is named
// here.
bool belongsToLibrary(ObjectKind kind) {
    return kind != ObjectKind::tagWriter && kind != ObjectKind::service && kind != ObjectKind::device;
}

enum class Lookup { found, none, otherLibrary };

// The object a number names, when it is of that kind and, inside a
// library's scope, of that library or of none.
Lookup lookUp(jlong handle, ObjectKind kind, void*& object) {
    object = nullptr;
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.objects.find(handle);
    if (found == all.objects.end() || found->second.kind != kind) return Lookup::none;
    const Engine* library = found->second.library;
    // Either side being null lets the lookup through: a thread outside any scope reaches objects
    // of every library, and an object of no library is reached from every scope.
    if (currentLibrary != nullptr && library != nullptr && library != currentLibrary) return Lookup::otherLibrary;
    object = const_cast<void*>(found->second.object);
    return Lookup::found;
}

}  // namespace

LibraryScope::LibraryScope(const Engine* library) : previous(std::exchange(currentLibrary, library)) {}

LibraryScope::~LibraryScope() { currentLibrary = previous; }

const Engine* LibraryScope::current() { return currentLibrary; }

jlong numberObject(const void* object, ObjectKind kind) {
    if (object == nullptr) return 0;
    static std::once_flag once;
    // Registered before the first number is given, so no numbered object can be freed unheard, and
    // before the mutex is taken.
    std::call_once(once, [] { addRemovalListener(&forgetFreedObjects.listener); });
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto [found, added] = all.numbers.try_emplace({object, kind}, 0);
    // An object seen again keeps the library of its first numbering, whatever scope the thread is
    // in now.
    if (!added) return found->second;
    const Engine* library = belongsToLibrary(kind) ? currentLibrary : nullptr;
    if (library == nullptr && belongsToLibrary(kind))
        log(-1, "NativeEngine: an object was handed out outside any library");
    // Incremented first, so numbering starts at 1 and 0 stays free to mean null.
    found->second = ++all.last;
    all.objects[found->second] = {object, kind, library};
    return found->second;
}

void* findObject(jlong handle, ObjectKind kind) {
    void* object = nullptr;
    // The exception is built only for its text and is not thrown; the caller gets null.
    if (lookUp(handle, kind, object) == Lookup::otherLibrary)
        log(-1,
            (std::string("NativeEngine: refused, ") + RefusedHandle(nullptr, RefusedHandle::ownObject).what()).c_str());
    return object;
}

void* liveObject(jlong handle, ObjectKind kind) {
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.objects.find(handle);
    if (found == all.objects.end() || found->second.kind != kind) return nullptr;
    return const_cast<void*>(found->second.object);
}

void forgetObject(const void* object) { objectNumbers().forget(object); }

void forgetLibraryObjects(const Engine* library) {
    // Without this return, null would match the entries that belong to no library, such as devices
    // and tag writers, and erase them.
    if (library == nullptr) return;
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    std::erase_if(all.numbers, [&](const auto& entry) {
        auto found = all.objects.find(entry.second);
        if (found == all.objects.end() || found->second.library != library) return false;
        all.objects.erase(found);
        return true;
    });
}

const Engine* libraryOfObject(jlong handle) {
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.objects.find(handle);
    return found != all.objects.end() ? found->second.library : nullptr;
}

template <class T>
T* objectOf(JNIEnv* env, jlong handle) {
    void* object = nullptr;
    switch (lookUp(handle, KindOf<T>::kind, object)) {
    case Lookup::found: return static_cast<T*>(object);
    case Lookup::none: break;
    case Lookup::otherLibrary: throw RefusedHandle(env, RefusedHandle::ownObject);
    }
    throw RefusedHandle(env, RefusedHandle::object);
}

// The template's body is visible only in this file, so a type missing from this list fails to link
// when a native calls objectOf for it.
template Song* objectOf<Song>(JNIEnv*, jlong);
template Album* objectOf<Album>(JNIEnv*, jlong);
template Artist* objectOf<Artist>(JNIEnv*, jlong);
template Genre* objectOf<Genre>(JNIEnv*, jlong);
template UserPlaylist* objectOf<UserPlaylist>(JNIEnv*, jlong);
template SongFilter* objectOf<SongFilter>(JNIEnv*, jlong);
template TagWriter* objectOf<TagWriter>(JNIEnv*, jlong);
template ServerImplementation* objectOf<ServerImplementation>(JNIEnv*, jlong);

Lock& engineLock() { return innerLock; }

void requireChangingRow(const char* what) { requireRow({Row::changes}, what); }

ReadHold::ReadHold(int site)
    : hold((requireRow({Row::reads, Row::changes, Row::inPieces}, "a read of the library"), engineLock()), site) {}

ChangeHold::ChangeHold()
    : hold((requireRow({Row::changes, Row::inPieces}, "the library held alone"), engineLock()), changeLockSite, 0) {}

RowHold::RowHold(int site) {
    switch (currentRow()) {
    case Row::changes: alone.emplace(engineLock(), site, 0); return;
    case Row::reads:
    case Row::inPieces: shared.emplace(engineLock(), site); return;
    case Row::none: break;
    }
    // Reached only with Row::none, which the list leaves out, so the check refuses and no RowHold
    // exists without a lock.
    requireRow({Row::reads, Row::changes, Row::inPieces}, "an object of the library held");
}

}  // namespace bridge
