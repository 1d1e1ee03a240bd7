// The long lists of a container request, gathered before the hold that
// answers it: a piece per shared hold, their sort keys read with them, and
// sorted with no hold at all. While the library's marks stand still between
// the first piece and the answer, they are what that hold would read.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <strings.h>
#include <unordered_set>

#include "foundation/Lock.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/PieceRead.h"
#include "library/model/Song.h"
#include "library/playlists/SongReference.h"
#include "library/playlists/UserPlaylist.h"
#include "media/TiVoLockSites.h"
#include "media/TiVoObjectNumbers.h"
#include "media/TiVoTree.h"

using Quillwater::Album;
using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Genre;
using Quillwater::LibraryMarks;
using Quillwater::Song;
using Quillwater::SongReference;
using Quillwater::UserPlaylist;

namespace tivotree {

namespace {

// Pieces well under a few milliseconds each at 100,000 songs.
constexpr size_t songsPerHold = 1024;
// Albums and artists are checked through their songs.
constexpr size_t groupsPerHold = 256;

// What a request will read, from its container path alone. A list it reads
// that is not named here is read under the answer's hold, as it always was.
struct Plan {
    std::vector<std::pair<long, SongOrder>> songs;  // genre number (0: all), order
    std::vector<long> artists;                      // genre numbers
    bool albums = false;
    bool albumSongs = false;
    bool genres = false;
    long playlist = 0;  // the number of the playlist whose songs are read
    // The numbers the addresses name, by the kind of object each may be.
    std::unordered_set<long> songNumbers;
    std::unordered_set<long> albumNumbers;
    std::unordered_set<long> artistNumbers;
    std::unordered_set<long> genreNumbers;

    bool empty() const {
        return songs.empty() && artists.empty() && !albums && !genres && playlist == 0 && songNumbers.empty() &&
               albumNumbers.empty() && artistNumbers.empty() && genreNumbers.empty();
    }
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A number an address names, of the kind the part before it says ("Song",
// "Album", "Artist" or "Artists", "Genres"); after any other part, an
// album's, an artist's or a genre's.
void addNumber(Plan& plan, std::string_view before, long number) {
    if (before == "Song") {
        plan.songNumbers.insert(number);
    } else if (before == "Album") {
        plan.albumNumbers.insert(number);
    } else if (before == "Artist" || before == "Artists") {
        plan.artistNumbers.insert(number);
    } else if (before == "Genres") {
        plan.genreNumbers.insert(number);
    } else if (before == "Playlist") {
        // A playlist is found by its number while its songs are read.
    } else {
        plan.albumNumbers.insert(number);
        plan.artistNumbers.insert(number);
        plan.genreNumbers.insert(number);
    }
}

// Every number an address names.
void numbersIn(std::string_view address, Plan& plan) {
    std::string_view before;
    while (!address.empty()) {
        const size_t slash = address.find('/');
        const std::string_view part = address.substr(0, slash);
        if (const long number = numberNamed(part); number != 0) addNumber(plan, before, number);
        before = part;
        if (slash == std::string_view::npos) break;
        address.remove_prefix(slash + 1);
    }
}

void genrePlan(std::string_view rest, bool recurse, Plan& plan) {
    const long genre = leadingObjectNumber(rest);
    if (genre == 0) return;
    const size_t slash = rest.find('/');
    const std::string_view below = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (startsWith(below, "Artists/")) {
        const std::string_view what = below.substr(8);
        if (startsWith(what, "AllSongs")) {
            plan.songs.emplace_back(genre, SongOrder::title);
        } else if (startsWith(what, "_")) {
            plan.artists.push_back(genre);
            plan.songs.emplace_back(genre, recurse ? SongOrder::artist : SongOrder::library);
        }
    } else if (!startsWith(below, "Artist/")) {
        if (recurse) {
            plan.songs.emplace_back(genre, SongOrder::artist);
        } else {
            plan.artists.push_back(genre);
            plan.songs.emplace_back(genre, SongOrder::library);
        }
    }
}

Plan planOf(const TiVoQuery& query) {
    Plan plan;
    if (!query.format.empty() && query.format != "text/xml") return plan;
    const std::string_view path = query.container;
    const bool recurse = strcasecmp(query.recurse.c_str(), "yes") == 0;
    numbersIn(path, plan);
    numbersIn(query.anchorItem, plan);
    if (path == "/TivoMusic") {
        if (recurse) plan.songs.emplace_back(0, SongOrder::title);
    } else if (path == "/TivoMusic/Genres") {
        if (recurse)
            plan.songs.emplace_back(0, SongOrder::genre);
        else
            plan.genres = true;
    } else if (path == "/TivoMusic/Artists") {
        if (recurse)
            plan.songs.emplace_back(0, SongOrder::artist);
        else
            plan.artists.push_back(0);
    } else if (path == "/TivoMusic/Albums") {
        plan.albums = true;
        plan.albumSongs = recurse;
    } else if (startsWith(path, "/TivoMusic/Artists/_")) {
        plan.artists.push_back(0);
        if (recurse) plan.songs.emplace_back(0, SongOrder::artist);
    } else if (startsWith(path, "/TivoMusic/Albums/")) {
        plan.albums = true;
        if (startsWith(path, "/TivoMusic/Albums/_")) {
            if (recurse) plan.songs.emplace_back(0, SongOrder::title);
        } else {
            plan.albumSongs = recurse;
        }
    } else if (startsWith(path, "/TivoMusic/Genres/")) {
        genrePlan(path.substr(18), recurse, plan);
    } else if (startsWith(path, "/TivoMusic/Playlist/")) {
        plan.playlist = numberNamed(path.substr(20));
    }
    return plan;
}

// The songs of a genre's list, with their keys in each order wanted.
struct SongsGathered {
    const Genre* genre = nullptr;
    std::unique_ptr<Quillwater::EngineFilter> filter;
    std::vector<SongOrder> orders;
    std::vector<Song*> songs;
    std::vector<std::vector<SongKey>> keys;  // one list per order
};

struct NamedGathered {
    std::vector<const void*> objects;
    std::vector<std::wstring> names;
};

// A walk over a list a piece per shared hold of `read`; `list` is read
// under each hold. False when the library changed.
template <typename T, typename List, typename Each>
bool walk(Quillwater::PieceRead& read, List list, size_t perHold, Each each) {
    size_t next = 0;
    return read.pieces([&](Engine&) {
        const std::vector<T*>& objects = list();
        const size_t end = std::min(objects.size(), next + perHold);
        for (; next < end; ++next) each(objects[next]);
        return next < objects.size();
    });
}

template <typename T>
void noteNumber(GatheredLists& lists, const std::unordered_set<long>& wanted, const T* object) {
    if (wanted.empty()) return;
    const long number = objectNumber(object);
    if (wanted.count(number) != 0) lists.numbered[{std::type_index(typeid(T)), number}].push_back(object);
}

// Every number wanted gets its entry, found or not: a number that names
// no object of the kind is answered as such, with no search in the hold.
template <typename T>
void enterNumbers(GatheredLists& lists, const std::unordered_set<long>& wanted) {
    for (long number : wanted) lists.numbered[{std::type_index(typeid(T)), number}];
}

template <typename T>
std::vector<T*> sortedByName(const NamedGathered& gathered) {
    std::vector<T*> objects;
    for (const void* object : gathered.objects) objects.push_back(const_cast<T*>(static_cast<const T*>(object)));
    sortByNames(objects, gathered.names);
    return objects;
}

}  // namespace

bool GatheredLists::standsFor(const Engine* engine) const {
    return library != nullptr && engine == library && engine->marks() == marks;
}

const std::vector<Song*>* GatheredLists::playlistSongs(UserPlaylist* list) const {
    if (!playlist || playlist->playlist != list || list->references.size() != playlist->entries.size()) return nullptr;
    // An entry changed in place is another object, or names another song.
    for (size_t at = 0; at < playlist->entries.size(); ++at) {
        SongReference* entry = list->references[at].get();
        if (entry != playlist->entries[at] || entry->getSong(library) != playlist->named[at]) return nullptr;
    }
    return &playlist->songs;
}

namespace {

GatheredLists gatherPlan(const TiVo& service, const Plan& plan, Quillwater::PieceRead& read) {
    if (plan.empty()) return {};
    Engine* library = nullptr;
    std::map<long, const Genre*> genres;  // the genres the lists are of, by number
    const bool found = read.pieces([&](Engine& now) {
        library = &now;
        for (const auto& [genre, order] : plan.songs)
            genres[genre] = genre != 0 ? findObject(library->genres, genre) : nullptr;
        for (long genre : plan.artists) genres[genre] = genre != 0 ? findObject(library->genres, genre) : nullptr;
        return false;
    });
    if (!found) return {};
    const LibraryMarks marks = read.noted().marks;
    GatheredLists lists;
    const auto named = [&genres](long number) { return number == 0 || genres[number] != nullptr; };

    std::vector<SongsGathered> songLists;
    for (const auto& [number, order] : plan.songs) {
        if (!named(number)) continue;
        const Genre* genre = genres[number];
        auto same = std::find_if(songLists.begin(), songLists.end(),
                                 [genre](const SongsGathered& list) { return list.genre == genre; });
        if (same == songLists.end())
            same = songLists.insert(
                songLists.end(),
                {genre, std::make_unique<Quillwater::EngineFilter>(library, service.filter, genre), {}, {}, {}});
        same->orders.push_back(order);
        same->keys.emplace_back();
    }
    // Room for every song before the first piece: a list growing past a
    // power of two would copy itself under a hold.
    for (SongsGathered& list : songLists) {
        list.songs.reserve(marks.songs);
        for (size_t order = 0; order < list.orders.size(); ++order)
            if (list.orders[order] != SongOrder::library) list.keys[order].reserve(marks.songs);
    }
    if (!plan.songNumbers.empty()) roomForNumbers(marks.songs);
    if (!plan.albumNumbers.empty() || !plan.artistNumbers.empty() || !plan.genreNumbers.empty())
        roomForNumbers(marks.albums + marks.artists + marks.genres);
    const Quillwater::EngineFilter mp3(library, service.filter);
    NamedGathered genreList;
    std::unordered_set<const Genre*> genresSeen;
    if (!songLists.empty() || plan.genres || !plan.songNumbers.empty()) {
        enterNumbers<Song>(lists, plan.songNumbers);
        const bool walked = walk<Song>(read, [library]() -> const std::vector<Song*>& { return library->songs; },
                                                 songsPerHold, [&](Song* song) {
            if (song == nullptr) return;
            for (SongsGathered& list : songLists) {
                if (!list.filter->checkSong(*song)) continue;
                list.songs.push_back(song);
                for (size_t order = 0; order < list.orders.size(); ++order)
                    if (list.orders[order] != SongOrder::library)
                        list.keys[order].push_back(songKey(song, list.orders[order]));
            }
            if (plan.genres && song->genre != nullptr && genresSeen.count(song->genre) == 0 && mp3.checkSong(*song)) {
                genresSeen.insert(song->genre);
                genreList.objects.push_back(song->genre);
                genreList.names.push_back(nameOf(song->genre));
            }
            noteNumber(lists, plan.songNumbers, song);
        });
        if (!walked) return {};
    }

    std::vector<std::pair<const Genre*, NamedGathered>> artistLists;
    for (long number : plan.artists)
        if (named(number)) artistLists.emplace_back(genres[number], NamedGathered{});
    if (!artistLists.empty() || !plan.artistNumbers.empty()) {
        enterNumbers<Artist>(lists, plan.artistNumbers);
        std::vector<std::unique_ptr<Quillwater::EngineFilter>> filters;
        for (const auto& list : artistLists)
            filters.push_back(std::make_unique<Quillwater::EngineFilter>(library, service.filter, list.first));
        const bool walked = walk<Artist>(read, 
            [library]() -> const std::vector<Artist*>& { return library->artists; }, groupsPerHold,
            [&](Artist* artist) {
                for (size_t at = 0; at < artistLists.size(); ++at)
                    if (artist != nullptr && filters[at]->checkArtist(*artist)) {
                        artistLists[at].second.objects.push_back(artist);
                        artistLists[at].second.names.push_back(artist->getSortName());
                    }
                noteNumber(lists, plan.artistNumbers, artist);
            });
        if (!walked) return {};
    }

    NamedGathered albumList;
    if (plan.albums || !plan.albumNumbers.empty()) {
        enterNumbers<Album>(lists, plan.albumNumbers);
        const bool walked = walk<Album>(read, 
            [library]() -> const std::vector<Album*>& { return library->albums; }, groupsPerHold, [&](Album* album) {
                if (plan.albums && album != nullptr && mp3.checkAlbum(*album)) {
                    albumList.objects.push_back(album);
                    albumList.names.push_back(album->getSortName());
                }
                noteNumber(lists, plan.albumNumbers, album);
            });
        if (!walked) return {};
    }
    if (plan.playlist != 0) {
        // Found again by its number in every piece: a playlist may be freed
        // or emptied between two, which the library's marks do not show.
        GatheredLists::PlaylistRead playlistRead;
        size_t next = 0;
        const bool walked = read.pieces([&](Engine&) {
            UserPlaylist* list = findObject(library->playlists, plan.playlist);
            if (list == nullptr) {
                // Gone since an earlier piece; at the first, there is none to list.
                if (playlistRead.playlist != nullptr) read.spoil();
                return false;
            }
            if (playlistRead.playlist == nullptr) {
                playlistRead.playlist = list;
            } else if (list != playlistRead.playlist || list->references.size() < next) {
                read.spoil();
                return false;
            }
            const auto& entries = list->references;
            for (const size_t end = std::min(entries.size(), next + songsPerHold); next < end; ++next) {
                SongReference* entry = entries[next].get();
                Song* song = entry->getSong(library);
                playlistRead.entries.push_back(entry);
                playlistRead.named.push_back(song);
                if (song != nullptr && mp3.checkSong(*song)) playlistRead.songs.push_back(song);
            }
            return next < entries.size();
        });
        if (!walked) return {};
        if (playlistRead.playlist != nullptr) lists.playlist = std::move(playlistRead);
    }
    if (!plan.genreNumbers.empty()) {
        enterNumbers<Genre>(lists, plan.genreNumbers);
        const bool walked = walk<Genre>(read, [library]() -> const std::vector<Genre*>& { return library->genres; },
                                                  groupsPerHold,
                                                  [&](Genre* genre) { noteNumber(lists, plan.genreNumbers, genre); });
        if (!walked) return {};
    }

    // Sorted with no hold: the keys were read with the objects.
    for (SongsGathered& list : songLists)
        for (size_t order = 0; order < list.orders.size(); ++order) {
            std::vector<Song*> songs = list.songs;
            if (list.orders[order] != SongOrder::library) sortByKeys(songs, list.keys[order]);
            lists.songs[{list.genre, list.orders[order]}] = std::move(songs);
        }
    for (auto& [genre, artists] : artistLists) lists.artists[genre] = sortedByName<Artist>(artists);
    if (plan.genres) lists.genres = sortedByName<Genre>(genreList);
    if (plan.albums) {
        lists.albums = sortedByName<Album>(albumList);
        if (plan.albumSongs) {
            const std::vector<Album*>& albums = *lists.albums;
            std::vector<Song*> songs;
            const bool walked = walk<Album>(read, [&albums]() -> const std::vector<Album*>& { return albums; },
                                                      groupsPerHold, [&](Album* album) { album->addSongs(songs, &mp3); });
            if (!walked) return {};
            lists.albumSongs = std::move(songs);
        }
    }
    lists.library = library;
    lists.marks = marks;
    return lists;
}

}  // namespace

GatheredLists gatherLists(const TiVo& service, const TiVoQuery& query, Quillwater::PieceRead& read) {
    return gatherPlan(service, planOf(query), read);
}

GatheredLists gatherSong(const TiVo& service, long number, Quillwater::PieceRead& read) {
    Plan plan;
    if (number != 0) plan.songNumbers.insert(number);
    return gatherPlan(service, plan, read);
}

}  // namespace tivotree
