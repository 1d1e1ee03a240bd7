// What the natives of the song, album, artist, genre, playlist and filter
// peers share with the library queries: the libraries the bridge knows,
// song paths as the client sees them, and vectors of peers.
#pragma once

#include <functional>
#include <jni.h>
#include <string>
#include <vector>

#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "bridge/ObjectHandles.h"
#include "library/model/HeldSong.h"

namespace Quillwater {
class Album;
class Artist;
class DeviceThunk;
class Engine;
class Genre;
class Profile;
class ServerImplementation;
class Song;
class SongFilter;
class TagWriter;
class UserPlaylist;
}  // namespace Quillwater

namespace bridge {

// The libraries the client holds open and the library of every loaded device: the places where an object
// that a peer names can be listed.
std::vector<Quillwater::Engine*> knownLibraries();

// The folder, "/" and the file name.
std::wstring fullPathOf(const Quillwater::Song* song);

// Walks the library's songs in its order a piece at a time, each piece
// under a shared hold of the engine lock of its own, so that a change
// waits for one piece, not for the whole library. A library that moved
// between pieces (a song came, went or changed) starts the walk over,
// `start` told each time; after a few starts the walk is made in one hold.
// `visit` runs under the hold.
void walkSongsInPieces(const Quillwater::Engine& engine, const std::function<void()>& start,
                       const std::function<void(Quillwater::Song*)>& visit);

// The library's groups of duplicates, marked, as DuplicateFinder finds
// them: the prints read a piece per shared hold of the engine lock,
// compared with no lock, and the marks set a piece per hold alone, each
// song found again by identity. `betweenHolds` runs in each gap.
std::vector<Quillwater::HeldSong> duplicatesInPieces(Quillwater::Engine& engine, void* ctx,
                                                     const std::function<void()>& betweenHolds = {});

// What an object's peer is, noted under the engine lock: a reference of its
// own to the peer the object has, or, for an object without one, its number
// and what a new peer is made of (the constructor's arguments, copied). The
// peer itself is made afterwards, with no hold, as a call into the client's
// constructor may wait for anything the client's threads hold.
struct PeerRecipe {
    PeerRecipe() = default;
    PeerRecipe(PeerRecipe&& other) noexcept;
    PeerRecipe& operator=(PeerRecipe&& other) noexcept;
    PeerRecipe(const PeerRecipe&) = delete;
    PeerRecipe& operator=(const PeerRecipe&) = delete;
    ~PeerRecipe();

    JNIEnv* env = nullptr;
    const void* object = nullptr;  // null: no peer (no object, or one leaving)
    ObjectKind kind{};
    jlong handle = 0;
    jobject existing = nullptr;  // a global reference of the recipe's own
    std::function<jobject(JNIEnv*)> construct;
};

// Under a hold of the engine lock (or where the object cannot go meanwhile).
PeerRecipe recipeOf(JNIEnv* env, Quillwater::Song* song);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::Album* album);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::Artist* artist);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::Genre* genre);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::UserPlaylist* playlist);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::ServerImplementation* service);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::DeviceThunk* device);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::TagWriter* writer);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::Profile* profile);
PeerRecipe recipeOf(JNIEnv* env, Quillwater::SongFilter* filter);

// With no hold of the engine lock: the peer as a new local reference. A new
// one is kept in its object when that still lives and got none meanwhile,
// else the one it got is answered, so the client sees one peer per object.
// Null when there is none or it cannot be made.
jobject makePeer(JNIEnv* env, PeerRecipe& recipe);

// The peers a native answers, in order: each object added under the hold
// that finds it, the peers made once the hold is let go.
class PeerList {
public:
    explicit PeerList(JNIEnv* env) : env(env) {}
    PeerList(const PeerList&) = delete;
    PeerList& operator=(const PeerList&) = delete;

    // Under the hold; a null object is left out.
    template <class T>
    void add(T* object) {
        if (object != nullptr) recipes.push_back(recipeOf(env, const_cast<T*>(object)));
    }
    template <class T>
    void addAll(const std::vector<T*>& objects) {
        for (T* object : objects) add(object);
    }
    void clear();
    bool empty() const { return recipes.empty(); }

    // With no hold: a new java.util.Vector of the peers, those that cannot
    // be made left out; null when no vector can be made.
    jobject vector();
    // The first peer, a local reference; null for none.
    jobject first();
    // Appends the peers to the client's vector with its add method.
    void appendTo(jobject vector, jmethodID add);

private:
    JNIEnv* env;
    std::vector<PeerRecipe> recipes;
};

}  // namespace bridge
