// A set of allowed genres, and its combination with a song filter for
// browsing one library.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <vector>

namespace Quillwater {

class Album;
class Artist;
class Engine;
class Genre;
class Song;
class SongFilter;

class QW_EXPORT GenreFilter {
public:
    GenreFilter() = default;
    virtual ~GenreFilter();
    GenreFilter(const GenreFilter&) = delete;
    GenreFilter& operator=(const GenreFilter&) = delete;

    virtual bool checkAlbum(const Album& album) const;
    virtual bool checkArtist(const Artist& artist) const;
    virtual bool checkSong(const Song& song) const;
    virtual bool checkGenre(const Genre* genre) const;
    virtual bool setGenres(std::vector<const Genre*>& genres);

    // Accepts every genre again.
    void clearGenres();
    // Erases the genre from the set; the table follows at revalidate().
    void remove(Genre* genre);
    // Rebuilds the table from the set.
    void revalidate();

    int tableSize = 0;
    std::vector<uint8_t> table;  // entry 1 = allowed, by genre index; empty without a set
    bool excludeHidden = true;
    std::vector<const Genre*> genres;
};

class EngineFilter : public GenreFilter {
public:
    // Every constructor clears excludeHidden.
    EngineFilter(Engine* engine, SongFilter* songFilter);
    EngineFilter(Engine* engine, SongFilter* songFilter, const Genre* genre);
    EngineFilter(Engine* engine, SongFilter* songFilter, GenreFilter* further);

    bool checkAlbum(const Album& album) const override;
    bool checkArtist(const Artist& artist) const override;
    bool checkSong(const Song& song) const override;
    bool checkGenre(const Genre* genre) const override;
    bool setGenres(std::vector<const Genre*>& genres) override;

    Engine* engine;                       // not owned
    SongFilter* songFilter;               // not owned, may be null
    const Genre* singleGenre = nullptr;   // not owned
    bool genresSet = false;
    GenreFilter* further = nullptr;       // not owned
};

}  // namespace Quillwater
