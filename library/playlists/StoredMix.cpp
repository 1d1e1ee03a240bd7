/*
 * Keeps a mix built from songs: its seeds, the songs marked positive, negative or excluded, its
 * genre names and its filter name, and passes them on to distance calculations and genre filters.
 * The song lists hold plain pointers into a library, so removeSong has to run before a song is
 * freed and findAgainIn when the mix moves to another library. A stored record holds positions
 * instead of pointers, which makes reading a two-step affair: readExternal fills `pending`, and
 * resolve turns the positions into songs once an engine is at hand. Until then the song lists of a
 * mix read from a record are not filled.
 */
#include "library/playlists/StoredMix.h"

#include <algorithm>
#include <memory>

#include "foundation/FileUtil.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/filters/GenreFilter.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "library/distance/SongDistance.h"

namespace Quillwater {

namespace {

// Removes the first match only and does nothing when the item is absent. The second type parameter
// lets a list of non-const pointers be searched with a const one.
template <typename T, typename U>
void eraseFirst(std::vector<T*>& list, const U* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

template <typename T, typename U>
bool holds(const std::vector<T*>& list, const U* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps lists free of duplicates while preserving the order in which items were added.
template <typename T, typename U>
void appendOnce(std::vector<T*>& list, U* item) {
    if (!holds(list, item)) list.push_back(item);
}

// The song of `library` at the same path as a song of another library.
Song* sameSong(const Engine& library, const MusicData* item) {
    if (item == nullptr || item->getMusicDataType() != MusicData::songData) return nullptr;
    return library.getSong(static_cast<const Song*>(item)->getFull());
}

template <typename Item>
void findAgain(std::vector<Item*>& list, const Engine& library) {
    std::vector<Item*> found;
    for (const Item* item : list)
        if (Song* song = sameSong(library, item)) found.push_back(song);
    list = std::move(found);
}

// The count always equals the number of integers that follow. Without an engine each position is
// -1: three songs are written as 3, -1, -1, -1, which readIndices reads back as an empty list.
void writeIndices(DataOutput& out, const std::vector<Song*>& songs, const Engine* engine) {
    out.writeInt(static_cast<int32_t>(songs.size()));
    for (const Song* song : songs) out.writeInt(engine == nullptr ? -1 : engine->indexOf(song));
}

// Appends the non-negative positions of a counted list.
void readIndices(DataInput& in, std::vector<int32_t>& out) {
    int32_t count = in.readCount();
    // The failure test stops a damaged or truncated record from running through its whole claimed
    // count.
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        int32_t index = in.readInt();
        if (index >= 0) out.push_back(index);
    }
}

template <typename Item>
std::vector<Item*> resolved(const std::vector<int32_t>& positions, const Engine* engine) {
    std::vector<Item*> items;
    for (int32_t index : positions)
        if (Song* song = engine->getSerializedSong(index, true)) items.push_back(song);
    return items;
}

template <typename Distance>
void fill(Distance& distance, const std::vector<MusicData*>& seeds, const BySongs& mix) {
    distance.seeds.insert(distance.seeds.end(), seeds.begin(), seeds.end());
    distance.seeds.insert(distance.seeds.end(), mix.positive.begin(), mix.positive.end());
    distance.avoid.insert(distance.avoid.end(), mix.negative.begin(), mix.negative.end());
    distance.excluded.insert(distance.excluded.end(), mix.excluded.begin(), mix.excluded.end());
}

}  // namespace

BySongs::BySongs(std::vector<MusicData*>& seeds, std::vector<Song*>& songs, std::wstring filterName, int style,
                 void* context)
    : Playlist(songs, iMix.str(context)), filterName(std::move(filterName)), seeds(seeds), style(style) {}

bool BySongs::removeGenre(const Genre* genre) {
    if (genre == nullptr || genre->name == nullptr) return false;
    return removeGenre(std::wstring(genre->name));
}

// Names are compared exactly, case included; the result tells whether one was removed.
bool BySongs::removeGenre(std::wstring name) {
    auto found = std::find(genreNames.begin(), genreNames.end(), name);
    if (found == genreNames.end()) return false;
    genreNames.erase(found);
    return true;
}

void BySongs::removeSong(const Song* song) {
    // A copy left behind would point at a freed song.
    std::erase(songs, song);
    // The seeds are MusicData pointers, so the song is converted to that base type for the
    // comparison. std::erase removes all copies, not just the first.
    std::erase(seeds, static_cast<const MusicData*>(song));
    std::erase(positive, song);
    std::erase(negative, song);
    std::erase(excluded, song);
}

// The lists are copied but the songs in them are shared with the original. Positions still waiting
// in `pending` are not carried over, so a mix read from a record has to be resolved before it is
// copied.
BySongs* BySongs::copy() {
    auto other = std::make_unique<BySongs>(seeds, songs, filterName, style, nullptr);
    other->genreNames = genreNames;
    other->fixed = fixed;
    other->description = description;
    other->positive = positive;
    other->negative = negative;
    other->excluded = excluded;
    return other.release();  // copy() hands the caller a raw object it owns
}

void BySongs::resolve(Engine* engine) {
    // A mix that was not read from a record holds songs, not positions.
    if (!unresolved) return;
    // Cleared so that a second call does nothing; it would otherwise replace the lists with empty
    // ones, because `pending` is emptied below.
    unresolved = false;
    songs = resolved<Song>(pending.songs, engine);
    seeds = resolved<MusicData>(pending.seeds, engine);
    positive = resolved<Song>(pending.positive, engine);
    negative = resolved<Song>(pending.negative, engine);
    excluded = resolved<Song>(pending.excluded, engine);
    pending = Positions();
}

// Follows the renaming of a filter; a mix that uses another filter is left alone.
void BySongs::updateReferences(std::wstring oldName, std::wstring newName) {
    if (filterName == oldName) filterName = std::move(newName);
}

void BySongs::findAgainIn(const Engine& library) {
    findAgain(songs, library);
    findAgain(seeds, library);
    findAgain(positive, library);
    findAgain(negative, library);
    findAgain(excluded, library);
}

bool BySongs::removeReferencesTo(std::wstring name) {
    if (filterName != name) return false;
    filterName.clear();
    return true;
}

void BySongs::addSeed(MusicData* seed) {
    appendOnce(seeds, seed);
}

void BySongs::addPositive(Song* song) {
    appendOnce(positive, song);
}

// A song turned down stops being a positive one: with positive A, B and no negatives, adding A
// leaves B positive and A negative.
void BySongs::addNegative(Song* song) {
    eraseFirst(positive, song);
    appendOnce(negative, song);
}

// As with addNegative, the song leaves the positive list first; otherwise fill would pass it on
// both as a seed and as excluded.
void BySongs::addExclusion(Song* song) {
    eraseFirst(positive, song);
    appendOnce(excluded, song);
}

bool BySongs::containsSeed(MusicData* seed) const {
    return holds(seeds, seed);
}

bool BySongs::containsPositive(Song* song) const {
    return holds(positive, song);
}

void BySongs::setGenres(std::vector<std::wstring>& names) {
    genreNames = names;
}

// Stores names rather than pointers, so the mix does not depend on the lifetime of the Genre
// objects. Null and nameless genres are skipped.
void BySongs::setGenres(std::vector<const Genre*>& list) {
    for (const Genre* genre : list)
        if (genre != nullptr && genre->name != nullptr) genreNames.emplace_back(genre->name);
}

bool BySongs::contains(const Genre* genre) const {
    if (genre == nullptr || genre->name == nullptr) return false;
    return std::find(genreNames.begin(), genreNames.end(), genre->name) != genreNames.end();
}

// Names the engine no longer knows are ignored. When none is known the filter stays untouched and
// the result is false, so the caller can tell that no genre restriction was set.
bool BySongs::setupFilter(Engine* engine, GenreFilter* filter) {
    std::vector<const Genre*> known;
    for (const std::wstring& name : genreNames)
        if (const Genre* genre = engine->getGenreByName(name)) known.push_back(genre);
    if (known.empty()) return false;
    filter->setGenres(known);
    return true;
}

void BySongs::update(MultiSongDistance& distance) {
    fill(distance, seeds, *this);
}

void BySongs::update(MultiSongDistanceWithProfile& distance) {
    fill(distance, seeds, *this);
}

// Uses the given seed in place of the stored ones; the positive, negative and excluded songs still
// apply.
void BySongs::update(MusicData* seed, MultiSongDistance& distance) {
    fill(distance, {seed}, *this);
}

void BySongs::update(MusicData* seed, MultiSongDistanceWithProfile& distance) {
    fill(distance, {seed}, *this);
}

// The order of the fields is the record format and has to match readExternal step by step. A
// change of layout needs a new version number and a matching branch there.
void BySongs::writeExternal(DataOutput& out, Engine* engine) const {
    out.writeUnsignedByte(recordVersion);
    out.writeInt(static_cast<int32_t>(genreNames.size()));
    for (const std::wstring& name : genreNames) FileUtil::writeUTF(out, name.c_str());
    FileUtil::writeUTF(out, filterName.c_str());
    FileUtil::writeUTF(out, description.c_str());
    writeIndices(out, songs, engine);
    out.writeInt(style);

    // Records which of the optional lists follow, so that empty ones take no space; the reader
    // relies on these bits to know what comes next.
    int flags = 0;
    if (!seeds.empty()) flags |= seedsPresent;
    if (!positive.empty()) flags |= positivePresent;
    if (!negative.empty()) flags |= negativePresent;
    if (!excluded.empty()) flags |= excludedPresent;
    out.writeUnsignedByte(static_cast<unsigned char>(flags));
    if ((flags & seedsPresent) != 0) {
        // Albums and artists are not kept: only seeds that are songs.
        std::vector<Song*> seedSongs;
        // The flag was set from the unfiltered seeds, so a list has to be written even if no song
        // remains: a mix seeded by one album writes a count of 0, which reads back as no seeds.
        for (MusicData* seed : seeds)
            if (seed != nullptr && seed->getMusicDataType() == MusicData::songData)
                seedSongs.push_back(static_cast<Song*>(seed));
        writeIndices(out, seedSongs, engine);
    }
    if ((flags & positivePresent) != 0) writeIndices(out, positive, engine);
    if ((flags & negativePresent) != 0) writeIndices(out, negative, engine);
    if ((flags & excludedPresent) != 0) writeIndices(out, excluded, engine);
}

// Accepts older layouts: version 1 starts with the description, version 2 puts the filter name
// before it, and version 3 puts the genre names before that. Genre names are appended, so the call
// expects a fresh mix like the one readFrom creates.
void BySongs::readExternal(DataInput& in) {
    int version = in.readUnsignedByte();
    // Thrown before any field is touched, as the layout of an unknown version cannot be guessed.
    if (version < 1 || version > recordVersion) throw "Unsupported BySongs version";
    if (version >= 3) {
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) genreNames.push_back(in.readUTFText());
    }
    if (version >= 2) {
        // An empty stored name leaves filterName as it was.
        if (std::wstring name = in.readUTFText(); !name.empty()) filterName = std::move(name);
    }
    description = in.readUTFText();
    // readIndices appends, so old positions are cleared first; setting `unresolved` is what makes
    // the later resolve call do its work.
    pending = Positions();
    unresolved = true;
    readIndices(in, pending.songs);
    style = in.readInt();
    int flags = in.readUnsignedByte();
    if ((flags & seedsPresent) != 0) readIndices(in, pending.seeds);
    if ((flags & positivePresent) != 0) readIndices(in, pending.positive);
    if ((flags & negativePresent) != 0) readIndices(in, pending.negative);
    if ((flags & excludedPresent) != 0) readIndices(in, pending.excluded);
}

BySongs* BySongs::readFrom(DataInput& in) {
    // Held by a unique_ptr so that the mix is freed if readExternal throws. The caller still has
    // to call resolve before using the songs.
    auto mix = std::make_unique<BySongs>();
    mix->readExternal(in);
    return mix.release();  // readFrom hands the caller a raw object it owns
}

}  // namespace Quillwater
