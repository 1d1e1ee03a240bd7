// Library maintenance natives of music.cpp.client.NativeEngine: adding and
// analysing music, organising files, writing tag fixes, file-name patterns
// and program updates.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeGlobals.h"
#include "bridge/ClientExclusions.h"
#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/OpenLibraries.h"
#include "bridge/PeerNatives.h"
#include "devices/AutoTagFixes.h"
#include "devices/FileOrganizer.h"
#include "devices/FilePattern.h"
#include "foundation/Paths.h"
#include "foundation/WideText.h"
#include "library/model/AutoTagEdits.h"
#include "library/model/Engine.h"
#include "library/scan/MusicAdder.h"
#include "library/distance/Calibration.h"
#include "library/model/Song.h"
#include "services/Feedback.h"
#include "services/Scheduler.h"

using namespace Quillwater;

namespace {

// Without a thread of its own, a run of the workers stays on the caller's thread.
constexpr int processOnCallingThread = 1;

using Rows = std::vector<std::unique_ptr<AutoTagsTableRow>>;

// The client's tag-fix row class and the methods a native reads rows through.
struct RowReader {
    RowReader(JNIEnv* env, jobject rows) : env(env), vector(env, rows) {
        rowClass = env->FindClass("music/cpp/client/AutoTagsTableRow");
        if (bridge::clearException(env) || rowClass == nullptr) return;
        auto find = [&](const char* name, const char* signature) {
            jmethodID method = env->GetMethodID(rowClass, name, signature);
            bridge::clearException(env);
            return method;
        };
        isSelected = find("isSelected", "()Z");
        getField = find("getField", "()I");
        getFile = find("getFile", "()Ljava/lang/String;");
        getOldValue = find("getOldValue", "()Ljava/lang/String;");
        getNewValue = find("getNewValue", "()Ljava/lang/String;");
    }
    ~RowReader() {
        if (rowClass != nullptr) env->DeleteLocalRef(rowClass);
        if (vector.vectorClass != nullptr) env->DeleteLocalRef(vector.vectorClass);
    }
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    bool canMove() const {
        return rowClass != nullptr && vector.size != nullptr && vector.elementAt != nullptr && getFile != nullptr &&
               getNewValue != nullptr;
    }
    bool canEdit() const {
        return canMove() && vector.add != nullptr && isSelected != nullptr && getField != nullptr &&
               getOldValue != nullptr;
    }

    // Every row of the vector, in order; with `full` (an edit) also the
    // selection, the field and the old value. An element of another class
    // throws IllegalArgumentException to the client and gives false: the row
    // methods cannot be called on it. A row that cannot be carried out as
    // the client gave it is left out and its file goes to failures as the
    // client gave it (empty for none): a null element, a null file or new
    // value, a text holding a NUL, or a path holding a lone surrogate. Each
    // would otherwise act on another file or value than the client's.
    bool read(jobject rows, bool full, Rows& result, jobject failures) {
        jint size = env->CallIntMethod(rows, vector.size);
        if (bridge::clearException(env)) return true;
        std::vector<jint> refused;
        for (jint i = 0; i < size; ++i) {
            jobject element = env->CallObjectMethod(rows, vector.elementAt, i);
            if (bridge::clearException(env)) break;
            if (element == nullptr) {
                refused.push_back(i);
                continue;
            }
            if (!env->IsInstanceOf(element, rowClass)) {
                env->DeleteLocalRef(element);
                const std::string message =
                    "rows element " + std::to_string(i) + " is not a music.cpp.client.AutoTagsTableRow";
                bridge::throwIllegalArgument(env, message.c_str());
                return false;
            }
            auto row = std::make_unique<AutoTagsTableRow>();
            // A move's new value is a path, an edit's a tag value.
            const bridge::TextUse newValueUse = full ? bridge::TextUse::text : bridge::TextUse::fileName;
            bool whole = take(element, getFile, bridge::TextUse::fileName, false, row->file);
            whole = take(element, getNewValue, newValueUse, false, row->newValue) && whole;
            if (full) {
                row->selected = env->CallBooleanMethod(element, isSelected) != JNI_FALSE;
                bridge::clearException(env);
                row->field = env->CallIntMethod(element, getField);
                bridge::clearException(env);
                whole = take(element, getOldValue, bridge::TextUse::text, false, row->oldValue) && whole;
                // A row the client did not select is not carried out whatever it holds.
                whole = whole || !row->selected;
            }
            env->DeleteLocalRef(element);
            if (whole)
                result.push_back(std::move(row));
            else
                refused.push_back(i);
        }
        // Reported once the whole vector was read: a vector refused whole reports nothing.
        for (jint i : refused) reportFile(rows, i, failures);
        return true;
    }

    JNIEnv* env;
    bridge::VectorMethods vector;
    jclass rowClass = nullptr;
    jmethodID isSelected = nullptr;
    jmethodID getField = nullptr;
    jmethodID getFile = nullptr;
    jmethodID getOldValue = nullptr;
    jmethodID getNewValue = nullptr;

private:
    jstring call(jobject row, jmethodID method) {
        auto value = static_cast<jstring>(env->CallObjectMethod(row, method));
        return bridge::clearException(env) ? nullptr : value;
    }
    // The text of one of the row's strings; false when it cannot be taken.
    bool take(jobject row, jmethodID method, bridge::TextUse use, bool nullAllowed, std::wstring& text) {
        jstring value = call(row, method);
        bool taken = false;
        {
            bridge::JavaText wide(env, value, use);
            taken = !wide.refused(nullAllowed);
            if (taken && wide.get() != nullptr) text = wide.get();
        }
        if (value != nullptr) env->DeleteLocalRef(value);
        return taken;
    }
    // Appends the file string of row i to failures, as the client gave it:
    // empty for a row without one.
    void reportFile(jobject rows, jint i, jobject failures) {
        if (failures == nullptr) return;
        jobject row = env->CallObjectMethod(rows, vector.elementAt, i);
        jstring file = bridge::clearException(env) || row == nullptr ? nullptr : call(row, getFile);
        if (file == nullptr) file = env->NewStringUTF("");
        bridge::VectorMethods methods(env, failures);
        if (file != nullptr && methods.add != nullptr) env->CallBooleanMethod(failures, methods.add, file);
        bridge::clearException(env);
        if (methods.vectorClass != nullptr) env->DeleteLocalRef(methods.vectorClass);
        if (file != nullptr) env->DeleteLocalRef(file);
        if (row != nullptr) env->DeleteLocalRef(row);
    }
};

std::vector<AutoTagEdits*> editsOf(const Rows& rows) {
    std::vector<AutoTagEdits*> edits;
    for (const auto& row : rows) edits.push_back(row.get());
    return edits;
}

// Appends each failed file to the client's vector, whatever the outcome.
void reportFailures(JNIEnv* env, jobject failures, const std::vector<std::wstring>& failed) {
    if (failures == nullptr || failed.empty()) return;
    bridge::VectorMethods methods(env, failures);
    if (methods.add != nullptr) {
        for (const std::wstring& file : failed) {
            jstring text = wideToJava(env, file.c_str());
            if (bridge::clearException(env) || text == nullptr) break;
            env->CallBooleanMethod(failures, methods.add, text);
            bridge::clearException(env);
            env->DeleteLocalRef(text);
        }
    }
    if (methods.vectorClass != nullptr) env->DeleteLocalRef(methods.vectorClass);
}

// A tag fix or a file move changes songs, their files and the lists that
// sort them: the rows are read from the client before any hold, each file
// is written or moved with no lock, the library is looked at and changed in
// short holds of it (the listener's calls made between them), and the
// answer is made after the last. The failures go to the client whatever
// the outcome; the changed songs' peers, found again by their files, only
// when the run succeeded.
using Run = std::function<bool(Engine*, std::vector<AutoTagEdits*>&, std::vector<std::wstring>&,
                               std::vector<std::wstring>&, const LibraryHold&)>;
jobject runRows(JNIEnv* env, bridge::LibraryCall& engine, jobject rows, jobject failures, bool edit, const Run& run) {
    RowReader reader(env, rows);
    Rows native;
    if (!(edit ? reader.canEdit() : reader.canMove()) || !reader.read(rows, edit, native, failures)) return nullptr;
    std::vector<AutoTagEdits*> edits = editsOf(native);
    std::vector<std::wstring> failed;
    std::vector<std::wstring> changedFiles;
    const auto holdThenTell = [](bool alone, const std::function<void()>& work) {
        MusicAdder::holdLibrary(alone, work);
        bridge::deliverHeldCallbacks();
    };
    const bool done = run(engine.get(), edits, failed, changedFiles, holdThenTell);
    reportFailures(env, failures, failed);
    if (!done) return nullptr;
    bridge::PeerList changed(env);
    {
        bridge::ReadHold hold;
        for (const std::wstring& file : changedFiles) changed.add(engine->getSong(file));
    }
    return changed.vector();
}

// The engine's suggestions as new client rows; the native rows are freed.
jobject rowVector(JNIEnv* env, std::vector<AutoTagsTableRow*>& rows) {
    Rows owned;
    for (AutoTagsTableRow* row : rows) owned.emplace_back(row);
    bridge::JavaVector result(env);
    if (result.get() == nullptr) return nullptr;
    for (const auto& row : owned) {
        jobject element = listener->getAutoTagsTableRow(env, row.get());
        result.add(element);
        if (element != nullptr) env->DeleteLocalRef(element);
    }
    return result.get();
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_addMusic(JNIEnv* env, jclass, jlong engineHandle,
                                                                      jstring path, jboolean deferCalibration) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            bridge::JavaText text(env, path, bridge::TextUse::fileName);
            if (text.refused()) return nullptr;
            const std::shared_ptr<SongFilter> exclusions = bridge::exclusionFilter(bridge::Exclusion::add);
            // As the server adds: the files read with the engine lock let go,
            // the library changed in short holds of it alone; the songs met are
            // found again by their paths.
            std::vector<std::wstring> met;
            size_t songsAdded = 0;
            // What the add told the client under a hold reaches it between the holds.
            auto holdThenTell = [](bool alone, const std::function<void()>& work) {
                MusicAdder::holdLibrary(alone, work);
                bridge::deliverHeldCallbacks();
            };
            const bool added =
                MusicAdder(*engine).addMusicInPieces(text.get(), songsAdded, env, holdThenTell, exclusions.get(), &met);
            if (added && !deferCalibration) Quillwater::calibrateInPieces(*engine, bridge::deliverHeldCallbacks);
            bridge::PeerList peers(env);
            {
                bridge::ReadHold hold;
                for (const std::wstring& path : met) peers.add(engine->getSong(path));
            }
            return peers.vector();
        });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_process(JNIEnv* env, jclass, jlong engineHandle,
                                                                  jobjectArray peers) {
    bridge::libraryFrame(env, engineHandle, bridge::Row::inPieces, bridge::NoAnswer::raise,
                         [&](bridge::LibraryCall& engine) {
                             SongFilter* exclusions = bridge::lastingExclusionFilter(bridge::Exclusion::process);
                             // Every song: the run reads the library a piece per shared hold as it
                             // starts, so a removal meanwhile leaves none of them behind.
                             if (peers == nullptr) {
                                 startWorkerThreads(engine.get(), nullptr, 0, exclusions, env);
                                 return;
                             }
                             // Handles, not songs, until then.
                             const std::vector<jlong> handles = bridge::idsOf(env, peers, listener->nativeSongClass);
                             if (handles.empty()) return;
                             Engine* library = engine.get();
                             auto unprocessed = [&handles, library] {
                                 // Perhaps on the run's own thread: the songs of this library only.
                                 bridge::LibraryScope in(library);
                                 std::vector<Song*> songs;
                                 for (jlong handle : handles)
                                     if (Song* song = bridge::findObject<Song>(handle);
                                         song != nullptr && (song->flags & songProcessed) == 0)
                                         songs.push_back(song);
                                 return songs;
                             };
                             {
                                 // Nothing to do starts no run.
                                 bridge::ReadHold hold;
                                 if (unprocessed().empty()) return;
                             }
                             startWorkerThreads(engine.get(), unprocessed, processOnCallingThread, exclusions, env);
                         });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_organizeFiles(JNIEnv* env, jclass, jlong engineHandle,
                                                                           jobject rows, jboolean copy,
                                                                           jboolean removeEmptyFolders,
                                                                           jobject failures) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            // Answered per row: the files that failed are in failures, and the
            // songs whose files did move are answered even when others failed,
            // or the client would not know where they are now.
            return runRows(env, engine, rows, failures, false,
                           [&](Engine* library, std::vector<AutoTagEdits*>& edits, std::vector<std::wstring>& failed,
                               std::vector<std::wstring>& changed, const LibraryHold& hold) {
                               organizeFilesInPieces(library, edits, copy != JNI_FALSE,
                                                     removeEmptyFolders != JNI_FALSE, failed, changed, listener, env,
                                                     hold);
                               return true;
                           });
        });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_applyEdits(JNIEnv* env, jclass, jlong engineHandle,
                                                                        jobject rows, jobject failures) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::inPieces, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            return runRows(env, engine, rows, failures, true,
                           [&](Engine* library, std::vector<AutoTagEdits*>& edits, std::vector<std::wstring>& failed,
                               std::vector<std::wstring>& changed, const LibraryHold& hold) {
                               return applyEditsInPieces(library, edits, failed, changed, listener, env, hold);
                           });
        });
}

JNIEXPORT jstring JNICALL Java_music_cpp_client_NativeEngine_fillInPattern(JNIEnv* env, jclass, jstring pattern,
                                                                           jlong engineHandle, jlong song,
                                                                           jboolean clean) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jstring {
            // With clean the result is a file name; without, the pattern still makes paths.
            bridge::JavaText text(env, pattern, bridge::TextUse::fileName);
            if (text.refused()) return nullptr;
            bool ok = true;
            std::string filled;
            {
                bridge::HeldObject<Song> provider(env, song, bridge::HeldObject<Song>::ZeroIsNone{});
                // The pattern only reads the song's fields.
                filled = fillInPattern(toUTF8(text.get()), engine.get(), const_cast<Song*>(provider.get()), ok,
                                       clean != JNI_FALSE);
            }
            if (!ok) return nullptr;
            return wideToJava(env, expandUTF8(filled.c_str()).c_str());
        });
}

JNIEXPORT jboolean JNICALL Java_music_cpp_client_NativeEngine_validateFile(JNIEnv* env, jclass, jstring path) {
    return bridge::nativeFrame(bridge::Row::none, JNI_FALSE, [&]() -> jboolean {
        bridge::JavaText text(env, path, bridge::TextUse::fileName);
        if (text.refused()) return JNI_FALSE;
        return validateFile(text.get()) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getAutoFixSuggestionsByFile(
    JNIEnv* env, jclass, jlong engineHandle, jlong song, jstring pattern, jboolean ignoreCase,
    jboolean ignoreBlanks) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            // Read against the song's path: a pattern only the U+FFFD form matched would read another name.
            bridge::JavaText patternText(env, pattern, bridge::TextUse::fileName);
            if (patternText.refused()) return nullptr;
            std::vector<AutoTagsTableRow*> rows;
            // The suggestions only read the song.
            getAutoFixSuggestionsByFile(engine.get(), const_cast<Song*>(bridge::HeldObject<Song>(env, song).get()),
                                        toUTF8(patternText.get()), rows, ignoreCase != JNI_FALSE,
                                        ignoreBlanks != JNI_FALSE);
            return rowVector(env, rows);
        });
}

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_getAutoFixSuggestionsByPattern(
    JNIEnv* env, jclass, jlong engineHandle, jlong song, jstring source, jstring pattern, jboolean ignoreCase,
    jboolean ignoreBlanks) {
    return bridge::libraryFrame(
        env, engineHandle, bridge::Row::reads, nullptr, [&](bridge::LibraryCall& engine) -> jobject {
            bridge::JavaText sourceText(env, source);
            bridge::JavaText patternText(env, pattern);
            if (sourceText.refused() || patternText.refused()) return nullptr;
            std::vector<AutoTagsTableRow*> rows;
            // The suggestions only read the song.
            getAutoFixSuggestionsByPattern(engine.get(), const_cast<Song*>(bridge::HeldObject<Song>(env, song).get()),
                                           toUTF8(sourceText.get()), toUTF8(patternText.get()), rows,
                                           ignoreCase != JNI_FALSE, ignoreBlanks != JNI_FALSE);
            return rowVector(env, rows);
        });
}

JNIEXPORT jobjectArray JNICALL Java_music_cpp_client_NativeEngine_checkForUpdates(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jobjectArray {
        std::wstring first;
        std::wstring second;
        if (!checkForUpdates(env, first, second)) return nullptr;
        jclass stringClass = env->FindClass("java/lang/String");
        if (bridge::clearException(env) || stringClass == nullptr) return nullptr;
        jstring empty = env->NewStringUTF("");
        jobjectArray texts = empty != nullptr ? env->NewObjectArray(2, stringClass, empty) : nullptr;
        env->DeleteLocalRef(stringClass);
        if (empty != nullptr) env->DeleteLocalRef(empty);
        if (bridge::clearException(env) || texts == nullptr) return nullptr;
        const std::wstring* values[] = {&first, &second};
        for (jsize i = 0; i < 2; ++i) {
            jstring text = wideToJava(env, values[i]->c_str());
            if (bridge::clearException(env) || text == nullptr) return nullptr;
            env->SetObjectArrayElement(texts, i, text);
            env->DeleteLocalRef(text);
        }
        return texts;
    });
}

}  // extern "C"
