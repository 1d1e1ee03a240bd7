// What the listings (genres, filters, artists, albums) read of a request,
// and the rows they read it through.
#pragma once

#include <string>
#include <vector>

#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"

struct ListArguments {
    int page = 0;
    int results = 0;  // items per page; 0: all
    bool showCount = false;
    bool active = false;

    bool paging() const { return results > 0; }
};

// The genres listing reads its conditions too, every one in the order sent.
struct GenreListArguments : ListArguments {
    std::vector<MarkedText> conditions;
};

// Artists reads its filters and the artist it lists those related to, in
// the order sent (the first refusal stands).
struct ArtistListArguments : ListArguments {
    std::vector<MarkedText> named;
};
enum ArtistListNamed : int { namedFilter, namedRelatedTo };

struct AlbumListArguments : ListArguments {
    std::vector<MarkedText> filters;
    std::vector<MarkedText> artists;
    bool bySong = false;
    bool extended = false;
    bool showIdentity = false;
};

inline constexpr StoredParameter<ListArguments> filterListRows[] = {
    {apiparameter::page, &ListArguments::page},
    {apiparameter::results, &ListArguments::results},
    {apiparameter::showCount, &ListArguments::showCount},
    {apiparameter::active, &ListArguments::active},
};

inline constexpr StoredParameter<GenreListArguments> genreListRows[] = {
    {apiparameter::condition, &GenreListArguments::conditions, 0},
    {apiparameter::page, &GenreListArguments::page},
    {apiparameter::results, &GenreListArguments::results},
    {apiparameter::showCount, &GenreListArguments::showCount},
    {apiparameter::active, &GenreListArguments::active},
};

inline constexpr StoredParameter<ArtistListArguments> artistListRows[] = {
    {apiparameter::filter, &ArtistListArguments::named, namedFilter},
    {apiparameter::relatedTo, &ArtistListArguments::named, namedRelatedTo},
    {apiparameter::page, &ArtistListArguments::page},
    {apiparameter::results, &ArtistListArguments::results},
    {apiparameter::showCount, &ArtistListArguments::showCount},
    {apiparameter::active, &ArtistListArguments::active},
};

inline constexpr StoredParameter<AlbumListArguments> albumListRows[] = {
    {apiparameter::filter, &AlbumListArguments::filters, 0},
    {apiparameter::artist, &AlbumListArguments::artists, 0},
    {apiparameter::bySong, &AlbumListArguments::bySong},
    {apiparameter::extended, &AlbumListArguments::extended},
    {apiparameter::showId, &AlbumListArguments::showIdentity},
    {apiparameter::page, &AlbumListArguments::page},
    {apiparameter::results, &AlbumListArguments::results},
    {apiparameter::showCount, &AlbumListArguments::showCount},
    {apiparameter::active, &AlbumListArguments::active},
};

// The songs listing: the artists, albums, filters and remote host in the
// order sent (the first refusal stands), and the reply's form.
struct SongListArguments {
    std::vector<MarkedText> named;
    std::string content = "text";
    bool extended = false;
    int page = 0;
    int results = 0;
    bool showIdentity = false;
    bool showData = false;
};
enum SongListNamed : int { listedArtist, listedAlbum, listedFilter, listedRemote };

inline constexpr StoredParameter<SongListArguments> songListRows[] = {
    {apiparameter::artist, &SongListArguments::named, listedArtist},
    {apiparameter::album, &SongListArguments::named, listedAlbum},
    {apiparameter::filter, &SongListArguments::named, listedFilter},
    {apiparameter::content, &SongListArguments::content},
    {apiparameter::extended, &SongListArguments::extended},
    {apiparameter::page, &SongListArguments::page},
    {apiparameter::results, &SongListArguments::results},
    {apiparameter::remote, &SongListArguments::named, listedRemote},
    {apiparameter::showPuid, &SongListArguments::showIdentity},
    {apiparameter::showData, &SongListArguments::showData},
};
