/*
 * Asks the online lookup service about artists and genres, by name or by number, and writes the
 * answers into the engine's objects. A request is built in a BufferDataOutput and handed to a
 * ServiceReply, whose type, version, head and entries are then read in wire order; entries are
 * matched to the request by position. For related artists, getLookupList first fills
 * artistIdLookups, and doRelatedLookups then empties it batch by batch through
 * getArtistsFromServer. Exceptions during a request are caught, so entries applied before a
 * failure stay applied.
 */
#include "services/ArtistLookup.h"

#include <cstring>
#include <memory>
#include <set>

#include "foundation/DataStream.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Artist.h"
#include "library/distance/Calibration.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "services/LookupBatches.h"
#include "services/RelatedArtists.h"
#include "services/ServiceReply.h"

using Quillwater::Artist;
using Quillwater::Engine;
using Quillwater::Genre;

// Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
std::vector<int32_t>& artistIdLookups = *new std::vector<int32_t>;

namespace {

constexpr const char* artistRequest = "music.cpp.server.ArtistRequest";
constexpr const char* artistIdRequest = "music.cpp.server.ArtistIDRequest";
constexpr const char* genreRequest = "music.cpp.server.GenreRequest";
constexpr const char* artistResponse = "music.cpp.server.ArtistResponse";
constexpr const char* genreResponse = "music.cpp.server.GenreResponse";

constexpr int artistRequestVersion = 4;
constexpr int genreRequestVersion = 1;
constexpr int genreResponseVersion = 1;
constexpr int lowestArtistResponse = 1;
constexpr int highestArtistResponse = 4;

constexpr int profileValueCount = Artist::serviceProfileSize - 1;  // the sample count follows
constexpr int puidSize = 16;
// Two 32-bit numbers, the service number and the core genre: 4 + 4.
constexpr int genreEntryBytes = 8;
constexpr int relatedNumberBytes = 4;

constexpr int lockSiteRelatedList = 3;

// The smallest entry of an artist response of each version.
int minArtistEntryBytes(int version) {
    // The sizes are those of an entry without profile, related numbers or text: 4 + 4 + 1 = 9,
    // then 4 + 4 and two bytes for each empty text make 21, and one more flag byte makes 22. A new
    // field in the format must be added here as well as in readArtistEntryRest.
    if (version < 3) return 9;   // number, type, profile flag
    if (version < 4) return 21;  // and related count, core genre, two texts
    return 22;                   // and the identifier flag
}

// One entry of an artist response, as read.
struct ArtistEntry {
    int32_t number = 0;
    int32_t type = 0;
    bool hasProfile = false;
    double profile[Artist::serviceProfileSize] = {};
    std::vector<int32_t> related;
    int32_t coreGenre = 0;
    std::wstring name;
    bool hasPUID = false;
    uint8_t puid[puidSize] = {};
};

// Reads what follows an entry's number. The callers read the number themselves, because
// getArtistsFromServer has to compare it before it goes on. The reads follow the wire order, so
// moving one shifts all that come after it.
void readArtistEntryRest(DataInput& in, int version, ArtistEntry& entry) {
    entry.type = in.readInt();
    entry.hasProfile = in.readBoolean();
    if (entry.hasProfile) {
        for (int i = 0; i < profileValueCount; ++i) entry.profile[i] = in.readDouble();
        // The last slot takes the sample count, which arrives as a 32-bit integer and is kept as a
        // double beside the profile values.
        entry.profile[profileValueCount] = static_cast<double>(in.readInt());
    }
    if (version >= 3) {
        const int32_t count = readRecordCount(in, relatedNumberBytes);
        entry.related.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) entry.related.push_back(in.readInt());
        entry.coreGenre = in.readInt();
        std::unique_ptr<wchar_t[]> name(in.readUTF());
        entry.name = name.get();
        // This text is not used, but it must be read so that the stream stands at the identifier
        // flag.
        std::unique_ptr<wchar_t[]> spare(in.readUTF());
    }
    if (version >= 4) {
        entry.hasPUID = in.readBoolean();
        if (entry.hasPUID)
            for (uint8_t& byte : entry.puid) byte = static_cast<uint8_t>(in.readUnsignedByte());
    }
    // Checked once the whole entry is read and before a caller copies these fields into an artist.
    checkReply(in);
}

// The head of an artist response up to its entry count: the core genre
// version goes to the engine, the batch size to MaxArtistLookups.
int32_t readArtistResponseHead(ServiceReply& reply, Engine* engine, int& version) {
    DataInput& in = reply.in();
    version = reply.readVersion(lowestArtistResponse, highestArtistResponse, "Unsupported version: ArtistResponse");
    // The head grows with the version: version 1 has only the entry count, version 2 puts two
    // numbers before it, and version 3 puts the core genre version before those.
    if (version >= 3) {
        const int32_t coreGenreVersion = in.readInt();
        checkReply(in);
        Quillwater::setCoreGenreVersion(*engine, coreGenreVersion);
    }
    if (version >= 2) {
        takeBatchSize(MaxArtistLookups, in.readInt());
        // The second number is dropped; reading it keeps the entry count in its place.
        in.readInt();
    }
    return readRecordCount(in, minArtistEntryBytes(version));
}

void setRelatedNumbers(Artist* artist, std::vector<int32_t> numbers) {
    // An empty list removes the field instead of storing an empty one, so related numbers from an
    // earlier lookup do not linger.
    if (numbers.empty()) {
        artist->clearCustomField(Artist::relatedArtistsField);
        return;
    }
    auto ids = std::make_unique<Quillwater::RelatedArtistIds>();
    ids->ids = std::move(numbers);
    artist->setCustomField(Artist::relatedArtistsField, ids.release());
}

// What an entry tells about an artist; the service number is the caller's.
void fillArtist(Artist* artist, ArtistEntry& entry, int version, int64_t arrival, bool takeName) {
    artist->type = entry.type;
    // Artist keeps its service profile and name as owned raw arrays.
    delete[] artist->serviceProfile;
    // Cleared before the allocation, so that a throwing new leaves no dangling pointer. An entry
    // without a profile also ends here, with the old profile gone.
    artist->serviceProfile = nullptr;
    if (entry.hasProfile) {
        // Artist's field type: an owned raw array.
        artist->serviceProfile = new double[Artist::serviceProfileSize];
        std::memcpy(artist->serviceProfile, entry.profile, sizeof entry.profile);
    }
    // Older replies carry none of these fields, so the artist keeps the related numbers, core
    // genre and name it has.
    if (version >= 3) {
        setRelatedNumbers(artist, std::move(entry.related));
        artist->coreGenre = entry.coreGenre;
        if (takeName) {
            // Artist's name field is owned raw wide text.
            delete[] artist->name;
            artist->name = copyString(entry.name.c_str());
        }
    }
    // Unlike the profile, an identifier from an earlier lookup stays when the entry brings none.
    if (entry.hasPUID) {
        std::memcpy(artist->puid, entry.puid, sizeof artist->puid);
        artist->setHasPUID(true);
    }
    artist->lookupTime = arrival;
}

// The names to look up: their count, then each name (a missing one empty).
template <typename Named>
void writeNames(BufferDataOutput& message, const std::vector<Named*>& items) {
    message.writeInt(static_cast<int32_t>(items.size()));
    // The empty text holds the item's place, because answers are matched by position. The pointers
    // themselves must not be null here, although the reply handlers allow for entries that have
    // become null since.
    for (const Named* item : items) message.writeUTF(item->name != nullptr ? item->name : L"");
}

void writeArtistIdMessage(BufferDataOutput& message, const std::vector<int32_t>& numbers) {
    startMessage(message, artistIdRequest, artistRequestVersion);
    // True goes before a list of numbers; talkToServerArtists writes false before its names.
    message.writeBoolean(true);
    message.writeInt(static_cast<int32_t>(numbers.size()));
    for (int32_t number : numbers) message.writeInt(number);
}

}  // namespace

void talkToServerArtists(Engine* engine, const std::vector<Artist*>& artists, void* /*env*/) {
    size_t applied = 0;
    try {
        BufferDataOutput message;
        startMessage(message, artistRequest, artistRequestVersion);
        message.writeBoolean(false);
        writeNames(message, artists);

        ServiceReply reply(message);
        if (!reply.expect(artistResponse)) return;
        // Taken once, so that all artists of this reply get the same lookup time.
        const int64_t arrival = Quillwater::currentTime();
        int version = 0;
        const int32_t count = readArtistResponseHead(reply, engine, version);
        readRecords(count, artists.size(), [&](size_t i) {
            ArtistEntry entry;
            entry.number = reply.in().readInt();
            readArtistEntryRest(reply.in(), version, entry);
            Artist* artist = artists[i];
            if (artist == nullptr) return;  // removed while the lookup was under way
            artist->serviceId = entry.number;
            // A library artist keeps its own name; only artists created from a reply take the
            // service's.
            fillArtist(artist, entry, version, arrival, false);
            ++applied;
        });
    } catch (...) {
        if (logex) log(0, "Exception in talkToServerArtists");
    }
    // Also after a failure, so that what was applied reaches the cache.
    if (applied > 0) engine->setDirty(false);
}

void talkToServerGenres(Engine* engine, const std::vector<Genre*>& genres, void* /*env*/) {
    size_t applied = 0;
    try {
        BufferDataOutput message;
        startMessage(message, genreRequest, genreRequestVersion);
        writeNames(message, genres);

        ServiceReply reply(message);
        if (!reply.expect(genreResponse)) return;
        const int64_t arrival = Quillwater::currentTime();
        DataInput& in = reply.in();
        reply.readVersion(genreResponseVersion, genreResponseVersion, "unsupported version");
        // The order differs from the artist head: here the batch size comes before the core genre
        // version.
        takeBatchSize(MaxGenreLookups, in.readInt());
        const int32_t coreGenreVersion = in.readInt();
        checkReply(in);
        Quillwater::setCoreGenreVersion(*engine, coreGenreVersion);
        const int32_t count = readRecordCount(in, genreEntryBytes);
        readRecords(count, genres.size(), [&](size_t i) {
            const int32_t number = in.readInt();
            const int32_t coreGenre = in.readInt();
            // Both numbers are checked before either reaches the genre, so a broken entry leaves
            // it unchanged.
            checkReply(in);
            Genre* genre = genres[i];
            if (genre == nullptr) return;  // removed while the lookup was under way
            genre->serviceValue = number;
            genre->coreGenre = coreGenre;
            genre->lookupTime = arrival;
            ++applied;
        });
    } catch (...) {
        if (logex) log(0, "Exception in talkToServerGenres");
    }
    // As with artists, this stands outside the try block so that a partly read reply still marks
    // the engine.
    if (applied > 0) engine->setDirty(false);
}

std::wstring getNameFromServer(Engine* engine, int32_t number, void* /*env*/) {
    try {
        BufferDataOutput message;
        writeArtistIdMessage(message, {number});
        ServiceReply reply(message);
        if (!reply.expect(artistResponse)) return {};
        int version = 0;
        // Reading the head also updates the engine's core genre version and MaxArtistLookups, so
        // even this single lookup changes shared state.
        const int32_t count = readArtistResponseHead(reply, engine, version);
        std::wstring name;
        readRecords(count, 1, [&](size_t) {
            ArtistEntry entry;
            entry.number = reply.in().readInt();
            readArtistEntryRest(reply.in(), version, entry);
            // Replies below version 3 carry no name, so the result is then empty, just as after a
            // failure.
            name = entry.name;
        });
        return name;
    } catch (...) {
        if (logex) log(0, "Exception in getNameFromServer");
        return {};
    }
}

// One set of known numbers serves both steps, so their order matters: library artists first, then
// service-only artists, then related numbers. With library numbers 5 and 8, service-only artists
// 8, 9 and 9, and related numbers 9, 12 and 12, the service-only 8 and the second 9 are destroyed
// and only 12 is queued.
bool getLookupList(Engine* engine, void* env) {
    LockOn guard(Quillwater::innerLock, lockSiteRelatedList, 0);
    artistIdLookups.clear();
    try {
        std::set<int32_t> known;
        for (const Artist* artist : engine->artists)
            if (artist->serviceId > 0) known.insert(artist->serviceId);

        std::vector<Artist*>& serviceArtists = engine->serviceArtists;
        // The index moves on only past an artist that stays, since erasing one brings the next
        // into the same place.
        for (size_t i = 0; i < serviceArtists.size();) {
            Artist* artist = serviceArtists[i];
            if (known.insert(artist->serviceId).second) {
                ++i;
            } else {
                // Taken out of the list before it is destroyed, so the engine keeps no pointer to
                // a dead artist.
                serviceArtists.erase(serviceArtists.begin() + static_cast<std::ptrdiff_t>(i));
                artist->selfDestruct(env);
            }
        }

        for (const Artist* artist : engine->artists)
            for (int32_t number : relatedNumbersOf(artist))
                if (known.insert(number).second) artistIdLookups.push_back(number);
    } catch (...) {
        logcrash(L"getLookupList");
    }
    // Numbers queued before an exception still count.
    return !artistIdLookups.empty();
}

bool doRelatedLookups(Engine* engine, void* env) {
    if (artistIdLookups.empty()) return false;
    std::vector<int32_t> batch;
    const size_t length = static_cast<size_t>(batchLength(MaxArtistLookups));
    // Numbers leave the queue before the request is made, so a failed request does not put them
    // back; the next getLookupList finds them again if they are still lacking. With 250 waiting
    // and a batch length of 100, three calls take 100, 100 and 50, and the third returns false.
    while (batch.size() < length && !artistIdLookups.empty()) {
        batch.push_back(artistIdLookups.back());
        artistIdLookups.pop_back();
    }
    getArtistsFromServer(engine, batch, env);
    return !artistIdLookups.empty();
}

void getArtistsFromServer(Engine* engine, const std::vector<int32_t>& numbers, void* /*env*/) {
    // Counts entries whose number was read, including those that create no artist.
    size_t read = 0;
    try {
        BufferDataOutput message;
        writeArtistIdMessage(message, numbers);
        ServiceReply reply(message);
        if (!reply.expect(artistResponse)) return;
        const int64_t arrival = Quillwater::currentTime();
        int version = 0;
        const int32_t count = readArtistResponseHead(reply, engine, version);
        // An entry for another number than the one asked about ends the reply.
        readRecords(count, numbers.size(), [&](size_t i) {
            const int32_t sent = numbers[i];
            ArtistEntry entry;
            entry.number = reply.in().readInt();
            checkReply(reply.in());
            ++read;
            // Zero passes although it differs from the number sent: the rest of its entry must be
            // read to reach the next one.
            if (entry.number != sent && entry.number != 0) return false;
            readArtistEntryRest(reply.in(), version, entry);

            auto artist = std::make_unique<Artist>();
            artist->serviceId = sent;
            fillArtist(artist.get(), entry, version, arrival, true);
            artist->flags |= Quillwater::artistServiceOnly;
            // Otherwise the unique_ptr frees the artist at the end of the scope. That happens for
            // number 0 and for an empty name, and so for entries of version 1 and 2 replies, which
            // have no names.
            if (entry.number != 0 && artist->name[0] != 0) engine->serviceArtists.push_back(artist.release());
            return true;
        });
    } catch (...) {
        if (logex) log(0, "Exception in getArtistsFromServer");
    }
    if (read > 0) engine->setDirty(false);
}
