/*
 * Keeps the songs of one album in track order and answers questions about them by walking that
 * list. Adding or removing a song changes the list first and then the album lists of the song's
 * artists, so both sides stay in step. The record holds custom fields, year and name; songs and
 * profile are not in it, and calibrate derives the profile from the songs. Songs are referenced,
 * while name and profile are owned and released by the destructor, which selfDestruct triggers.
 */
#include "library/model/Album.h"
#include "library/model/RemovalListener.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "library/model/Artist.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/model/OwnedFields.h"
#include "library/distance/Calibration.h"
#include "library/filters/GenreFilter.h"
#include "library/cache/LibraryCache.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// The first cache version whose album records carry custom fields, and the
// last one whose records carry the old album id.
constexpr int firstVersionWithCustomFields = 26;
constexpr int lastVersionWithOldIds = 4;
// Fewer songs than this give no album profile.
constexpr int profileMinimum = 6;

// The name without its leading article; the empty text for none.
const wchar_t* sortNameOf(const wchar_t* name) {
    const wchar_t* sortName = ::getSortName(name);
    return sortName == nullptr ? L"" : sortName;
}

const wchar_t* orEmpty(const wchar_t* text) {
    return text == nullptr ? L"" : text;
}

// The folder of an album's first song, the empty text when it has none.
const wchar_t* firstFolder(const Album* album) {
    return album->songs.empty() ? L"" : orEmpty(album->songs.front()->folder);
}

}  // namespace

Album::~Album() {
    // Listeners hear of the removal while the members are still whole. The custom fields must go
    // here and not be left to the base destructor: once that runs, virtual calls no longer reach
    // Album::deleteCustomField, which knows that field 200 is a map.
    notifyRemoval(this);
    clearCustomFields();
    replaceOwnedText(name, nullptr);
    replaceOwned(profile, nullptr);
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Album");
}

void Album::selfDestruct(void* ctx) {
    // Neither a null peer nor the marker releasedPeer() is a reference to delete. Setting the
    // marker afterwards keeps the destructor from logging an invalid delete. The object no longer
    // exists when this returns.
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    // The library and the client hold albums by raw address; this is their release.
    delete this;
}

// ---- custom fields: 200 is the user-field map ----

void Album::deleteCustomField(int number, void* value) {
    if (number == userFields)
        deleteMapField(static_cast<FieldMap*>(value));
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

void* Album::readCustomField(DataInput& in, int number, void* context) {
    if (number == userFields) return readMapField(in);
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Album::isCustomFieldSerialized(int number, void* value) const {
    if (number == userFields) return value != nullptr && !static_cast<const FieldMap*>(value)->empty();
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Album::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (number == userFields)
        writeMapField(out, static_cast<const FieldMap*>(value));
    else
        CustomFieldContainer::writeCustomField(out, number, value, context);
}

CustomFieldContainer::FieldKind Album::customFieldKind(int number) const {
    if (number == userFields) return FieldKind::map;
    return CustomFieldContainer::customFieldKind(number);
}

// ---- record ----

void Album::readExternal(DataInput& in, int version) {
    // The reads follow the order of the record and cannot be rearranged. Version 3 gives year, old
    // id and name; version 10 gives year and name; version 26 gives custom fields, year and name.
    if (version >= firstVersionWithCustomFields) readCustomFields(in, nullptr);
    year = in.readInt();
    if (version <= lastVersionWithOldIds) {
        // The id must be consumed because the name follows it in the stream. After a failed read
        // its value means nothing and would tie songs to the wrong album.
        int32_t oldId = in.readInt();
        // Song records of such caches name their album by this id.
        if (!in.failed) enterOldAlbumId(oldId, this);
    }
    replaceOwnedText(name, FileUtil::readUTF(in));
}

void Album::writeExternal(DataOutput& out) const {
    writeCustomFields(out, nullptr);
    out.writeInt(year);
    FileUtil::writeUTF(out, name);
}

void RecommendableAlbum::readExternal(DataInput& in, int version) {
    replaceOwnedText(firstText, FileUtil::readUTF(in));
    replaceOwnedText(secondText, FileUtil::readUTF(in));
    Album::readExternal(in, version);
}

void RecommendableAlbum::writeExternal(DataOutput& out) const {
    FileUtil::writeUTF(out, firstText);
    FileUtil::writeUTF(out, secondText);
    Album::writeExternal(out);
}

RecommendableAlbum::~RecommendableAlbum() {
    replaceOwnedText(firstText, nullptr);
    replaceOwnedText(secondText, nullptr);
}

// ---- songs ----

std::wstring Album::getSortName() const {
    return sortNameOf(name);
}

void Album::add(Song* song) {
    noteAnalysisChange(song);
    // Before the first song of the same or a later track. The list is kept in
    // track order, so a binary search finds it: a large album (the songs of
    // no album, say) no longer costs a walk over its songs per song added.
    songs.insert(std::lower_bound(songs.begin(), songs.end(), song, TrackCompare()), song);
    // The song has to be in the list by now: Artist::add places the album by AlbumCompare(true),
    // which looks at the folder of the first song when names are equal. An artist that already
    // lists the album ignores the call, so ten songs of one artist list it once.
    std::vector<Artist*> artists;
    song->getArtists(artists);
    for (Artist* artist : artists) artist->add(this);
}

void Album::remove(Song* song) {
    auto it = std::find(songs.begin(), songs.end(), song);
    if (it == songs.end()) return;
    noteAnalysisChange(song);
    songs.erase(it);
    // This has to follow the erase: refreshAlbums asks whether the album still contains the
    // artist, and would otherwise find the leaving song and keep the album.
    std::vector<Artist*> artists;
    song->getArtists(artists);
    for (Artist* artist : artists) artist->refreshAlbums();
}

void Album::sort() {
    // Needed after track numbers change, because the binary search in add relies on ascending
    // tracks. Songs of equal track may end up in a different order, as std::sort is not stable.
    std::sort(songs.begin(), songs.end(), TrackCompare());
}

void Album::addSongs(std::vector<Song*>& out, const GenreFilter* filter) const {
    for (Song* song : songs)
        if (filter == nullptr || filter->checkSong(*song)) out.push_back(song);
}

bool Album::isFiltered(const GenreFilter& filter) const {
    return std::any_of(songs.begin(), songs.end(), [&filter](const Song* song) { return !filter.checkSong(*song); });
}

bool Album::isProcessed() const {
    // A song that cannot be analyzed counts as done, otherwise it would hold the album back for
    // good. An album without songs counts as processed.
    return std::all_of(songs.begin(), songs.end(), [](const Song* song) {
        return (song->flags & (songProcessed | songUnanalyzable)) != 0;
    });
}

int Album::getMaxTrack() const {
    int maxTrack = 0;
    for (const Song* song : songs)
        if (song->track > maxTrack) maxTrack = song->track;
    return maxTrack;
}

Artist* Album::getCommonArtist() const {
    if (songs.empty()) return nullptr;
    Artist* common = songs.front()->artist;
    for (const Song* song : songs)
        if (song->artist != common) return nullptr;
    return common;
}

bool Album::containsMultipleArtists() const {
    if (songs.empty()) return false;
    const Artist* first = songs.front()->artist;
    // A missing artist counts as a value of its own: one song by an artist and one without any
    // give true here, while getArtistCount returns 1 for them.
    return std::any_of(songs.begin(), songs.end(), [first](const Song* song) { return song->artist != first; });
}

bool Album::containsMultipleGenres() const {
    if (songs.empty()) return false;
    const Genre* first = songs.front()->genre;
    return std::any_of(songs.begin(), songs.end(), [first](const Song* song) { return song->genre != first; });
}

int Album::getArtistCount() const {
    std::vector<const Artist*> seen;
    for (const Song* song : songs)
        if (song->artist != nullptr && std::find(seen.begin(), seen.end(), song->artist) == seen.end())
            seen.push_back(song->artist);
    return static_cast<int>(seen.size());
}

bool Album::contains(const Genre* genre) const {
    return std::any_of(songs.begin(), songs.end(), [genre](const Song* song) { return song->genre == genre; });
}

bool Album::contains(const Artist* artist) const {
    return std::any_of(songs.begin(), songs.end(), [artist](const Song* song) { return song->containsArtist(artist); });
}

bool Album::contains(const Artist* artist, int mode) const {
    return std::any_of(songs.begin(), songs.end(),
                       [artist, mode](const Song* song) { return song->containsArtist(artist, mode); });
}

bool Album::hasDerivedPUID() const {
    return std::all_of(songs.begin(), songs.end(), [](const Song* song) { return (song->flags & songHasPUID) != 0; });
}

std::string Album::getDerivedPUID() const {
    // The identifiers are combined by exclusive or, so the order of the songs has no effect: bytes
    // 0x0F and 0x3C give 0x33 either way round. One song without an identifier makes the whole
    // result empty.
    unsigned char derived[Song::puidSize] = {};
    for (const Song* song : songs) {
        if ((song->flags & songHasPUID) == 0) return {};
        for (int i = 0; i < Song::puidSize; ++i) derived[i] ^= song->puid[i];
    }
    return Quillwater::getPUIDString(derived);
}

void Album::calibrate(Engine& engine) {
    // Taken before the old profile is dropped, so that the songs are also told when an album
    // shrinks from six songs to five and loses its profile. With none before and none now, nothing
    // they could use has changed.
    const bool had = profile != nullptr;
    replaceOwned(profile, nullptr);
    if (songs.size() >= static_cast<size_t>(profileMinimum))
        profile = Quillwater::getAggregateProfile(engine, songs, profileMinimum);
    // Its songs take their profile from it before any artist's.
    if (had || profile != nullptr) noteAnalysisChange(songs);
}

// ---- order ----

int Album::compare(const Album* a, const Album* b, bool restrictToFolders) {
    if (a == b) return 0;
    int order = wcscasecmp(sortNameOf(a->name), sortNameOf(b->name));
    if (order != 0 || !restrictToFolders) return order;
    bool aEmpty = a->songs.empty();
    bool bEmpty = b->songs.empty();
    // Two empty albums of one name have no folder to go by, so their addresses decide, through
    // std::less because a plain < on unrelated pointers has no specified result. Empty albums
    // follow those with songs.
    if (aEmpty && bEmpty) return std::less<const Album*>()(a, b) ? -1 : 1;
    if (aEmpty) return 1;
    if (bEmpty) return -1;
    return wcscasecmp(firstFolder(a), firstFolder(b));
}

bool TrackCompare::operator()(const Song* a, const Song* b) const {
    return a->track < b->track;
}

// ---- lookup by text ----

int getAlbums(Engine* engine, std::wstring text, std::vector<const Album*>& out) {
    if (engine == nullptr) return 0;
    // A song's path wins over the other readings: if that song has no album the answer is 0, and
    // the text is not tried as an album name.
    if (const Song* song = engine->getSong(text); song != nullptr) {
        if (song->album == nullptr) return 0;
        out.push_back(song->album);
        return 1;
    }
    int found = 0;
    size_t separator = text.find(L"@@");
    if (separator != std::wstring::npos) {
        const Artist* artist = engine->getArtist(text.substr(0, separator).c_str(), nullptr);
        if (artist == nullptr) return 0;
        // The separator is two characters long: in "A@@B" it is found at 1 and the album name
        // starts at 3. The first separator counts, and a later one stays in the album name.
        std::wstring albumName = text.substr(separator + 2);
        const wchar_t* wanted = sortNameOf(albumName.c_str());
        for (const Album* album : artist->albums)
            if (wcscasecmp(sortNameOf(album->name), wanted) == 0) {
                out.push_back(album);
                ++found;
            }
        return found;
    }
    const wchar_t* wanted = sortNameOf(text.c_str());
    for (const Album* album : engine->albums)
        if (wcscasecmp(sortNameOf(album->name), wanted) == 0) {
            out.push_back(album);
            ++found;
        }
    return found;
}

}  // namespace Quillwater
