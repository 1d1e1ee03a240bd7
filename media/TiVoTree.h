// Pieces the TiVo container tree and its lists share: URLs, entry types,
// paging, sort orders and the songs a receiver may see.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "library/model/LibraryMarks.h"
#include "media/TiVo.h"
#include "media/TiVoObjectNumbers.h"

namespace Quillwater {
class PieceRead;
class UserPlaylist;
}

namespace tivotree {

// A list is cut into ranges once it holds more than this many entries.
inline constexpr size_t rangeThreshold = 40;
// What the entries of mixes that are not built yet announce.
inline constexpr int unbuiltMixSize = 12;

// "/TiVoConnect?Command=QueryContainer&amp;Container=" and the path with
// every "/" written as "%2F".
std::string containerUrl(const std::string& path);
template <typename T>
std::string numbered(const std::string& path, const T* object) {
    return path + std::to_string(objectNumber(object));
}

// The filter of a named filter's mix: its songs whose path ends with ".mp3".
std::unique_ptr<Quillwater::SongFilter> mp3FilterMix(const Quillwater::SongFilter& named);

void setFolderTypes(ContainerItem& record);
void setPlaylistTypes(ContainerItem& record);
std::unique_ptr<ContainerItem> folderEntry(const std::wstring& title, const std::string& path, int totalItems);
std::unique_ptr<ContainerItem> playlistEntry(const std::wstring& title, const std::string& path, int totalItems);

// The positions of the page counted from anchor position p (-1: none) in a
// list of n entries; returns the page's start.
int pagePositions(long p, const TiVo::Page& page, size_t n, std::vector<size_t>& positions);
// Moves the page of `entries` into the root; returns the page's start.
int takePage(ContainerItem& root, std::vector<std::unique_ptr<ContainerItem>>& entries, long p,
             const TiVo::Page& page);
// The text after the anchor's last "/"; empty when it has no "/" after its
// first character.
std::string anchorTail(const TiVo::Page& page);
long anchorNumber(const TiVo::Page& page);

// Sort orders of song lists: the library's own, by title (then artist), by
// artist (then title), by genre (then title).
enum class SongOrder { library, title, artist, genre };

// What a song sorts by in an order: the first text, then the second.
struct SongKey {
    std::wstring first;
    std::wstring second;
};
SongKey songKey(const Quillwater::Song* song, SongOrder order);
// Sorts the songs by their keys (one per song, in the same order), stably.
void sortByKeys(std::vector<Quillwater::Song*>& songs, const std::vector<SongKey>& keys);
// The positions of the names in their sorted order, stably.
std::vector<size_t> sortedOrder(const std::vector<std::wstring>& names);
// Sorts the objects by their names (one per object), stably.
template <typename T>
void sortByNames(std::vector<T*>& objects, const std::vector<std::wstring>& names) {
    std::vector<T*> sorted;
    sorted.reserve(objects.size());
    for (size_t at : sortedOrder(names)) sorted.push_back(objects[at]);
    objects = std::move(sorted);
}
void sortSongs(std::vector<Quillwater::Song*>& songs, SongOrder order);
void sortArtists(std::vector<Quillwater::Artist*>& artists);
void sortAlbums(std::vector<Quillwater::Album*>& albums);

std::wstring nameOf(const wchar_t* name);
std::wstring nameOf(const Quillwater::Artist* artist);
std::wstring nameOf(const Quillwater::Album* album);
std::wstring nameOf(const Quillwater::Genre* genre);
// The album's common artist, or "Various Artists".
std::wstring artistTextOf(const Quillwater::Album* album);

// The songs, artists and albums a filter passes, in library order.
std::vector<Quillwater::Song*> songsPassing(Quillwater::Engine* engine, const Quillwater::GenreFilter& filter);
std::vector<Quillwater::Artist*> artistsPassing(Quillwater::Engine* engine, const Quillwater::GenreFilter& filter);
std::vector<Quillwater::Album*> albumsPassing(Quillwater::Engine* engine, const Quillwater::GenreFilter& filter);

// The songs the service's filter passes, of the genre (null: all), in the
// order; the artists it passes, sorted; the albums it passes, sorted. As
// the request gathered them, or read now.
std::vector<Quillwater::Song*> passingSongs(const TiVo& service, const Quillwater::Genre* genre, SongOrder order);
std::vector<Quillwater::Artist*> passingArtists(const TiVo& service, const Quillwater::Genre* genre);
std::vector<Quillwater::Album*> passingAlbums(const TiVo& service);

// Range folders over n sorted items (n above rangeThreshold): entries with
// paths `base` + "_first_last", titled by the items' names.
void addRanges(ContainerItem& root, size_t n, const std::function<std::wstring(size_t)>& nameAt,
               const std::string& base);
// "_first_last" or "_index" after a prefix; false when it does not read.
bool readRange(const std::string& text, long& from, long& to);
// The items at from..to inclusive, all of them when both are 0.
template <typename T>
std::vector<T*> inRange(const std::vector<T*>& items, long from, long to) {
    if (from == 0 && to == 0) return items;
    std::vector<T*> chosen;
    for (long i = from < 0 ? 0 : from; i <= to && i < static_cast<long>(items.size()); ++i)
        chosen.push_back(items[static_cast<size_t>(i)]);
    return chosen;
}

// The long lists a request reads, gathered a piece per shared hold before
// the hold that answers it. They are what one hold would read only while
// the library's marks are those they were gathered at (standsFor).
struct GatheredLists {
    const Quillwater::Engine* library = nullptr;
    Quillwater::LibraryMarks marks;
    // The songs the service's filter passes, of a genre (null: all), in an order.
    std::map<std::pair<const Quillwater::Genre*, SongOrder>, std::vector<Quillwater::Song*>> songs;
    // The artists it passes, of a genre (null: all), sorted.
    std::map<const Quillwater::Genre*, std::vector<Quillwater::Artist*>> artists;
    // The albums it passes, sorted, and their songs it passes, album after album.
    std::optional<std::vector<Quillwater::Album*>> albums;
    std::optional<std::vector<Quillwater::Song*>> albumSongs;
    // The genres of the songs it passes, sorted.
    std::optional<std::vector<Quillwater::Genre*>> genres;
    // The objects of a kind that have a number, in the library's order.
    std::map<std::pair<std::type_index, long>, std::vector<const void*>> numbered;
    // A playlist's entries as they were read, the song each names (or null)
    // and, in its order, those of them the service's filter passes.
    struct PlaylistRead {
        const Quillwater::UserPlaylist* playlist = nullptr;
        std::vector<const void*> entries;
        std::vector<Quillwater::Song*> named;
        std::vector<Quillwater::Song*> songs;
    };
    std::optional<PlaylistRead> playlist;

    // Under the engine lock: the songs of the playlist read ahead, while
    // its entries are the ones read and name the same songs; else null.
    const std::vector<Quillwater::Song*>* playlistSongs(Quillwater::UserPlaylist* list) const;

    // Under the engine lock: whether the lists stand for the library now.
    bool standsFor(const Quillwater::Engine* engine) const;
};

// The lists the request reads, gathered a piece per shared hold of `read`.
// When the library changed meanwhile, or there is none, the lists are
// empty and stand for nothing: the caller gathers again or reads under its
// own hold.
GatheredLists gatherLists(const TiVo& service, const TiVoQuery& query, Quillwater::PieceRead& read);
// The same for the songs with the number alone.
GatheredLists gatherSong(const TiVo& service, long number, Quillwater::PieceRead& read);
// Under a hold: the playlists whose songs the request's answer counts or
// lists (the Playlists folder's page, or all of them when it recurses),
// whose files are read before the answer's hold.
std::vector<Quillwater::UserPlaylist*> playlistsListed(TiVo& service, Quillwater::Engine& library,
                                                       const TiVoQuery& query);

// positionWithNumber and findObject, from the objects gathered with the
// number when the request gathered it.
template <typename T>
long positionNumbered(const GatheredLists* gathered, const std::vector<T*>& list, long number) {
    if (gathered != nullptr && number != 0) {
        const auto found = gathered->numbered.find({std::type_index(typeid(T)), number});
        if (found != gathered->numbered.end()) {
            const std::vector<const void*>& objects = found->second;
            for (size_t at = 0; at < list.size(); ++at)
                for (const void* object : objects)
                    if (object == list[at]) return static_cast<long>(at);
            return -1;
        }
    }
    return positionWithNumber(list, number);
}
template <typename T>
T* findNumbered(const GatheredLists* gathered, const std::vector<T*>& list, long number) {
    const long at = positionNumbered(gathered, list, number);
    return at < 0 ? nullptr : list[static_cast<size_t>(at)];
}

// The album entry of the album lists: "<album> by <artist>".
std::unique_ptr<ContainerItem> albumEntry(Quillwater::Album* album);

}  // namespace tivotree
