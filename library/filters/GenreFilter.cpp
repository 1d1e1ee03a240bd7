/*
 * Accepts or rejects songs, albums, artists and genres by a table of allowed genres indexed by
 * genre id. revalidate() derives the table from the genre list, and the checks read only the
 * table, so a change to the list counts once it has been rebuilt. EngineFilter tests one fixed
 * genre or the table first, then a song filter, then a further genre filter, and accepts an album
 * or artist when one of its songs passes them all.
 */
#include "library/filters/GenreFilter.h"

#include <algorithm>

#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"

namespace Quillwater {

GenreFilter::~GenreFilter() = default;

// An empty table gives false here, although it means no restriction to the song, album and artist
// checks, so those test for it before they ask. Ids above the largest allowed one lie outside the
// table and fail.
bool GenreFilter::checkGenre(const Genre* genre) const {
    if (genre == nullptr || table.empty()) return false;
    return genre->id >= 0 && genre->id < tableSize && table[genre->id] == 1;
}

bool GenreFilter::checkSong(const Song& song) const {
    if (excludeHidden && (song.flags & songHidden) != 0) return false;
    if (table.empty()) return true;
    return checkGenre(song.genre);
}

bool GenreFilter::checkAlbum(const Album& album) const {
    if (excludeHidden && album.hidden != 0) return false;
    if (table.empty()) return true;
    for (const Song* song : album.songs)
        if (song != nullptr && checkGenre(song->genre)) return true;
    return false;
}

bool GenreFilter::checkArtist(const Artist& artist) const {
    if (excludeHidden && (artist.flags & artistHidden) != 0) return false;
    if (table.empty()) return true;
    for (const Genre* genre : artist.genres)
        if (checkGenre(genre)) return true;
    return false;
}

bool GenreFilter::setGenres(std::vector<const Genre*>& newGenres) {
    genres = newGenres;
    revalidate();
    return true;
}

void GenreFilter::clearGenres() {
    genres.clear();
    revalidate();
}

void GenreFilter::remove(Genre* genre) {
    auto it = std::find(genres.begin(), genres.end(), genre);
    if (it != genres.end()) genres.erase(it);
}

// Ids 2 and 5 give a table of six entries with 1 at indexes 2 and 5. Null genres and negative ids
// are skipped; with nothing else in the list the table stays empty.
void GenreFilter::revalidate() {
    table.clear();
    tableSize = 0;
    int largest = -1;
    for (const Genre* genre : genres)
        if (genre != nullptr) largest = std::max(largest, static_cast<int>(genre->id));
    if (largest < 0) return;
    tableSize = largest + 1;
    table.assign(static_cast<size_t>(tableSize), 0);
    for (const Genre* genre : genres)
        if (genre != nullptr && genre->id >= 0) table[genre->id] = 1;
}

EngineFilter::EngineFilter(Engine* engine, SongFilter* songFilter) : engine(engine), songFilter(songFilter) {
    excludeHidden = false;
}

EngineFilter::EngineFilter(Engine* engine, SongFilter* songFilter, const Genre* genre)
    : engine(engine), songFilter(songFilter), singleGenre(genre) {
    excludeHidden = false;
}

EngineFilter::EngineFilter(Engine* engine, SongFilter* songFilter, GenreFilter* further)
    : engine(engine), songFilter(songFilter), further(further) {
    excludeHidden = false;
}

// A single genre takes the place of the table, even after setGenres().
bool EngineFilter::checkSong(const Song& song) const {
    if (singleGenre != nullptr) {
        if (song.genre != singleGenre) return false;
    } else if (genresSet && !GenreFilter::checkSong(song)) {
        return false;
    }
    if (songFilter != nullptr && !songFilter->applyFilter(engine, &song)) return false;
    return further == nullptr || further->checkSong(song);
}

bool EngineFilter::checkGenre(const Genre* genre) const {
    if (singleGenre != nullptr) return genre == singleGenre;
    if (genresSet) return GenreFilter::checkGenre(genre);
    return true;
}

bool EngineFilter::setGenres(std::vector<const Genre*>& newGenres) {
    genresSet = true;
    return GenreFilter::setGenres(newGenres);
}

// The table rules an album out before its songs are tested one by one. One and the same song must
// pass every test, so an album without songs is rejected.
bool EngineFilter::checkAlbum(const Album& album) const {
    if (singleGenre == nullptr && genresSet && !GenreFilter::checkAlbum(album)) return false;
    for (const Song* song : album.songs)
        if (song != nullptr && checkSong(*song)) return true;
    return false;
}

bool EngineFilter::checkArtist(const Artist& artist) const {
    if (singleGenre == nullptr && genresSet && !GenreFilter::checkArtist(artist)) return false;
    for (const Song* song : artist.getSongs(nullptr))
        if (song != nullptr && checkSong(*song)) return true;
    return false;
}

}  // namespace Quillwater
