#include "bridge/ObjectHandles.h"

#include <mutex>
#include <unordered_map>

#include "bridge/NativeFrame.h"
#include "library/model/Engine.h"
#include "library/model/RemovalListener.h"

using namespace Quillwater;

namespace bridge {

namespace {

struct Numbered {
    const void* object;
    ObjectKind kind;
};

struct ObjectNumbers {
    std::mutex lock;
    std::unordered_map<jlong, Numbered> objects;
    std::unordered_map<const void*, jlong> numbers;
    jlong last = 0;

    void forget(const void* object) {
        std::lock_guard<std::mutex> hold(lock);
        auto found = numbers.find(object);
        if (found == numbers.end()) return;
        objects.erase(found->second);
        numbers.erase(found);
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

}  // namespace

jlong numberObject(const void* object, ObjectKind kind) {
    if (object == nullptr) return 0;
    static std::once_flag once;
    std::call_once(once, [] { addRemovalListener(&forgetFreedObjects.listener); });
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.numbers.find(object);
    if (found != all.numbers.end()) {
        if (all.objects[found->second].kind == kind) return found->second;
        // The same address as another kind of object (a member at offset 0): not the same object.
        all.objects.erase(found->second);
    }
    const jlong number = ++all.last;
    all.numbers[object] = number;
    all.objects[number] = {object, kind};
    return number;
}

void* findObject(jlong handle, ObjectKind kind) {
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.objects.find(handle);
    if (found == all.objects.end() || found->second.kind != kind) return nullptr;
    return const_cast<void*>(found->second.object);
}

void forgetObject(const void* object) { objectNumbers().forget(object); }

void* takeObject(jlong handle, ObjectKind kind) {
    ObjectNumbers& all = objectNumbers();
    std::lock_guard<std::mutex> hold(all.lock);
    auto found = all.objects.find(handle);
    if (found == all.objects.end() || found->second.kind != kind) return nullptr;
    const void* object = found->second.object;
    all.numbers.erase(object);
    all.objects.erase(found);
    return const_cast<void*>(object);
}

template <class T>
T* objectOf(JNIEnv* env, jlong handle) {
    T* object = findObject<T>(handle);
    if (object == nullptr) throw RefusedHandle(env, RefusedHandle::object);
    return object;
}

template <class T>
T* takeObjectOf(JNIEnv* env, jlong handle) {
    auto* object = static_cast<T*>(takeObject(handle, KindOf<T>::kind));
    if (object == nullptr) throw RefusedHandle(env, RefusedHandle::object);
    return object;
}

template TagWriter* takeObjectOf<TagWriter>(JNIEnv*, jlong);
template Song* objectOf<Song>(JNIEnv*, jlong);
template Album* objectOf<Album>(JNIEnv*, jlong);
template Artist* objectOf<Artist>(JNIEnv*, jlong);
template Genre* objectOf<Genre>(JNIEnv*, jlong);
template UserPlaylist* objectOf<UserPlaylist>(JNIEnv*, jlong);
template SongFilter* objectOf<SongFilter>(JNIEnv*, jlong);
template TagWriter* objectOf<TagWriter>(JNIEnv*, jlong);
template ServerImplementation* objectOf<ServerImplementation>(JNIEnv*, jlong);

Lock& engineLock() { return innerLock; }

}  // namespace bridge
