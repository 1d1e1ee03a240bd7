// Library query natives of music.cpp.client.NativeEngine: songs, genres,
// artists and albums as vectors of their peers, and the client's genre set.
#include <algorithm>
#include <string>

#include "bridge/BridgeGlobals.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/PeerNatives.h"
#include "foundation/TextCompare.h"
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

using bridge::fullPathOf;
using bridge::peerVector;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_size(JNIEnv*, jclass, jlong engine) {
    return static_cast<jint>(bridge::objectOf<Engine>(engine)->songs.size());
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSong(JNIEnv* env, jclass, jlong engine,
                                                                     jstring path) {
    try {
        bridge::JavaText wanted(env, path, bridge::TextUse::fileName);
        if (wanted.refused()) return nullptr;
        for (Song* song : bridge::objectOf<Engine>(engine)->songs)
            if (fullPathOf(song) == wanted.get()) return listener->getSong(env, song);
        return nullptr;
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__J(JNIEnv* env, jclass, jlong engine) {
    try {
        return songVector(env, bridge::objectOf<Engine>(engine)->songs, nullptr);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLjava_lang_String_2Z(JNIEnv* env, jclass,
                                                                                             jlong engine,
                                                                                             jstring text,
                                                                                             jboolean filtered) {
    try {
        bridge::JavaText part(env, text);
        if (part.refused()) return nullptr;
        std::vector<Song*> found;
        for (Song* song : bridge::objectOf<Engine>(engine)->songs) {
            const wchar_t* name = song->title != nullptr ? song->title : L"";
            if (indexOfIgnoreCase(name, part.get()) >= 0) found.push_back(song);
        }
        return songVector(env, found, filtered ? filter : nullptr);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Album_2Z(
    JNIEnv* env, jclass, jlong, jobject albumPeer, jboolean filtered) {
    try {
        auto* album = bridge::objectOf<Album>(bridge::idOf(env, albumPeer, listener->nativeAlbumClass));
        if (album == nullptr) return nullptr;
        return songVector(env, album->songs, filtered ? filter : nullptr);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Artist_2Z(
    JNIEnv* env, jclass, jlong, jobject artistPeer, jboolean filtered) {
    try {
        auto* artist = bridge::objectOf<Artist>(bridge::idOf(env, artistPeer, listener->nativeArtistClass));
        if (artist == nullptr) return nullptr;
        return songVector(env, artist->getSongs(filtered ? filter : nullptr), nullptr);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getGenres(JNIEnv* env, jclass, jlong engine) {
    try {
        std::vector<Genre*> shown;
        for (Genre* genre : bridge::objectOf<Engine>(engine)->genres)
            if (!genre->hidden) shown.push_back(genre);
        return peerVector(env, shown, &NativeListener::getGenre);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getArtists(JNIEnv* env, jclass, jlong engine,
                                                                        jobjectArray genrePeers,
                                                                        jboolean filtered) {
    try {
        std::vector<Genre*> genres = bridge::objectsOf<Genre>(env, genrePeers, listener->nativeGenreInfoClass);
        std::vector<Artist*> chosen;
        for (Artist* artist : bridge::objectOf<Engine>(engine)->artists) {
            if (filtered && !filter->checkArtist(*artist)) continue;
            if (genrePeers != nullptr &&
                std::none_of(genres.begin(), genres.end(), [&](Genre* genre) { return artist->contains(genre); }))
                continue;
            chosen.push_back(artist);
        }
        return peerVector(env, chosen, &NativeListener::getArtist);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getAlbums(JNIEnv* env, jclass, jlong engineHandle,
                                                                       jobjectArray artistPeers,
                                                                       jboolean filtered) {
    try {
        auto* engine = bridge::objectOf<Engine>(engineHandle);
        auto accepted = [&](Album* album) { return !filtered || filter->checkAlbum(*album); };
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
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getUnanalyzable(JNIEnv* env, jclass, jlong engine) {
    try {
        std::vector<Song*> songs;
        bridge::objectOf<Engine>(engine)->getUnanalyzable(songs, true);
        return songVector(env, songs, filter);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getDuplicates(JNIEnv* env, jclass, jlong engine) {
    try {
        std::vector<Song*> songs;
        DuplicateFinder(*bridge::objectOf<Engine>(engine)).getDuplicates(songs, env);
        return songVector(env, songs, filter);
    } catch (...) {
        TRAPPED();
        return nullptr;
    }
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setGenres(JNIEnv* env, jclass, jlong,
                                                                    jobjectArray genrePeers) {
    try {
        if (genrePeers == nullptr) {
            filter->clearGenres();
            return;
        }
        std::vector<Genre*> genres = bridge::objectsOf<Genre>(env, genrePeers, listener->nativeGenreInfoClass);
        std::vector<const Genre*> chosen(genres.begin(), genres.end());
        filter->setGenres(chosen);
    } catch (...) {
        TRAPPED();
    }
}

}  // extern "C"
