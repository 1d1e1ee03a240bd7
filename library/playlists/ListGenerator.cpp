/*
 * Produces the songs of playlists, album selections and artist selections, together with the text
 * that describes them. For albums and artists, getSongs empties the output, gathers the songs that
 * pass and records the counts. The description reads those counts later, so its suffix reflects
 * the last getSongs call and is absent before the first. Generators hold plain pointers to library
 * objects, which the remove methods take out of their lists.
 */
#include "library/playlists/ListGenerator.h"

#include <algorithm>
#include <memory>
#include <functional>

#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

namespace Quillwater {

IString iByAlbum(40132);
IString iByAlbums(40133);
IString iByArtist(40134);
IString iByArtists(40135);
IString iByAllArtists(42082);
IString iMix(40136);
IString iXofY(40490);

namespace {

// The longest "x of y" suffix, as the original's fixed buffer held it.
constexpr size_t maxSuffixLength = 255;

std::wstring grouped(int value) {
    wchar_t digits[l2acBufferSize];
    l2ac(digits, value);
    return digits;
}

// The "x of y" text of the client's string table filled in with two counts.
std::wstring countSuffix(int passing, int total) {
    const std::wstring arguments[] = {grouped(passing), grouped(total)};
    std::wstring result = fillPlaceholders(iXofY.str(nullptr), arguments, 2);
    if (result.size() > maxSuffixLength) result.resize(maxSuffixLength);
    return result;
}

// Removes at most one occurrence, and leaves the list as it is when the item is not in it.
template <typename T>
void eraseFirst(std::vector<T*>& list, const T* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

}  // namespace

void Playlist::getSongs(ListFilter&, std::vector<Song*>& out) {
    out = songs;
}

void Playlist::removeSong(const Song* song) {
    // Every copy: the song is about to be freed.
    std::erase(songs, song);
}

Playlist* Playlist::copy() {
    auto other = std::make_unique<Playlist>(songs, description);
    // The constructor does not take this flag; without the line, the copy of a fixed list would
    // answer false from isFixed.
    other->fixed = fixed;
    return other.release();  // copy() hands the caller a raw object it owns
}

void ByAlbum::getSongs(ListFilter& filter, std::vector<Song*>& out) {
    out.clear();
    // The counts describe a single call, so they start afresh; otherwise a second call would add
    // to the first. Ten songs of which three are refused give passing 7, total 10 and filtered
    // true.
    filtered = false;
    passing = 0;
    total = 0;
    for (const Album* album : albums)
        for (Song* song : album->songs) {
            ++total;
            if (filter.checkSong(*song)) {
                ++passing;
                out.push_back(song);
            } else {
                filtered = true;
            }
        }
}

std::wstring ByAlbum::getDescription() const {
    // The name is read only when there is exactly one album, so an empty list takes the plural
    // text and front() is never called on it.
    std::wstring text = albums.size() == 1 ? expandPattern(iByAlbum, albums.front()->name) : iByAlbums.str(nullptr);
    if (filtered) text += countSuffix(passing, total);
    return text;
}

void ByAlbum::removeAlbum(const Album* album) {
    eraseFirst(albums, album);
}

// Only the albums are carried over. The copy's counts start at zero, so its description has no
// suffix until its own getSongs has run.
ByAlbum* ByAlbum::copy() {
    // copy() hands the caller a raw object it owns.
    return new ByAlbum(albums);
}

bool ByArtistCompare::operator()(const Song* a, const Song* b) const {
    int order = compareToIgnorePunctuation(a->getSortName().c_str(), b->getSortName().c_str());
    if (order != 0) return order < 0;
    // std::less orders unrelated pointers consistently, which the plain operator does not
    // guarantee. Without this tie-break, another song of the same name could stand between two
    // copies of one song.
    return std::less<const Song*>()(a, b);
}

void ByArtist::getSongs(ListFilter& filter, std::vector<Song*>& out) {
    out.clear();
    total = 0;
    // The artists append to the same list and share one total. They receive the genre filter
    // behind the test; checkSong is not called here.
    for (const Artist* artist : artists) artist->addSongs(out, filter.getFilter(), &total);
    // A song naming several artists arrives once per artist.
    if (showInArtistList == -1 && artists.size() >= 2 && out.size() >= 2) {
        // std::unique drops only neighbouring duplicates, so the sort must come first. It also
        // means that such a list leaves here in name order instead of artist by artist.
        std::sort(out.begin(), out.end(), ByArtistCompare());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    returned = static_cast<int>(out.size());
    filtered = returned < total;
}

void ByArtist::getAlbums(ListFilter& filter, std::vector<Album*>& out) const {
    out.clear();
    const AlbumCompare order(true);
    for (const Artist* artist : artists)
        for (Album* album : artist->albums) {
            if (!filter.checkAlbum(*album)) continue;
            // A value other than -1 selects one role, and the album then has to contain the artist
            // in that role.
            if (showInArtistList != -1 && !album->contains(artist, showInArtistList)) continue;
            // Compares pointers, not sort order: an album reached through two artists is entered
            // once, while two different albums that sort alike both stay.
            if (std::find(out.begin(), out.end(), album) != out.end()) continue;
            // Inserting at the upper bound keeps the output sorted after every step, which the
            // next binary search depends on; an album equal in order goes after those already
            // there.
            out.insert(std::upper_bound(out.begin(), out.end(), album, order), album);
        }
}

std::wstring ByArtist::getDescription() const {
    std::wstring text;
    if (artists.size() == 1)
        text = expandPattern(iByArtist, artists.front()->name);
    else
        text = (allArtists ? iByAllArtists : iByArtists).str(nullptr);
    if (filtered) text += countSuffix(returned, total);
    return text;
}

// The artist has to leave both lists, since copy() passes both on to the new generator.
void ByArtist::removeArtist(const Artist* artist) {
    eraseFirst(firstArtists, artist);
    eraseFirst(artists, artist);
}

ByArtist* ByArtist::copy() {
    // copy() hands the caller a raw object it owns.
    return new ByArtist(firstArtists, artists, allArtists);
}

bool ByProfile::containsSeed(ProfileProvider* provider) const {
    return std::find(seeds.begin(), seeds.end(), provider) != seeds.end();
}

bool ByProfile::containsPositive(ProfileProvider* provider) const {
    return std::find(positive.begin(), positive.end(), provider) != positive.end();
}

}  // namespace Quillwater
