// A folder of the file system used as a device: a music folder on a
// removable disk or a mounted portable player.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <functional>
#include <string>

#include "devices/DeviceThunk.h"

namespace Quillwater {

// The volume name that getDriveInfo answers, and the fallback device name.
extern const wchar_t* const DISK;
// A new device whose root holds "iPod_Control" becomes an iPod; true at load.
extern QW_EXPORT bool detect_ipods;

class FieldProvider;

class DiskThunk : public DeviceThunk {
public:
    static constexpr int plainFolder = 0;
    static constexpr int iPod = 1;
    static constexpr int diskDataVersion = 5;
    static constexpr const wchar_t* defaultSongPattern = L"Music/%artist/%album/%0t - %name.%ext";
    static constexpr const wchar_t* defaultPlaylistPattern = L"Playlist/%name.m3u";

    DiskThunk(DeviceManager* manager, std::wstring name);

    bool supportsNewPlaylists() override;
    std::wstring getName() override;
    std::string getIcon() override;
    void saveThunk(DataOutput& out) override;
    void refresh(void* ctx, const std::function<void()>& betweenHolds = {}) override;
    bool acceptsPublish(std::wstring file) override;
    Song* publish(std::wstring file, EngineListener* listener, void* ctx) override;
    bool acceptsPublish(Song* song) override;
    Song* publish(Song* song, EngineListener* listener, void* ctx) override;
    bool acceptsRemove(Song* song) override;
    bool remove(Song* song) override;
    bool acceptsRemove(UserPlaylist* playlist) override;
    bool remove(UserPlaylist* playlist) override;
    bool load(UserPlaylist* playlist) override;
    bool save(UserPlaylist* playlist) override;
    bool loadsPlaylists() override;
    std::wstring newPlaylistTarget(UserPlaylist* playlist) override;
    std::wstring placeNewPlaylist(const std::wstring& target) override;
    std::optional<UserPlaylist::FileText> playlistToSave(UserPlaylist* playlist, const std::wstring& placed) override;
    void playlistSaved(UserPlaylist* playlist, const UserPlaylist::FileText& file) override;
    bool removeFile(const std::wstring& path) override;
    std::optional<PublishPlan> planPublish(Song* song) override;
    Song* publish(PublishPlan& plan, EngineListener* listener, void* ctx) override;
    int audiotype() override { return directAudio; }
    bool getStoreAnalysisOnPublish() override { return storeAnalysis; }
    void setStoreAnalysisOnPublish(bool on) override;
    bool usesCache() override { return true; }

    // The display name; does not mark the device changed.
    void setName(std::wstring text) { displayName = std::move(text); }
    // Equal drive ids when both have one; both without one match (there is
    // nothing to tell them apart); otherwise the display name decides.
    bool matches(const std::wstring& volumeName, int32_t otherDriveId) const;
    // The display name, or "Disk" when it is empty.
    std::wstring getFundamentalName() const;
    // The root folder exists.
    bool isReady() const;
    int64_t getTotalSize() const { return 0; }
    int64_t getAvailableSize() const { return 0; }
    // Playlists of the device are written with paths relative to their file.
    void initializePlaylistForDevice(UserPlaylist* playlist);
    // Whether path, with links and ".." resolved, names something inside the
    // root. A device library may hold any path; nothing else is touched.
    bool holds(const std::wstring& path) const;

    int kind = plainFolder;
    std::wstring root;  // created devices keep a trailing '/'
    std::wstring displayName;
    std::wstring songPattern = defaultSongPattern;
    std::wstring playlistPattern = defaultPlaylistPattern;
    bool storeAnalysis = true;
    int32_t driveId = 0;  // volume serial number; 0 = none

private:
    // root + the pattern filled in for the provider; only the filled-in part
    // is cleaned, the root is kept as it is. Empty when it cannot be filled.
    std::wstring target(const std::wstring& pattern, FieldProvider* provider, bool& ok);
    std::wstring targetFromFile(const std::wstring& file, bool& ok);
};

}  // namespace Quillwater
