// An artist: the albums holding its songs, its profile and what the online
// service knows of it.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "library/model/CustomFields.h"
#include "library/distance/Profile.h"

namespace Quillwater {

class Album;
class Engine;
class Genre;
class GenreFilter;
class Song;

// Bits of Artist::flags.
enum ArtistFlag : uint32_t {
    artistHidden = 0x1,          // never stored
    artistServiceOnly = 0x4,
    artistHasPUID = 0x8,
    artistBorrowedProfile = 0x10,
};

// The related artists' service identifiers (custom field 200).
struct RelatedArtistIds {
    std::vector<int32_t> ids;
};

class QW_EXPORT Artist : public CustomFieldContainer, public ProfileProvider {
public:
    static constexpr int ratingField = 0;
    static constexpr int relatedArtistsField = 200;
    static constexpr int userFields = 201;
    static constexpr int engineField = 202;
    static constexpr int serviceProfileSize = 36;  // 35 values and the sample count

    Artist();
    // Logs "Invalid delete of Artist" when the peer was not released.
    ~Artist() override;

    void selfDestruct(void* ctx);

    // CustomFieldContainer
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;
    FieldKind customFieldKind(int number) const override;

    // ProfileProvider
    const Profile* getProfile() const override { return profile; }
    void* getProfileAssociation() const override { return const_cast<Artist*>(this); }
    int getProfileType() const override { return Profile::artistType; }

    std::wstring getSortName() const;
    bool hasPUID() const { return (flags & artistHasPUID) != 0; }
    void setHasPUID(bool has);
    const uint8_t* getPUID() const;  // null without identifier
    std::string getPUIDString() const;

    void add(const Album* album);
    void remove(const Album* album);
    void refreshAlbums();
    void addSongs(std::vector<Song*>& out, const GenreFilter* filter, int* count, int mode) const;
    // Mode showInArtistList.
    void addSongs(std::vector<Song*>& out, const GenreFilter* filter, int* count) const;
    std::vector<Song*> getSongs(const GenreFilter* filter) const;
    bool contains(const Genre* genre) const;
    void addGenre(const Song* song);
    void calibrateGenres();
    bool isAdditionallyFiltered(const GenreFilter& filter) const;
    void calibrate(Engine& engine, bool withGenres);
    Profile* getBorrowedProfile(const double* means, const double* stdDevs) const;
    std::string getDataString() const;

    void readExternal(DataInput& in, int version);
    void writeExternal(DataOutput& out) const;

    wchar_t* name = nullptr;               // owned, empty when none
    Profile* profile = nullptr;            // owned
    int32_t songCount = 0;
    uint32_t flags = 0;
    int64_t lookupTime = 0;                // seconds since 1970; 0 never looked up
    int32_t type = 0;
    int32_t serviceId = 0;
    uint8_t puid[16] = {};
    double* serviceProfile = nullptr;      // owned, serviceProfileSize doubles
    int32_t coreGenre = 0;
    void* peer = nullptr;
    std::vector<Genre*> genres;            // not owned
    std::vector<Album*> albums;            // not owned, AlbumCompare(true)
};

// An artist's place in the sorted artist list: its name (null as empty).
// Lookups compare it with the artists, so they need no probe artist.
struct ArtistNameKey {
    const wchar_t* name;
};

// Sort names compared ignoring punctuation.
struct ArtistSmushCompare {
    static int compare(const ArtistNameKey& a, const ArtistNameKey& b);
    bool operator()(const Artist* a, const Artist* b) const;
    bool operator()(const Artist* artist, const ArtistNameKey& key) const;
    bool operator()(const ArtistNameKey& key, const Artist* artist) const;
};
// The same, ties broken by the exact names.
struct ArtistFullCompare {
    static int compare(const ArtistNameKey& a, const ArtistNameKey& b);
    bool operator()(const Artist* a, const Artist* b) const;
    bool operator()(const Artist* artist, const ArtistNameKey& key) const;
    bool operator()(const ArtistNameKey& key, const Artist* artist) const;
};

}  // namespace Quillwater
