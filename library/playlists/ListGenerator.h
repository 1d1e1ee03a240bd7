// Definitions from which a list of songs is produced: a fixed list, the songs
// of some albums or artists, or a stored mix (StoredMix.h); and the test a
// generator applies while it produces songs.
#pragma once

#include "foundation/Export.h"

#include <string>
#include <vector>

#include "library/model/IString.h"

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Genre;
class GenreFilter;
class ProfileProvider;
class Song;

class QW_EXPORT ListFilter {
public:
    virtual ~ListFilter() = default;
    virtual bool checkAlbum(const Album& album) const = 0;
    virtual bool checkSong(const Song& song) const = 0;
    // The genre filter behind the test, or null.
    virtual const GenreFilter* getFilter() const = 0;
};

// Accepts everything.
class QW_EXPORT EmptyListFilter : public ListFilter {
public:
    bool checkAlbum(const Album&) const override { return true; }
    bool checkSong(const Song&) const override { return true; }
    const GenreFilter* getFilter() const override { return nullptr; }
};

class QW_EXPORT ListGenerator {
public:
    // getType answers.
    static constexpr int byAlbumType = 0;
    static constexpr int byArtistType = 1;
    static constexpr int playlistType = 2;
    static constexpr int bySongsType = 3;

    ListGenerator() = default;
    virtual ~ListGenerator() = default;
    ListGenerator(const ListGenerator&) = delete;
    ListGenerator& operator=(const ListGenerator&) = delete;

    // Replaces out by the generated songs.
    virtual void getSongs(ListFilter& filter, std::vector<Song*>& out) = 0;
    // The list does not change with the library.
    virtual bool isFixed() const = 0;
    virtual std::wstring getDescription() const = 0;
    // Forget what leaves the library; removeGenre is true when something changed.
    virtual bool removeGenre(const Genre* genre) = 0;
    virtual void removeArtist(const Artist* artist) = 0;
    virtual void removeAlbum(const Album* album) = 0;
    virtual void removeSong(const Song* song) = 0;
    // A new independent copy owned by the caller.
    virtual ListGenerator* copy() = 0;
    virtual int getType() const = 0;
};

// A fixed list of songs (not owned).
class QW_EXPORT Playlist : public ListGenerator {
public:
    Playlist() = default;
    explicit Playlist(std::vector<Song*>& songs) : songs(songs) {}
    Playlist(std::vector<Song*>& songs, std::wstring description)
        : description(std::move(description)), songs(songs) {}

    // The songs as they are; the filter is not consulted.
    void getSongs(ListFilter& filter, std::vector<Song*>& out) override;
    bool isFixed() const override { return fixed; }
    std::wstring getDescription() const override { return description; }
    bool removeGenre(const Genre*) override { return false; }
    void removeArtist(const Artist*) override {}
    void removeAlbum(const Album*) override {}
    // Only the first occurrence goes.
    void removeSong(const Song* song) override;
    Playlist* copy() override;
    int getType() const override { return playlistType; }

    // Song references of a stored record; a plain list has none.
    virtual void resolve(Engine*) {}
    // Filter names a stored mix refers to; a plain list has none.
    virtual void updateReferences(std::wstring, std::wstring) {}
    virtual bool removeReferencesTo(std::wstring) { return false; }

    void setSongs(std::vector<Song*>& list) { songs = list; }
    void setDescription(std::wstring text) { description = std::move(text); }

    std::wstring description;
    bool fixed = false;
    std::vector<Song*> songs;
};

// All songs of some albums (not owned) that pass the filter.
class QW_EXPORT ByAlbum : public ListGenerator {
public:
    explicit ByAlbum(std::vector<Album*>& albums) : albums(albums) {}

    void getSongs(ListFilter& filter, std::vector<Song*>& out) override;
    bool isFixed() const override { return false; }
    std::wstring getDescription() const override;
    bool removeGenre(const Genre*) override { return false; }
    void removeArtist(const Artist*) override {}
    void removeAlbum(const Album* album) override;
    void removeSong(const Song*) override {}
    ByAlbum* copy() override;
    int getType() const override { return byAlbumType; }

    std::vector<Album*> albums;
    bool filtered = false;  // the last getSongs refused a song
    int passing = 0;        // songs the last getSongs returned
    int total = 0;          // songs it looked at
};

// All songs of some artists (not owned), in the roles the artist list shows.
class QW_EXPORT ByArtist : public ListGenerator {
public:
    ByArtist(std::vector<Artist*>& artists, bool allArtists)
        : firstArtists(artists), artists(artists), allArtists(allArtists) {}
    ByArtist(std::vector<Artist*>& first, std::vector<Artist*>& artists, bool allArtists)
        : firstArtists(first), artists(artists), allArtists(allArtists) {}

    void getSongs(ListFilter& filter, std::vector<Song*>& out) override;
    // The artists' albums that pass the filter, once each, in album order.
    void getAlbums(ListFilter& filter, std::vector<Album*>& out) const;
    bool isFixed() const override { return false; }
    std::wstring getDescription() const override;
    bool removeGenre(const Genre*) override { return false; }
    void removeArtist(const Artist* artist) override;
    void removeAlbum(const Album*) override {}
    void removeSong(const Song*) override {}
    ByArtist* copy() override;
    int getType() const override { return byArtistType; }

    std::vector<Artist*> firstArtists;  // travels with the generator only
    std::vector<Artist*> artists;
    bool filtered = false;
    bool allArtists;
    int returned = 0;
    int total = 0;
};

// Songs by sort name ignoring punctuation; equal names by the objects
// themselves, so that copies of one song become neighbours.
struct ByArtistCompare {
    bool operator()(const Song* a, const Song* b) const;
};

// A mix definition over profile owners, held by the graph view.
class ByProfile {
public:
    bool containsSeed(ProfileProvider* provider) const;
    bool containsPositive(ProfileProvider* provider) const;

    std::vector<ProfileProvider*> seeds;     // not owned
    std::vector<ProfileProvider*> positive;  // not owned
};

// Numbered texts of the descriptions.
extern IString iByAlbum;       // one album; its argument is the album's name
extern IString iByAlbums;      // several albums
extern IString iByArtist;      // one artist; its argument is the artist's name
extern IString iByArtists;     // several artists
extern IString iByAllArtists;  // every artist
extern IString iMix;           // a stored mix
extern IString iXofY;          // suffix: passing count of total count

}  // namespace Quillwater
