// Pieces the TiVo container tree and its lists share: URLs, entry types,
// paging, sort orders and the songs a receiver may see.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/TiVo.h"
#include "media/TiVoObjectNumbers.h"

namespace Quillwater {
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

// Sort orders.
void sortByTitle(std::vector<Quillwater::Song*>& songs);
void sortByArtist(std::vector<Quillwater::Song*>& songs);
void sortByGenre(std::vector<Quillwater::Song*>& songs);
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

// The album entry of the album lists: "<album> by <artist>".
std::unique_ptr<ContainerItem> albumEntry(Quillwater::Album* album);

}  // namespace tivotree
