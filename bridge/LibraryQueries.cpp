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

// The peers of the library's songs that `take` picks, in its order, noted a
// piece at a time (walkSongsInPieces): a removal meanwhile frees none
// under the walk, and waits for one piece only. The peers are made after.
jobject pickedSongs(JNIEnv* env, const Engine& engine, const std::function<bool(const Song*)>& take) {
    bridge::PeerList peers(env);
    // The first callback empties the list, so a walk that has to start over leaves no song noted
    // twice from the earlier attempt.
    bridge::walkSongsInPieces(
        engine, [&] { peers.clear(); },
        [&](Song* song) {
            if (take(song)) peers.add(song);
        });
    return peers.vector();
}

// The objects behind the peers of a Java array, found under a hold the
// caller takes after their handles were read (a call into the client).
template <class T>
std::vector<T*> objectsOf(const std::vector<jlong>& handles) {
    // A handle that no longer leads to an object is skipped, so the result can be shorter than the
    // input: three handles with one object gone give two pointers, still in the order of the
    // handles. Callers must not match the two lists by index, and the raw pointers may be used
    // only while the caller's hold lasts.
    std::vector<T*> objects;
    for (jlong handle : handles)
        if (T* object = bridge::findObject<T>(handle)) objects.push_back(object);
    return objects;
}

using bridge::fullPathOf;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_size(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, 0, [&](bridge::LibraryCall& engine) -> jint {
        bridge::ReadHold hold;
        // The size is read under the hold because the song list can change once it is released.
        // The cast fits it to the int that the Java method returns.
        return static_cast<jint>(engine->songs.size());
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSong(JNIEnv* env, jclass, jlong handle,
                                                                     jstring path) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::JavaText wanted(env, path, bridge::TextUse::fileName);
        if (wanted.refused()) return nullptr;
        bridge::PeerList peers(env);
        {
            // The inner block ends the hold before the peer is made, so no call into Java for it
            // runs while the library is held. The other queries here use the same shape.
            bridge::ReadHold hold;
            // The search goes through the songs one after another and stops at the first match, so
            // its cost grows with the library. Without a match the list stays empty and first()
            // answers for that case.
            for (Song* song : engine->songs)
                if (fullPathOf(song) == wanted.get()) {
                    peers.add(song);
                    break;
                }
        }
        return peers.first();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__J(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        // This overload takes every song and ignores the client's genre set, which the overloads
        // with a filtered flag can apply.
        return pickedSongs(env, *engine, [](const Song*) { return true; });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLjava_lang_String_2Z(JNIEnv* env, jclass,
                                                                                             jlong handle,
                                                                                             jstring text,
                                                                                             jboolean filtered) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::JavaText part(env, text);
        if (part.refused()) return nullptr;
        // The filter is null when the client asked for no filtering, and also when genres() gives
        // none. Either way the genre test below is skipped.
        const GenreFilter* accept = filtered ? engine.genres() : nullptr;
        return pickedSongs(env, *engine, [&](const Song* song) {
            // A song without a title is searched as an empty text, so the search is never handed a
            // null pointer.
            const wchar_t* name = song->title != nullptr ? song->title : L"";
            // The part may stand anywhere in the title, and index 0 counts as a match. For the
            // title "Blue Moon", the part "moon" is found at 5 and the song goes on to the genre
            // test, while "sun" gives a negative index and the song is left out.
            return indexOfIgnoreCase(name, part.get()) >= 0 && (accept == nullptr || accept->checkSong(*song));
        });
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Album_2Z(
    JNIEnv* env, jclass, jlong handle, jobject albumPeer, jboolean filtered) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        // The id is read from the peer before the hold, since that is a call into the client. Only
        // the id crosses the gap, and the album is looked up again from it once the hold is taken.
        const jlong id = bridge::idOf(env, albumPeer, listener->nativeAlbumClass);
        const GenreFilter* accept = filtered ? engine.genres() : nullptr;
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            auto* album = bridge::findObject<Album>(id);
            // An album that is gone by now answers null, whereas one whose songs all fail the
            // filter still answers through peers.vector().
            if (album == nullptr) return nullptr;
            for (Song* song : album->songs)
                if (accept == nullptr || accept->checkSong(*song)) peers.add(song);
        }
        return peers.vector();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getSongs__JLmusic_cpp_client_Artist_2Z(
    JNIEnv* env, jclass, jlong handle, jobject artistPeer, jboolean filtered) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        const jlong id = bridge::idOf(env, artistPeer, listener->nativeArtistClass);
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            auto* artist = bridge::findObject<Artist>(id);
            if (artist == nullptr) return nullptr;
            // Here the filter is handed to the artist, which picks the songs itself; null asks for
            // them unfiltered. The songs are noted before the hold ends.
            peers.addAll(artist->getSongs(filtered ? engine.genres() : nullptr));
        }
        return peers.vector();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getGenres(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            for (Genre* genre : engine->genres)
                if (!genre->hidden) peers.add(genre);
        }
        return peers.vector();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getArtists(JNIEnv* env, jclass, jlong handle,
                                                                        jobjectArray genrePeers,
                                                                        jboolean filtered) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        const std::vector<jlong> genreHandles = bridge::idsOf(env, genrePeers, listener->nativeGenreInfoClass);
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            std::vector<Genre*> genres = objectsOf<Genre>(genreHandles);
            for (Artist* artist : engine->artists) {
                if (filtered && !engine.genres()->checkArtist(*artist)) continue;
                // The test looks at the Java array and not at the genres found. A null array sets
                // no limit, but an empty one, or one whose genres are all gone, leaves none_of
                // true for every artist and so picks nobody. One shared genre is enough: with A
                // and B asked for, an artist holding only B is kept.
                if (genrePeers != nullptr &&
                    std::none_of(genres.begin(), genres.end(), [&](Genre* genre) { return artist->contains(genre); }))
                    continue;
                peers.add(artist);
            }
        }
        return peers.vector();
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getAlbums(JNIEnv* env, jclass, jlong engineHandle,
                                                                       jobjectArray artistPeers,
                                                                       jboolean filtered) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            const std::vector<jlong> artistHandles = bridge::idsOf(env, artistPeers, listener->nativeArtistClass);
            bridge::PeerList peers(env);
            {
                bridge::ReadHold hold;
                auto accepted = [&](Album* album) { return !filtered || engine.genres()->checkAlbum(*album); };
                std::vector<Album*> chosen;
                // A null array means the albums of the whole library, in the order the engine
                // keeps them.
                if (artistPeers == nullptr) {
                    std::copy_if(engine->albums.begin(), engine->albums.end(), std::back_inserter(chosen), accepted);
                } else {
                    std::vector<Artist*> artists = objectsOf<Artist>(artistHandles);
                    // The count is of artists found, so two handles with one artist gone also come
                    // here. A single list needs no merging and keeps the artist's own order.
                    if (artists.size() == 1) {
                        std::copy_if(artists[0]->albums.begin(), artists[0]->albums.end(), std::back_inserter(chosen),
                                     accepted);
                    } else {
                        // Albums of several artists are merged into one sorted list. It starts
                        // empty and each insertion goes to the place the comparison gives, which
                        // keeps it sorted as lower_bound requires. If no artist was found, it
                        // stays empty.
                        AlbumCompare before(engine->restrictAlbumsToDirectories);
                        for (Artist* artist : artists) {
                            for (Album* album : artist->albums) {
                                if (!accepted(album)) continue;
                                // The place is that of the first chosen album not ordered before
                                // this one. With A and C chosen, B gets place 1 and the list
                                // becomes A, B, C; when a second artist offers B too, place 1
                                // already holds that same pointer and it is skipped.
                                auto place = std::lower_bound(chosen.begin(), chosen.end(), album, before);
                                if (place != chosen.end() && *place == album) continue;
                                chosen.insert(place, album);
                            }
                        }
                    }
                }
                // The chosen albums are raw pointers, so they must be noted while the hold still
                // stands.
                peers.addAll(chosen);
            }
            return peers.vector();
        });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getUnanalyzable(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        bridge::PeerList peers(env);
        {
            bridge::ReadHold hold;
            std::vector<Song*> songs;
            engine->getUnanalyzable(songs, true);
            // There is no filtered flag here: the client's genre set applies whenever there is
            // one.
            const GenreFilter* accept = engine.genres();
            for (Song* song : songs)
                if (accept == nullptr || accept->checkSong(*song)) peers.add(song);
        }
        return peers.vector();
    });
}

// The marks are set a piece at a time under the lock held alone.
JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getDuplicates(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(
        env, handle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            // The songs come back as HeldSong and not as raw pointers, because the lock is let go
            // between the pieces. Callbacks kept back under a hold are delivered to the client
            // through the last argument.
            const std::vector<HeldSong> found = bridge::duplicatesInPieces(*engine, env, bridge::deliverHeldCallbacks);
            // The peers are noted a piece at a time; a song freed meanwhile is left out.
            bridge::PeerList peers(env);
            // The filter is fetched once, before the pieces, and the same pointer serves them all.
            const GenreFilter* accept = engine.genres();
            forSongsInPieces(*engine, found, bridge::objectLockSite, [&](Song* song) {
                if (accept == nullptr || accept->checkSong(*song)) peers.add(song);
            });
            return peers.vector();
        });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setGenres(JNIEnv* env, jclass, jlong handle,
                                                                    jobjectArray genrePeers) {
    // The method returns nothing, so there is no value to answer with on failure, and
    // NoAnswer::raise is passed in its place.
    bridge::libraryFrame(env, handle, bridge::Row::reads, bridge::NoAnswer::raise, [&](bridge::LibraryCall&) {
        const std::vector<jlong> genreHandles = bridge::idsOf(env, genrePeers, listener->nativeGenreInfoClass);
        // Held from the lookup to the new choice: a genre freed after it leaves the choice.
        bridge::ReadHold hold;
        // Genres that are gone are dropped here. The assignment then replaces the earlier choice
        // and does not add to it: with A and B chosen, a call with C alone leaves only C.
        std::vector<Genre*> genres = objectsOf<Genre>(genreHandles);
        // Null accepts every genre again.
        bridge::changeGenres([&](std::vector<const Genre*>& chosen) { chosen.assign(genres.begin(), genres.end()); });
    });
}

}  // extern "C"
