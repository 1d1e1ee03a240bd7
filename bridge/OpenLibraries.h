// The libraries the client holds open, by handle, and the one way a native
// reaches one: a LibraryCall. A handle names a library from initEngine to
// its close; a handle of 0, one never given or one closed names nothing,
// and a native given one is refused before anything is read.
#pragma once

#include <functional>
#include <jni.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/ObjectHandles.h"

namespace Quillwater {
class Engine;
class Genre;
class GenreFilter;
class SongFilter;
}  // namespace Quillwater

namespace bridge {

// Adds a library the client now holds; its handle. Handles are numbers
// never given twice, so a closed handle cannot come to name a later
// library that happens to sit at the same address.
jlong openLibrary(Quillwater::Engine* engine);
// The handle of a library for its peer: an open one's, a device library's
// (given at its first peer, good until its device closes), or the one
// initEngine will give a library whose peer was made while it loaded.
jlong handleOfLibrary(Quillwater::Engine* engine);
// A device library's handle names nothing from here on (its device closes),
// nor do the numbers of its objects.
void forgetLibrary(const Quillwater::Engine* engine);
// The open libraries, those being closed left out. Each stays whole only
// while the caller holds the engine lock: a close frees under it held alone.
std::vector<Quillwater::Engine*> openEngines();

// One native's use of a library: the library is not freed while a call on
// it lives, and the genre filter the call took stays whole for it, however
// the client's choice changes meanwhile. The native works in that library
// (LibraryScope): another library's object is refused by the lookup.
class LibraryCall {
public:
    // Throws RefusedHandle (NativeFrame.h) for a handle that names no open
    // library, or one being closed.
    LibraryCall(JNIEnv* env, jlong handle);
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    Quillwater::Engine* get() const { return engine; }
    Quillwater::Engine* operator->() const { return engine; }
    Quillwater::Engine& operator*() const { return *engine; }
    // The client's genre choice as the call began.
    Quillwater::GenreFilter* genres() const { return genreFilter.get(); }

private:
    jlong handle;
    Quillwater::Engine* engine;
    std::shared_ptr<Quillwater::Engine> deviceShare;
    std::shared_ptr<Quillwater::GenreFilter> genreFilter;
    std::optional<LibraryScope> scope;
};

// The frame of a native given a library (nativeFrame), under its row: the call on it is
// taken inside the frame, so a refused handle answers the native's failure
// form, and it lives until the body, which is handed it, has ended.
template <class Failure, class Body>
auto libraryFrame(JNIEnv* env, jlong handle, Row row, Failure failure, Body&& body,
                  int line = __builtin_LINE()) noexcept {
    return nativeFrame(
        row, std::move(failure),
        [&]() -> decltype(body(std::declval<LibraryCall&>())) {
            LibraryCall library(env, handle);
            return body(library);
        },
        line);
}

template <class Body>
void libraryFrame(JNIEnv* env, jlong handle, Row row, NoAnswer form, Body&& body,
                  int line = __builtin_LINE()) noexcept {
    nativeFrame(
        row, form,
        [&] {
            LibraryCall library(env, handle);
            body(library);
        },
        line);
}

// The close of an open library: new calls on the handle are refused from
// here on, the calls already inside it are waited for, then closeWith runs.
// When closeWith answers false the library stays open and the handle works
// again; when it answers true no number names an object of the library.
// False at once for a handle that names no open library, for a thread that
// is itself inside a call on it (it would wait for itself), and for one
// that holds the engine lock (the calls inside may wait for it).
bool closeLibrary(jlong handle, const std::function<bool(Quillwater::Engine*)>& closeWith);

// A filter of the library that none of its lists holds (one the client
// tries out, or one it deleted, whose peer's handle stays good): kept beside
// the library, and freed with its peer's global reference when the library
// closes (freeUnlistedFilters).
void keepUnlistedFilter(const Quillwater::Engine* library, std::unique_ptr<Quillwater::SongFilter> filter);
// Frees the library's unlisted filters, their peers released through env.
void freeUnlistedFilters(const Quillwater::Engine* library, JNIEnv* env);

// The client's genre choice, one for the process. A change makes a new
// filter; a reader keeps the one it took.
std::shared_ptr<Quillwater::GenreFilter> genreFilter();
// A new empty choice (initEngine).
void resetGenreFilter();
// Changes the chosen genres: change gets the current list and edits it.
void changeGenres(const std::function<void(std::vector<const Quillwater::Genre*>&)>& change);

}  // namespace bridge
