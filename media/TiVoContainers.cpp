/*
 * Answers a QueryContainer request by turning its container path into a list document or the
 * particulars of a song to stream. buildContainer copies the query into a Request, matches the
 * path against exact names first and prefixes after, and hands over to the function for that part
 * of the tree. That function fills root and start, from which createContainer writes the document.
 * Lists gathered beforehand are used where they are at hand, and otherwise worked out on the spot.
 * currentMix outlives the request, so which paths clear it decides whether a receiver can go on
 * paging its last mix.
 */
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <strings.h>
#include <unordered_set>

#include "foundation/Encoders.h"
#include "foundation/TextCompare.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/UserPlaylist.h"
#include "media/TiVoObjectNumbers.h"
#include "media/TiVoTree.h"

using Quillwater::Album;
using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Genre;
using Quillwater::Song;
using Quillwater::UserPlaylist;
using namespace tivotree;

namespace {

// Field 12 names a library filter; operator 0 "the song passes it".
constexpr int filterField = 12;
constexpr int passesOperator = 0;
// Field 9 and operator 5 are also what the service's own MP3 filter is built from in TiVo.cpp; the
// values must agree, or mp3FilterMix would test something other than the ".mp3" ending.
constexpr int pathField = 9;
constexpr int endsWithOperator = 5;

// One request of the tree, with what every container reads from it.
struct Request {
    TiVo& service;
    // buildContainer reads this once from the service's atomic pointer and turns null away, so the
    // functions below use it without a check.
    Engine* library;
    // Not empty once pageAsked has run: a request without a container asks for "/".
    std::string container;
    TiVo::Page page;
    bool recurse = false;
    // What the reply will say: title, types, entries and total. The entries may be one page while
    // totalItems counts the whole list.
    ContainerItem root;
    // Set by whatever cuts the page and passed to createContainer at the end; it stays 0 where
    // nothing is paged, as in serverRoot.
    int start = 0;

    // The MP3 filter alone.
    Quillwater::EngineFilter mp3() const { return Quillwater::EngineFilter(library, service.filter); }
};

// Searching backwards from position 0 can match only at the very beginning, so the rest of the
// text is not scanned.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The object number up to the next "/" and the text after it (the whole
// text when there is no further "/").
long splitNumber(const std::string& text, std::string& rest) {
    // Only the first slash splits: "12/Artists/5" gives 12 and leaves "Artists/5". A bare "12"
    // leaves "12" itself as the rest, so a caller that must tell the two forms apart has to look
    // for the slash.
    size_t slash = text.find('/');
    rest = slash == std::string::npos ? text : text.substr(slash + 1);
    return leadingObjectNumber(text);
}

// Sorts a copy of the pointers, so the library's own order is untouched. The sort is stable: names
// that compare equal keep the library's order, which lets playlistsListed and playlists find the
// same playlist at the same position.
std::vector<UserPlaylist*> sortedPlaylists(Engine* library) {
    std::vector<UserPlaylist*> playlists(library->playlists.begin(), library->playlists.end());
    std::stable_sort(playlists.begin(), playlists.end(), [](const UserPlaylist* a, const UserPlaylist* b) {
        return compareToIgnorePunctuation(nameOf(a->name).c_str(), nameOf(b->name).c_str()) < 0;
    });
    return playlists;
}

std::vector<Quillwater::SongFilter*> sortedFilters(Engine* library) {
    std::vector<Quillwater::SongFilter*> filters(library->filters.begin(), library->filters.end());
    // Stable for the sake of paging: filters whose names compare equal keep the library's order
    // from one page request to the next.
    std::stable_sort(filters.begin(), filters.end(), [](const Quillwater::SongFilter* a, const Quillwater::SongFilter* b) {
        return compareToIgnorePunctuation(a->name.c_str(), b->name.c_str()) < 0;
    });
    return filters;
}

// The request's container and page, as the receiver asked.
void pageAsked(Request& r, const TiVoQuery& query) {
    // From here on the path can be compared with "/" alone; an empty one would match none of
    // buildContainer's cases.
    if (r.container.empty()) r.container = "/";
    r.page.itemCount = query.itemCount;
    r.page.anchor = query.anchorItem;
    r.page.anchorOffset = query.anchorOffset;
    // "Yes" and "YES" count as well; any other text, or none, leaves the request listing a single
    // level.
    r.recurse = strcasecmp(query.recurse.c_str(), "yes") == 0;
}

// The position of the anchor's object in a folder list; -1 without anchor.
template <typename T>
long folderAnchor(const Request& r, const std::vector<T*>& list) {
    // An anchor in which no number is found counts as no anchor and gives -1.
    long number = anchorNumber(r.page);
    if (number == 0) return -1;
    long at = positionNumbered(r.service.gathered, list, number);
    // An object that is not in the list gets the position after the last entry, which keeps it
    // apart from the -1 of a request without an anchor. In a list of 40, an unknown number gives
    // 40.
    return at >= 0 ? at : static_cast<long>(list.size());
}

// Only the page's entries are made: a list may hold every album.
template <typename T, typename MakeEntry>
void folderPage(Request& r, const std::vector<T*>& list, MakeEntry makeEntry) {
    std::vector<size_t> positions;
    // The indices to show go into positions, and the returned start goes to createContainer.
    // Callers set totalItems themselves, as root.items ends up with just this page.
    r.start = pagePositions(folderAnchor(r, list), r.page, list.size(), positions);
    for (size_t i : positions) r.root.items.push_back(makeEntry(list[i]));
}

// The answer to "/" is one fixed entry that leads to "/TivoMusic"; neither the page nor recurse is
// looked at.
void serverRoot(Request& r) {
    r.root.title = "Quillwater Mixer";
    r.root.contentType = "x-container/tivo-server";
    r.root.sourceFormat = "x-container/folder";
    r.root.totalItems = 1;
    auto entry = std::make_unique<ContainerItem>();
    entry->title = toNonUnicode(L"Quillwater Mixer on ") + getComputerName();
    entry->contentType = "x-container/tivo-music";
    entry->sourceFormat = "x-container/folder";
    entry->url = containerUrl("/TivoMusic");
    r.root.items.push_back(std::move(entry));
}

void musicRoot(Request& r) {
    r.root.title = "Quillwater Mixer";
    // A recursive request for the music root skips the menu and lists the service's songs of the
    // whole library by title.
    if (r.recurse) {
        std::vector<Song*> songs = passingSongs(r.service, nullptr, SongOrder::title);
        r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        return;
    }
    r.root.contentType = "x-container/tivo-music";
    r.root.sourceFormat = "x-container/folder";
    // The entries' paths, in the menu's order.
    const std::string_view paths[] = {"/TivoMusic/InstantMix", "/TivoMusic/Playlists", "/TivoMusic/Filters",
                                      "/TivoMusic/Genres",     "/TivoMusic/Artists",   "/TivoMusic/Albums"};
    std::vector<std::unique_ptr<ContainerItem>> menu;
    // Showing the menu builds no mix, so the entry carries the fixed unbuiltMixSize in place of a
    // count.
    menu.push_back(playlistEntry(L"Instant Mix", std::string(paths[0]), unbuiltMixSize));
    // This count and those below are the sizes of the library's collections, so making the menu
    // runs no song through the filter.
    menu.push_back(folderEntry(L"Playlists", std::string(paths[1]), static_cast<int>(r.library->playlists.size())));
    menu.push_back(folderEntry(L"Filters", std::string(paths[2]), static_cast<int>(r.library->filters.size())));
    menu.push_back(folderEntry(L"Genres", std::string(paths[3]), static_cast<int>(r.library->genres.size())));
    menu.push_back(folderEntry(L"Artists", std::string(paths[4]), static_cast<int>(r.library->artists.size())));
    menu.push_back(folderEntry(L"Albums", std::string(paths[5]), static_cast<int>(r.library->albums.size())));
    // Counts the whole menu, and is set before takePage picks the entries to show.
    r.root.totalItems = static_cast<int>(menu.size());
    // A receiver pages the menu like any folder, anchored on the last entry
    // it was shown; an anchor naming no entry gives an empty page.
    long p = -1;
    if (!r.page.anchor.empty()) {
        const std::string tail = anchorTail(r.page);
        // Starts as "not found", one past the last entry; the loop lowers it on a match.
        p = static_cast<long>(menu.size());
        // The slash in front of the tail makes it match a whole path segment: "Genres" finds
        // "/TivoMusic/Genres" and gives position 3, while "Mix" does not find
        // "/TivoMusic/InstantMix".
        for (size_t i = 0; i < menu.size(); ++i)
            if (!tail.empty() && paths[i].ends_with("/" + tail)) p = static_cast<long>(i);
    }
    r.start = takePage(r.root, menu, p, r.page);
}

// A recursive request strings the songs of the playlists together in playlist order, and a song
// held by two playlists is added twice. Otherwise the playlists are shown as folder entries, a
// page at a time.
void playlists(Request& r) {
    std::vector<UserPlaylist*> list = sortedPlaylists(r.library);
    if (r.recurse) {
        std::vector<Song*> songs;
        Quillwater::EngineFilter mp3 = r.mp3();
        // Their files were read before the hold (playlistsListed): one that
        // could not be read lists nothing.
        for (UserPlaylist* playlist : list) {
            // A new vector for each playlist keeps the songs of earlier ones from being checked
            // and added again.
            std::vector<Song*> own;
            playlist->getSongs(own, r.library);
            for (Song* song : own)
                if (mp3.checkSong(*song)) songs.push_back(song);
        }
        r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        return;
    }
    r.root.title = "Playlists";
    setFolderTypes(r.root);
    r.root.totalItems = static_cast<int>(list.size());
    // Only the playlists on the page are loaded.
    std::vector<size_t> positions;
    // These positions must come out as they do in playlistsListed, which picks the playlists whose
    // files are read ahead; a change to the order or the paging belongs in both.
    r.start = pagePositions(folderAnchor(r, list), r.page, list.size(), positions);
    for (size_t i : positions) {
        UserPlaylist* playlist = list[i];
        // The count is of the playlist's references, taken before the MP3 filter, so it can be
        // higher than the number of songs the opened playlist lists.
        r.root.items.push_back(playlistEntry(nameOf(playlist->name), numbered("/TivoMusic/Playlist/", playlist),
                                             static_cast<int>(playlist->references.size())));
    }
}

// Used for the entry in the filter folder and for the mix it opens, so the two carry the same
// title.
std::wstring filterMixTitle(const Quillwater::SongFilter* songFilter) {
    return L"Instant Mix based on \"" + songFilter->name + L"\" filter";
}

void filters(Request& r) {
    // The entries of this folder are mixes, and a recursive request builds none of them: it gets a
    // song list without songs.
    if (r.recurse) {
        std::vector<Song*> none;
        r.service.songList(r.root, nullptr, none, r.page, false, &r.start);
        return;
    }
    std::vector<Quillwater::SongFilter*> list = sortedFilters(r.library);
    r.root.title = "Filters";
    setFolderTypes(r.root);
    r.root.totalItems = static_cast<int>(list.size());
    folderPage(r, list, [](Quillwater::SongFilter* songFilter) {
        return playlistEntry(filterMixTitle(songFilter), numbered("/TivoMusic/Filter/", songFilter), unbuiltMixSize);
    });
}

// The genres of the songs the service lists, sorted by name.
std::vector<Genre*> genresOf(Request& r) {
    std::vector<Genre*> list;
    std::unordered_set<const Genre*> seen;
    std::vector<std::wstring> names;
    // insert reports true only the first time a genre is seen, so songs of Rock, Jazz and Rock
    // give Rock and Jazz. Each genre and its name are pushed together: sortByNames is given the
    // two vectors side by side, and entry i of one must belong to entry i of the other.
    for (Song* song : songsPassing(r.library, r.mp3()))
        if (song->genre != nullptr && seen.insert(song->genre).second) {
            list.push_back(song->genre);
            names.push_back(nameOf(song->genre));
        }
    sortByNames(list, names);
    return list;
}

void genres(Request& r) {
    if (r.recurse) {
        std::vector<Song*> songs = passingSongs(r.service, nullptr, SongOrder::genre);
        r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        return;
    }
    // Takes the genres gathered before the lock was held alone when there are any; otherwise
    // genresOf walks the songs here, under that lock.
    std::vector<Genre*> list =
        r.service.gathered != nullptr && r.service.gathered->genres ? *r.service.gathered->genres : genresOf(r);
    r.root.title = "Genres";
    setFolderTypes(r.root);
    r.root.totalItems = static_cast<int>(list.size());
    // The 0 stands where other folders pass a count: nothing is counted for a genre until it is
    // opened.
    folderPage(r, list, [](Genre* genre) { return folderEntry(nameOf(genre), numbered("/TivoMusic/Genres/", genre), 0); });
}

// A null genre means the artists of the whole library.
std::vector<Artist*> sortedArtists(Request& r, Genre* genre) {
    return passingArtists(r.service, genre);
}

std::vector<Album*> sortedAlbums(Request& r) {
    return passingAlbums(r.service);
}

// The songs of the list whose `field` is one of `objects`, in the list's order.
template <typename T>
std::vector<Song*> songsWith(const std::vector<Song*>& list, T* Song::*field, const std::vector<T*>& objects) {
    // A set makes the test for a song one lookup, however many objects the range holds. The order
    // of objects has no effect on the result.
    const std::unordered_set<const T*> chosen(objects.begin(), objects.end());
    std::vector<Song*> songs;
    for (Song* song : list)
        if (chosen.count(song->*field) != 0) songs.push_back(song);
    return songs;
}

// The songs (of the genre, when given) whose artist is one of `artists`, in
// artist order: a stable sort keeps the library's order among equals, so
// picking from the whole sorted list gives the same songs in the same order.
std::vector<Song*> songsOfArtists(Request& r, Genre* genre, const std::vector<Artist*>& artists) {
    return songsWith(passingSongs(r.service, genre, SongOrder::artist), &Song::artist, artists);
}

// genre() calls this with two entries already in root and totalItems at 2, so neither may be reset
// here; the ranges are added behind them.
void artistRanges(Request& r, const std::vector<Artist*>& artists, const std::string& base) {
    r.root.title = "Artists";
    setFolderTypes(r.root);
    r.root.url = containerUrl(base);
    addRanges(r.root, artists.size(), [&artists](size_t i) { return nameOf(artists[i]); }, base);
}

void artists(Request& r) {
    if (r.recurse) {
        std::vector<Song*> songs = passingSongs(r.service, nullptr, SongOrder::artist);
        r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        return;
    }
    std::vector<Artist*> list = sortedArtists(r, nullptr);
    // A list of exactly rangeThreshold artists is still shown outright, and one artist more splits
    // it into ranges. Their paths start with the base given here and come back through
    // artistsBelow. The 0, 0 below stands for no range.
    if (list.size() > rangeThreshold)
        artistRanges(r, list, "/TivoMusic/Artists/");
    else
        r.service.artistsList(r.root, nullptr, r.page, &r.start, 0, 0);
}

// The songs of every album the service lists, album after album.
void albumSongs(Request& r, const std::vector<Album*>& albums) {
    std::vector<Song*> songs;
    // Songs gathered ahead are taken as they are and the albums argument is not looked at. So this
    // must be called with the full list of sortedAlbums; for a range of albums, albumsBelow picks
    // the songs with songsWith instead.
    if (r.service.gathered != nullptr && r.service.gathered->albumSongs) {
        songs = *r.service.gathered->albumSongs;
    } else {
        Quillwater::EngineFilter mp3 = r.mp3();
        for (Album* album : albums) album->addSongs(songs, &mp3);
    }
    r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
}

void albumPage(Request& r, const std::vector<Album*>& albums) {
    r.root.title = "Albums";
    setFolderTypes(r.root);
    // Counts the list it was given: for a range of albums that is the size of the range, not of
    // the library.
    r.root.totalItems = static_cast<int>(albums.size());
    folderPage(r, albums, [](Album* album) { return albumEntry(album); });
}

void albums(Request& r) {
    std::vector<Album*> list = sortedAlbums(r);
    if (r.recurse) {
        albumSongs(r, list);
    } else if (list.size() > rangeThreshold) {
        // The ranges are not paged: the page asked for is not consulted here, and start stays 0.
        r.root.title = "Albums";
        setFolderTypes(r.root);
        r.root.url = containerUrl("/TivoMusic/Albums/");
        addRanges(r.root, list.size(), [&list](size_t i) { return nameOf(list[i]); }, "/TivoMusic/Albums/");
    } else {
        albumPage(r, list);
    }
}

bool filterMix(Request& r, const std::string& rest) {
    long number = numberNamed(rest);
    // 0 means the text named no number, so no search is made. An unknown filter ends the same way,
    // with false, which the receiver sees as the bare 400 reply.
    Quillwater::SongFilter* named = number != 0 ? findNumbered(r.service.gathered, r.library->filters, number) : nullptr;
    if (named == nullptr) return false;
    r.root.title = toNonUnicode(filterMixTitle(named));
    // The genre half of the scope is 0, for none, so the mix draws on the named filter and the
    // service's MP3 filter.
    r.service.instantMix(r.root, TiVo::MixScope{0, objectNumber(named)}, r.page, &r.start);
    return true;
}

bool playlist(Request& r, const std::string& rest) {
    long number = numberNamed(rest);
    UserPlaylist* list = number != 0 ? findNumbered(r.service.gathered, r.library->playlists, number) : nullptr;
    if (list == nullptr) return false;
    r.root.title = toNonUnicode(nameOf(list->name));
    std::vector<Song*> songs;
    // A null from playlistSongs means this playlist was not gathered, and it is then read and
    // filtered below, just as when nothing was gathered at all.
    if (const std::vector<Song*>* read = r.service.gathered != nullptr ? r.service.gathered->playlistSongs(list) : nullptr) {
        songs = *read;
    } else {
        std::vector<Song*> all;
        list->getSongs(all, r.library);
        Quillwater::EngineFilter mp3 = r.mp3();
        for (Song* song : all)
            if (mp3.checkSong(*song)) songs.push_back(song);
    }
    // Mix entries are asked for only when the playlist itself is opened; a recursive request gets
    // songs alone.
    r.service.songList(r.root, nullptr, songs, r.page, !r.recurse, &r.start);
    return true;
}

// Null both for the number 0 and for a number no artist has, so callers need a single test.
Artist* artistNumbered(Request& r, long number) {
    return number != 0 ? findNumbered(r.service.gathered, r.library->artists, number) : nullptr;
}

// Handles the paths below one genre. After "Artists/" come the fixed words, then a range, then an
// artist's number; "Artist/" leads to one artist's songs, and anything else after the number is
// answered as the genre itself. The fixed words are tested first, so they are not tried as a range
// or a number.
bool genre(Request& r, const std::string& afterPrefix) {
    std::string rest;
    long number = splitNumber(afterPrefix, rest);
    Genre* genre = number != 0 ? findNumbered(r.service.gathered, r.library->genres, number) : nullptr;
    if (genre == nullptr) return false;
    if (startsWith(rest, "Artists/")) {
        // 8 is the length of "Artists/"; the 7 further down is that of "Artist/". The two differ
        // in their seventh character, so neither test can catch the other's paths.
        std::string what = rest.substr(8);
        if (startsWith(what, "InstantMix")) {
            r.root.title = toNonUnicode(L"Instant " + nameOf(genre) + L" Mix");
            r.service.instantMix(r.root, TiVo::MixScope{objectNumber(genre), 0}, r.page, &r.start);
            return true;
        }
        if (startsWith(what, "AllSongs")) {
            std::vector<Song*> songs = passingSongs(r.service, genre, SongOrder::title);
            r.service.songList(r.root, nullptr, songs, r.page, !r.recurse, &r.start);
            return true;
        }
        long from = 0;
        long to = 0;
        if (readRange(what, from, to)) {
            if (r.recurse) {
                // The range is cut from the sorted artists first and the songs are then picked by
                // artist. It must be the order the ranges were made from, or a range would open on
                // other artists than it announced.
                std::vector<Song*> songs = songsOfArtists(r, genre, inRange(sortedArtists(r, genre), from, to));
                r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
            } else {
                r.service.artistsList(r.root, genre, r.page, &r.start, static_cast<int>(from), static_cast<int>(to));
            }
            return true;
        }
        Artist* artist = artistNumbered(r, numberNamed(what));
        if (artist == nullptr) return false;
        if (r.recurse) return r.service.songsByArtist(r.root, genre, artist, r.page, "All", &r.start, true);
        r.service.artistList(r.root, genre, artist, r.page, &r.start);
        return true;
    }
    if (startsWith(rest, "Artist/")) {
        std::string selector;
        // "5/All" gives artist 5 and the selector "All". Without a second slash the selector is
        // the number's own text, as splitNumber leaves it.
        Artist* artist = artistNumbered(r, splitNumber(rest.substr(7), selector));
        if (artist == nullptr) return false;
        return r.service.songsByArtist(r.root, genre, artist, r.page, selector, &r.start, r.recurse);
    }
    if (r.recurse) {
        // Picked from the sorted list: a stable sort keeps the library's order among equals.
        std::vector<Song*> songs;
        // Songs without analysis data are left out here, unlike in the AllSongs list above.
        for (Song* song : passingSongs(r.service, genre, SongOrder::artist))
            if (song->hasData()) songs.push_back(song);
        r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        return true;
    }
    std::vector<Artist*> list = sortedArtists(r, genre);
    if (list.size() <= rangeThreshold) {
        r.service.artistsList(r.root, genre, r.page, &r.start, 0, 0);
        return true;
    }
    // For genre number 12 the base is "/TivoMusic/Genres/12/Artists/". The paths made from it
    // return to this function as "12/Artists/InstantMix" and "12/Artists/AllSongs", so the words
    // must match the tests above.
    const std::string base = numbered("/TivoMusic/Genres/", genre) + "/Artists/";
    r.root.items.push_back(playlistEntry(L"Instant " + nameOf(genre) + L" Mix", base + "InstantMix", unbuiltMixSize));
    // Just the size of this list is used, so the library's own order will do.
    r.root.items.push_back(folderEntry(L"All " + nameOf(genre) + L" songs", base + "AllSongs",
                                       static_cast<int>(passingSongs(r.service, genre, SongOrder::library).size())));
    r.root.totalItems = 2;
    artistRanges(r, list, base);
    return true;
}

bool artistsBelow(Request& r, const std::string& rest) {
    long from = 0;
    long to = 0;
    // A range is tried before a number, as both follow the same prefix.
    if (readRange(rest, from, to)) {
        if (r.recurse) {
            std::vector<Song*> songs = songsOfArtists(r, nullptr, inRange(sortedArtists(r, nullptr), from, to));
            r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        } else {
            r.service.artistsList(r.root, nullptr, r.page, &r.start, static_cast<int>(from), static_cast<int>(to));
        }
        return true;
    }
    Artist* artist = artistNumbered(r, numberNamed(rest));
    if (artist == nullptr) return false;
    // Cleared once the artist is found, so a path naming no artist leaves the last mix to be paged
    // further. The range branch above leaves it alone too.
    currentMix.clear();
    if (r.recurse) return r.service.songsByArtist(r.root, nullptr, artist, r.page, "All", &r.start, true);
    r.service.artistList(r.root, nullptr, artist, r.page, &r.start);
    return true;
}

bool albumsBelow(Request& r, const std::string& rest) {
    long from = 0;
    long to = 0;
    std::vector<Album*> list = sortedAlbums(r);
    if (readRange(rest, from, to)) {
        std::vector<Album*> chosen = inRange(list, from, to);
        if (r.recurse) {
            std::vector<Song*> songs =
                songsWith(passingSongs(r.service, nullptr, SongOrder::title), &Song::album, chosen);
            r.service.songList(r.root, nullptr, songs, r.page, false, &r.start);
        } else {
            albumPage(r, chosen);
        }
        return true;
    }
    if (numberNamed(rest) == 0) return false;
    currentMix.clear();
    if (r.recurse)
        albumSongs(r, list);
    else
        albumPage(r, list);
    return true;
}

bool artistSongs(Request& r, const std::string& rest) {
    std::string selector;
    Artist* artist = artistNumbered(r, splitNumber(rest, selector));
    if (artist == nullptr) return false;
    return r.service.songsByArtist(r.root, nullptr, artist, r.page, selector, &r.start, r.recurse);
}

bool album(Request& r, const std::string& afterPrefix) {
    std::string rest;
    long number = splitNumber(afterPrefix, rest);
    Album* album = number != 0 ? findNumbered(r.service.gathered, r.library->albums, number) : nullptr;
    if (album == nullptr) return false;
    // The rest must be exactly "Mix"; with any other text after the number the album's own songs
    // are listed.
    if (rest == "Mix") {
        r.root.title = toNonUnicode(L"Songs like " + nameOf(album) + L" by " + artistTextOf(album));
        r.service.albumMix(r.root, album, r.page, &r.start);
        return true;
    }
    r.root.title = toNonUnicode(nameOf(album) + L" by " + artistTextOf(album));
    // songList takes its vector by a reference it may write through, so it gets a copy and the
    // album's own list keeps its order.
    std::vector<Song*> songs(album->songs.begin(), album->songs.end());
    r.service.songList(r.root, album, songs, r.page, !r.recurse, &r.start);
    return true;
}

// A song's own path streams it; with "/Mix" and analysis data, its mix.
bool song(Request& r, const std::string& afterPrefix, TiVo::ContainerReply& reply) {
    std::string rest;
    // For "7" the rest is "7" and for "7/Mix" it is "Mix". A bare number therefore also leaves
    // something other than "Mix", which is why the test below looks for a slash first.
    long number = splitNumber(afterPrefix, rest);
    // The number alone names the song, and with "/Mix" its mix: a path
    // naming more than that names nothing.
    if (afterPrefix.find('/') != std::string::npos && rest != "Mix") return false;
    Song* song = number != 0 ? findNumbered(r.service.gathered, r.library->songs, number) : nullptr;
    if (song == nullptr) return false;
    // A song without analysis data has no mix to offer, so its "/Mix" path falls through and
    // streams the song itself.
    if (rest == "Mix" && song->hasData()) {
        r.root.title = "Quillwater Mix";
        r.service.songMix(r.root, song, r.page, &r.start);
        return true;
    }
    // A path that is not empty is what marks the reply as a song to stream. Path, length and bit
    // rate are copied out, so play needs neither the Song nor the lock, and can turn Seek and
    // Duration into byte positions.
    reply.songPath = song->getFull();
    reply.seconds = song->seconds;
    reply.bitRate = song->bitrate;
    return true;
}

}  // namespace

// Builds a filter of two conditions, where index i of each array belongs to condition i: the path
// ends with ".mp3", and the song passes the filter of the given name. The named filter is referred
// to by name, not by pointer. The caller owns the result.
std::unique_ptr<Quillwater::SongFilter> tivotree::mp3FilterMix(const Quillwater::SongFilter& named) {
    auto both = std::make_unique<Quillwater::SongFilter>(Quillwater::SongFilter::tivoType);
    // setData adopts its arrays and frees them with delete[].
    both->setData(2, new int[2]{pathField, filterField}, new int[2]{endsWithOperator, passesOperator},
                  new std::wstring[2]{L".mp3", named.name}, new std::wstring[2]{L"", L""}, true);
    return both;
}

// Tells which playlists the answer to this query will show, so their files can be read before
// buildContainer runs. It goes through the same Request, pageAsked, sorting and paging as
// playlists(), which is what makes the two agree.
std::vector<UserPlaylist*> tivotree::playlistsListed(TiVo& service, Engine& library, const TiVoQuery& query) {
    Request r{service, &library, query.container, {}, false, {}, 0};
    pageAsked(r, query);
    // Just the playlist folder itself counts; a path to a single playlist gives an empty list
    // here.
    if (r.container != "/TivoMusic/Playlists") return {};
    std::vector<UserPlaylist*> list = sortedPlaylists(&library);
    // A recursive answer lists the songs of every playlist, whatever the page, so all of them are
    // needed.
    if (r.recurse) return list;
    // Only the playlists on the page are loaded.
    std::vector<size_t> positions;
    // The returned start is of no use here; the positions alone are wanted.
    pagePositions(folderAnchor(r, list), r.page, list.size(), positions);
    std::vector<UserPlaylist*> onPage;
    for (size_t i : positions) onPage.push_back(list[i]);
    return onPage;
}

TiVo::ContainerReply TiVo::buildContainer(const TiVoQuery& query) {
    ContainerReply reply;
    // An early return leaves answered false, which queryContainer passes on and processTivoConnect
    // turns into the 400 reply. No format at all is accepted as well as "text/xml".
    if (!query.format.empty() && query.format != "text/xml") return reply;
    Engine* library = engine;
    if (library == nullptr) return reply;

    Request r{*this, library, query.container, {}, false, {}, 0};
    pageAsked(r, query);

    const std::string& path = r.container;
    bool answered = true;
    // Must be given the very prefix that startsWith has just matched: a longer one would cut into
    // the object's number, or make substr throw when the path is shorter.
    auto below = [&path](const char* prefix) { return path.substr(std::char_traits<char>::length(prefix)); };
    if (path == "/") {
        currentMix.clear();
        serverRoot(r);
    } else if (path == "/TivoMusic") {
        currentMix.clear();
        musicRoot(r);
    } else if (path == "/TivoMusic/InstantMix") {
        r.root.title = "Instant Mix";
        // currentMix is not cleared on this path, because a receiver paging with an anchor is
        // served from the mix already in it.
        instantMix(r.root, MixScope{}, r.page, &r.start);
    } else if (path == "/TivoMusic/Playlists" || path == "/TivoMusic/Filters" || path == "/TivoMusic/Genres" ||
               path == "/TivoMusic/Artists" || path == "/TivoMusic/Albums") {
        // Opening one of these folders ends the last mix, while a recursive request for its songs
        // leaves it in place.
        if (!r.recurse) currentMix.clear();
        if (path == "/TivoMusic/Playlists") playlists(r);
        if (path == "/TivoMusic/Filters") filters(r);
        if (path == "/TivoMusic/Genres") genres(r);
        if (path == "/TivoMusic/Artists") artists(r);
        if (path == "/TivoMusic/Albums") albums(r);
    } else if (startsWith(path, "/TivoMusic/Filter/")) {
        answered = filterMix(r, below("/TivoMusic/Filter/"));
    } else if (startsWith(path, "/TivoMusic/Playlist/")) {
        answered = playlist(r, below("/TivoMusic/Playlist/"));
    } else if (startsWith(path, "/TivoMusic/Genres/")) {
        answered = genre(r, below("/TivoMusic/Genres/"));
    } else if (startsWith(path, "/TivoMusic/Artists/")) {
        answered = artistsBelow(r, below("/TivoMusic/Artists/"));
    } else if (startsWith(path, "/TivoMusic/Albums/")) {
        answered = albumsBelow(r, below("/TivoMusic/Albums/"));
    } else if (startsWith(path, "/TivoMusic/Artist/")) {
        answered = artistSongs(r, below("/TivoMusic/Artist/"));
    } else if (startsWith(path, "/TivoMusic/Album/")) {
        answered = album(r, below("/TivoMusic/Album/"));
    } else if (startsWith(path, "/TivoMusic/Song/")) {
        // The one case that also gets the reply, as it may answer with a song to stream in place
        // of a container.
        answered = song(r, below("/TivoMusic/Song/"), reply);
    } else {
        answered = false;
    }
    reply.answered = answered;
    // No document is made for a refused path or for a song to stream; queryContainer looks at
    // answered first and at songPath next.
    if (answered && reply.songPath.empty()) reply.document = createContainer(r.root, r.start, true);
    return reply;
}
