// The desktop bridge's listener: forwards the engine's callbacks to the Java
// client's listener object on the calling thread, answers the client's
// preferences and makes the Java peers of native objects.
#pragma once

#include <functional>
#include <jni.h>
#include <string>
#include <vector>

#include "library/model/EngineListener.h"

namespace Quillwater {
class Album;
class Artist;
class AutoTagsTableRow;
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
struct PeerRecipe;
}

class NativeListener : public Quillwater::EngineListener, public Quillwater::Client {
public:
    NativeListener(JNIEnv* env, jobject javaListener);
    ~NativeListener() override;
    NativeListener(const NativeListener&) = delete;
    NativeListener& operator=(const NativeListener&) = delete;

    // EngineListener
    void addGenre(Quillwater::Engine* engine, Quillwater::Genre* genre, void* ctx) override;
    void removeGenre(Quillwater::Engine* engine, Quillwater::Genre* genre, void* ctx) override;
    void removeSong(Quillwater::Engine* engine, Quillwater::Song* song, void* ctx) override;
    void addArtist(Quillwater::Engine* engine, Quillwater::Artist* artist, void* ctx) override;
    void removeArtist(Quillwater::Engine* engine, Quillwater::Artist* artist, void* ctx) override;
    void addAlbum(Quillwater::Engine* engine, Quillwater::Album* album, void* ctx) override;
    void removeAlbum(Quillwater::Engine* engine, Quillwater::Album* album, void* ctx) override;
    void addPlaylist(Quillwater::Engine* engine, Quillwater::UserPlaylist* playlist, void* ctx) override;
    void removePlaylist(Quillwater::Engine* engine, Quillwater::UserPlaylist* playlist, void* ctx) override;
    bool findFile(Quillwater::Engine* engine, std::wstring& path, void* ctx) override;
    bool scanFile(const Quillwater::Engine* engine, bool added, void* ctx) override;
    void checkProgress(const Quillwater::Engine* engine, Quillwater::Song* song, int status, void* ctx) override;
    void startTask(const Quillwater::Engine*, int, int, const wchar_t*, int, void*) override {}
    void stopTask(const Quillwater::Engine*, int, int, const wchar_t*, int, bool, void*) override {}
    void stopAnalysisEarly(void*) override {}
    void revalidateFilters(const Quillwater::Engine* engine) override;
    void addDevice(Quillwater::DeviceThunk* device, void* ctx) override;
    void removeDevice(Quillwater::DeviceThunk* device, void* ctx) override;
    void showMessage(const wchar_t* text, void* ctx) const override;
    void setMonitorBusy(void* ctx, bool busy) override;
    bool isCanceled(void*) override { return false; }
    void updateProgressBar(double, void*) override {}
    void proxyChanged() override {}
    Quillwater::Client* getClient() override { return this; }

    // Client
    void playSong(const Quillwater::Song*) override {}
    int getPreferredMixSize() override;
    int getPreferredMixType() override;
    int getPreferredMixStyle() override;
    int getPreferredMixVariety() override;
    int getPreferredRejectSize() override;
    int getPreferredRejectType() override;
    bool getRestrictMixGenre() override;
    Quillwater::SongFilter* getAddFilter() override;
    Quillwater::SongFilter* getProcessFilter() override;
    Quillwater::SongFilter* getMixFilter() override;
    // The client's moods and a mood's file, asked of its listener on the
    // calling thread (attached to the virtual machine for the call when it
    // is not, as an HTTP request's is not). Nothing is asked by a thread
    // holding the engine lock: the client may wait on it.
    void getMoods(std::vector<std::wstring>& moods) override;
    std::wstring getMoodPlaylist(std::wstring name) override;
    int getSongIndex(const Quillwater::Song*) override { return 0; }
    void addDownload(std::wstring) override {}
    std::wstring getCurrentTrack() override { return {}; }
    Quillwater::RecipeBook* getRecipeBook() override { return nullptr; }

    // The client's numbered text as a new[] copy; an empty one when it
    // cannot be had.
    wchar_t* loadString(int id, void* ctx);
    bool overwriteNewerCache(void* ctx);

    // Peer factories, for a caller that keeps the object alive: the object's
    // Java peer as a new local reference (a global one is kept in the
    // object), or null. The natives answer peers through bridge::PeerList,
    // made once their hold is let go. getNativeEngine answers the global
    // reference the library keeps.
    jobject getNativeEngine(JNIEnv* env, Quillwater::Engine* engine);
    jobject getSong(JNIEnv* env, Quillwater::Song* song);
    jobject getAlbum(JNIEnv* env, Quillwater::Album* album);
    jobject getArtist(JNIEnv* env, Quillwater::Artist* artist);
    jobject getGenre(JNIEnv* env, Quillwater::Genre* genre);
    jobject getUserPlaylist(JNIEnv* env, Quillwater::UserPlaylist* playlist);
    jobject getServerImplementation(JNIEnv* env, Quillwater::ServerImplementation* service);
    jobject getDeviceThunk(JNIEnv* env, Quillwater::DeviceThunk* device);
    jobject getTagWriter(JNIEnv* env, Quillwater::TagWriter* writer);
    jobject getProfile(JNIEnv* env, Quillwater::Profile* profile);
    jobject getSongFilter(JNIEnv* env, Quillwater::SongFilter* filter);
    // A new local object on every call; nothing is kept.
    jobject getAutoTagsTableRow(JNIEnv* env, Quillwater::AutoTagsTableRow* row);

    JNIEnv* environment;
    JavaVM* virtualMachine = nullptr;
    jobject listenerReference;
    // The client's classes, in the order its getters are asked.
    jclass nativeGenreInfoClass = nullptr;
    jclass nativeSongClass = nullptr;
    jclass nativeArtistClass = nullptr;
    jclass nativeAlbumClass = nullptr;
    jclass seedClass = nullptr;
    jclass profileClass = nullptr;
    jclass userPlaylistClass = nullptr;
    jclass songFilterClass = nullptr;
    jclass tagWriterClass = nullptr;
    jclass serverImplementationClass = nullptr;
    jclass deviceThunkClass = nullptr;
    jclass nativeEngineClass = nullptr;
    jclass autoTagsTableRowClass = nullptr;
    // The client listener's callbacks.
    jmethodID getMoodsMethod = nullptr;
    jmethodID getMoodPlaylistMethod = nullptr;
    jmethodID addGenreMethod = nullptr;
    jmethodID removeGenreMethod = nullptr;
    jmethodID removeSongMethod = nullptr;
    jmethodID addArtistMethod = nullptr;
    jmethodID removeArtistMethod = nullptr;
    jmethodID addAlbumMethod = nullptr;
    jmethodID removeAlbumMethod = nullptr;
    jmethodID scanFileMethod = nullptr;
    jmethodID showMessageMethod = nullptr;
    jmethodID setMonitorBusyMethod = nullptr;
    jmethodID processHookMethod = nullptr;
    jmethodID overwriteNewerCacheMethod = nullptr;
    jmethodID loadStringMethod = nullptr;

private:
    // Runs `ask` with the calling thread's environment in a local frame of
    // its own, unless the thread holds the engine lock or cannot have one.
    void askClient(const char* what, const std::function<void(JNIEnv*)>& ask);
    // Calls a void method of the client's listener with an object's peer and
    // the engine's peer; without a context, or on a Java exception, it logs.
    // Under the engine lock the call waits for the hold's end.
    void forward(void* ctx, jmethodID method, Quillwater::Engine* engine,
                 const std::function<bridge::PeerRecipe(JNIEnv*)>& peerOf);
};

// The process's listener: made by the first initEngine, never replaced.
// A native given a library's or an object's handle may read it plainly once
// the handle is checked (no handle names anything before it is made); any
// other native takes it through bridge::startedListener.
extern NativeListener* listener;

namespace bridge {
// The listener for a native that needs it without a handle: throws
// NotStarted (NativeFrame.h) before the first initEngine, so that the
// native refuses in its own failure form instead of following a null.
NativeListener& startedListener(JNIEnv* env);
// The first initEngine's listener, published to the other threads.
void publishListener(NativeListener* made);
}  // namespace bridge

// Releases a peer's global reference through the calling thread's
// environment (ctx); nothing without one.
void deleteGlobalRef(jobject ref, void* context);
// The client's numbered text, through the listener.
wchar_t* loadString(int id, void* context);
// A new status object of the caller's class; not kept anywhere.
jobject createNativeStatus(JNIEnv* env, jclass statusClass, int unanalyzable, int pending, int processed, int data,
                           int unprocessedData, bool needsWork);
