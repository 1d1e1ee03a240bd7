#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "foundation/Encoders.h"
#include "foundation/TextCompare.h"
#include "foundation/WholeNumber.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/PieceRead.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Song.h"
#include "library/filters/SongFilter.h"
#include "foundation/Lock.h"
#include "library/model/HeldSong.h"
#include "library/model/SongWalk.h"
#include "library/playlists/UserPlaylist.h"
#include "media/MixOutsideTheLock.h"
#include "media/TiVoLockSites.h"
#include "media/TiVoObjectNumbers.h"
#include "media/TiVoTree.h"
#include "mix/MixFunctions.h"
#include "mix/MixSettings.h"
#include "mix/ScoringGap.h"

using Quillwater::Album;
using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Genre;
using Quillwater::LibraryMarks;
using Quillwater::GenreFilter;
using Quillwater::Song;

namespace tivotree {

namespace {

constexpr const char* containerPrefix = "/TiVoConnect?Command=QueryContainer&amp;Container=";
constexpr size_t minimumRangeSize = 8;

int compare(const std::wstring& a, const std::wstring& b) {
    return compareToIgnorePunctuation(a.c_str(), b.c_str());
}

std::wstring songSortName(const Song* song) {
    return song->getSortName();
}

std::wstring artistSortName(const Artist* artist) {
    return artist != nullptr ? artist->getSortName() : std::wstring();
}

// The page's songs as a receiver sees them: an item that plays the song, or
// with mix entries and analysis data, a playlist of the song's mix.
std::unique_ptr<ContainerItem> songEntry(Song* song, bool mixEntries) {
    auto item = std::make_unique<AudioItem>();
    item->title = toNonUnicode(nameOf(song->title) + L" by " + nameOf(song->artist));
    item->contentType = "audio/*";
    item->sourceFormat = "audio/mpeg";
    std::string path = numbered("/TivoMusic/Song/", song);
    item->artistName = toNonUnicode(nameOf(song->artist));
    item->albumTitle = toNonUnicode(nameOf(song->album));
    item->songTitle = toNonUnicode(nameOf(song->title));
    item->musicGenre = toNonUnicode(nameOf(song->genre));
    item->year = song->year;
    item->duration = song->seconds * 1000;
    item->bitRate = song->bitrate;
    if (mixEntries && song->hasData()) {
        setPlaylistTypes(*item);
        path += "/Mix";
    }
    item->url = containerUrl(path);
    return item;
}

// The mix preferences of the library's client, or the defaults.
struct MixPreferences {
    int size = 12;
    int sizeUnit = 0;
    int style = 20;
    int variety = 0;
    int rejectSize = 0;
    int rejectUnit = 0;
    bool restrictToGenre = false;
    Quillwater::SongFilter* mixFilter = nullptr;

    explicit MixPreferences(Engine* engine) {
        Quillwater::Client* client = engine->getClient();
        if (client == nullptr) return;
        size = client->getPreferredMixSize();
        sizeUnit = client->getPreferredMixType();
        style = client->getPreferredMixStyle();
        variety = client->getPreferredMixVariety();
        rejectSize = client->getPreferredRejectSize();
        rejectUnit = client->getPreferredRejectType();
        restrictToGenre = client->getRestrictMixGenre();
        Quillwater::SongFilter* filter = client->getMixFilter();
        if (filter != nullptr && filter->count > 0) mixFilter = filter;
    }
};

// The base filter, chained with the client's mix filter when it takes part.
struct Chooser {
    Chooser(Engine* engine, const MixPreferences& preferences, GenreFilter* base)
        : combined(engine, preferences.mixFilter, base) {
        filter = preferences.mixFilter != nullptr ? static_cast<GenreFilter*>(&combined) : base;
    }
    Quillwater::EngineFilter combined;
    GenreFilter* filter;
};

// What a TiVo mix chooses its songs by: the service's filter (or a named
// filter's MP3 songs) within a genre, and the client's mix filter. Made under
// a hold from objects found then, and read in that hold only.
struct MixFilters {
    MixFilters(Engine* library, Quillwater::SongFilter* serviceFilter, const Genre* genre,
               const Quillwater::SongFilter* named)
        : both(named != nullptr ? mp3FilterMix(*named) : nullptr),
          base(library, named != nullptr ? both.get() : serviceFilter, genre),
          preferences(library),
          chooser(library, preferences, &base) {}
    // Whether a restriction to the seed's genres takes part: a filter of a
    // single genre keeps to it alone.
    bool restrictedBySeed() const {
        return preferences.restrictToGenre && (chooser.filter != &base || base.singleGenre == nullptr);
    }

    std::unique_ptr<Quillwater::SongFilter> both;
    Quillwater::EngineFilter base;
    MixPreferences preferences;
    Chooser chooser;
};

// The analysed songs the mix's filters pass, read a piece at a time before
// the mix, the lock let go through the mix's gap between pieces: the mix
// asks it for each song, which costs a look-up where the filters would read
// the song. Each song is kept by identity: one freed meanwhile, or another
// at its address, does not pass. Anything else is asked of the filters.
class ReadAhead : public GenreFilter {
public:
    ReadAhead() { excludeHidden = false; }

    void add(const Engine& library, Song* song) {
        passed.emplace(song, std::make_pair(song->folder, song->fileName));
        order.push_back(library.hold(song));
    }
    void reserve(size_t songs) {
        passed.reserve(songs);
        order.reserve(songs);
    }
    bool checkSong(const Song& song) const override {
        const auto found = passed.find(&song);
        if (found == passed.end() || found->second != std::make_pair(song.folder, song.fileName)) return false;
        return !restricted || GenreFilter::checkSong(song);
    }
    bool checkAlbum(const Album& album) const override {
        for (const Song* song : album.songs)
            if (song != nullptr && checkSong(*song)) return true;
        return false;
    }
    bool checkArtist(const Artist& artist) const override {
        for (const Song* song : artist.getSongs(nullptr))
            if (song != nullptr && checkSong(*song)) return true;
        return false;
    }
    bool checkGenre(const Genre* genre) const override { return !restricted || GenreFilter::checkGenre(genre); }
    bool setGenres(std::vector<const Genre*>& genres) override {
        restricted = true;
        return GenreFilter::setGenres(genres);
    }

    // The songs that passed, in the library's order.
    std::vector<Quillwater::HeldSong> order;

private:
    std::unordered_map<const Song*, std::pair<const wchar_t*, const wchar_t*>> passed;
    bool restricted = false;
};

// Analysed songs looked at per piece of a read ahead; the gap decides
// whether to let go of the lock after one.
constexpr size_t songsPerMixPiece = 32;

// Reads ahead the songs the filters `made` passes (null: the objects they
// were made of are gone, and so is the mix). After every pause of the gap
// the filters are made again, their objects found again by number; `filters`
// holds the last ones, made in the hold the caller is in.
template <typename MakeFilters>
bool readAhead(Engine* library, Quillwater::ScoringGap* gap, const MakeFilters& made,
               std::unique_ptr<MixFilters>& filters, ReadAhead& songs) {
    filters = made();
    if (filters == nullptr) return false;
    songs.reserve(library->marks().songs);
    Quillwater::SongWalkPlace place;
    for (bool more = true; more;) {
        more = Quillwater::walkSongs(*library, place, songsPerMixPiece, [&](Song* song) {
            if (song != nullptr && song->hasData() && filters->chooser.filter->checkSong(*song)) songs.add(*library, song);
        });
        if (more && gap != nullptr && gap->due()) {
            filters.reset();
            gap->pause();
            filters = made();
            if (filters == nullptr) return false;
        }
    }
    return true;
}

// The songs of currentMix that are still in the library; a song removed
// since the mix was built is never touched.
std::vector<Song*> liveMix(Engine* engine) {
    // A pass over the library's list against the mix's few songs: a set of
    // the whole library would be made under the lock held alone.
    const std::unordered_set<const Song*> mixed(currentMix.begin(), currentMix.end());
    std::unordered_set<const Song*> present;
    for (const Song* song : engine->songs)
        if (mixed.count(song) != 0) present.insert(song);
    std::vector<Song*> songs;
    for (Song* song : currentMix)
        if (present.count(song) != 0) songs.push_back(song);
    return songs;
}

}  // namespace

std::string containerUrl(const std::string& path) {
    std::string url = containerPrefix;
    for (char c : path) url += c == '/' ? std::string("%2F") : std::string(1, c);
    return url;
}

void setFolderTypes(ContainerItem& record) {
    record.contentType = "x-container/folder";
    record.sourceFormat = "x-container/folder";
}

void setPlaylistTypes(ContainerItem& record) {
    record.contentType = "x-container/playlist";
    record.sourceFormat = "x-container/folder";
}

std::unique_ptr<ContainerItem> folderEntry(const std::wstring& title, const std::string& path, int totalItems) {
    auto entry = std::make_unique<ContainerItem>();
    entry->title = toNonUnicode(title);
    setFolderTypes(*entry);
    entry->url = containerUrl(path);
    entry->totalItems = totalItems;
    return entry;
}

std::unique_ptr<ContainerItem> playlistEntry(const std::wstring& title, const std::string& path, int totalItems) {
    auto entry = folderEntry(title, path, totalItems);
    setPlaylistTypes(*entry);
    return entry;
}

int pagePositions(long p, const TiVo::Page& page, size_t n, std::vector<size_t>& positions) {
    // In 64 bits: the offset and the count are the receiver's numbers.
    long long start = page.itemCount >= 0 ? static_cast<long long>(p) + page.anchorOffset + 1
                                          : static_cast<long long>(p) + page.anchorOffset + page.itemCount;
    long long wanted = std::llabs(static_cast<long long>(page.itemCount));
    for (long long i = start; i >= 0 && i < static_cast<long long>(n) && i < start + wanted; ++i)
        positions.push_back(static_cast<size_t>(i));
    return static_cast<int>(std::clamp<long long>(start, INT32_MIN, INT32_MAX));
}

int takePage(ContainerItem& root, std::vector<std::unique_ptr<ContainerItem>>& entries, long p,
             const TiVo::Page& page) {
    std::vector<size_t> positions;
    int start = pagePositions(p, page, entries.size(), positions);
    for (size_t i : positions) root.items.push_back(std::move(entries[i]));
    return start;
}

std::string anchorTail(const TiVo::Page& page) {
    const std::string& anchor = page.anchor;
    size_t slash = anchor.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return anchor.substr(slash + 1);
}

long anchorNumber(const TiVo::Page& page) {
    return numberNamed(anchorTail(page));
}

SongKey songKey(const Song* song, SongOrder order) {
    switch (order) {
        case SongOrder::title:
            return {songSortName(song), artistSortName(song->artist)};
        case SongOrder::artist:
            return {artistSortName(song->artist), songSortName(song)};
        case SongOrder::genre:
            return {nameOf(song->genre), songSortName(song)};
        case SongOrder::library:
            break;
    }
    return {};
}

void sortByKeys(std::vector<Song*>& songs, const std::vector<SongKey>& keys) {
    std::vector<size_t> order(songs.size());
    for (size_t at = 0; at < order.size(); ++at) order[at] = at;
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
        int first = compare(keys[a].first, keys[b].first);
        if (first != 0) return first < 0;
        return compare(keys[a].second, keys[b].second) < 0;
    });
    std::vector<Song*> sorted;
    sorted.reserve(songs.size());
    for (size_t at : order) sorted.push_back(songs[at]);
    songs = std::move(sorted);
}

void sortSongs(std::vector<Song*>& songs, SongOrder order) {
    if (order == SongOrder::library) return;
    std::vector<SongKey> keys;
    keys.reserve(songs.size());
    for (const Song* song : songs) keys.push_back(songKey(song, order));
    sortByKeys(songs, keys);
}

std::vector<size_t> sortedOrder(const std::vector<std::wstring>& names) {
    std::vector<size_t> order(names.size());
    for (size_t at = 0; at < order.size(); ++at) order[at] = at;
    std::stable_sort(order.begin(), order.end(),
                     [&names](size_t a, size_t b) { return compare(names[a], names[b]) < 0; });
    return order;
}

void sortArtists(std::vector<Artist*>& artists) {
    std::vector<std::wstring> names;
    for (const Artist* artist : artists) names.push_back(artist->getSortName());
    sortByNames(artists, names);
}

void sortAlbums(std::vector<Album*>& albums) {
    std::vector<std::wstring> names;
    for (const Album* album : albums) names.push_back(album->getSortName());
    sortByNames(albums, names);
}

std::wstring nameOf(const wchar_t* name) {
    return name != nullptr ? name : L"";
}

std::wstring nameOf(const Artist* artist) {
    return artist != nullptr ? nameOf(artist->name) : std::wstring();
}

std::wstring nameOf(const Album* album) {
    return album != nullptr ? nameOf(album->name) : std::wstring();
}

std::wstring nameOf(const Genre* genre) {
    return genre != nullptr ? nameOf(genre->name) : std::wstring();
}

std::wstring artistTextOf(const Album* album) {
    const Artist* artist = album->getCommonArtist();
    return artist != nullptr ? nameOf(artist) : L"Various Artists";
}

std::vector<Song*> songsPassing(Engine* engine, const GenreFilter& filter) {
    std::vector<Song*> songs;
    for (Song* song : engine->songs)
        if (song != nullptr && filter.checkSong(*song)) songs.push_back(song);
    return songs;
}

std::vector<Artist*> artistsPassing(Engine* engine, const GenreFilter& filter) {
    std::vector<Artist*> artists;
    for (Artist* artist : engine->artists)
        if (artist != nullptr && filter.checkArtist(*artist)) artists.push_back(artist);
    return artists;
}

std::vector<Album*> albumsPassing(Engine* engine, const GenreFilter& filter) {
    std::vector<Album*> albums;
    for (Album* album : engine->albums)
        if (album != nullptr && filter.checkAlbum(*album)) albums.push_back(album);
    return albums;
}

std::vector<Song*> passingSongs(const TiVo& service, const Genre* genre, SongOrder order) {
    if (service.gathered != nullptr) {
        const auto found = service.gathered->songs.find({genre, order});
        if (found != service.gathered->songs.end()) return found->second;
    }
    std::vector<Song*> songs = songsPassing(service.engine, Quillwater::EngineFilter(service.engine, service.filter, genre));
    sortSongs(songs, order);
    return songs;
}

std::vector<Artist*> passingArtists(const TiVo& service, const Genre* genre) {
    if (service.gathered != nullptr) {
        const auto found = service.gathered->artists.find(genre);
        if (found != service.gathered->artists.end()) return found->second;
    }
    std::vector<Artist*> artists =
        artistsPassing(service.engine, Quillwater::EngineFilter(service.engine, service.filter, genre));
    sortArtists(artists);
    return artists;
}

std::vector<Album*> passingAlbums(const TiVo& service) {
    if (service.gathered != nullptr && service.gathered->albums) return *service.gathered->albums;
    std::vector<Album*> albums = albumsPassing(service.engine, Quillwater::EngineFilter(service.engine, service.filter));
    sortAlbums(albums);
    return albums;
}

void addRanges(ContainerItem& root, size_t n, const std::function<std::wstring(size_t)>& nameAt,
               const std::string& base) {
    size_t size = std::max(static_cast<size_t>(std::sqrt(static_cast<double>(n))) + 1, minimumRangeSize);
    for (size_t first = 0; first < n; first += size) {
        size_t last = std::min(n - 1, first + size - 1);
        root.items.push_back(folderEntry(nameAt(first) + L" -- " + nameAt(last),
                                         base + "_" + std::to_string(first) + "_" + std::to_string(last),
                                         static_cast<int>(last - first + 1)));
    }
    root.totalItems += static_cast<int>((n + size - 1) / size);
}

bool readRange(const std::string& text, long& from, long& to) {
    if (text.empty() || text[0] != '_') return false;
    // "_from" or "_from_to", as addRanges writes them.
    const size_t second = text.find('_', 1);
    const WholeNumber first = readWholeNumber(std::string_view(text).substr(1, second == std::string::npos ? std::string::npos : second - 1), 0, INT_MAX);
    if (!first) return false;
    from = static_cast<long>(first.value);
    to = from;
    if (second == std::string::npos) return true;
    const WholeNumber last = readWholeNumber(std::string_view(text).substr(second + 1), 0, INT_MAX);
    if (!last) return false;
    to = static_cast<long>(last.value);
    return true;
}

std::unique_ptr<ContainerItem> albumEntry(Album* album) {
    return folderEntry(nameOf(album) + L" by " + artistTextOf(album), numbered("/TivoMusic/Album/", album),
                       static_cast<int>(album->songs.size()));
}

}  // namespace tivotree

using namespace tivotree;

void TiVo::songList(ContainerItem& root, Album* album, std::vector<Song*>& songs, const Page& page, bool mixEntries,
                    int* start) {
    setPlaylistTypes(root);
    long long total = 0;
    for (const Song* song : songs) total += static_cast<long long>(song->seconds) * 1000;
    root.totalDuration = static_cast<int>(std::clamp<long long>(total, 0, INT32_MAX));

    const bool albumMixEntry = mixEntries && album != nullptr && album->getProfile() != nullptr;
    const long leading = albumMixEntry ? 1 : 0;
    const size_t count = songs.size() + static_cast<size_t>(leading);
    root.totalItems = static_cast<int>(count);

    long p = -1;
    Page counted = page;
    const std::string& anchor = page.anchor;
    size_t at = anchor.rfind("Song/");
    if (at != std::string::npos && at >= 1) {
        long number = leadingObjectNumber(std::string_view(anchor).substr(at + 5));
        if (number != 0) {
            long at = positionNumbered(gathered, songs, number);
            if (at >= 0)
                p = at + leading;
            else
                counted.anchorOffset = 0;  // the song has gone: start again from the top
        }
    }
    // Only the page's entries are made: a list may hold the whole library.
    std::vector<size_t> positions;
    *start = pagePositions(p, counted, count, positions);
    for (size_t i : positions) {
        if (i < static_cast<size_t>(leading)) {
            auto extra = std::make_unique<AudioItem>();
            extra->title = toNonUnicode(L"Songs like " + nameOf(album));
            setPlaylistTypes(*extra);
            extra->url = containerUrl(numbered("/TivoMusic/Album/", album) + "/Mix");
            extra->totalItems = unbuiltMixSize;
            root.items.push_back(std::move(extra));
        } else {
            root.items.push_back(songEntry(songs[i - static_cast<size_t>(leading)], mixEntries));
        }
    }
}

bool TiVo::songsByArtist(ContainerItem& root, Genre* genre, Artist* artist, const Page& page,
                         const std::string& selector, int* start, bool recurse) {
    Engine* library = engine;
    Quillwater::EngineFilter mp3(library, filter, genre);
    std::vector<Song*> songs = artist->getSongs(&mp3);
    if (selector == "All") {
        root.title = toNonUnicode(genre != nullptr ? L"All " + nameOf(genre) + L" songs by " + nameOf(artist)
                                                   : L"All songs by " + nameOf(artist));
        sortSongs(songs, SongOrder::title);
        songList(root, nullptr, songs, page, !recurse, start);
        return true;
    }
    if (selector == "Mix") {
        root.title = toNonUnicode(L"Songs like " + nameOf(artist));
        artistMix(root, genre, artist, page, start);
        return true;
    }
    long number = numberNamed(selector);
    Album* album = number != 0 ? findNumbered(gathered, library->albums, number) : nullptr;
    if (album == nullptr) return false;
    root.title = toNonUnicode(L"Songs from " + nameOf(album) + L" by " + nameOf(artist));
    std::vector<Song*> ofAlbum;
    for (Song* song : songs)
        if (song->album == album) ofAlbum.push_back(song);
    songList(root, album, ofAlbum, page, !recurse, start);
    return true;
}

void TiVo::artistList(ContainerItem& root, Genre* genre, Artist* artist, const Page& page, int* start) {
    Engine* library = engine;
    root.title = toNonUnicode(nameOf(artist));
    setFolderTypes(root);
    std::string base = "/TivoMusic/";
    if (genre != nullptr) base += numbered("Genres/", genre) + "/";
    base += numbered("Artist/", artist) + "/";

    std::vector<std::unique_ptr<ContainerItem>> entries;
    if (artist->getProfile() != nullptr)
        entries.push_back(playlistEntry(L"Songs like " + nameOf(artist), base + "Mix", unbuiltMixSize));
    const std::vector<Song*> allSongs = artist->getSongs(nullptr);
    entries.push_back(folderEntry(L"All songs by " + nameOf(artist), base + "All", static_cast<int>(allSongs.size())));
    const long leading = static_cast<long>(entries.size());

    Quillwater::EngineFilter mp3(library, filter, genre);
    std::vector<Album*> albums;
    for (Album* album : artist->albums)
        if (album != nullptr && mp3.checkAlbum(*album)) albums.push_back(album);
    sortAlbums(albums);
    for (Album* album : albums) {
        int count = static_cast<int>(std::count_if(allSongs.begin(), allSongs.end(),
                                                   [album](const Song* song) { return song->album == album; }));
        entries.push_back(folderEntry(nameOf(album), numbered(base, album), count));
    }
    root.totalItems = static_cast<int>(entries.size());

    long p = -1;
    std::string tail = anchorTail(page);
    if (tail == "Mix") {
        p = 0;
    } else if (tail == "All") {
        p = leading - 1;
    } else if (long number = numberNamed(tail); number != 0) {
        long at = positionWithNumber(albums, number);
        p = at >= 0 ? leading + at : static_cast<long>(entries.size());
    }
    *start = takePage(root, entries, p, page);
}

void TiVo::artistsList(ContainerItem& root, Genre* genre, const Page& page, int* start, int from, int to) {
    root.title = "Artists";
    setFolderTypes(root);
    std::vector<Artist*> artists = inRange(passingArtists(*this, genre), from, to);

    std::string base = "/TivoMusic/";
    if (genre != nullptr) base += numbered("Genres/", genre) + "/";
    base += "Artists/";
    std::vector<std::unique_ptr<ContainerItem>> entries;
    if (genre != nullptr && from == 0 && to == 0) {
        entries.push_back(playlistEntry(L"Instant " + nameOf(genre) + L" Mix", base + "InstantMix", unbuiltMixSize));
        entries.push_back(folderEntry(L"All " + nameOf(genre) + L" songs", base + "AllSongs",
                                      static_cast<int>(passingSongs(*this, genre, SongOrder::library).size())));
    }
    const long leading = static_cast<long>(entries.size());
    for (Artist* artist : artists)
        entries.push_back(folderEntry(nameOf(artist), numbered(base, artist),
                                      static_cast<int>(artist->albums.size()) + (artist->getProfile() ? 2 : 1)));
    root.totalItems = static_cast<int>(entries.size());

    long p = -1;
    std::string tail = anchorTail(page);
    if (tail.rfind("InstantMix", 0) == 0) {
        p = 0;
    } else if (tail.rfind("AllSongs", 0) == 0) {
        p = 1;
    } else if (long number = numberNamed(tail); number != 0) {
        long at = positionNumbered(gathered, artists, number);
        p = at >= 0 ? leading + at : static_cast<long>(entries.size());
    }
    *start = takePage(root, entries, p, page);
}

namespace {

// Pages through currentMix while the receiver pages with an anchor. Else the
// songs of the mix named `name`, made for this request between two of its
// rounds; without one, the round plans it (the mixing finds what it mixes
// by object numbers) and its reply goes unused. A request answered in no
// rounds, or in its last, lists no mix rather than mix holding the lock alone.
void pageMix(TiVo& service, ContainerItem& root, const TiVo::Page& page, int* start, const std::string& name,
             MixOutsideTheLock::Mixing mixing) {
    Engine* library = service.engine;
    std::vector<Song*> songs;
    if (!page.anchor.empty() && !currentMix.empty()) {
        songs = liveMix(library);
    } else {
        MixOutsideTheLock* rounds = service.rounds;
        if (rounds != nullptr && !rounds->takeSongs(name, library, songs) && rounds->mayPlan()) {
            rounds->plan(library, name, std::move(mixing));
            return;
        }
        currentMix = songs;
    }
    service.songList(root, nullptr, songs, page, false, start);
}

// A TiVo mix with the preferences, over the chooser's filter.
Quillwater::MixSettings mixSettings(const MixPreferences& preferences, GenreFilter* filter, bool keepSeeds,
                                    Quillwater::ScoringGap* gap) {
    Quillwater::MixSettings settings;
    settings.filter = filter;
    settings.style = preferences.style;
    settings.variety = preferences.variety;
    settings.size = preferences.size;
    settings.unit = preferences.sizeUnit;
    settings.keepSeeds = keepSeeds;
    settings.rejectSize = preferences.rejectSize;
    settings.rejectUnit = preferences.rejectUnit;
    settings.gap = gap;
    return settings;
}

// The genre a mix is restricted to, found again by its number; false when
// the number names none any more. No number: no restriction.
bool genreAgain(Engine* library, long number, const Genre*& genre) {
    genre = number != 0 ? findObject(library->genres, number) : nullptr;
    return number == 0 || genre != nullptr;
}

// A mix seeded by one album, artist or song, within the service's filter
// and the genre numbered (0: any); with the preferences' restriction, within
// the seed's genres too. The songs the filters pass are read ahead, and the
// seed found (`find`) after them; false when the genre or the seed is gone.
template <typename Seed, typename Find>
bool seedMix(Engine* library, Quillwater::SongFilter* serviceFilter, long genreNumber, const Find& find,
             bool keepSeeds, Quillwater::ScoringGap* gap, std::vector<Song*>& songs) {
    std::unique_ptr<MixFilters> filters;
    ReadAhead passing;
    const auto made = [&]() -> std::unique_ptr<MixFilters> {
        const Genre* genre = nullptr;
        if (!genreAgain(library, genreNumber, genre)) return nullptr;
        return std::make_unique<MixFilters>(library, serviceFilter, genre, nullptr);
    };
    if (!readAhead(library, gap, made, filters, passing)) return false;
    auto* object = find();
    if (object == nullptr) return false;
    if (filters->restrictedBySeed()) Quillwater::resetFilter(&passing, object);
    std::vector<Seed> seeds{object};
    Quillwater::mix(library, seeds, songs, mixSettings(filters->preferences, &passing, keepSeeds, gap));
    return true;
}

// What a mix is seeded by, as the round that planned it found it: found
// again by its number under the mix's hold, unless the library stood still
// since, when it is the same object (nothing was freed). A search by number
// reads every object of the list.
template <typename T>
class Seed {
public:
    Seed(const Engine& library, T* object) : number(objectNumber(object)), found(object), marks(library.marks()) {}
    T* again(const Engine& library, const std::vector<T*>& list) const {
        return library.marks() == marks ? found : findObject(list, number);
    }

private:
    long number;
    T* found;
    LibraryMarks marks;
};

// The name of a mix of a request: its kind and the numbers it was planned by.
std::string mixName(const char* kind, long first, long second = 0) {
    return std::string("tivo ") + kind + " " + std::to_string(first) + " " + std::to_string(second);
}

}  // namespace

TiVo::ContainerReply TiVo::containerOf(const TiVoQuery& query, const bool* stop,
                                       const std::function<void()>& betweenHolds) {
    // The long lists are gathered with no hold over the whole of them; a
    // gather the library changed under starts again, and after the last the
    // answer's hold reads them itself.
    ContainerReply reply;
    const std::function<Engine*()> inService = [this] { return engine.load(); };
    // The playlists' files are read before any hold, never under one.
    Quillwater::loadPlaylistsOutsideHold(tivoListLockSite, inService, [this, &query](Engine& library) {
        return playlistsListed(*this, library, query);
    });
    Quillwater::readInPieces(tivoListLockSite, inService, betweenHolds, false, [&](Quillwater::PieceRead& read) {
        const bool last = read.lastTry();
        const GatheredLists lists = gatherLists(*this, query, read);
        if (read.spoilt() && !last) return false;
        if (lists.library != nullptr && betweenHolds) betweenHolds();
        bool again = false;
        int roundsRun = 0;
        MixOutsideTheLock mixes(tivoMixLockSite, stop);
        if (betweenHolds) mixes.pauseAlways(betweenHolds);
        mixes.answerInRounds(tivoDocumentLockSite, [&](MixOutsideTheLock& round) {
            const bool stands = lists.standsFor(engine);
            if (!stands && lists.library != nullptr && roundsRun == 0 && !last) {
                again = true;
                return true;
            }
            ++roundsRun;
            rounds = &round;
            gathered = stands ? &lists : nullptr;
            reply = buildContainer(query);
            gathered = nullptr;
            rounds = nullptr;
            return !round.wanted();
        });
        if (again) {
            read.spoil();
            return false;
        }
        reply.cutReason = mixes.cutReason();
        return true;
    });
    return reply;
}

void TiVo::instantMix(ContainerItem& root, const MixScope& scope, const Page& page, int* start) {
    Quillwater::SongFilter* serviceFilter = filter;
    pageMix(*this, root, page, start, mixName("instant", scope.genre, scope.filter),
            [serviceFilter, scope](Engine* library, Quillwater::ScoringGap* gap, std::vector<Song*>& songs) {
        std::unique_ptr<MixFilters> filters;
        ReadAhead candidates;
        const auto made = [&]() -> std::unique_ptr<MixFilters> {
            const Genre* genre = nullptr;
            Quillwater::SongFilter* named = scope.filter != 0 ? findObject(library->filters, scope.filter) : nullptr;
            if (!genreAgain(library, scope.genre, genre) || (scope.filter != 0 && named == nullptr)) return nullptr;
            // A named filter's mix: its songs that are MP3 files.
            return std::make_unique<MixFilters>(library, serviceFilter, genre, named);
        };
        if (!readAhead(library, gap, made, filters, candidates)) return false;
        // The seed is drawn from the candidates; one the library freed
        // meanwhile (or whose file another song has now) is drawn no more.
        std::vector<Quillwater::HeldSong>& drawn = candidates.order;
        Song* seed = nullptr;
        while (seed == nullptr && !drawn.empty()) {
            auto index = static_cast<size_t>(Quillwater::getRandom() * static_cast<long double>(drawn.size()));
            index = std::min(index, drawn.size() - 1);
            Song* again = library->findSongAgainOrNull(drawn[index]);
            if (again != nullptr && candidates.checkSong(*again))
                seed = again;
            else
                drawn.erase(drawn.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (seed == nullptr) return true;
        if (filters->restrictedBySeed()) Quillwater::resetFilter(&candidates, seed);
        std::vector<Quillwater::MusicData*> seeds{seed};
        Quillwater::mix(library, seeds, songs, mixSettings(filters->preferences, &candidates, false, gap));
        return true;
    });
}

void TiVo::albumMix(ContainerItem& root, Album* album, const Page& page, int* start) {
    Quillwater::SongFilter* serviceFilter = filter;
    const long number = objectNumber(album);
    pageMix(*this, root, page, start, mixName("album", number),
            [serviceFilter, seed = Seed(*engine, album)](Engine* library, Quillwater::ScoringGap* gap,
                                                          std::vector<Song*>& songs) {
                return seedMix<const Album*>(
                    library, serviceFilter, 0, [&] { return seed.again(*library, library->albums); }, false, gap,
                    songs);
            });
}

void TiVo::artistMix(ContainerItem& root, Genre* genre, Artist* artist, const Page& page, int* start) {
    Quillwater::SongFilter* serviceFilter = filter;
    const long number = objectNumber(artist);
    const long genreNumber = objectNumber(genre);
    pageMix(*this, root, page, start, mixName("artist", number, genreNumber),
            [serviceFilter, seed = Seed(*engine, artist), genreNumber](Engine* library, Quillwater::ScoringGap* gap,
                                                                       std::vector<Song*>& songs) {
                return seedMix<const Artist*>(
                    library, serviceFilter, genreNumber, [&] { return seed.again(*library, library->artists); },
                    false, gap, songs);
            });
}

void TiVo::songMix(ContainerItem& root, Song* song, const Page& page, int* start) {
    Quillwater::SongFilter* serviceFilter = filter;
    const long number = objectNumber(song);
    pageMix(*this, root, page, start, mixName("song", number),
            [serviceFilter, seed = Seed(*engine, song)](Engine* library, Quillwater::ScoringGap* gap,
                                                         std::vector<Song*>& songs) {
                return seedMix<Quillwater::MusicData*>(
                    library, serviceFilter, 0, [&] { return seed.again(*library, library->songs); }, true, gap,
                    songs);
            });
}
