/*
 * Keeps the albums that hold an artist's songs and derives the rest from them: songs are gathered
 * by walking the albums and asking each song whether it contains the artist in a given mode.
 * Album::add and Album::remove keep the album list current. calibrate turns the songs into count,
 * genres and profile, falling back on the service's values when they give no profile. The record
 * holds the name, flags and service data but not albums, genres, song count or profile, so
 * calibrate has to fill those in after a load.
 */
#include "library/model/Artist.h"
#include "library/model/RemovalListener.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/Encoders.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/cache/AnalysisRecord.h"
#include "library/distance/Calibration.h"
#include "library/model/ClientBridge.h"
#include "library/model/Engine.h"
#include "library/filters/GenreFilter.h"
#include "library/model/Numbers.h"
#include "library/model/OwnedFields.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"

namespace Quillwater {

namespace {

// The cache versions from which artist records carry each part.
constexpr int firstVersionWithLookup = 13;
constexpr int firstVersionWithFlags = 25;
constexpr int firstVersionWithCustomFields = 26;
constexpr int firstVersionWithCoreGenre = 27;
constexpr int firstVersionWithPUID = 30;
// Fewer songs than this give no aggregate profile or raw profile.
constexpr int profileMinimum = 6;
// Element of the service profile that holds its sample count.
constexpr int sampleCountIndex = analysisValueCount;

const wchar_t* sortNameOf(const wchar_t* name) {
    const wchar_t* sortName = ::getSortName(name);
    return sortName == nullptr ? L"" : sortName;
}

// Truncated toward zero and held inside the range: stored doubles may hold
// anything.
int32_t truncateToInt32(double value) {
    // NaN must be caught first: it fails both comparisons and would reach the cast, which is
    // undefined for values that do not fit. Both bounds are exact as doubles. 3.9 gives 3, -3.9
    // gives -3 and 1e12 gives INT32_MAX.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int16_t truncateToInt16(double value) {
    return clampToInt16(truncateToInt32(value));
}

int sampleCountOf(const double* serviceProfile) {
    return truncateToInt32(serviceProfile[sampleCountIndex]);
}

}  // namespace

// The empty name is an owned copy and not the literal itself, because the destructor and
// readExternal release whatever the member holds.
Artist::Artist() : name(copyString(L"")) {}

Artist::~Artist() {
    notifyRemoval(this);
    clearCustomFields();
    replaceOwnedText(name, nullptr);
    replaceOwned(profile, nullptr);
    replaceOwnedArray(serviceProfile, nullptr);
    if (peer != nullptr && peer != releasedPeer()) log(L"Invalid delete of Artist");
}

void Artist::selfDestruct(void* ctx) {
    if (peer != nullptr && peer != releasedPeer()) deleteGlobalRef(peer, ctx);
    peer = releasedPeer();
    // The library and the client hold artists by raw address; this is their release.
    delete this;
}

// ---- custom fields: 200 related artists, 201 user fields, 202 the library ----

void Artist::deleteCustomField(int number, void* value) {
    if (number == relatedArtistsField)
        deleteFieldObject<RelatedArtistIds>(value);
    else if (number == userFields)
        deleteMapField(static_cast<FieldMap*>(value));
    else if (number == engineField)
        return;  // not owned
    else
        CustomFieldContainer::deleteCustomField(number, value);
}

CustomFieldContainer::FieldKind Artist::customFieldKind(int number) const {
    if (number == userFields) return FieldKind::map;
    return CustomFieldContainer::customFieldKind(number);
}

void* Artist::readCustomField(DataInput& in, int number, void* context) {
    if (number == relatedArtistsField) {
        // The object stays in the smart pointer until the whole list is read, so a failure frees
        // it and yields null instead of a partial list. Testing the stream in the loop stops a
        // count larger than the remaining data from adding ids that were never read.
        auto related = std::make_unique<RelatedArtistIds>();
        int32_t count = in.readCount();
        for (int32_t i = 0; i < count && !in.failed; ++i) related->ids.push_back(in.readInt());
        return in.failed ? nullptr : related.release();
    }
    if (number == userFields) return readMapField(in);
    return CustomFieldContainer::readCustomField(in, number, context);
}

bool Artist::isCustomFieldSerialized(int number, void* value) const {
    if (number == relatedArtistsField) return true;
    if (number == userFields) return value != nullptr && !static_cast<const FieldMap*>(value)->empty();
    // The value is the address of a running object and would mean nothing in a record.
    // deleteCustomField leaves that object alone for the same field.
    if (number == engineField) return false;
    return CustomFieldContainer::isCustomFieldSerialized(number, value);
}

void Artist::writeCustomField(DataOutput& out, int number, void* value, void* context) const {
    if (number == relatedArtistsField) {
        const auto* related = static_cast<const RelatedArtistIds*>(value);
        out.writeInt(static_cast<int32_t>(related->ids.size()));
        for (int32_t id : related->ids) out.writeInt(id);
    } else if (number == userFields) {
        writeMapField(out, static_cast<const FieldMap*>(value));
    } else {
        CustomFieldContainer::writeCustomField(out, number, value, context);
    }
}

// ---- record ----

void Artist::readExternal(DataInput& in, int version) {
    wchar_t* read = FileUtil::readUTF(in);
    replaceOwnedText(name, read != nullptr ? read : copyString(L""));
    // The parts follow the record and not the order of their versions: the core genre, new in 27,
    // stands before the custom fields, new in 26. A version 26 record thus goes from the name
    // straight to the custom fields.
    if (version >= firstVersionWithCoreGenre) coreGenre = in.readInt();
    if (version >= firstVersionWithCustomFields) readCustomFields(in, nullptr);
    if (version >= firstVersionWithFlags) flags = static_cast<uint32_t>(in.readInt());
    if (version >= firstVersionWithLookup) {
        lookupTime = in.readLong();
        // writeExternal uses the same test. Without a lookup the record holds nothing more of this
        // block, and reading on would take the bytes of the next part for service data.
        if (lookupTime > 0) {
            serviceId = in.readInt();
            type = in.readInt();
            replaceOwnedArray(serviceProfile, nullptr);
            if (in.readBoolean()) {
                auto values = std::make_unique<double[]>(serviceProfileSize);
                for (int i = 0; i < analysisValueCount; ++i) values[i] = in.readDouble();
                // Stored as an int but kept as a double beside the analysis values. A double holds
                // each 32-bit integer exactly, so sampleCountOf gets the same number back.
                values[sampleCountIndex] = in.readInt();
                replaceOwnedArray(serviceProfile, values.release());
            }
        }
    }
    // hasPUID looks at the flags, so they must have been read before this point. Without the flag
    // no bytes are stored, and none may be consumed.
    if (version >= firstVersionWithPUID && hasPUID())
        for (uint8_t& byte : puid) byte = static_cast<uint8_t>(in.readUnsignedByte());
}

void Artist::writeExternal(DataOutput& out) const {
    FileUtil::writeUTF(out, name);
    out.writeInt(coreGenre);
    writeCustomFields(out, nullptr);
    out.writeInt(static_cast<int32_t>(flags & ~artistHidden));
    out.writeLong(lookupTime);
    if (lookupTime > 0) {
        out.writeInt(serviceId);
        out.writeInt(type);
        out.writeBoolean(serviceProfile != nullptr);
        if (serviceProfile != nullptr) {
            for (int i = 0; i < analysisValueCount; ++i) out.writeDouble(serviceProfile[i]);
            out.writeInt(sampleCountOf(serviceProfile));
        }
    }
    if (hasPUID())
        for (uint8_t byte : puid) out.writeUnsignedByte(byte);
}

// ---- identity ----

std::wstring Artist::getSortName() const {
    return sortNameOf(name);
}

void Artist::setHasPUID(bool has) {
    if (has)
        flags |= artistHasPUID;
    else
        flags &= ~artistHasPUID;
}

const uint8_t* Artist::getPUID() const {
    return hasPUID() ? puid : nullptr;
}

std::string Artist::getPUIDString() const {
    return hasPUID() ? Quillwater::getPUIDString(puid) : std::string();
}

int ArtistSmushCompare::compare(const ArtistNameKey& a, const ArtistNameKey& b) {
    return compareToIgnorePunctuation(sortNameOf(a.name), sortNameOf(b.name));
}

bool ArtistSmushCompare::operator()(const Artist* a, const Artist* b) const {
    return compare({a->name}, {b->name}) < 0;
}

bool ArtistSmushCompare::operator()(const Artist* artist, const ArtistNameKey& key) const {
    return compare({artist->name}, key) < 0;
}

bool ArtistSmushCompare::operator()(const ArtistNameKey& key, const Artist* artist) const {
    return compare(key, {artist->name}) < 0;
}

int ArtistFullCompare::compare(const ArtistNameKey& a, const ArtistNameKey& b) {
    // The exact names are consulted just for ties, so a list sorted this way is also in
    // ArtistSmushCompare order and can be searched with either comparison. Names differing in
    // punctuation alone become neighbours with a fixed order.
    int order = ArtistSmushCompare::compare(a, b);
    if (order != 0) return order;
    return std::wcscmp(a.name == nullptr ? L"" : a.name, b.name == nullptr ? L"" : b.name);
}

bool ArtistFullCompare::operator()(const Artist* a, const Artist* b) const {
    return compare({a->name}, {b->name}) < 0;
}

bool ArtistFullCompare::operator()(const Artist* artist, const ArtistNameKey& key) const {
    return compare({artist->name}, key) < 0;
}

bool ArtistFullCompare::operator()(const ArtistNameKey& key, const Artist* artist) const {
    return compare(key, {artist->name}) < 0;
}

// ---- albums and songs ----

void Artist::add(const Album* album) {
    // Album::add calls this for each song, so meeting a listed album is normal. The duplicate test
    // goes by address because lower_bound finds a place by name and folder, which different albums
    // can share.
    if (album == nullptr || std::find(albums.begin(), albums.end(), album) != albums.end()) return;
    auto place = std::lower_bound(albums.begin(), albums.end(), album, AlbumCompare(true));
    albums.insert(place, const_cast<Album*>(album));
}

void Artist::remove(const Album* album) {
    // Searched by address and not by sort order, so the album is found even if its name or first
    // song has changed since it was inserted.
    auto it = std::find(albums.begin(), albums.end(), album);
    if (it != albums.end()) albums.erase(it);
}

void Artist::refreshAlbums() {
    // Album::remove calls this once the song has left its list. An album with another song of this
    // artist stays; one without goes, including an album that has become empty.
    std::erase_if(albums, [this](const Album* album) { return !album->contains(this); });
}

void Artist::addSongs(std::vector<Song*>& out, const GenreFilter* filter, int* count, int mode) const {
    for (const Album* album : albums)
        for (Song* song : album->songs) {
            if (!song->containsArtist(this, mode)) continue;
            // Counted before the filter is asked and added to what the caller passed in: with ten
            // songs of which the filter accepts seven, a counter of 5 becomes 15 and seven songs
            // are appended.
            if (count != nullptr) ++*count;
            if (filter == nullptr || filter->checkSong(*song)) out.push_back(song);
        }
}

void Artist::addSongs(std::vector<Song*>& out, const GenreFilter* filter, int* count) const {
    addSongs(out, filter, count, showInArtistList);
}

std::vector<Song*> Artist::getSongs(const GenreFilter* filter) const {
    std::vector<Song*> songs;
    addSongs(songs, filter, nullptr);
    return songs;
}

bool Artist::contains(const Genre* genre) const {
    return std::find(genres.begin(), genres.end(), genre) != genres.end();
}

void Artist::addGenre(const Song* song) {
    if ((song->flags & songHidden) != 0 || song->genre == nullptr || contains(song->genre)) return;
    genres.push_back(song->genre);
}

void Artist::calibrateGenres() {
    genres.clear();
    for (const Song* song : getSongs(nullptr)) addGenre(song);
}

bool Artist::isAdditionallyFiltered(const GenreFilter& filter) const {
    // One visible song refused by the filter is enough. Hidden songs are passed over here, whereas
    // Album::isFiltered also looks at them.
    for (const Album* album : albums)
        for (const Song* song : album->songs)
            if ((song->flags & songHidden) == 0 && song->containsArtist(this, showInArtistList) &&
                !filter.checkSong(*song))
                return true;
    return false;
}

// ---- profiles ----

void Artist::calibrate(Engine& engine, bool withGenres) {
    const bool had = profile != nullptr;
    // Cleared on each run so that it stands just when the profile built below comes from the
    // service's values. An artist that reaches six songs and gets an aggregate profile thereby
    // loses the flag.
    flags &= ~artistBorrowedProfile;
    replaceOwned(profile, nullptr);
    std::vector<Song*> songs = getSongs(nullptr);
    songCount = static_cast<int32_t>(songs.size());
    if (songs.size() >= static_cast<size_t>(profileMinimum))
        profile = Quillwater::getAggregateProfile(engine, songs, profileMinimum);
    // Reached with fewer than six songs or when the songs gave no aggregate profile, so the
    // artist's own songs take precedence over the service. The flag is set after the result is
    // known, since this attempt can also end in null.
    if (profile == nullptr && serviceProfile != nullptr) {
        profile = Quillwater::getBorrowedProfile(engine, serviceProfile, sampleCountOf(serviceProfile));
        if (profile != nullptr) flags |= artistBorrowedProfile;
    }
    if (withGenres) {
        genres.clear();
        for (const Song* song : songs) addGenre(song);
    }
    // Only the songs it is the artist of can take their profile from it.
    if (had || profile != nullptr) {
        std::vector<Song*> own;
        addSongs(own, nullptr, nullptr, SongFieldId::artist);
        noteAnalysisChange(own);
    }
}

Profile* Artist::getBorrowedProfile(const double* means, const double* stdDevs) const {
    if (serviceProfile == nullptr) return nullptr;
    // Uses the caller's means and deviations where calibrate passes the engine, and leaves the
    // artist's own profile and flags untouched.
    return Quillwater::getBorrowedProfile(serviceProfile, sampleCountOf(serviceProfile), means, stdDevs);
}

std::string Artist::getDataString() const {
    int16_t raw[analysisValueCount];
    bool fromService = false;
    std::vector<Song*> songs = getSongs(nullptr);
    // The size test runs first, so getRawProfile is not called with too few songs. If it fails,
    // the loop below overwrites each element of raw, and nothing of the failed attempt reaches the
    // record. With neither songs nor service values the result is the empty string.
    if (songs.size() < static_cast<size_t>(profileMinimum) || !getRawProfile(raw, songs, profileMinimum)) {
        if (serviceProfile == nullptr) return {};
        for (int i = 0; i < analysisValueCount; ++i) raw[i] = truncateToInt16(serviceProfile[i]);
        fromService = true;
    }
    std::vector<uint8_t> record = makeAnalysisRecord(fromService, serviceId, raw, nullptr);
    return base64encode(reinterpret_cast<const char*>(record.data()), static_cast<int>(record.size()));
}

}  // namespace Quillwater
