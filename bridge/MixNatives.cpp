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
#include "bridge/PeerNatives.h"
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
           bridge::sizeUnit.holds(sizeUnit) && bridge::rejectSize.holds(rejectSize) &&
           bridge::sizeUnit.holds(rejectUnit);
}

// The songs behind the handles, found under the caller's hold.
std::vector<Song*> songsOf(const std::vector<jlong>& handles) {
    std::vector<Song*> songs;
    for (jlong handle : handles)
        if (Song* song = bridge::findObject<Song>(handle)) songs.push_back(song);
    return songs;
}

// The objects nearest to one, without that one, noted into peers; none when
// it has no profile. The walk gives the hold up between pieces over a copy
// of the profile; the one asked about is looked up again by its handle
// afterwards, as the walk may have outlived it.
template <class T, class Nearest>
void nearest(jlong id, bridge::PeerList& peers, Nearest nearestTo) {
    T* self = bridge::findObject<T>(id);
    const Profile* profile = self != nullptr ? self->getProfile() : nullptr;
    if (profile == nullptr) return;
    const Profile copy = *profile;
    ScoringGap gap(bridge::engineLock());
    std::vector<T*> near = nearestTo(copy, gap);
    self = bridge::findObject<T>(id);
    for (T* other : near)
        if (other != self) peers.add(other);
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getPlaylist(JNIEnv* env, jclass, jlong engineHandle,
                                                                         jobjectArray seedPeers, jint style,
                                                                         jint variety, jint size, jint sizeUnit,
                                                                         jint rejectSize, jint rejectUnit) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            if (!mixNumbersHold(style, variety, size, sizeUnit, rejectSize, rejectUnit)) return nullptr;
            const std::vector<jlong> seedHandles = bridge::idsOf(env, seedPeers, listener->nativeSongClass);
            bridge::PeerList peers(env);
            {
                bridge::ReadHold hold(mixNativeLockSite);
                std::vector<Song*> songs = songsOf(seedHandles);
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
                peers.addAll(mixEngine.collector.songs);
            }
            return peers.vector();
        });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getRemix(JNIEnv* env, jclass, jlong engineHandle,
                                                                      jobjectArray seedPeers, jobject songsVector,
                                                                      jobject positives, jobject negatives,
                                                                      jobject exclusions, jint style, jint variety,
                                                                      jint size, jint sizeUnit, jint rejectSize,
                                                                      jint rejectUnit) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            if (!mixNumbersHold(style, variety, size, sizeUnit, rejectSize, rejectUnit)) return nullptr;
            jobject first = songsVector != nullptr ? songsVector
                            : positives != nullptr ? positives
                            : negatives != nullptr ? negatives
                                                   : exclusions;
            bridge::VectorMethods methods(env, first);
            if (first != nullptr && (methods.size == nullptr || methods.elementAt == nullptr)) return nullptr;
            // The client's arguments are read before the hold: a call into the client.
            const std::vector<jlong> seedHandles = bridge::idsOf(env, seedPeers, listener->nativeSongClass);
            const std::vector<jlong> listed = bridge::handlesOf(env, songsVector, methods, listener->nativeSongClass);
            const std::vector<jlong> liked = bridge::handlesOf(env, positives, methods, listener->nativeSongClass);
            const std::vector<jlong> disliked = bridge::handlesOf(env, negatives, methods, listener->nativeSongClass);
            const std::vector<jlong> excluded = bridge::handlesOf(env, exclusions, methods, listener->nativeSongClass);
            bridge::PeerList peers(env);
            {
                bridge::ReadHold hold(mixNativeLockSite);
                MixFilter mixFilter(engine);
                std::vector<Song*> seedSongs = songsOf(seedHandles);
                if (seedSongs.empty()) return nullptr;
                std::vector<MusicData*> seeds(seedSongs.begin(), seedSongs.end());
                std::vector<Song*> listedSongs = songsOf(listed);
                BySongs list(seeds, listedSongs, L"", style, env);
                for (Song* song : songsOf(liked)) list.addPositive(song);
                for (Song* song : songsOf(disliked)) list.addNegative(song);
                for (Song* song : songsOf(excluded)) list.addExclusion(song);
                // As getPlaylist: the remix lets go of the hold while it scores when
                // every song it names is one of the library's.
                ScoringGap gap(bridge::engineLock());
                remix(engine.get(), &list, mixFilter.get(), variety, size, sizeUnit, rejectSize, rejectUnit, &gap);
                peers.addAll(list.songs);
            }
            return peers.vector();
        });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_morphPlaylist(JNIEnv* env, jclass, jlong engineHandle,
                                                                           jobject songsVector, jint style,
                                                                           jboolean ownProfiles, jint rejectSize,
                                                                           jint rejectUnit) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            if (!bridge::style.holds(style) || !bridge::rejectSize.holds(rejectSize) ||
                !bridge::sizeUnit.holds(rejectUnit))
                return nullptr;
            bridge::VectorMethods methods(env, songsVector);
            if (methods.construct == nullptr || methods.size == nullptr || methods.add == nullptr ||
                methods.elementAt == nullptr)
                return nullptr;
            jobject result = env->NewObject(methods.vectorClass, methods.construct);
            if (bridge::clearException(env) || result == nullptr) return nullptr;
            const std::vector<jlong> handles = bridge::handlesOf(env, songsVector, methods, listener->nativeSongClass);
            bridge::PeerList peers(env);
            {
                bridge::ReadHold hold(mixNativeLockSite);
                std::vector<Song*> songs = songsOf(handles);
                MixFilter mixFilter(engine);
                ScoringGap gap(bridge::engineLock());
                peers.addAll(morphPlaylist(*engine, songs, style, ownProfiles != JNI_FALSE, mixFilter.get(), rejectSize,
                                           rejectUnit, env, seedsOfLibrary(*engine, songs) ? &gap : nullptr));
            }
            peers.appendTo(result, methods.add);
            return result;
        });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_shuffle(JNIEnv* env, jclass, jlong handle,
                                                                   jobject songsVector, jint mode) {
    bridge::libraryFrame(env, handle, bridge::Row::reads, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        if (songsVector == nullptr) return;
        bridge::VectorMethods methods(env, songsVector);
        if (methods.size == nullptr || methods.clear == nullptr || methods.add == nullptr ||
            methods.elementAt == nullptr)
            return;
        // The client's vector is read, and rebuilt, with no hold.
        const std::vector<jlong> handles = bridge::handlesOf(env, songsVector, methods, listener->nativeSongClass);
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold(mixNativeLockSite);
            std::vector<Song*> songs = songsOf(handles);
            // Mode 4 keeps the order of any list but one of two songs, which
            // every mode puts in random order: the vector is not even rebuilt.
            if (songs.empty() || (mode == shuffleNone && songs.size() != 2)) return;
            shuffle(songs, mode);
            peers.addAll(songs);
        }
        env->CallVoidMethod(songsVector, methods.clear);
        if (bridge::clearException(env)) return;
        peers.appendTo(songsVector, methods.add);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_nearestArtists(JNIEnv* env, jclass, jlong engineHandle,
                                                                            jobject artistPeer) {
    return bridge::libraryFrame(env, engineHandle, bridge::Row::inPieces, nullptr,
                                [&](bridge::LibraryCall& engine) -> jobject {
                                    const auto id = bridge::idOf(env, artistPeer, listener->nativeArtistClass);
                                    bridge::PeerList peers(env);
                                    {
                                        bridge::ReadHold hold(mixNativeLockSite);
                                        nearest<Artist>(id, peers, [&](const Profile& profile, ScoringGap& gap) {
                                            return nearestArtists(*engine, engine.genres(), profile, nearestCount, gap);
                                        });
                                    }
                                    return peers.vector();
                                });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_nearestAlbums(JNIEnv* env, jclass, jlong engineHandle,
                                                                           jobject albumPeer) {
    return bridge::libraryFrame(env, engineHandle, bridge::Row::inPieces, nullptr,
                                [&](bridge::LibraryCall& engine) -> jobject {
                                    const auto id = bridge::idOf(env, albumPeer, listener->nativeAlbumClass);
                                    bridge::PeerList peers(env);
                                    {
                                        bridge::ReadHold hold(mixNativeLockSite);
                                        nearest<Album>(id, peers, [&](const Profile& profile, ScoringGap& gap) {
                                            return nearestAlbums(*engine, engine.genres(), profile, nearestCount, gap);
                                        });
                                    }
                                    return peers.vector();
                                });
}

}  // extern "C"
