// Natives of music.cpp.client.NativeEngine that make, change, list and
// delete song filters and set the library's current filter.
#include <algorithm>
#include <memory>
#include <string>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "library/model/Engine.h"
#include "library/filters/SongFilter.h"

using namespace Quillwater;

namespace {

static_assert(sizeof(jint) == sizeof(int));

jsize lengthOf(JNIEnv* env, jarray array) { return array != nullptr ? env->GetArrayLength(array) : 0; }

// The conditions of a filter as the client hands them over. The count is held
// to the shortest array (a missing one counts as empty, a negative count as
// none), so no array is read past its end; the filter gets copies of its own.
class Conditions {
public:
    Conditions(JNIEnv* env, jint n, jintArray fields, jintArray operators, jobjectArray firstValues,
               jobjectArray secondValues) {
        count = std::max(0, std::min({static_cast<jsize>(n), lengthOf(env, fields), lengthOf(env, operators),
                                      lengthOf(env, firstValues), lengthOf(env, secondValues)}));
        const auto size = static_cast<size_t>(count);
        fieldIds = std::make_unique_for_overwrite<int[]>(size);
        operatorIds = std::make_unique_for_overwrite<int[]>(size);
        first = std::make_unique<std::wstring[]>(size);
        second = std::make_unique<std::wstring[]>(size);
        if (count == 0) return;
        env->GetIntArrayRegion(fields, 0, count, reinterpret_cast<jint*>(fieldIds.get()));
        env->GetIntArrayRegion(operators, 0, count, reinterpret_cast<jint*>(operatorIds.get()));
        if (bridge::clearException(env)) throw "Unreadable filter conditions";
        textsOf(env, firstValues, first.get());
        textsOf(env, secondValues, second.get());
    }

    // A value held a NUL: the filter would test another value than the client's.
    bool heldNul() const { return nul; }

    // The filter adopts the arrays.
    void giveTo(SongFilter& filter, bool matchAll) {
        filter.setData(count, fieldIds.release(), operatorIds.release(), first.release(), second.release(), matchAll);
    }

private:
    // A null element is an empty value.
    void textsOf(JNIEnv* env, jobjectArray values, std::wstring* texts) {
        for (int i = 0; i < count; ++i) {
            auto element = static_cast<jstring>(env->GetObjectArrayElement(values, i));
            if (bridge::clearException(env)) throw "Unreadable filter value";
            bridge::JavaText text(env, element);
            if (text.get() != nullptr) texts[i] = text.get();
            nul = nul || text.heldNul();
            if (element != nullptr) env->DeleteLocalRef(element);
        }
    }

    int count = 0;
    bool nul = false;
    std::unique_ptr<int[]> fieldIds;
    std::unique_ptr<int[]> operatorIds;
    std::unique_ptr<std::wstring[]> first;
    std::unique_ptr<std::wstring[]> second;
};

// A new filter outside any library; none when a value held a NUL.
std::unique_ptr<SongFilter> newFilter(JNIEnv* env, jint n, jintArray fields, jintArray operators,
                                      jobjectArray firstValues, jobjectArray secondValues, jboolean matchAll) {
    Conditions conditions(env, n, fields, operators, firstValues, secondValues);
    if (conditions.heldNul()) return nullptr;
    auto filter = std::make_unique<SongFilter>(SongFilter::userType);
    conditions.giveTo(*filter, matchAll != JNI_FALSE);
    return filter;
}


}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getFilters(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            peers.addAll(engine->filters);
        }
        return peers.vector();
    });
}

// A filter the client tries out: not in the library's list, kept beside it
// until the library closes, when it is freed with its peer.
JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_customFilter(JNIEnv* env, jclass, jlong handle, jint n,
                                                                          jintArray fields, jintArray operators,
                                                                          jobjectArray firstValues,
                                                                          jobjectArray secondValues,
                                                                          jboolean matchAll) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        auto filter = newFilter(env, n, fields, operators, firstValues, secondValues, matchAll);
        if (filter == nullptr) return nullptr;
        bridge::PeerList peers(env);
        // Its own until the client has its peer: no other native can name it yet.
        peers.add(filter.get());
        bridge::keepUnlistedFilter(engine.get(), std::move(filter));
        return peers.first();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_addFilter(JNIEnv* env, jclass, jlong handle,
                                                                       jstring name, jint n, jintArray fields,
                                                                       jintArray operators, jobjectArray firstValues,
                                                                       jobjectArray secondValues,
                                                                       jboolean matchAll) {
    return bridge::libraryFrame(
        env, handle, bridge::Row::changes, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            bridge::JavaText text(env, name);
            auto filter = newFilter(env, n, fields, operators, firstValues, secondValues, matchAll);
            if (filter == nullptr || text.refused()) return nullptr;
            filter->name = text.get();
            bridge::PeerList peers(env);
            {
                // Alone: the list grows under its readers.
                bridge::ChangeHold change;
                engine->filters.push_back(filter.release());
                engine->setDirty(true);
                peers.add(engine->filters.back());
            }
            return peers.first();
        });
}

// Filters naming the old name keep it: the client renames references itself.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_updateFilter(JNIEnv* env, jclass, jlong handle,
                                                                       jlong filter, jstring name, jint n,
                                                                       jintArray fields, jintArray operators,
                                                                       jobjectArray firstValues,
                                                                       jobjectArray secondValues,
                                                                       jboolean matchAll) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        bridge::JavaText text(env, name);
        Conditions conditions(env, n, fields, operators, firstValues, secondValues);
        if (bridge::refuse(env, text, "name")) return;
        if (conditions.heldNul()) {
            bridge::throwIllegalArgument(env, "a condition's value holds a NUL character");
            return;
        }
        bridge::ChangeHold change;
        SongFilter* changed = bridge::objectOf<SongFilter>(env, filter);
        conditions.giveTo(*changed, matchAll != JNI_FALSE);
        changed->name = text.get();
        engine->setDirty(true);
    });
}

// The filter leaves the list but lives on beside the library until it
// closes, so its peer's handle stays good; the filters left drop their
// conditions that name it.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_deleteFilter(JNIEnv* env, jclass, jlong handle,
                                                                       jlong filter) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        bridge::ChangeHold change;
        SongFilter* removed = bridge::objectOf<SongFilter>(env, filter);
        auto it = std::find(engine->filters.begin(), engine->filters.end(), removed);
        if (it == engine->filters.end()) return;
        engine->setDirty(false);
        engine->filters.erase(it);
        for (SongFilter* other : engine->filters) other->removeReferencesTo(removed->name);
        bridge::keepUnlistedFilter(engine.get(), std::unique_ptr<SongFilter>(removed));
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setFilter(JNIEnv* env, jclass, jlong handle, jlong filter) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        bridge::ChangeHold change;
        // 0 is no filter.
        engine->setFilter(bridge::objectOrNull<SongFilter>(env, filter));
    });
}

}  // extern "C"
