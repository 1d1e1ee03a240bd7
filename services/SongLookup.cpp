/*
 * Puts questions about songs, acoustic identifiers and CDs to the lookup service and carries the
 * answers into library songs or result lists. A request is built in a memory buffer, and a
 * ServiceReply made from it gives access to the answer's class, version and records. Song answers
 * pass through readSongResponseHead and readSongData, which match records to the request by
 * position alone; applySongData then merges them into library songs. Exceptions end in the
 * function that made the request, and whatever was applied or appended before one stays.
 */
#include "services/SongLookup.h"

#include <cstring>

#include "foundation/DataStream.h"
#include "foundation/WideText.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"
#include "library/model/Fingerprint.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"
#include "services/FailureLog.h"
#include "services/LookupBatches.h"
#include "services/LookupInFlight.h"
#include "services/ServiceReply.h"
#include "services/SongDescription.h"

using Quillwater::Engine;
using Quillwater::Fingerprint;
using Quillwater::Song;
using Quillwater::SongData;
using Quillwater::SongDescription;

namespace {

constexpr const char* nameLookupRequest = "music.cpp.server.NameLookupRequest";
constexpr const char* fpLookupRequest = "music.cpp.server.FPLookupRequest";
constexpr const char* shaLookupRequest = "music.cpp.server.SHALookupRequest";
constexpr const char* submitAnalysisRequest = "music.cpp.server.SubmitAnalysisRequest";
constexpr const char* puidLookupRequest = "music.cpp.server.PUIDLookupRequest";
constexpr const char* cdRequest = "music.cpp.server.CDRequest";
constexpr const char* songResponse = "music.cpp.server.SongResponse";
constexpr const char* cdResponse = "music.cpp.server.CDResponse";

constexpr int songRequestVersion = 10;
constexpr int puidRequestVersion = 1;
constexpr int cdRequestVersion = 1;
constexpr int cdResponseVersion = 1;
constexpr int lowestSongResponse = 1;
constexpr int highestSongResponse = 6;

// The smallest records an answer can carry, for checking its counts.
constexpr int minSongDataBytes = 5;          // version and flags
constexpr int minSongDescriptionBytes = 15;  // version 1 with empty texts
constexpr int minSubmitSeconds = 10;

enum class Request { name, fingerprint, digest, submit, puid };

// The header of a song response up to its record count. The 64-bit spare
// value is missing only from a version-1 answer to the single-song exchange.
int32_t readSongResponseHead(ServiceReply& reply, Request request, bool singleSong) {
    DataInput& in = reply.in();
    const int version = reply.readVersion(lowestSongResponse, highestSongResponse, "unsupported version");
    // Unused fields are still read, because the count is found only by its position. In a batch
    // answer, 20 bytes lie between version and count for versions 5 and 6 (4 + 4 + 4 + 8), 16 for
    // version 4 and 8 for versions 1 to 3.
    if (version >= 5) in.readInt();
    if (version >= 4) {
        const int32_t batchSize = in.readInt();
        in.readInt();
        if (request == Request::name) takeBatchSize(MaxNameLookups, batchSize);
        if (request == Request::fingerprint) takeBatchSize(MaxFPLookups, batchSize);
    }
    if (!singleSong || version >= 2) in.readLong();
    return readRecordCount(in, minSongDataBytes);
}

// The song gets a Fingerprint of its own, because the record owns the one it brought and is freed
// after use. A fingerprint the song already has is never replaced.
void takeFingerprint(Song* song, const SongData& data) {
    if (song->fingerprint != nullptr || data.fingerprint == nullptr) return;
    // Song keeps its fingerprint as an owned raw pointer.
    song->fingerprint = new Fingerprint(data.fingerprint.get());
    song->flags |= Quillwater::songHasFingerprint;
    song->flags &= ~uint32_t{Quillwater::songCheckName};
}

void forgetDigests(Song* song) {
    song->clearCustomField(Quillwater::SongCustomField::fileDigest);
    song->clearCustomField(Quillwater::SongCustomField::audioDigest);
}

// Merges one record in two steps, first identity, then analysis values. In the second step a
// processed song keeps its values, a song with tentative values takes only final ones, and a song
// without data takes whatever values the record has.
void applySongData(Engine* engine, Song* song, const SongData& data, Request request, bool singleSong) {
    using namespace Quillwater;
    song->flags &= ~uint32_t{songCheckName};

    // A name answer leaves serviceId and puid alone. For other requests the id is overwritten even
    // by the 0 of a version-1 record, while puid changes only when the record brings one.
    if (request != Request::name) {
        song->serviceId = data.serviceId;
        if (data.hasPUID) {
            std::memcpy(song->puid, data.puid, sizeof song->puid);
            song->flags |= songHasPUID;
        }
        if (data.serviceId != 0 || data.hasPUID) {
            // The field must be tested before forgetDigests clears it, since its presence decides
            // songIdentifiedByDigest. A record with id 0 and no PUID does not get here, so this
            // step leaves its song's digests in place.
            if (song->getCustomField(SongCustomField::fileDigest) != nullptr) {
                song->flags |= songIdentifiedByDigest;
                forgetDigests(song);
                engine->setDirty(false);
            }
            if (singleSong) engine->setDirty(false);
        }
    }

    // Answers to a submission normally end here, as talkToServer submits only processed songs.
    // songNeedsWork is cleared whether or not the record has values.
    if ((song->flags & songProcessed) != 0) {
        song->flags &= ~uint32_t{songNeedsWork};
        forgetDigests(song);
        engine->setDirty(false);
        return;
    }

    const bool digest = request == Request::digest;
    // For a song with tentative values, record flags 3 (final and present) replace them; 2
    // (present only) or 1 (final only) return without touching them.
    if (song->hasData()) {
        // Tentative values give way only to final ones; a final record
        // without values would leave nothing to take.
        if (!data.isFinal() || !data.hasValues()) return;
        std::memcpy(song->values, data.values, sizeof song->values);
        // Only a digest answer hands over a fingerprint; talkToServer asks by digest just when the
        // song has none.
        if (digest) takeFingerprint(song, data);
        song->flags |= songProcessed | songHasData | songWriteTags;
        noteAnalysisChange(song);
        engine->setDirty(false);
    } else if (data.hasValues()) {
        std::memcpy(song->values, data.values, sizeof song->values);
        if (digest) takeFingerprint(song, data);
        song->flags |= songHasData;
        noteAnalysisChange(song);
        // Record flags 2 leave the song with data but unprocessed, so a later final record can
        // still replace the values. Flags 3 mark it processed, and later records then stop at the
        // songProcessed check above.
        if (data.isFinal())
            song->flags |= songProcessed;
        else
            song->flags &= ~uint32_t{songProcessed};
        song->flags |= songWriteTags;
        engine->setDirty(false);
        engine->updateContentID();
    }
}

// Reads the song data records of a song response and hands the i-th to
// apply(i). Records beyond the batch are refused: throws after the last
// one the batch can take.
template <typename Apply>
void readSongData(DataInput& in, int32_t count, size_t batch, Apply apply) {
    // Each record is read whole before apply sees it and freed right after, so apply must copy
    // what it wants to keep.
    readRecords(count, batch, [&](size_t i) {
        std::unique_ptr<SongData> data = SongData::readFrom(in);
        apply(i, *data);
    });
}

const char* requestClass(Request request) {
    switch (request) {
    case Request::name: return nameLookupRequest;
    case Request::fingerprint: return fpLookupRequest;
    case Request::digest: return shaLookupRequest;
    case Request::submit: return submitAnalysisRequest;
    case Request::puid: return puidLookupRequest;
    }
    return nameLookupRequest;
}

}  // namespace

bool doMultipleLookups(Engine* engine, std::vector<Song*> named, int kind, void* /*env*/) {
    // The scheduler lets go of the engine lock while the request waits.
    InFlight<Song> batch(std::move(named));
    // This refers to the list inside batch, not to a copy, so the loop over the answer sees
    // entries that became null while the request waited.
    const std::vector<Song*>& songs = batch.items;
    Request request;
    switch (kind) {
    case nameLookup: request = Request::name; break;
    case fingerprintLookup: request = Request::fingerprint; break;
    case digestLookup: request = Request::digest; break;
    default: return false;
    }

    try {
        BufferDataOutput message;
        startMessage(message, requestClass(request), songRequestVersion);
        message.writeInt(static_cast<int32_t>(songs.size()));
        for (const Song* song : songs) SongDescription::writeOn(message, song, request != Request::fingerprint, true);

        ServiceReply reply(message);
        if (!reply.expect(songResponse)) return false;
        const int32_t count = readSongResponseHead(reply, request, false);
        readSongData(reply.in(), count, songs.size(), [&](size_t i, const SongData& data) {
            // A removed song keeps its slot: with three songs and the second gone, record 1 is
            // read and dropped, and record 2 still reaches the third song.
            if (songs[i] != nullptr) applySongData(engine, songs[i], data, request, false);
        });
        return true;
    } catch (...) {
        if (logex) log(0, "Exception in doMultipleLookups");
        return false;
    }
}

// Picks the request by the first match: processed, fingerprint, file digest, then name. lockState
// marks the step reached; the early returns leave it at 1 or 2, while an exception in the try
// block or an unexpected answer class still ends at 10.
void talkToServer(Engine* engine, Song* song, void* /*env*/) {
    using namespace Quillwater;
    lockState = 1;
    Request request;
    if ((song->flags & songProcessed) != 0) {
        if (song->seconds < minSubmitSeconds) {
            // One line for a run of short songs, naming the first.
            const std::string run = "Unexpected song less than 10 seconds in SubmitAnalysis";
            logFailure("SubmitAnalysis", run,
                       run + ": the analysis of " + toUTF8(song->getFull().c_str()) + " (" +
                           std::to_string(song->seconds) + " seconds) is not sent");
            return;
        }
        request = Request::submit;
    } else if (song->fingerprint != nullptr) {
        request = Request::fingerprint;
    } else if (song->getCustomField(SongCustomField::fileDigest) != nullptr) {
        request = Request::digest;
    } else {
        request = Request::name;
    }

    try {
        BufferDataOutput message;
        startMessage(message, requestClass(request), songRequestVersion);
        message.writeInt(1);
        // Unlike a batch, this holds nothing back: neither the fingerprint nor the analysis values
        // are suppressed, whatever the request kind.
        SongDescription::writeOn(message, song, false, false);

        lockState = 2;
        // Must be set up before the ServiceReply, so that a removal during the wait shows in
        // items[0]. Until that entry has been checked, song may no longer exist and must not be
        // used.
        const InFlight<Song> asked({song});
        ServiceReply reply(message);
        if (asked.items[0] == nullptr) return;  // removed while the request waited
        lockState = 4;
        if (reply.expect(songResponse)) {
            lockState = 5;
            const int32_t count = readSongResponseHead(reply, request, true);
            lockState = 6;
            // The batch size is 1, so a second record makes readSongData throw, after the first
            // has already been applied.
            readSongData(reply.in(), count, 1, [&](size_t, const SongData& data) {
                applySongData(engine, song, data, request, true);
            });
        }
    } catch (...) {
        if (logex) log(0, "Exception in talkToServer");
    }
    lockState = 10;
}

bool doPUIDLookups(const std::vector<std::array<uint8_t, 16>>& identifiers,
                   std::vector<std::unique_ptr<Quillwater::MusicData>>& results, void* /*env*/) {
    try {
        BufferDataOutput message;
        startMessage(message, puidLookupRequest, puidRequestVersion);
        message.writeInt(static_cast<int32_t>(identifiers.size()));
        for (const auto& identifier : identifiers) message.write(identifier.data(), static_cast<unsigned int>(identifier.size()));

        ServiceReply reply(message);
        if (!reply.expect(songResponse)) return false;
        const int32_t count = readSongResponseHead(reply, Request::puid, false);
        readSongData(reply.in(), count, identifiers.size(), [&](size_t, const SongData& data) {
            if (!data.hasValues()) {
                // The null holds the record's place, so later entries stay in line with their
                // identifiers.
                results.push_back(nullptr);
                return;
            }
            auto placeholder = std::make_unique<Quillwater::VirtualData>();
            std::memcpy(placeholder->values, data.values, sizeof placeholder->values);
            results.push_back(std::move(placeholder));
        });
        return true;
    } catch (...) {
        return false;
    }
}

// Nothing tells the caller of a failure: descriptions then just holds what it had before plus the
// records read up to that point.
void getCDInfo(const std::string& cdIdentifier, std::vector<std::unique_ptr<SongDescription>>& descriptions,
               void* /*env*/) {
    try {
        BufferDataOutput message;
        startMessage(message, cdRequest, cdRequestVersion);
        message.writeUTF(cdIdentifier.c_str());

        ServiceReply reply(message);
        if (!reply.expect(cdResponse)) return;
        reply.readVersion(cdResponseVersion, cdResponseVersion, "Unsupported version: CDResponse");
        const int32_t count = readRecordCount(reply.in(), minSongDescriptionBytes);
        for (int32_t i = 0; i < count; ++i) descriptions.push_back(SongDescription::readFrom(reply.in()));
    } catch (...) {
        if (logex) log(0, "Exception in getCDInfo");
    }
}
