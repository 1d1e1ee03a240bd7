// One track of a library.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/FileIdentity.h"
#include "library/model/CustomFields.h"
#include "library/model/FieldProvider.h"
#include "library/model/MusicData.h"

namespace Quillwater {

class Album;
class Artist;
class AutoTagEdits;
class AutoTagsTableRow;
class Engine;
class Fingerprint;
class Genre;
class Song;
class TagDecoder;

// Bits of Song::flags. 0x1000-0x8000 describe the running program and are
// never stored.
enum SongFlag : uint32_t {
    songProcessed = 0x1,
    songHasData = 0x2,
    songUnanalyzable = 0x4,
    songHasFingerprint = 0x8,
    songNeedsWork = 0x10,
    songInsufficientResources = 0x20,
    songCheckName = 0x40,
    songRecommendation = 0x80,
    songIgnoreDuplicate = 0x100,
    songHasLyrics = 0x200,
    songDataFromTag = 0x400,
    songVBR = 0x800,
    songHidden = 0x2000,
    songSeen = 0x4000,
    songLocked = 0x8000,
    songHasImage = 0x10000,
    songProtected = 0x20000,
    songHasDuplicate = 0x80000,
    songWriteTags = 0x200000,
    songDisabled = 0x400000,
    songEmptyTitle = 0x1000000,
    songEmptyArtist = 0x2000000,
    songEmptyGenre = 0x4000000,
    songHasPUID = 0x8000000,
    songIdentifiedByDigest = 0x10000000,
    songReadonly = 0x20000000,
};
inline constexpr uint32_t songRuntimeFlags = 0x1000 | 0x2000 | 0x4000 | 0x8000;

// Custom-field numbers of a song.
namespace SongCustomField {
inline constexpr int composer = 1;
inline constexpr int lyricist = 2;
inline constexpr int orchestra = 3;
inline constexpr int conductor = 4;
inline constexpr int rating = 5;
inline constexpr int lyrics = 7;
inline constexpr int lastPlayed = 8;
inline constexpr int playCount = 9;
inline constexpr int publisher = 10;
inline constexpr int partOfSet = 11;
inline constexpr int engine = 12;
inline constexpr int unused = 13;     // never stored
inline constexpr int userFields = 200;
inline constexpr int fileDigest = 201;
inline constexpr int audioDigest = 202;
inline constexpr int trackGain = 203;
inline constexpr int trackPeak = 204;
inline constexpr int albumGain = 205;
inline constexpr int albumPeak = 206;
inline constexpr int suppressedEdits = 207;
}  // namespace SongCustomField

class SongLyrics;

// Owned list of custom field 207: tag edits the user suppressed.
using SuppressedEdits = std::vector<std::unique_ptr<AutoTagsTableRow>>;

// What a song record refers to outside the song: positions in its library
// and the lyric record. The engine answers for a cache; other readers may
// answer for themselves.
class QW_EXPORT SongRecordLinks {
public:
    virtual ~SongRecordLinks() = default;

    // Writing: positions in the library's lists, -1 when absent.
    virtual int indexOf(const Artist* artist) const = 0;
    virtual int indexOf(const Album* album) const = 0;
    virtual void writeLyrics(DataOutput& out, const SongLyrics* lyrics,
                             std::map<std::wstring, int>& cachedStrings) const = 0;

    // Reading: objects at stored positions (the positions are not negative),
    // and the placeholders for negative ones.
    virtual Genre* getSerializedGenre(int index) = 0;
    virtual Artist* getSerializedArtist(int index) = 0;
    // Null when the position names no album.
    virtual Album* getSerializedAlbum(int index) = 0;
    virtual Genre* createGenre(const wchar_t* name, void* ctx) = 0;
    virtual Artist* createArtist(const wchar_t* name, void* ctx) = 0;
    virtual Album* createAlbum(const wchar_t* name, Song* song, void* ctx) = 0;
    // A new lyric record, owned by the caller.
    virtual SongLyrics* readLyrics(DataInput& in, std::vector<const wchar_t*>& cachedStrings) = 0;
};

// What the song's custom-field slots need while a record is written or read.
struct SongRecordContext {
    SongRecordLinks* links = nullptr;
    int version = 0;                                        // reading: the cache version
    std::map<std::wstring, int>* written = nullptr;         // writing: cached strings
    std::vector<const wchar_t*>* table = nullptr;           // reading: cached strings
    bool oldCustomFields = false;                           // reading: a cache of version 28 or lower
};

class QW_EXPORT Song : public MusicData, public FieldProvider, public CustomFieldContainer {
public:
    static constexpr int puidSize = 16;
    static constexpr int digestSize = 20;  // custom fields 201 and 202

    Song();
    // Frees title, fingerprint and the owned custom fields (not the pooled
    // folder and file name); logs "Invalid delete of Song" when the peer was
    // not released.
    ~Song() override;

    // Releases the peer, marks it released and destroys the song.
    void selfDestruct(void* ctx);

    // MusicData / ProfileProvider
    // The album's profile, else the main artist's unless the artist is
    // "Various Artists"; null when neither has one.
    const Profile* getProfile() const override;
    void* getProfileAssociation() const override { return const_cast<Song*>(this); }
    int getProfileType() const override { return Profile::songType; }
    bool hasData() const override { return (flags & songHasData) != 0; }
    int getMusicDataType() const override { return songData; }

    // FieldProvider
    int getProviderType() const override { return songProvider; }
    void* getProviderAssociation() const override { return const_cast<Song*>(this); }
    std::wstring getField(Engine* engine, std::string name, bool& found) override;

    // CustomFieldContainer: 1-13 and 200-207 are the song's own; the record
    // slots take a SongRecordContext.
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;
    FieldKind customFieldKind(int number) const override;

    std::wstring getSortName() const;
    // Folder, "/" unless the folder ends with one, file name.
    std::wstring getFull() const;
    bool isStream() const;
    bool containsArtist(const Artist* artist) const;
    // Mode 1 main artist; 14 composer, 15 conductor, 16 orchestra, 17 lyricist.
    bool containsArtist(const Artist* artist, int mode) const;
    // Main artist, composer, conductor, lyricist, orchestra; no repeats.
    void getArtists(std::vector<Artist*>& out) const;
    std::string getPUIDString() const;
    // A recommendation service's request about this song: base, then the
    // query with every value URL-encoded.
    std::wstring getReferralURL(std::wstring base, float rwh, int store, std::wstring lang, int rt) const;

    void setAlbum(Album* album);
    void setLastPlayed();
    void suppress(AutoTagsTableRow* row);
    bool isSuppressed(AutoTagsTableRow* row) const;

    // Payloads: new[] arrays owned by the caller, null and size 0 without data.
    char* getDataString(int* size, bool separator) const;
    char* getFPString(int* size, bool separator) const;
    bool setAnalysisData(TagDecoder* decoder);
    bool setFPData(TagDecoder* decoder);

    // The song record of the library cache. The engine forms resolve
    // positions through the engine; the others through any links.
    void writeExternal(DataOutput& out, const Engine& engine, std::map<std::wstring, int>& cachedStrings) const;
    void readExternal(DataInput& in, int version, Engine& engine, std::vector<const wchar_t*>& cachedStrings,
                      void* ctx);
    void writeExternal(DataOutput& out, const SongRecordLinks& links,
                       std::map<std::wstring, int>& cachedStrings) const;
    void readExternal(DataInput& in, int version, SongRecordLinks& links,
                      std::vector<const wchar_t*>& cachedStrings, void* ctx);

    int32_t serviceId = 0;
    uint8_t puid[puidSize] = {};             // valid with songHasPUID
    Fingerprint* fingerprint = nullptr;      // owned
    Album* album = nullptr;
    Artist* artist = nullptr;
    Genre* genre = nullptr;
    const wchar_t* folder = nullptr;         // pooled by the engine
    const wchar_t* fileName = nullptr;       // pooled by the engine
    wchar_t* title = nullptr;                // owned
    int64_t size = 0;                        // bytes
    int64_t dateAdded = 0;                   // seconds since 1970
    int64_t modified = 0;                    // seconds since 1970
    // The rest of what tells its file from another (FileIdentity), kept in
    // memory alone: a cache record holds the size and the second. Zero
    // inode until the file is seen (fileIdentity, setFileIdentity).
    uint64_t fileDevice = 0;
    uint64_t fileInode = 0;
    void* peer = nullptr;
    int16_t track = 0;
    int16_t year = 0;
    int16_t seconds = 0;
    int16_t bitrate = 0;                     // kilobits per second
    uint32_t flags = 0;
    int32_t modifiedNanoseconds = 0;

    FileIdentity fileIdentity() const;
    void setFileIdentity(const FileIdentity& file);
};

// A song's place in the sorted song list: its file name and folder, null as
// the empty text.
struct SongFileKey {
    const wchar_t* folder;
    const wchar_t* fileName;
};

// Songs by file name, then folder, both ignoring case. A key compares in the
// same order, so a lookup needs no probe song.
struct SongFileCompare {
    bool operator()(const Song* a, const Song* b) const;
    bool operator()(const Song* song, const SongFileKey& key) const;
    bool operator()(const SongFileKey& key, const Song* song) const;
    static int compare(const SongFileKey& a, const SongFileKey& b);
};

// Value of a hexadecimal digit; 0 for any other character.
int hex(char digit);
// 36-character text of 16 bytes; empty for null.
std::string getPUIDString(const unsigned char* bytes);
// Reads 16 bytes from 36 (dashed) or 32 characters; any other length leaves
// the bytes unchanged. Always 0.
int parsePUID(const char* text, unsigned char* bytes);
bool isAAC(const Song* song);
bool isAAC(std::wstring path);
bool isAAC(const AutoTagEdits* edits);
bool isReadonly(const Song* song);

// False at load; nothing in the system sets them.
extern QW_EXPORT bool allTracksAreReadonly;
extern QW_EXPORT bool aacTracksAreReadonly;

}  // namespace Quillwater
