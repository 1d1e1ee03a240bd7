// A named list of files that the library keeps, usually mirroring an M3U
// file, with an undo history of list generators.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/FileIdentity.h"
#include "library/model/ColumnLayout.h"
#include "library/model/CustomFields.h"
#include "library/model/LayoutFields.h"
#include "library/model/FieldProvider.h"
#include "library/model/IString.h"
#include "library/distance/Profile.h"

namespace Quillwater {

class BySongs;
class Engine;
class KBXOptions;
class ListGenerator;
class Playlist;
class Song;
class SongReference;

// A playlist's M3U file as read (with no lock held) or to be written: its
// lines, and the file's time when known.
struct PlaylistText {
    std::wstring path;
    std::vector<std::string> pieces;  // the file as its reader hands it out, line by line
    FileIdentity file;                // what was read or written, when timed
    bool timed = false;
    bool marked = false;              // the file began with a UTF-8 byte-order mark
};

// Frees a catalogue-options value (field 202); the catalogue lookup, which
// owns that type, registers it when it is linked in.
extern void (*catalogueOptionsDeleter)(void* value);

class QW_EXPORT UserPlaylist : public FieldProvider,
                     public LayoutFieldContainer,
                     public ProfileProvider,
                     public ColumnLayoutContainer {
public:
    static constexpr int userFields = 200;
    static constexpr int catalogueOptionsField = 202;
    static constexpr int recordVersion = 7;

    UserPlaylist();
    // Logs "Invalid delete of UserPlaylist" when the peer was not released.
    ~UserPlaylist() override;

    void selfDestruct(void* ctx);

    // FieldProvider: "name" or "n".
    std::wstring getField(Engine* engine, std::string field, bool& known) override;
    int getProviderType() const override { return playlistProvider; }
    void* getProviderAssociation() const override { return const_cast<UserPlaylist*>(this); }

    // The cache record (version 7).
    virtual void readExternal(DataInput& in);
    virtual void writeExternal(DataOutput& out, const Engine* engine) const;

    // ColumnLayoutContainer: custom field 201.
    ColumnLayout* getColumnLayout() const override;
    void setColumnLayout(ColumnLayout* layout) override;

    // CustomFieldContainer: 200 map, 201 layout, 202 catalogue options (never stored).
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;
    FieldKind customFieldKind(int number) const override;

    // ProfileProvider
    const Profile* getProfile() const override { return profile.get(); }
    void* getProfileAssociation() const override { return const_cast<UserPlaylist*>(this); }
    int getProfileType() const override { return Profile::playlistType; }

    void setName(const wchar_t* text);
    void setFullPath(const wchar_t* path, bool alsoName);
    void setDirty(bool flag) { dirty = flag; }
    bool isLoaded(bool check) const;
    void setExtended(bool flag, bool markDirty);
    void setRelative(bool flag, bool markDirty);
    bool hasUndo() const;
    bool hasRedo() const;
    bool undo();
    bool redo();
    // Takes ownership of the list.
    void update(Playlist* list);
    void update(const std::vector<Song*>& songs);
    void update(UserPlaylist* other);
    void add(Song* song);
    void add(const wchar_t* path);
    void add(const SongReference* other);
    void clear();
    void unload();
    bool contains(const Song* song) const;
    // Before the library frees the song: the references forget it (their
    // paths stay) and the history (stored mixes among it) lets it go.
    void removePointer(const Song* song);
    void removeSong(Song* song);
    void removeEngine(const Engine* engine);
    void getSongs(std::vector<Song*>& songs, const Engine* engine) const;
    void calibrate(Engine& engine);
    void resolve(Engine* engine);
    void updateReferences(std::wstring oldPath, std::wstring newPath);
    bool removeReferencesTo(std::wstring path);
    bool isMix() const;
    BySongs* getMix() const;
    std::wstring getDescription();
    std::wstring resolvePath(std::wstring path, bool& relative) const;
    // The playlist's own M3U file. Entries that match no library song
    // (streams, files not mounted or not scanned yet) are kept and written
    // back as they were read; the file is replaced atomically.
    bool save(Engine* engine);
    bool load(Engine* engine);

    // save and load in steps, for a caller that holds the playlist only
    // while it reads or changes it, never while its file is read or written.
    using FileText = PlaylistText;
    // The playlist held: the text to write (none when it may not be written).
    std::optional<FileText> textToSave(Engine* engine) const;
    // Nothing held: the file written, or read (none when it cannot be: a
    // pipe, a device, a folder or a link to nothing is refused, and logged
    // by name unless nothing is there).
    static bool writeFile(FileText& file);
    static std::optional<FileText> readFile(const std::wstring& path);
    // The playlist held again: saved, or loaded from what was read.
    void saved(Engine* engine, const FileText& file);
    bool load(Engine* engine, const FileText& file);

    // The playlist came from a device's or a peer's library: its file is
    // written only inside `root` (nowhere when the root is empty).
    void confineTo(std::wstring root);
    // Whether save may write fullPath.
    bool mayWrite() const;

    wchar_t* name = nullptr;                 // owned
    wchar_t* fullPath = nullptr;             // owned; null for a cache-only playlist
    int64_t fileTime = 0;                    // seconds
    // The rest of what tells its file from another, in memory alone (the
    // record keeps fileTime): unknown (no inode) until its file is seen.
    FileIdentity fileSeen;
    // Whether `now` is the file it last read or wrote (by fileTime alone
    // while the rest is unknown); sawFile notes it as that file.
    bool isFileAsSeen(const FileIdentity& now) const;
    // The same for a playlist's record copied out of the hold.
    static bool isFileAsSeen(int64_t fileTime, const FileIdentity& seen, const FileIdentity& now);
    void sawFile(const FileIdentity& now);
    int64_t dateAdded = 0;                   // seconds since 1970
    int32_t kind = 0;
    std::unique_ptr<Profile> profile;
    std::vector<std::unique_ptr<ListGenerator>> history;
    int32_t historyIndex = -1;
    bool dirty = false;
    bool loaded = false;
    bool present = false;
    bool extended = false;
    bool relative = false;
    bool byteOrderMark = false;              // never stored: the file read began with one, and a save keeps it
    bool storedFlag = false;
    void* peer = nullptr;
    std::vector<std::unique_ptr<SongReference>> references;
    bool confined = false;                   // never stored: set by whoever loads the library
    std::wstring confinedRoot;
};

// confineTo on every playlist of a device's or a peer's library.
void confinePlaylists(Engine& engine, const std::wstring& root);

// Longest undo history; 10 at load.
extern QW_EXPORT int maxPlaylistHistory;
// Numbered text 40128, the description of a plain playlist.
extern IString iPlaylistPattern;
// File-name pattern of "#EXTINF" display texts; empty at load.
extern QW_EXPORT std::string extm3u_pattern;

}  // namespace Quillwater
