// Engine control natives of music.cpp.client.NativeEngine: the engine lock,
// saving, calibration, refresh and removal, the genre checks, the status
// counts, the workers, and the tag comparison.
#include <optional>

#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/JniText.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "devices/FilePattern.h"
#include "foundation/WideText.h"
#include "library/scan/AddMusic.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/scan/StoreData.h"
#include "library/scan/Refresher.h"
#include "library/distance/Calibration.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "services/LookupInFlight.h"
#include "services/Scheduler.h"

using namespace Quillwater;

namespace {

// Field codes of the tag comparison.
enum TagField {
    // These numbers come from the client as the field argument of tagsDiffer, so changing one
    // changes which rule a tag is compared by. A code not listed, such as 2, reaches the default
    // case.
    albumField = 0,
    artistField = 1,
    nameField = 3,
    genreField = 8,
    composerField = 14,
    conductorField = 15,
    orchestraField = 16,
    lyricistField = 17,
    publisherField = 30,
};

// Picks the comparison by field. The value in use comes first and the new one second. Both texts
// must be non-null, which tagsDiffer sees to; the song may be null, and only the name rule is
// given it. The artist and contributor rules are given the library as well.
bool tagValuesDiffer(Engine* engine, Song* song, int field, const wchar_t* current, const wchar_t* proposed) {
    switch (field) {
        case albumField: return albumTagsDiffer(current, proposed);
        case artistField: return artistTagsDiffer(engine, current, proposed);
        case nameField: return nameTagsDiffer(song, current, proposed);
        case genreField: return genreTagsDiffer(current, proposed);
        case composerField:
        case conductorField:
        case orchestraField:
        case lyricistField:
        case publisherField: return contributorTagsDiffer(engine, current, proposed);
        // An unknown field is answered as no difference rather than refused.
        default: return false;
    }
}

}  // namespace

extern "C" {

// The hold this takes outlives the native: it stays with the calling thread until unlock, so the
// two calls must be paired on one thread. Natives called in between run inside that bracket, a
// case stuffArchive has to tell apart.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_lock(JNIEnv*, jclass) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        lockEngine();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_unlock(JNIEnv*, jclass) {
    bridge::nativeFrame(bridge::Row::none, bridge::NoAnswer::logOnly, [&] {
        unlockEngine();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_flush(JNIEnv* env, jclass, jboolean force, jlong handle) {
    bridge::libraryFrame(env, handle, bridge::Row::inPieces, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // No hold is taken here, so the save is not covered by one long hold from this native.
        engine->flush(force != JNI_FALSE, env);
    });
}

// Only saves, as flush does with force false. The library is not closed here, its handle is not
// given up and its workers are not stopped.
JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_shutdown(JNIEnv* env, jclass, jlong handle) {
    bridge::libraryFrame(env, handle, bridge::Row::inPieces, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        engine->flush(false, env);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_calibrate(JNIEnv* env, jclass, jlong handle) {
    bridge::libraryFrame(env, handle, bridge::Row::inPieces, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // In short holds of the engine lock, so that readers go on meanwhile.
        Quillwater::calibrateInPieces(*engine, bridge::deliverHeldCallbacks);
    });
}

// Answers whether anything changed. Each branch ends its own holds before the shared end, which
// delivers the callbacks and calibrates. A client refreshing many songs one by one can pass
// noCalibrate and calibrate once afterwards.
JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_refresh(JNIEnv* env, jclass, jlong engineHandle,
                                                                      jlong songHandle, jboolean noCalibrate,
                                                                      jboolean force) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, true, [&](bridge::LibraryCall& engine) -> jboolean {
            bool changed = false;
            if (songHandle == 0) {
                // 0 refreshes every song, taking the engine lock in short holds:
                // its files are read with the lock let go.
                Refresher refresher(*engine);
                // What the refresh told the client under a hold reaches it between the holds.
                refresher.betweenHolds = bridge::deliverHeldCallbacks;
                changed = refresher.refresh(force != JNI_FALSE, env);
            } else {
                // One song: its file is read with the engine lock let go, and the
                // song found again by its handle and path to take what was read.
                std::wstring path;
                // Path and identity are copied in one hold, so they describe the same state of the
                // song. After that hold the song may be freed, and the file reading works on these
                // copies alone.
                FileIdentity songFile;
                {
                    bridge::ReadHold hold;
                    // This first lookup refuses a handle that names no song of the library; the
                    // second one below merely gives null, since the song may rightly have gone in
                    // between.
                    const Song* song = bridge::objectOf<Song>(env, songHandle);
                    path = Refresher::pathOf(*song);
                    songFile = song->fileIdentity();
                }
                SongFileState file = Refresher::readFile(path, songFile, force != JNI_FALSE);
                // Held to the end of this branch, so the song found again cannot go or move
                // between the check and the taking of what was read.
                bridge::ChangeHold change;
                Song* song = bridge::findObject<Song>(songHandle);
                // The handle alone is not enough. If the song was at a/one.mp3 when its file was
                // read and is now at a/two.mp3, the handle still finds it, but what was read
                // belongs to the old path and is dropped. The client is then told that nothing
                // changed.
                if (song == nullptr || Refresher::pathOf(*song) != path) {
                    log(-1, ("refresh: the song went or moved while its file was read: " + utf8Of(path)).c_str());
                    return false;
                }
                changed = Refresher(*engine).refresh(song, file, nullptr, force != JNI_FALSE, env);
            }
            // Runs after the branches have let their holds go, so the client is not called from
            // under a hold taken here.
            bridge::deliverHeldCallbacks();
            // Skipped when nothing changed, since the songs are then as they were at the last
            // calibration.
            if (changed && !noCalibrate) Quillwater::calibrateInPieces(*engine, bridge::deliverHeldCallbacks);
            return changed;
        });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_delete(JNIEnv* env, jclass, jlong engineHandle,
                                                                     jlong songHandle, jboolean noCalibrate) {
    return bridge::libraryFrame(env, engineHandle, bridge::Row::inPieces, false,
                                [&](bridge::LibraryCall& engine) -> jboolean {
                                    // Declared outside the inner block, so that the answer
                                    // survives while the hold ends with the block.
                                    bool removed = false;
                                    {
                                        bridge::ChangeHold change;
                                        // Lookup and removal share one hold, so the song cannot go
                                        // in between. Once this returns true the handle must not
                                        // be looked up again here; the rest needs only the
                                        // library.
                                        removed = engine->remove(bridge::objectOf<Song>(env, songHandle), env);
                                    }
                                    // The client hears of what went once the hold is let go.
                                    bridge::deliverHeldCallbacks();
                                    if (removed && !noCalibrate)
                                        Quillwater::calibrateInPieces(*engine, bridge::deliverHeldCallbacks);
                                    return removed;
                                });
}

// The three genre checks work alike: the handle is taken from the peer first, then looked up under
// a shared hold. The object may go between the two steps, which the null test covers.
JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_checkSong(JNIEnv* env, jclass, jlong handle,
                                                                        jobject peer) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, true, [&](bridge::LibraryCall& engine) -> jboolean {
        // The peer is asked for its handle before the hold: a call into the client.
        const jlong id = bridge::idOf(env, peer, listener->nativeSongClass);
        bridge::ReadHold hold;
        auto* song = bridge::findObject<Song>(id);
        // A song not found passes the check, and the short circuit keeps the null pointer from
        // being read.
        return song == nullptr || engine.genres()->checkSong(*song);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_checkAlbum(JNIEnv* env, jclass, jlong handle,
                                                                         jobject peer) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, true, [&](bridge::LibraryCall& engine) -> jboolean {
        // The peer is asked for its handle before the hold: a call into the client.
        const jlong id = bridge::idOf(env, peer, listener->nativeAlbumClass);
        bridge::ReadHold hold;
        auto* album = bridge::findObject<Album>(id);
        // As for songs, an album that is not found passes.
        return album == nullptr || engine.genres()->checkAlbum(*album);
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_checkArtist(JNIEnv* env, jclass, jlong handle,
                                                                          jobject peer) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, true, [&](bridge::LibraryCall& engine) -> jboolean {
        // The peer is asked for its handle before the hold: a call into the client.
        const jlong id = bridge::idOf(env, peer, listener->nativeArtistClass);
        bridge::ReadHold hold;
        auto* artist = bridge::findObject<Artist>(id);
        // An artist that is not found passes too.
        return artist == nullptr || engine.genres()->checkArtist(*artist);
    });
}

// Counts the songs in short holds, so the figures are not a snapshot of one moment: a song may
// change between two pieces of the walk.
JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getStatus(JNIEnv* env, jclass, jclass statusClass,
                                                                       jlong engineHandle) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            int unanalyzable = 0, pending = 0, processed = 0, data = 0, unprocessedData = 0;
            // The shared pointer keeps the filter alive for the whole walk, even if the client
            // sets another one meanwhile.
            const std::shared_ptr<SongFilter> processFilter = bridge::exclusionFilter(bridge::Exclusion::process);
            // Sets all five counts back to zero, so that a walk which starts over counts no song
            // twice.
            auto start = [&] { unanalyzable = pending = processed = data = unprocessedData = 0; };
            bridge::walkSongsInPieces(*engine, start, [&](const Song* song) {
                // Hidden songs are left out of every count, those of the data included.
                if (song->flags & songHidden) return;
                // Counted apart from the states below: a song with data that is not yet processed
                // adds to data and unprocessedData, and also to unanalyzable or pending if it
                // qualifies.
                if (song->hasData()) {
                    ++data;
                    if (!(song->flags & songProcessed)) ++unprocessedData;
                }
                // Each song takes at most one state, and unanalyzable wins over processed. An
                // unprocessed song that the filter matches is in none, and a filter with a count
                // of 0 is not applied. Of 10 visible songs with 1 unanalyzable, 6 processed and 1
                // of the other 3 matched, pending is 2 and the three states add up to 9.
                if (song->flags & songUnanalyzable)
                    ++unanalyzable;
                else if (song->flags & songProcessed)
                    ++processed;
                else if (!(processFilter != nullptr && processFilter->count > 0 &&
                           processFilter->applyFilter(engine.get(), song)))
                    ++pending;
            });
            bool needsWork = false;
            {
                // Read after the walk in a hold of its own, so it may be newer than the counts.
                bridge::ReadHold hold;
                needsWork = engine->needsWork;
            }
            // The Java object is made with no hold left. The five counts go by position and are
            // all int, so two of them swapped would still compile.
            return createNativeStatus(env, statusClass, unanalyzable, pending, processed, data, unprocessedData,
                                      needsWork);
        });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_getWorkerStatus(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jstring {
        // The temporary text lives until the whole expression ends, so its characters stay valid
        // during the conversion.
        return wideToJava(env, getWorkerStatus().c_str());
    });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_areWorkersRunning(JNIEnv*, jclass) {
    return bridge::nativeFrame(bridge::Row::none, true, [&]() -> jboolean {
        return areWorkersRunning();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_stopProcessing(JNIEnv* env, jclass, jlong handle) {
    bridge::libraryFrame(env, handle, bridge::Row::none, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // No hold is taken around the stop, so this native does not itself keep the engine lock
        // from workers that take it.
        stopWorkerThreads(engine.get());
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setDirty(JNIEnv* env, jclass, jlong handle,
                                                                   jboolean needsWork) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // Held alone because getStatus reads needsWork under a shared hold.
        bridge::ChangeHold change;
        engine->setDirty(needsWork != JNI_FALSE);
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_stuffArchive(JNIEnv* env, jclass, jlong handle) {
    bridge::libraryFrame(env, handle, bridge::Row::inPieces, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        // The archive's file read with no lock, and each song looked up in a
        // short hold alone that its network exchange lets go of while it waits;
        // not inside the client's own bracket, whose hold it would let go of.
        std::optional<EngineLockFreeWhileWaiting> freeWaits;
        // An optional lets the object be made only on this condition and still live until the
        // archive work below has ended.
        if (!bridge::engineLock().ownedByThisThread()) freeWaits.emplace();
        engine->stuffArchiveInPieces(env, bridge::deliverHeldCallbacks);
    });
}

// Works in three steps: take copies the records out of the song, write puts them into the file,
// and finish brings the outcome back to the song. Only the first and last touch the song, each
// under a hold.
JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_storeData(JNIEnv* env, jclass, jlong handle,
                                                                        jlong song) {
    return bridge::libraryFrame(
        env, handle, bridge::Row::inPieces, false, [&](bridge::LibraryCall& engine) -> jboolean {
            // The song is read and changed under the engine lock, its file
            // written with the lock let go: the song may go meanwhile, and is
            // found again by its handle.
            std::optional<SongRecords> records;
            {
                bridge::ChangeHold change;
                records = DataStore::take(*bridge::objectOf<Song>(env, song));
            }
            // With nothing to store, the file is left alone and the answer is false.
            if (!records) return false;
            // Uses only the records taken before, not the song, which may be freed by now.
            const RecordsWritten written = DataStore::write(*records);
            bridge::ChangeHold change;
            Song* again = bridge::findObject<Song>(song);
            if (again == nullptr) {
                log(-1, ("storeData: the song went while its file was written: " + utf8Of(records->path)).c_str());
                return false;
            }
            // The outcome of the write is passed on unexamined, so finish decides what it means
            // for the song and gives the client its answer.
            return DataStore(*engine).finish(*again, written);
        });
}

// Answers the position set by the check when the check returns true, and -1 otherwise. Text that
// is refused gives -1 as well, so the client cannot tell those two cases apart.
JNIEXPORT jint JNICALL Java_music_cpp_client_NativeEngine_validatePattern(JNIEnv* env, jclass, jstring pattern,
                                                                         jlong song) {
    return bridge::nativeFrame(bridge::Row::reads, -1, [&]() -> jint {
        // A file-name pattern: what it makes are paths.
        bridge::JavaText text(env, pattern, bridge::TextUse::fileName);
        if (text.refused()) return -1;
        int position = 0;
        // A song handle of 0 has the pattern checked without a song.
        bridge::HeldObject<Song> provider(env, song, bridge::HeldObject<Song>::ZeroIsNone{});
        // The pattern only reads the song's fields.
        return validatePattern(toUTF8(text.get()), nullptr, const_cast<Song*>(provider.get()), position) ? position
                                                                                                        : -1;
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_setFile(JNIEnv* env, jclass, jlong handle, jstring path) {
    bridge::libraryFrame(env, handle, bridge::Row::changes, bridge::NoAnswer::raise, [&](bridge::LibraryCall& engine) {
        bridge::JavaText text(env, path, bridge::TextUse::fileName);
        // The path is judged before the lock is asked for, so a refused one leaves the name as it
        // was and holds up no reader.
        if (bridge::refuse(env, text, "path")) return;
        // Alone: the old name is freed under its readers.
        bridge::ChangeHold change;
        engine->setFile(text.get());
    });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_getFile(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jstring {
        // Kept until the Java string is made, because the pointer below leads into the library's
        // own text, which setFile frees. A library without a file gives null.
        bridge::ReadHold hold;
        const wchar_t* file = engine->file;
        return file != nullptr ? wideToJava(env, file) : nullptr;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getFilter(JNIEnv* env, jclass, jlong handle) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
        // Declared outside the hold: the filter is noted under it, and its peer is asked for after
        // it has ended.
        bridge::PeerList peers(env);
        {
            // The filter is changed under the lock held alone.
            bridge::ReadHold hold;
            peers.add(engine->currentFilter);
        }
        return peers.first();
    });
}

// The client passes the new value before the old one, the reverse of the order the comparison
// takes. Missing values are settled first, without regard to the field.
JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_tagsDiffer(JNIEnv* env, jclass, jlong handle,
                                                                         jlong song, jint field, jstring newValue,
                                                                         jstring oldValue) {
    return bridge::libraryFrame(env, handle, bridge::Row::reads, false, [&](bridge::LibraryCall& engine) -> jboolean {
        // A missing new value differs from any old one that is present, even an empty text; two
        // missing values are the same.
        if (newValue == nullptr) return oldValue != nullptr;
        // The new value is present at this point, so a missing old one is a difference, and both
        // texts can be converted below.
        if (oldValue == nullptr) return true;
        bridge::JavaText proposed(env, newValue);
        bridge::JavaText current(env, oldValue);
        // A text that is refused cannot be compared and counts as no difference.
        if (proposed.refused() || current.refused()) return false;
        // 0 compares the values without a song.
        bridge::HeldObject<Song> held(env, song, bridge::HeldObject<Song>::ZeroIsNone{});
        // The comparison only reads the song.
        return tagValuesDiffer(engine.get(), const_cast<Song*>(held.get()), field, current.get(), proposed.get());
    });
}

}  // extern "C"
