// An album: a group of songs in track order, with its profile.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "library/model/CustomFields.h"
#include "library/distance/Profile.h"

namespace Quillwater {

class Artist;
class Engine;
class Genre;
class GenreFilter;
class Song;

class QW_EXPORT Album : public CustomFieldContainer, public ProfileProvider {
public:
    static constexpr int ratingField = 0;
    static constexpr int userFields = 200;

    Album() = default;
    // Frees name, profile and the song list (not the songs); logs
    // "Invalid delete of Album" when the peer was not released.
    ~Album() override;

    void selfDestruct(void* ctx);

    // CustomFieldContainer
    void deleteCustomField(int number, void* value) override;
    void* readCustomField(DataInput& in, int number, void* context) override;
    bool isCustomFieldSerialized(int number, void* value) const override;
    void writeCustomField(DataOutput& out, int number, void* value, void* context) const override;
    FieldKind customFieldKind(int number) const override;

    // Record: custom fields (v >= 26), int year, (v <= 4 old id), nullable name.
    virtual void readExternal(DataInput& in, int version);

    // ProfileProvider
    const Profile* getProfile() const override { return profile; }
    void* getProfileAssociation() const override { return const_cast<Album*>(this); }
    int getProfileType() const override { return Profile::albumType; }

    virtual void writeExternal(DataOutput& out) const;

    std::wstring getSortName() const;
    // Before the first song whose track is not below the song's.
    void add(Song* song);
    void remove(Song* song);
    void sort();
    void addSongs(std::vector<Song*>& out, const GenreFilter* filter) const;
    bool isFiltered(const GenreFilter& filter) const;
    bool isProcessed() const;
    int getMaxTrack() const;
    Artist* getCommonArtist() const;
    bool containsMultipleArtists() const;
    bool containsMultipleGenres() const;
    int getArtistCount() const;
    bool contains(const Genre* genre) const;
    bool contains(const Artist* artist) const;
    bool contains(const Artist* artist, int mode) const;
    bool hasDerivedPUID() const;
    std::string getDerivedPUID() const;
    void calibrate(Engine& engine);

    // 0 for the same object; else sort names ignoring case; with
    // restrictToFolders equal names go by the folders of the first songs.
    static int compare(const Album* a, const Album* b, bool restrictToFolders);

    int32_t year = 0;
    wchar_t* name = nullptr;        // owned, may be null
    Profile* profile = nullptr;     // owned
    uint8_t hidden = 0;
    void* peer = nullptr;
    std::vector<Song*> songs;       // not owned, ascending track order
};

// Album record with two stored texts in front. Nothing creates one.
class RecommendableAlbum : public Album {
public:
    ~RecommendableAlbum() override;
    void readExternal(DataInput& in, int version) override;
    void writeExternal(DataOutput& out) const override;

    wchar_t* firstText = nullptr;   // owned
    wchar_t* secondText = nullptr;  // owned
};

struct AlbumCompare {
    explicit AlbumCompare(bool restrictToFolders) : restrictToFolders(restrictToFolders) {}
    bool operator()(const Album* a, const Album* b) const { return Album::compare(a, b, restrictToFolders) < 0; }
    bool restrictToFolders;
};

struct TrackCompare {
    bool operator()(const Song* a, const Song* b) const;
};

// Albums named by a text (a song's full path, "artist@@album" or an album
// name); returns how many were appended.
int getAlbums(Engine* engine, std::wstring text, std::vector<const Album*>& out);

}  // namespace Quillwater
