// genres, filters, artists, albums and songs: the library's lists, a page
// at a time when the request asks for one.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "http/ApiArguments.h"
#include "http/ApiParameters.h"
#include "http/ApiCommands.h"
#include "http/ApiListArguments.h"
#include "http/ApiRefusal.h"
#include "http/ApiSongLists.h"
#include "http/ApiSongSelection.h"
#include "http/BrowseFilter.h"
#include "http/SocketSend.h"
#include "library/playlists/PlaylistFiles.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "services/RelatedArtists.h"

using Quillwater::Album;
using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Song;

namespace {

// One listed item: its line after the optional parts, and its count.
struct Listed {
    std::string name;
    int count = 0;
    int64_t identity = 0;  // albums with showID
};

// Keeps the page asked for. Positions are 64-bit, and compared unsigned so
// that a negative page lies beyond the end.
template <typename Item>
void keepPage(std::vector<Item>& items, int page, int results) {
    const uint64_t n = items.size();
    uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(page) * static_cast<int64_t>(results));
    uint64_t end = start + static_cast<uint64_t>(results);
    if (end >= n || end < start) end = n;
    if (start > n) {
        items.clear();
        return;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(start));
}

// The body of genres, filters, artists and albums.
std::string listBody(std::vector<Listed>& items, const ListArguments& request, bool showIdentity) {
    std::string body;
    if (request.paging()) {
        body += std::to_string(static_cast<int64_t>(items.size())) + "\n";
        keepPage(items, request.page, request.results);
    }
    for (const Listed& item : items) {
        if (showIdentity) body += std::to_string(item.identity) + " ";
        if (request.showCount) body += std::to_string(item.count) + " ";
        body += Quillwater::toSingleLine(item.name) + "\n";
    }
    return body;
}

// Steps 2 to 4 of counting: an item without analysed songs leaves an
// "active" list; the count is the analysed number there, else the total.
bool keepCounted(std::vector<Listed>& items, const ListArguments& request, std::string name, int total, int analysed) {
    if (request.active && analysed == 0) return false;
    items.push_back({std::move(name), request.active ? analysed : total, 0});
    return true;
}

struct SongCounts {
    int total = 0;
    int analysed = 0;
    void add(const Song* song) {
        ++total;
        if (song->hasData()) ++analysed;
    }
};

template <typename Songs>
SongCounts countSongs(const Songs& songs) {
    SongCounts counts;
    for (const Song* song : songs)
        if (song != nullptr) counts.add(song);
    return counts;
}

std::string utf8(const wchar_t* text) {
    return text != nullptr ? toUTF8(text) : std::string();
}

// Refuses a listing whose "filter" argument made no filter.
bool resetFilter(BrowseFilter& filter, Engine* engine, const std::string& text) {
    return filter.reset(engine, text) || refuseFilter(text);
}

// The reply of a listing, sent after the lock is released; none for one
// that refused its arguments (the refusal is noted).
bool sendListing(unsigned int socket, bool failed, const std::string& body) {
    if (failed) return false;
    sendApiReply(socket, body);
    return true;
}

// Items of a sorted list of the library that one shared hold looks at at
// most, and how long one hold may last.
constexpr size_t itemsPerListingHold = 1024;
constexpr auto longestListingHold = std::chrono::milliseconds(5);

// Runs `each` on every item of a sorted list of the library, a piece per
// shared hold: each piece goes on after the sort key (`keyOf`) of the last
// item the one before took, so an item added or removed meanwhile is taken
// or not as it stands when its piece is read, and never ends between items
// of one key (`order` compares an item with a key). `start` is asked first
// under each hold; false ends the walk, and the answer is false.
template <typename Item>
bool forSortedInPieces(const std::vector<Item*>& list, const std::function<std::wstring(const Item*)>& keyOf,
                       const std::function<int(const Item*, const std::wstring&)>& order,
                       const std::function<bool()>& start, const std::function<void(Item*)>& each) {
    std::optional<std::wstring> place;
    for (;;) {
        SharedLockOn hold(Quillwater::innerLock, listingsLockSite);
        if (start && !start()) return false;
        auto item = list.begin();
        if (place)
            item = std::upper_bound(list.begin(), list.end(), *place,
                                    [&](const std::wstring& key, const Item* next) { return order(next, key) > 0; });
        const auto until = std::chrono::steady_clock::now() + longestListingHold;
        const Item* last = nullptr;
        // The last item's key, made once the piece may end.
        std::optional<std::wstring> lastKey;
        for (size_t taken = 0; item != list.end(); ++item, ++taken) {
            if (*item == nullptr) continue;
            if (last != nullptr && (lastKey || taken >= itemsPerListingHold ||
                                    (taken % 16 == 0 && std::chrono::steady_clock::now() >= until))) {
                if (!lastKey) lastKey = keyOf(last);
                if (order(*item, *lastKey) != 0) break;
            }
            each(*item);
            last = *item;
        }
        if (item == list.end()) return true;
        place = std::move(lastKey);
    }
}

std::wstring artistKey(const Artist* artist) {
    return artist->name != nullptr ? artist->name : L"";
}

// Artists sort by their names ignoring punctuation first, in either order
// of the library.
int artistOrder(const Artist* artist, const std::wstring& key) {
    return Quillwater::ArtistSmushCompare::compare({artist->name}, {key.c_str()});
}

std::wstring albumKey(const Album* album) {
    return album->getSortName();
}

// Albums sort by their sort names ignoring case first, whether or not
// equal names go by their folders.
int albumOrder(const Album* album, const std::wstring& key) {
    return wcscasecmp(album->getSortName().c_str(), key.c_str());
}

}  // namespace

bool APIImplementation::getGenres(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    GenreListArguments request;
    if (!readStoredArguments<GenreListArguments>(genreListRows, arguments, request)) return false;
    std::unique_ptr<Quillwater::Expression> condition;
    for (const MarkedText& text : request.conditions) {
        condition.reset(Quillwater::parseExpression(text.text.c_str(), 1));
        if (condition == nullptr)
            return refuseRequest(ApiMistake::badRequest, "The condition " + quoted(text.text) + " cannot be read.");
    }
    // One pass over the songs, a piece at a time, counts every genre.
    std::map<std::wstring, ListingCounts> counts;
    if (request.active || request.showCount) counts = genreCountsInPieces(*engine, listingsLockSite);
    // The genres too, a piece at a time; the condition is the request's own.
    Quillwater::ExpressionContext context(engine, nullptr, nullptr);
    std::vector<Listed> items;
    forGenresInPieces(*engine, listingsLockSite, [&](Quillwater::Genre* genre) {
        const ListingCounts& genreCounts = counts[genre->name != nullptr ? genre->name : L""];
        if (request.active && genreCounts.analysed == 0) return;
        if (condition != nullptr) {
            context.genre = genre;
            if (context.as_double(condition.get()) == 0.0) return;
        }
        keepCounted(items, request, utf8(genre->name), genreCounts.total, genreCounts.analysed);
    });
    sendApiReply(socket, listBody(items, request, false));
    return true;
}

bool APIImplementation::getFilters(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    ListArguments request;
    if (!readStoredArguments<ListArguments>(filterListRows, arguments, request)) return false;
    // Every filter over every song, a piece of songs at a time.
    std::vector<std::pair<std::wstring, ListingCounts>> filters;
    if (request.active || request.showCount) {
        filters = filterCountsInPieces(*engine, listingsLockSite);
    } else {
        CommandLock hold(listingsLockSite);
        for (const Quillwater::SongFilter* filter : engine->filters)
            if (filter != nullptr) filters.emplace_back(filter->name, ListingCounts());
    }
    std::vector<Listed> items;
    for (const auto& [name, counts] : filters) keepCounted(items, request, utf8(name.c_str()), counts.total, counts.analysed);
    sendApiReply(socket, listBody(items, request, false));
    return true;
}

bool APIImplementation::getArtists(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    ArtistListArguments request;
    if (!readStoredArguments<ArtistListArguments>(artistListRows, arguments, request)) return false;
    BrowseFilter filter;
    std::string filterText;
    bool failed = false;
    bool whole = false;
    std::vector<Listed> items;
    // Whether an artist is listed, and with which counts; under the engine lock.
    const auto list = [&](const Artist* artist) {
        SongCounts counts;
        if (request.active) counts = countSongs(artist->getSongs(nullptr));
        if (request.active && counts.analysed == 0) return;
        if (filter.get() != nullptr && !filter.get()->checkArtist(*artist)) return;
        keepCounted(items, request, utf8(artist->name), request.active ? counts.total : artist->songCount,
                    counts.analysed);
    };
    {
        CommandLock hold(listingsLockSite);
        Artist* relatedTo = nullptr;
        bool related = false;
        for (const MarkedText& named : request.named) {
            const std::string& value = named.text;
            if (named.mark == namedFilter) {
                if (!resetFilter(filter, engine, value)) failed = true;
                filterText = value;
            } else {
                if (related)
                    failed = !refuseRequest(ApiMistake::badRequest, "Only one \"relatedTo\" parameter is taken.");
                related = true;
                relatedTo = engine->getArtist(expand(value.c_str()).c_str(), nullptr);
                if (relatedTo == nullptr)
                    failed = !refuseRequest(ApiMistake::notFound,
                                            "No artist named " + quoted(value) + " to list those relatedTo.");
            }
        }
        whole = !failed && relatedTo == nullptr;
        if (!failed && relatedTo != nullptr) {
            std::vector<Artist*> candidates;
            getRelatedArtists(engine, relatedTo, 1, candidates);
            for (const Artist* artist : candidates)
                if (artist != nullptr) list(artist);
        }
    }
    // Every artist of the library: a piece at a time, the filter looked up
    // again at each (a change between pieces may free it).
    if (whole && !forSortedInPieces<Artist>(
                     engine->artists, artistKey, artistOrder,
                     [&] { return filter.get() == nullptr || filter.findAgain(engine, filterText); },
                     [&](Artist* artist) { list(artist); }))
        return refuseFilter(filterText);
    return sendListing(socket, failed, failed ? std::string() : listBody(items, request, false));
}

bool APIImplementation::getAlbums(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    AlbumListArguments request;
    if (!readStoredArguments<AlbumListArguments>(albumListRows, arguments, request)) return false;
    const bool bySong = request.bySong;
    const bool extended = request.extended;
    BrowseFilter filter;
    std::string filterText;
    bool failed = false;
    bool whole = false;
    std::vector<Listed> items;
    // Whether an album is listed, and with which counts; under the engine lock.
    const auto list = [&](const Album* album) {
        SongCounts counts = countSongs(album->songs);
        if (request.active && counts.analysed == 0) return;
        if (filter.get() != nullptr && !filter.get()->checkAlbum(*album)) return;
        std::string name;
        const Artist* common = extended ? album->getCommonArtist() : nullptr;
        if (bySong && !album->songs.empty() && album->songs.front() != nullptr)
            name = utf8(album->songs.front()->getFull().c_str());
        else if (common != nullptr)
            name = utf8(common->name) + "@@" + utf8(album->name);
        else
            name = utf8(album->name);
        if (keepCounted(items, request, std::move(name), counts.total, counts.analysed))
            items.back().identity = static_cast<int64_t>(reinterpret_cast<uintptr_t>(album));
    };
    {
        CommandLock hold(listingsLockSite);
        for (const MarkedText& named : request.filters) {
            if (!resetFilter(filter, engine, named.text)) failed = true;
            filterText = named.text;
        }
        std::vector<const Artist*> artists;
        for (const MarkedText& named : request.artists)
            if (const Artist* artist = engine->getArtist(expand(named.text.c_str()).c_str(), nullptr))
                artists.push_back(artist);
        whole = !failed && artists.empty();
        if (!failed && !artists.empty()) {
            std::set<const Album*> listed;
            for (const Artist* artist : artists)
                for (const Album* album : artist->albums)
                    if (album != nullptr && (artists.size() < 2 || listed.insert(album).second)) list(album);
        }
    }
    // Every album of the library: a piece at a time, the filter looked up
    // again at each (a change between pieces may free it).
    if (whole && !forSortedInPieces<Album>(
                     engine->albums, albumKey, albumOrder,
                     [&] { return filter.get() == nullptr || filter.findAgain(engine, filterText); },
                     [&](Album* album) { list(album); }))
        return refuseFilter(filterText);
    return sendListing(socket, failed, failed ? std::string() : listBody(items, request, request.showIdentity));
}

bool APIImplementation::getSongs(Engine* engine, Arguments& arguments, unsigned int socket) {
    if (engine == nullptr) return false;
    SongListArguments asked;
    if (!readStoredArguments<SongListArguments>(songListRows, arguments, asked)) return false;
    const std::string& content = asked.content;
    std::string remote;
    int options = 0;
    if (asked.showIdentity) options |= showIdentifierOption;
    if (asked.showData) options |= showDataOption;
    const int page = asked.page;
    const int results = asked.results;
    const bool extended = asked.extended;
    bool failed = false;
    BrowseFilter filter;
    std::string filterText;
    int64_t total = 0;
    bool whole = false;
    std::vector<Quillwater::HeldSong> held;
    std::string reply;
    {
        CommandLock hold(listingsLockSite);
        std::vector<const Artist*> artists;
        std::vector<const Album*> albums;
        for (const MarkedText& named : asked.named) {
            if (named.mark == listedArtist) {
                if (const Artist* artist = engine->getArtist(expand(named.text.c_str()).c_str(), nullptr))
                    artists.push_back(artist);
                else
                    failed = !refuseRequest(ApiMistake::notFound, noneNamed("artist", named.text));
            } else if (named.mark == listedAlbum) {
                if (Quillwater::getAlbums(engine, expand(named.text.c_str()), albums) == 0)
                    failed = !refuseRequest(ApiMistake::notFound, noneNamed("album", named.text));
            } else if (named.mark == listedFilter) {
                if (!resetFilter(filter, engine, named.text)) failed = true;
                filterText = named.text;
            } else {
                if (!allowRemoteAccess) return refuseRemoteAccessOff();
                remote = named.text;
            }
        }
        if (failed) return false;
        const Quillwater::EngineFilter* browse = filter.get();
        std::vector<Song*> list;
        for (const Artist* artist : artists) artist->addSongs(list, browse, nullptr, 1);
        for (const Album* album : albums) album->addSongs(list, browse);
        whole = artists.empty() && albums.empty();
        held = holdSongs(*engine, list);
    }
    // The whole library is walked a piece at a time, as its text is made. A
    // filter or genre of the library is looked up again at each piece, as a
    // change between pieces may free it; one gone meanwhile answers as a
    // request sent after it went.
    if (whole) {
        LibraryPieceFilter pieces;
        if (filter.get() != nullptr) {
            pieces.start = [&] { return filter.findAgain(engine, filterText); };
            pieces.keep = [&](const Song& song) { return filter.get()->checkSong(song); };
        }
        bool ended = true;
        held = librarySongsInPieces(*engine, listingsLockSite, {}, pieces, &ended);
        if (!ended) return refuseFilter(filterText);
    }
    if (results > 0) {
        total = static_cast<int64_t>(held.size());
        keepPage(held, page, results);
    }
    // A long list's text is made a piece at a time, so no change waits for it.
    if (extended) {
        reply = apiReplyHead();
        if (results > 0) reply += std::to_string(total) + "\r\n";
        reply += songRecordsInPieces(*engine, held, static_cast<unsigned int>(options), listingsLockSite);
    } else {
        reply = playlistResponseInPieces(*engine, held, getMimeType(content), remote, static_cast<long>(total), options,
                                         listingsLockSite);
    }
    sendText(static_cast<int>(socket), reply);
    return true;
}
