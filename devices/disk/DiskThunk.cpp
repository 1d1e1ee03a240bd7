#include "devices/disk/DiskThunk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "devices/FileOrganizer.h"
#include "devices/FilePattern.h"
#include "devices/disk/DiskPublish.h"
#include "foundation/FileSystem.h"
#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/HeldSong.h"
#include "library/model/RemovalListener.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"
#include "library/playlists/UserPlaylist.h"
#include "library/scan/AddMusic.h"
#include "library/scan/MusicAdder.h"
#include "library/distance/Calibration.h"

namespace Quillwater {

const wchar_t* const DISK = L"Disk";
bool detect_ipods = true;

namespace {

// The path with links, "." and ".." resolved; empty when it does not exist.
std::string resolved(const std::wstring& path) {
    std::unique_ptr<char[]> native(createFileString(path.c_str()));
    if (!native) return {};
    std::unique_ptr<char, void (*)(void*)> real(::realpath(native.get(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

bool startsWithIgnoringCase(const std::wstring& text, const std::wstring& start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(start[i])) return false;
    return true;
}

// The root as the folder that targets go into; the client may set a root
// without its trailing '/'.
std::wstring folderOf(const std::wstring& root) { return root.ends_with(L'/') ? root : root + L"/"; }

// Names a new playlist's file may take: the path, or the path with a
// counter, whichever nothing stands at yet; empty when none is free.
constexpr int mostPlaylistNames = 100;

std::wstring freeName(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    if (path.empty() || slash == std::wstring::npos) return path;
    for (int n = 1; n <= mostPlaylistNames; ++n) {
        const std::wstring candidate = n == 1 ? path : path.substr(0, slash + 1) + numberedFileName(path.substr(slash + 1), n);
        struct stat existing;
        if (wcslstat(candidate.c_str(), &existing) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

// Songs a refresh copies or removes under one hold.
constexpr size_t songsPerHold = 256;
constexpr int refreshLockSite = 101;

// Whether the root exists: a device unplugged looks empty.
bool readyAt(const std::wstring& root) {
    if (root.empty()) return false;
    struct stat info;
    return wcsstat(getStatDirectory(root).c_str(), &info) == 0;
}

SongFilter* addFilterOf(Engine* engine) {
    Client* client = engine->getClient();
    return client == nullptr ? nullptr : client->getAddFilter();
}

}  // namespace

DiskThunk::DiskThunk(DeviceManager* manager, std::wstring name) : DeviceThunk(manager, std::move(name)) {}

bool DiskThunk::supportsNewPlaylists() { return kind != iPod && !playlistPattern.empty(); }

std::wstring DiskThunk::getName() { return displayName + L" (" + root + L")"; }

std::string DiskThunk::getIcon() { return kind == iPod ? "ipod" : "diskdevice"; }

void DiskThunk::saveThunk(DataOutput& out) {
    out.writeUnsignedByte(diskDataVersion);
    out.writeLong(driveId);
    out.writeBoolean(storeAnalysis);
    out.writeInt(kind);
    out.writeUTF(songPattern.c_str());
    out.writeUTF(playlistPattern.c_str());
    out.writeUTF(displayName.c_str());
    out.writeUTF(root.c_str());
    changed = false;
}

void DiskThunk::setStoreAnalysisOnPublish(bool on) {
    storeAnalysis = on;
    changed = true;
}

bool DiskThunk::matches(const std::wstring& volumeName, int32_t otherDriveId) const {
    if (driveId != 0 && otherDriveId != 0) return driveId == otherDriveId;
    // Neither side knows its volume: nothing says this is another disk.
    if (driveId == 0 && otherDriveId == 0) return true;
    return displayName == volumeName;
}

std::wstring DiskThunk::getFundamentalName() const { return displayName.empty() ? std::wstring(DISK) : displayName; }

bool DiskThunk::isReady() const { return readyAt(root); }

void DiskThunk::initializePlaylistForDevice(UserPlaylist* playlist) { playlist->setRelative(true, true); }

bool DiskThunk::holds(const std::wstring& path) const {
    const std::string base = resolved(getStatDirectory(root));
    if (base.empty()) return false;
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return false;
    const std::wstring name = path.substr(slash + 1);
    if (name.empty() || name == L"." || name == L"..") return false;
    // The folder is resolved, not the entry: a link on the device is itself
    // removed, never what it points at.
    const std::string folder = resolved(slash == 0 ? std::wstring(L"/") : path.substr(0, slash));
    if (folder.empty()) return false;
    if (folder == base) return true;
    const std::string prefix = base == "/" ? base : base + "/";
    return folder.compare(0, prefix.size(), prefix) == 0;
}

std::wstring DiskThunk::target(const std::wstring& pattern, FieldProvider* provider, bool& ok) {
    ok = false;
    const std::string filled = fillInPattern(toUTF8(fixPath(pattern).c_str()), engine, provider, ok, true);
    if (!ok) return {};
    return folderOf(root) + expandUTF8(filled.c_str());
}

std::wstring DiskThunk::targetFromFile(const std::wstring& file, bool& ok) {
    ok = false;
    const std::string filled = fillInPatternFromFile(toUTF8(fixPath(songPattern).c_str()), file, ok, true);
    if (!ok) return {};
    return folderOf(root) + expandUTF8(filled.c_str());
}

bool DiskThunk::acceptsPublish(std::wstring file) {
    if (!isReady() || kind == iPod || songPattern.empty()) return false;
    return !startsWithIgnoringCase(file, root);
}

bool DiskThunk::acceptsPublish(Song*) { return isReady() && kind != iPod && !songPattern.empty(); }

Song* DiskThunk::publish(Song* song, EngineListener* listener, void* ctx) {
    std::optional<PublishPlan> plan = planPublish(song);
    return plan ? publish(*plan, listener, ctx) : nullptr;
}

std::optional<DeviceThunk::PublishPlan> DiskThunk::planPublish(Song* song) {
    // A player that takes no publishing (an iPod's own layout) is never written to.
    if (engine == nullptr || song == nullptr || !acceptsPublish(song)) return std::nullopt;
    bool ok = false;
    PublishPlan plan;
    plan.target = target(songPattern, song, ok);
    if (!ok) return std::nullopt;
    plan.source = song->getFull();
    plan.records = recordsForCopy(song, storeAnalysis);
    plan.library = shareEngine();
    return plan;
}

Song* DiskThunk::publish(PublishPlan& plan, EngineListener* listener, void* ctx) {
    // Not the engine field: a close may change it, under the lock this runs without.
    if (plan.library == nullptr) return nullptr;
    return Quillwater::publish(plan.library.get(), plan.source, plan.target, listener, plan.records ? &*plan.records : nullptr,
                               ctx, &plan.published);
}

Song* DiskThunk::publish(std::wstring file, EngineListener* listener, void* ctx) {
    if (engine == nullptr || !isReady() || kind == iPod) return nullptr;
    bool ok = false;
    const std::wstring to = targetFromFile(file, ok);
    if (!ok) return nullptr;
    return Quillwater::publish(engine, file, to, listener, nullptr, ctx);
}

bool DiskThunk::acceptsRemove(Song*) { return isReady(); }

bool DiskThunk::removeFile(const std::wstring& path) {
    if (!isReady() || path.empty()) return false;
    if (!fileExists(path)) return true;
    return holds(path) && wcsunlink(path.c_str()) == 0;
}

bool DiskThunk::remove(Song* song) {
    if (song == nullptr || song->folder == nullptr || song->fileName == nullptr) return false;
    return removeFile(song->getFull());
}

bool DiskThunk::acceptsRemove(UserPlaylist* playlist) { return isReady() && playlist != nullptr && playlist->fullPath != nullptr; }

bool DiskThunk::remove(UserPlaylist* playlist) {
    return acceptsRemove(playlist) && removeFile(playlist->fullPath);
}

// A closed device has no library to find the playlist's songs in.
bool DiskThunk::loadsPlaylists() { return engine != nullptr; }

bool DiskThunk::load(UserPlaylist* playlist) {
    return playlist != nullptr && loadsPlaylists() && playlist->load(engine);
}

std::wstring DiskThunk::newPlaylistTarget(UserPlaylist* playlist) {
    if (playlist == nullptr || engine == nullptr || playlist->fullPath != nullptr) return {};
    bool ok = false;
    std::wstring to = target(playlistPattern, playlist, ok);
    return ok ? to : std::wstring();
}

std::wstring DiskThunk::placeNewPlaylist(const std::wstring& wanted) {
    const std::wstring to = wanted.empty() ? std::wstring() : freeName(wanted);
    if (to.empty() || !validateFile(to)) return {};
    return to;
}

std::optional<UserPlaylist::FileText> DiskThunk::playlistToSave(UserPlaylist* playlist, const std::wstring& placed) {
    if (playlist == nullptr || engine == nullptr) return std::nullopt;
    if (playlist->fullPath == nullptr) {
        // The name was free when looked at; another new playlist of the
        // library may have taken it since.
        const auto taken = [&](const UserPlaylist* other) {
            return other->fullPath != nullptr && placed == other->fullPath;
        };
        if (placed.empty() || std::any_of(engine->playlists.begin(), engine->playlists.end(), taken))
            return std::nullopt;
        playlist->setFullPath(placed.c_str(), true);
    }
    return playlist->textToSave(engine);
}

void DiskThunk::playlistSaved(UserPlaylist* playlist, const UserPlaylist::FileText& file) {
    playlist->saved(engine, file);
    playlist->setDirty(false);
}

bool DiskThunk::save(UserPlaylist* playlist) {
    std::optional<UserPlaylist::FileText> file =
        playlistToSave(playlist, placeNewPlaylist(newPlaylistTarget(playlist)));
    if (!file || !UserPlaylist::writeFile(*file)) return false;
    playlistSaved(playlist, *file);
    return true;
}

void DiskThunk::refresh(void* ctx, const std::function<void()>& betweenHolds) {
    // The library and root as the refresh starts: a close meanwhile lets go
    // of the device's library, not of this share, and the root is changed
    // under the lock held alone.
    std::shared_ptr<Engine> library;
    std::wstring folder;
    {
        SharedLockOn hold(innerLock, refreshLockSite);
        library = shareEngine();
        folder = root;
    }
    // A root that is gone (or goes during the scan) would look like a device
    // whose songs were all deleted.
    if (library == nullptr || !readyAt(folder)) return;
    Engine& engine = *library;
    const auto gap = [&] {
        if (betweenHolds) betweenHolds();
    };
    // The songs as the refresh starts, by identity: those the walk does not
    // meet leave. Songs that come meanwhile are not among them.
    struct Kept {
        HeldSong held;
        std::wstring path;
    };
    std::vector<Kept> kept;
    for (SongWalkPlace place;;) {
        SharedLockOn hold(innerLock, refreshLockSite);
        const bool more = walkSongs(engine, place, songsPerHold, [&](Song* song) {
            kept.push_back({engine.hold(song), song->getFull()});
        });
        if (!more) break;
    }
    {
        // A device's playlists are few.
        LockOn hold(innerLock, refreshLockSite, 0);
        for (UserPlaylist* playlist : engine.playlists) playlist->present = false;
    }
    // The files are walked and read with no lock, the library changed in
    // short holds of it alone; the playlists met are marked present.
    MusicAdder adder(engine);
    adder.confirmsPlaylists = true;
    std::vector<std::wstring> met;
    size_t added = 0;
    const auto holdThenGap = [&](bool alone, const std::function<void()>& work) {
        MusicAdder::holdLibrary(alone, work);
        gap();
    };
    bool changedAny = adder.addMusicInPieces(folder.c_str(), added, ctx, holdThenGap, addFilterOf(&engine), &met);
    EngineListener* listener = engine.engineListener;
    const bool canceled = listener != nullptr && listener->isCanceled(ctx);
    if (!canceled && readyAt(folder)) {
        const std::unordered_set<std::wstring> seen(met.begin(), met.end());
        for (size_t first = 0; first < kept.size(); first += songsPerHold) {
            const size_t end = std::min(kept.size(), first + songsPerHold);
            {
                LockOn hold(innerLock, refreshLockSite, 0);
                // The lists that hold songs take out the piece's songs at once.
                RemovalBatch batch;
                for (size_t i = first; i < end; ++i) {
                    if (seen.count(kept[i].path) != 0) continue;
                    Song* song = engine.findSongAgainOrNull(kept[i].held);
                    if (song != nullptr && song->getFull() == kept[i].path && engine.remove(song, ctx))
                        changedAny = true;
                }
            }
            gap();
        }
        LockOn hold(innerLock, refreshLockSite, 0);
        const std::vector<UserPlaylist*> playlists = engine.playlists;
        for (UserPlaylist* playlist : playlists)
            if (!playlist->present) engine.remove(playlist, ctx);
    }
    gap();
    if (changedAny) calibrateInPieces(engine, betweenHolds);
}

}  // namespace Quillwater
