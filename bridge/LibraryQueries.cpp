// Library query natives of music.cpp.client.NativeEngine: songs, genres,
// artists and albums as vectors of their peers, and the client's genre set.
#include <algorithm>
#include <optional>
#include <string>

#include "bridge/BridgeGlobals.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "foundation/TextCompare.h"
#include "http/ApiSongLists.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/scan/Duplicates.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"

using namespace Quillwater;

namespace {

jobject songVector(JNIEnv* env, const std::vector<Song*>& songs, const GenreFilter* accept) {
    bridge::JavaVector result(env);
    if (result.get() == nullptr) return nullptr;
    for (Song* song : songs)
        if (accept == nullptr || accept->checkSong(*song)) result.add(listener->getSong(env, song));
    return result.get();
}

// The peers of the library's songs that `take` picks, in its order, made a
// piece at a time (walkSongsInPieces): a removal meanwhile frees none
// under the walk, and waits for one piece only.
jobject pickedSongs(JNIEnv* env, const Engine& engine, const std::function<bool(const Song*)>& take) {
    std::optional<bridge::JavaVector> result;
    bridge::walkSongsInPieces(
        engine, [&] { result.emplace(env); },
        [&](Song* song) {
            if (result->get() != nullptr && take(song)) result->add(listener->getSong(env, song));
        });
    return result->get();
}

using bridge::fullPathOf;
using bridge::peerVector;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_size(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, 0, [&](bridge::LibraryCall& engine) -> jint {
        bridge::ReadHold hold;
        return static_cast<jint>(engine->songs.size());
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSong(JNIEnv* env, jclass, jlong handle,
                                                                     jstring path) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::JavaText wanted(env, path, bridge::TextUse::fileName);
        if (wanted.refused()) return nullptr;
        bridge::ReadHold hold;
        for (Song* song : engine->songs)
            if (fullPathOf(song) == wanted.get()) return listener->getSong(env, song);
        return nullptr;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__J(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        return pickedSongs(env, *engine, [](const Song*) { return true; });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLjava_lang_String_2Z(JNIEnv* env, jclass,
                                                                                             jlong handle,
                                                                                             jstring text,
                                                                                             jboolean filtered) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::JavaText part(env, text);
        if (part.refused()) return nullptr;
        const GenreFilter* accept = filtered ? engine.genres() : nullptr;
        return pickedSongs(env, *engine, [&](const Song* song) {
            const wchar_t* name = song->title != nullptr ? song->title : L"";
            return indexOfIgnoreCase(name, part.get()) >= 0 && (accept == nullptr || accept->checkSong(*song));
        });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Album_2Z(
    JNIEnv* env, jclass, jlong handle, jobject albumPeer, jboolean filtered) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        auto* album = bridge::findObject<Album>(bridge::idOf(env, albumPeer, listener->nativeAlbumClass));
        if (album == nullptr) return nullptr;
        return songVector(env, album->songs, filtered ? engine.genres() : nullptr);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Artist_2Z(
    JNIEnv* env, jclass, jlong handle, jobject artistPeer, jboolean filtered) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        auto* artist = bridge::findObject<Artist>(bridge::idOf(env, artistPeer, listener->nativeArtistClass));
        if (artist == nullptr) return nullptr;
        return songVector(env, artist->getSongs(filtered ? engine.genres() : nullptr), nullptr);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getGenres(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        std::vector<Genre*> shown;
        for (Genre* genre : engine->genres)
            if (!genre->hidden) shown.push_back(genre);
        return peerVector(env, shown, &NativeListener::getGenre);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getArtists(JNIEnv* env, jclass, jlong handle,
                                                                        jobjectArray genrePeers,
                                                                        jboolean filtered) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        std::vector<Genre*> genres = bridge::objectsOf<Genre>(env, genrePeers, listener->nativeGenreInfoClass);
        std::vector<Artist*> chosen;
        for (Artist* artist : engine->artists) {
            if (filtered && !engine.genres()->checkArtist(*artist)) continue;
            if (genrePeers != nullptr &&
                std::none_of(genres.begin(), genres.end(), [&](Genre* genre) { return artist->contains(genre); }))
                continue;
            chosen.push_back(artist);
        }
        return peerVector(env, chosen, &NativeListener::getArtist);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getAlbums(JNIEnv* env, jclass, jlong engineHandle,
                                                                       jobjectArray artistPeers,
                                                                       jboolean filtered) {
    return bridge::libraryFrame(env, engineHandle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        auto accepted = [&](Album* album) { return !filtered || engine.genres()->checkAlbum(*album); };
        std::vector<Album*> chosen;
        if (artistPeers == nullptr) {
            std::copy_if(engine->albums.begin(), engine->albums.end(), std::back_inserter(chosen), accepted);
        } else {
            std::vector<Artist*> artists = bridge::objectsOf<Artist>(env, artistPeers, listener->nativeArtistClass);
            if (artists.size() == 1) {
                std::copy_if(artists[0]->albums.begin(), artists[0]->albums.end(), std::back_inserter(chosen),
                             accepted);
            } else {
                AlbumCompare before(engine->restrictAlbumsToDirectories);
                for (Artist* artist : artists) {
                    for (Album* album : artist->albums) {
                        if (!accepted(album)) continue;
                        auto place = std::lower_bound(chosen.begin(), chosen.end(), album, before);
                        if (place != chosen.end() && *place == album) continue;
                        chosen.insert(place, album);
                    }
                }
            }
        }
        return peerVector(env, chosen, &NativeListener::getAlbum);
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getUnanalyzable(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::ReadHold hold;
        std::vector<Song*> songs;
        engine->getUnanalyzable(songs, true);
        return songVector(env, songs, engine.genres());
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getDuplicates(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        const std::vector<HeldSong> found = bridge::duplicatesInPieces(*engine, env);
        // The peers too are made a piece at a time; a song freed meanwhile is left out.
        bridge::JavaVector result(env);
        if (result.get() == nullptr) return nullptr;
        const GenreFilter* accept = engine.genres();
        forSongsInPieces(*engine, found, bridge::objectLockSite, [&](Song* song) {
            if (accept == nullptr || accept->checkSong(*song)) result.add(listener->getSong(env, song));
        });
        return result.get();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setGenres(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray genrePeers) {
    bridge::libraryFrame(env, handle, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        // Held from the lookup to the new choice: a genre freed after it leaves the choice.
        bridge::ReadHold hold;
        std::vector<Genre*> genres = bridge::objectsOf<Genre>(env, genrePeers, listener->nativeGenreInfoClass);
        // Null accepts every genre again.
        bridge::changeGenres([&](std::vector<const Genre*>& chosen) { chosen.assign(genres.begin(), genres.end()); });
    });
}

}  // extern "C"
