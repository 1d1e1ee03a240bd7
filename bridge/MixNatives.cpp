// Mix natives of music.cpp.client.NativeEngine: mixes from seeds, remixes,
// morphs, and the artists and albums nearest to one.
#include <algorithm>
#include <memory>

#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/NativeFrame.h"
#include "bridge/MixRanges.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/distance/Profile.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/StoredMix.h"
#include "mix/MixEngine.h"
#include "mix/MixFunctions.h"
#include "mix/MixSettings.h"
#include "mix/MorphPlaylist.h"
#include "mix/ScoringGap.h"
#include "mix/Shuffles.h"

using namespace Quillwater;

namespace {

// Nearest artists and albums are asked for this many at most.
constexpr int nearestCount = 50;

// A mix native reads the library from the lookup of its seeds to the last
// peer it makes (bridge::ReadHold): a refresh or a removal on another
// thread cannot free a seed, a candidate or a song of the result under it.
constexpr int mixNativeLockSite = 41;

// Whether every seed is a song of the library: only then may the mix let go
// of the lock while it scores, as it finds its seeds again in that library
// afterwards; a song of another library could be freed there unseen.
bool seedsOfLibrary(const Engine& library, const std::vector<Song*>& seeds) {
    return std::all_of(seeds.begin(), seeds.end(), [&](const Song* song) {
        return library.getSongByFile(song->folder, song->fileName) == song;
    });
}

// The client's mix filter joins the genre filter the call took once it has
// conditions; the mix holds both to its end.
struct MixFilter {
    explicit MixFilter(const bridge::LibraryCall& call)
        : genres(call.genres()), exclusions(bridge::exclusionFilter(bridge::Exclusion::mix)) {
        if (exclusions != nullptr && exclusions->count > 0)
            joined = std::make_unique<EngineFilter>(call.get(), exclusions.get(), genres);
    }
    GenreFilter* get() const { return joined != nullptr ? joined.get() : genres; }
    GenreFilter* genres;
    std::shared_ptr<SongFilter> exclusions;
    std::unique_ptr<EngineFilter> joined;
};

// Every number a mix takes, within its range; a mix is refused otherwise.
bool mixNumbersHold(int style, int variety, int size, int sizeUnit, int rejectSize, int rejectUnit) {
    return bridge::style.holds(style) && bridge::variety.holds(variety) && bridge::mixSize.holds(size) &&
           bridge::sizeUnit.holds(sizeUnit) && bridge::rejectSize.holds(rejectSize) && bridge::sizeUnit.holds(rejectUnit);
}

void appendSongs(JNIEnv* env, bridge::JavaVector& result, const std::vector<Song*>& songs) {
    for (Song* song : songs) result.add(listener->getSong(env, song));
}

// The objects nearest to one, without that one; empty when it has no
// profile. The walk gives the hold up between pieces over a copy of the
// profile; the one asked about is looked up again by its handle afterwards,
// as the walk may have outlived it.
template <class T, class Nearest>
jobject nearestVector(JNIEnv* env, jlong id, jobject (NativeListener::*peerOf)(JNIEnv*, T*),
                      Nearest nearest) {
    bridge::JavaVector result(env);
    T* self = bridge::findObject<T>(id);
    const Profile* profile = self != nullptr ? self->getProfile() : nullptr;
    if (result.get() == nullptr || profile == nullptr) return result.get();
    const Profile copy = *profile;
    ScoringGap gap(bridge::engineLock());
    std::vector<T*> near = nearest(copy, gap);
    self = bridge::findObject<T>(id);
    for (T* other : near)
        if (other != self) result.add((listener->*peerOf)(env, other));
    return result.get();
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getPlaylist(JNIEnv* env, jclass, jlong engineHandle,
                                                                         jobjectArray seedPeers, jint style,
                                                                         jint variety, jint size, jint sizeUnit,
                                                                         jint rejectSize, jint rejectUnit) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        if (!mixNumbersHold(style, variety, size, sizeUnit, rejectSize, rejectUnit)) return nullptr;
        bridge::ReadHold hold(mixNativeLockSite);
        std::vector<Song*> songs = bridge::objectsOf<Song>(env, seedPeers, listener->nativeSongClass);
        if (songs.empty()) return nullptr;
        std::vector<MusicData*> seeds(songs.begin(), songs.end());
        MixFilter mixFilter(engine);
        MixEngine mixEngine;
        mixEngine.add(engine.get());
        // The mix lets go of the hold while it scores, keeping its seeds and
        // songs by identity across each gap; those freed meanwhile leave it.
        ScoringGap gap(bridge::engineLock());
        MixSettings settings;
        settings.filter = mixFilter.get();
        settings.style = style;
        settings.variety = variety;
        settings.size = size;
        settings.unit = sizeUnit;
        settings.keepSeeds = seeds.size() == 1;
        settings.rejectSize = rejectSize;
        settings.rejectUnit = rejectUnit;
        if (seedsOfLibrary(*engine, songs)) settings.gap = &gap;
        mixEngine.mix(engine.get(), seeds, settings);
        bridge::JavaVector result(env);
        if (result.get() == nullptr) return nullptr;
        appendSongs(env, result, mixEngine.collector.songs);
        return result.get();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getRemix(JNIEnv* env, jclass, jlong engineHandle,
                                                                      jobjectArray seedPeers, jobject songsVector,
                                                                      jobject positives, jobject negatives,
                                                                      jobject exclusions, jint style, jint variety,
                                                                      jint size, jint sizeUnit, jint rejectSize,
                                                                      jint rejectUnit) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        if (!mixNumbersHold(style, variety, size, sizeUnit, rejectSize, rejectUnit)) return nullptr;
        bridge::ReadHold hold(mixNativeLockSite);
        MixFilter mixFilter(engine);
        jobject first = songsVector != nullptr  ? songsVector
                        : positives != nullptr  ? positives
                        : negatives != nullptr  ? negatives
                                                : exclusions;
        bridge::VectorMethods methods(env, first);
        if (first != nullptr && (methods.size == nullptr || methods.elementAt == nullptr)) return nullptr;
        bridge::JavaVector result(env);
        if (result.get() == nullptr) return nullptr;
        std::vector<Song*> seedSongs = bridge::objectsOf<Song>(env, seedPeers, listener->nativeSongClass);
        if (seedSongs.empty()) return nullptr;
        std::vector<MusicData*> seeds(seedSongs.begin(), seedSongs.end());
        jclass songClass = listener->nativeSongClass;
        std::vector<Song*> songs = bridge::objectsOf<Song>(env, songsVector, methods, songClass);
        BySongs list(seeds, songs, L"", style, env);
        for (Song* song : bridge::objectsOf<Song>(env, positives, methods, songClass)) list.addPositive(song);
        for (Song* song : bridge::objectsOf<Song>(env, negatives, methods, songClass)) list.addNegative(song);
        for (Song* song : bridge::objectsOf<Song>(env, exclusions, methods, songClass)) list.addExclusion(song);
        // As getPlaylist: the remix lets go of the hold while it scores when
        // every song it names is one of the library's.
        ScoringGap gap(bridge::engineLock());
        remix(engine.get(), &list, mixFilter.get(), variety, size, sizeUnit, rejectSize, rejectUnit, &gap);
        appendSongs(env, result, list.songs);
        return result.get();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_morphPlaylist(JNIEnv* env, jclass, jlong engineHandle,
                                                                           jobject songsVector, jint style,
                                                                           jboolean ownProfiles, jint rejectSize,
                                                                           jint rejectUnit) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        if (!bridge::style.holds(style) || !bridge::rejectSize.holds(rejectSize) || !bridge::sizeUnit.holds(rejectUnit))
            return nullptr;
        bridge::ReadHold hold(mixNativeLockSite);
        bridge::VectorMethods methods(env, songsVector);
        if (methods.construct == nullptr || methods.size == nullptr || methods.add == nullptr ||
            methods.elementAt == nullptr)
            return nullptr;
        jobject result = env->NewObject(methods.vectorClass, methods.construct);
        if (bridge::clearException(env) || result == nullptr) return nullptr;
        std::vector<Song*> songs = bridge::objectsOf<Song>(env, songsVector, methods, listener->nativeSongClass);
        MixFilter mixFilter(engine);
        ScoringGap gap(bridge::engineLock());
        std::vector<Song*> morphed = morphPlaylist(*engine, songs, style, ownProfiles != JNI_FALSE, mixFilter.get(),
                                                   rejectSize, rejectUnit, env,
                                                   seedsOfLibrary(*engine, songs) ? &gap : nullptr);
        for (Song* song : morphed) {
            jobject peer = listener->getSong(env, song);
            if (peer == nullptr) continue;
            env->CallBooleanMethod(result, methods.add, peer);
            bridge::clearException(env);
        }
        return result;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_shuffle(JNIEnv* env, jclass, jlong handle,
                                                                   jobject songsVector, jint mode) {
    bridge::libraryFrame(env, handle, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        if (songsVector == nullptr) return;
        bridge::ReadHold hold(mixNativeLockSite);
        bridge::VectorMethods methods(env, songsVector);
        if (methods.size == nullptr || methods.clear == nullptr || methods.add == nullptr ||
            methods.elementAt == nullptr)
            return;
        std::vector<Song*> songs = bridge::objectsOf<Song>(env, songsVector, methods, listener->nativeSongClass);
        // Mode 4 keeps the order of any list but one of two songs, which
        // every mode puts in random order: the vector is not even rebuilt.
        if (songs.empty() || (mode == shuffleNone && songs.size() != 2)) return;
        shuffle(songs, mode);
        env->CallVoidMethod(songsVector, methods.clear);
        if (bridge::clearException(env)) return;
        for (Song* song : songs) {
            jobject peer = listener->getSong(env, song);
            if (peer == nullptr) continue;
            env->CallBooleanMethod(songsVector, methods.add, peer);
            bridge::clearException(env);
        }
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_nearestArtists(JNIEnv* env, jclass, jlong engineHandle,
                                                                            jobject artistPeer) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold(mixNativeLockSite);
        const auto id = bridge::idOf(env, artistPeer, listener->nativeArtistClass);
        return nearestVector<Artist>(env, id, &NativeListener::getArtist, [&](const Profile& profile, ScoringGap& gap) {
            return nearestArtists(*engine, engine.genres(), profile, nearestCount, gap);
        });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_nearestAlbums(JNIEnv* env, jclass, jlong engineHandle,
                                                                           jobject albumPeer) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold(mixNativeLockSite);
        const auto id = bridge::idOf(env, albumPeer, listener->nativeAlbumClass);
        return nearestVector<Album>(env, id, &NativeListener::getAlbum, [&](const Profile& profile, ScoringGap& gap) {
            return nearestAlbums(*engine, engine.genres(), profile, nearestCount, gap);
        });
    });
}

}  // extern "C"
