/*
 * Turns what the lookup service answers about songs into tag-fix rows. getAutoFixSuggestions first
 * runs fingerprint lookups for songs that have a fingerprint but no service id, then passes the
 * songs in batches to lookupAlbumMetadata. That function writes one request, reads the reply in
 * the same song order and compares each description with the song's tags. Album proposals wait
 * until the whole reply is read, because the choice among a song's candidates depends on how often
 * an album occurs in the batch. Rows reach the caller's list as they are made, so a failed or
 * cancelled run can leave some there.
 */
#include "devices/MetadataLookup.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>

#include "library/model/AutoTagEdits.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "services/LookupBatches.h"
#include "services/NetService.h"
#include "services/ServiceReply.h"
#include "services/SongDescription.h"
#include "services/SongLookup.h"

namespace Quillwater {

namespace {

constexpr const char* metaDataRequest = "music.cpp.server.MetaDataRequest";
constexpr const char* metaDataResponse = "music.cpp.server.MetaDataResponse";
constexpr int metaDataRequestVersion = 4;
// Bits of the request, not of AutoFixOptions::flags, although the values 8 and 16 occur in both.
// metadataRequestFlags translates between them: the option 1024 alone, for instance, becomes
// request bit 8.
constexpr int albumDescriptionsWanted = 8;
constexpr int songYearsWanted = 16;
constexpr int passedOnFlags = 1 | 2 | 4;

// Smallest entry of a reply: the presence boolean.
constexpr int minEntryBytes = 1;

namespace Field {
constexpr int album = 0;
constexpr int artist = 1;
constexpr int name = 3;
constexpr int track = 4;
constexpr int year = 5;
constexpr int genre = 8;
constexpr int composer = 14;
constexpr int conductor = 15;
constexpr int orchestra = 16;
constexpr int lyricist = 17;
}  // namespace Field

std::wstring textOf(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

std::wstring numberText(int value) {
    return value != 0 ? std::to_wstring(value) : std::wstring();
}

// Hits are counted under this key, so candidates with the same squashed name but different years
// count as different albums.
std::string albumKey(const AlbumDescription& album) {
    return squash(album.name.c_str()) + "@" + std::to_string(album.year);
}

// Collects the rows of one request, leaving out those the user rejected before.
class Proposals {
public:
    explicit Proposals(std::vector<AutoTagsTableRow*>& results) : results(results) {}

    void add(Song* song, int field, std::wstring oldValue, std::wstring newValue) {
        auto row = std::make_unique<AutoTagsTableRow>();
        row->file = song->getFull();
        row->fileName = textOf(song->fileName);
        row->field = field;
        row->oldValue = std::move(oldValue);
        row->newValue = std::move(newValue);
        // The service's own id goes into the row, since sendTagFeedback later reports a correction
        // by this number.
        row->songNumber = song->serviceId;
        // The check takes the filled-in row, so it has to come last. A suppressed row is freed on
        // return; any other passes to the caller with release().
        if (song->isSuppressed(row.get())) return;
        results.push_back(row.release());
    }

private:
    std::vector<AutoTagsTableRow*>& results;
};

// An empty or zero value in the description never gives a row, so a gap in the service's data
// cannot blank a tag. Title and genre follow the caller's ignoreCase and trimValues, while artist
// and the four roles are compared as sort names.
void proposeFromDescription(Song* song, const SongDescription& described, int requestFlags,
                            const AutoFixOptions& options, bool ignoreCase, bool trimValues, Proposals& proposals) {
    const std::wstring title = textOf(song->title);
    if (!described.title.empty() && !autoFixNamesAreEqual(described.title, title, ignoreCase, trimValues))
        proposals.add(song, Field::name, title, described.title);

    std::wstring artist = described.artist;
    // This name, in any letter case, stands for no particular artist and must not replace the
    // song's own.
    if (wcscasecmp(artist.c_str(), L"Various Artists") == 0) artist.clear();
    const std::wstring songArtist = song->artist != nullptr ? textOf(song->artist->name) : std::wstring();
    if (!artist.empty() && !autoFixSortNamesAreEqual(artist, songArtist, true))
        proposals.add(song, Field::artist, songArtist, artist);

    // The value members are references into described, so the table must not outlive this call.
    const struct {
        int field;
        int customField;
        const std::wstring& value;
    } roles[] = {{Field::composer, SongCustomField::composer, described.composer},
                 {Field::conductor, SongCustomField::conductor, described.conductor},
                 {Field::orchestra, SongCustomField::orchestra, described.orchestra},
                 {Field::lyricist, SongCustomField::lyricist, described.lyricist}};
    for (const auto& role : roles) {
        if (role.value.empty()) continue;
        const auto* present = static_cast<const Artist*>(song->getCustomField(role.customField));
        const std::wstring presentName = present != nullptr ? textOf(present->name) : std::wstring();
        // A role the song lacks is proposed without a comparison, with an empty old value.
        if (present == nullptr || !autoFixSortNamesAreEqual(role.value, presentName, true))
            proposals.add(song, role.field, presentName, role.value);
    }

    // The mode is applied before the comparison, so the row offers the form the user asked for.
    // With mode 1 "Rock/Pop" becomes "Rock", and a song already tagged "Rock" gets no row.
    const std::wstring genre = applyGenreMode(described.genre, options.genreMode);
    const std::wstring songGenre = song->genre != nullptr ? textOf(song->genre->name) : std::wstring();
    if (!genre.empty() && !autoFixNamesAreEqual(genre, songGenre, ignoreCase, trimValues))
        proposals.add(song, Field::genre, songGenre, genre);

    // The request bit is set only when yearFromAlbum is 0, and proposeFromAlbum offers a year only
    // when it is 1, so a song gets at most one year row.
    if ((requestFlags & songYearsWanted) != 0 && described.year != 0 && described.year != song->year)
        proposals.add(song, Field::year, numberText(song->year), std::to_wstring(described.year));
}

// Each option is tested again here, because album descriptions are requested for albums, tracks or
// years alike. With only proposeTracks set, the album is chosen but just its track number is
// offered.
void proposeFromAlbum(Song* song, const AlbumDescription& album, const AutoFixOptions& options,
                      Proposals& proposals) {
    if ((options.flags & AutoFixOptions::proposeAlbums) != 0 && !album.name.empty()) {
        const std::wstring present = song->album != nullptr ? textOf(song->album->name) : std::wstring();
        if (!autoFixSortNamesAreEqual(album.name, present, false)) proposals.add(song, Field::album, present, album.name);
    }
    if ((options.flags & AutoFixOptions::proposeYears) != 0 && options.yearFromAlbum == 1 && album.year != 0 &&
        album.year != song->year)
        proposals.add(song, Field::year, numberText(song->year), std::to_wstring(album.year));
    if ((options.flags & AutoFixOptions::proposeTracks) != 0 && album.track != 0 && album.track != song->track)
        proposals.add(song, Field::track, numberText(song->track), std::to_wstring(album.track));
}

// Ranks by hits in the batch, then by the better year, then by the higher albumNumber; on a full
// tie the earlier candidate stays. With 3 hits each, 1994 beats 2003, and either beats year 0. The
// result points into candidates and is null when there are none.
const AlbumDescription* chooseAlbum(const std::vector<std::unique_ptr<AlbumDescription>>& candidates,
                                    const std::map<std::string, int>& hits) {
    const AlbumDescription* best = nullptr;
    int bestHits = 0;
    for (const auto& candidate : candidates) {
        // at() throws for an unknown key, so every candidate must have been counted in hits first,
        // as the reply loop does.
        const int candidateHits = hits.at(albumKey(*candidate));
        if (best == nullptr || candidateHits > bestHits ||
            (candidateHits == bestHits && isBetterYear(candidate->year, best->year)) ||
            (candidateHits == bestHits && !isBetterYear(best->year, candidate->year) &&
             candidate->albumNumber > best->albumNumber)) {
            best = candidate.get();
            bestHits = candidateHits;
        }
    }
    return best;
}

void reportProgress(Engine* engine, double percent, void* context) {
    if (engine != nullptr && engine->engineListener != nullptr) engine->engineListener->updateProgressBar(percent, context);
}

// Without an engine or a listener nothing can cancel, and the work runs to its end.
bool cancelled(Engine* engine, void* context) {
    return engine != nullptr && engine->engineListener != nullptr && engine->engineListener->isCanceled(context);
}

}  // namespace

// The earlier known year wins: 1994 is better than 2003 and than 0, while 0 is better than
// nothing. Equal years give false both ways, which chooseAlbum relies on to detect a tie.
bool isBetterYear(int a, int b) {
    return a != 0 && (b == 0 || b > a);
}

// Options 2 and 16 give 2 + 16 = 18 when yearFromAlbum is 0, but 2 + 8 = 10 when it is 1, since
// the year then comes from the album descriptions.
int metadataRequestFlags(const AutoFixOptions& options) {
    int flags = options.flags & passedOnFlags;
    const bool years = (options.flags & AutoFixOptions::proposeYears) != 0;
    if ((options.flags & (AutoFixOptions::proposeAlbums | AutoFixOptions::proposeTracks)) != 0 ||
        (years && options.yearFromAlbum != 0))
        flags |= albumDescriptionsWanted;
    if (years && options.yearFromAlbum == 0) flags |= songYearsWanted;
    return flags;
}

std::wstring applyGenreMode(const std::wstring& genre, int mode) {
    const size_t slash = genre.find(L'/');
    // Without a slash, or with nothing before it, there is no first part to take, and the genre
    // stays as it is.
    if (slash == std::wstring::npos || slash == 0) return genre;
    if (mode == 1) return genre.substr(0, slash);
    // Only the first slash splits, and the order is by character code. "Rock/Pop" becomes
    // "Pop/Rock", and "C/B/A" becomes "B/A/C".
    if (mode == 2) {
        const std::wstring first = genre.substr(0, slash);
        const std::wstring second = genre.substr(slash + 1);
        if (first.compare(second) > 0) return second + L"/" + first;
    }
    return genre;
}

bool lookupAlbumMetadata(Engine* /*engine*/, const std::vector<Song*>& songs, std::vector<AutoTagsTableRow*>& results,
                         const AutoFixOptions& options, bool ignoreCase, bool trimValues, void* /*context*/) {
    const int requestFlags = metadataRequestFlags(options);
    BufferDataOutput message;
    startMessage(message, metaDataRequest, metaDataRequestVersion);
    message.writeInt(requestFlags);
    message.writeInt(static_cast<int32_t>(songs.size()));
    // The songs' order matters: the reply's entries are matched to them by position alone.
    for (const Song* song : songs) {
        message.writeInt(song->serviceId);
        SongDescription::writeOn(message, song, true, true);
    }

    try {
        ServiceReply reply(message);
        if (!reply.expect(metaDataResponse)) return false;
        const int version = reply.readVersion(1, 2, "unsupported version");
        DataInput& in = reply.in();
        // Read only to move past it; the count follows.
        in.readLong();
        const int32_t count = readRecordCount(in, minEntryBytes);

        Proposals proposals(results);
        std::map<std::string, int> hits;
        std::vector<std::vector<std::unique_ptr<AlbumDescription>>> albums(songs.size());
        readRecords(count, songs.size(), [&](size_t i) {
            // A false here is the whole entry. The song then gets no rows and its album list stays
            // empty.
            if (!in.readBoolean()) return;
            // Version 2 puts a list of albums before the song's description; in version 1 the
            // description follows at once.
            if (version == 2) {
                const int albumCount = in.readUnsignedByte();
                for (int a = 0; a < albumCount; ++a) {
                    std::unique_ptr<AlbumDescription> album = AlbumDescription::readFrom(in);
                    checkReply(in);
                    // Counted before the move below empties the pointer, and even when albums were
                    // not requested. An album named for 7 songs of the batch ends with 7 hits and
                    // beats one named for 2.
                    ++hits[albumKey(*album)];
                    if ((requestFlags & albumDescriptionsWanted) != 0) albums[i].push_back(std::move(album));
                }
            }
            std::unique_ptr<SongDescription> described = SongDescription::readFrom(in);
            // Two values that are not used, but must be read to reach the next entry.
            in.readInt();
            in.readInt();
            checkReply(in);
            proposeFromDescription(songs[i], *described, requestFlags, options, ignoreCase, trimValues, proposals);
        });
        // A second pass, because hits is complete only after the last entry.
        if ((requestFlags & albumDescriptionsWanted) != 0) {
            for (size_t i = 0; i < songs.size(); ++i) {
                const AlbumDescription* chosen = chooseAlbum(albums[i], hits);
                if (chosen != nullptr) proposeFromAlbum(songs[i], *chosen, options, proposals);
            }
        }
        return true;
    } catch (...) {
        // Failures while sending or reading end as false; rows already appended stay in results.
        if (logex) log(0, "Exception in talkToServer(v)");
        return false;
    }
}

bool getAutoFixSuggestions(Engine* engine, const std::vector<Song*>& songs, std::vector<AutoTagsTableRow*>& results,
                           const AutoFixOptions& options, bool ignoreCase, bool trimValues, void* context) {
    results.clear();

    // Songs the service cannot name yet are first looked up by fingerprint.
    std::vector<Song*> unnumbered;
    bool lookedUp = false;
    // At least 1: a negative setting would become a huge size_t, and all songs would pile up for a
    // single lookup.
    const size_t fingerprintBatch = static_cast<size_t>(std::max(1, MaxFPLookups.load()));
    for (Song* song : songs) {
        // A song with neither id nor fingerprint skips this step but still goes into the metadata
        // request, with id 0.
        if (song->serviceId == 0 && song->fingerprint != nullptr) {
            unnumbered.push_back(song);
            if (unnumbered.size() >= fingerprintBatch) {
                doMultipleLookups(engine, unnumbered, fingerprintLookup, context);
                lookedUp = true;
                unnumbered.clear();
            }
        }
        if (cancelled(engine, nullptr)) {
            if (lookedUp) disconnect();
            return false;
        }
    }
    // The remainder that never filled a batch.
    if (!unnumbered.empty()) doMultipleLookups(engine, unnumbered, fingerprintLookup, context);

    bool ok = true;
    // Fewer than 50 songs, even none, make one request. Otherwise 120 songs make requests of 50,
    // 50 and 20, with progress at about 41.7, 83.3 and 100 percent.
    if (songs.size() < metadataBatchSize) {
        ok = lookupAlbumMetadata(engine, songs, results, options, ignoreCase, trimValues, context);
        if (ok) reportProgress(engine, 100.0, context);
    } else {
        std::vector<Song*> batch;
        size_t done = 0;
        int reported = 0;
        for (Song* song : songs) {
            batch.push_back(song);
            if (batch.size() == metadataBatchSize) {
                ok = lookupAlbumMetadata(engine, batch, results, options, ignoreCase, trimValues, context);
                done += batch.size();
                batch.clear();
            }
            // Tested for every song, not only after a request; a cancelled run returns false and
            // keeps the rows gathered so far.
            if (cancelled(engine, context)) {
                ok = false;
                break;
            }
            if (!ok) break;
            const double percent = static_cast<double>(done) * 100 / static_cast<double>(songs.size());
            // Progress is compared in tenths of a percent, so the songs that merely fill a batch
            // cause no repeated reports.
            if (static_cast<int>(percent * 10) != reported) {
                reported = static_cast<int>(percent * 10);
                reportProgress(engine, percent, context);
            }
        }
        // The last, partial batch; skipped after a failure or a cancel.
        if (ok && !batch.empty()) {
            ok = lookupAlbumMetadata(engine, batch, results, options, ignoreCase, trimValues, context);
            if (ok) reportProgress(engine, 100.0, context);
        }
    }
    disconnect();
    return ok;
}

}  // namespace Quillwater
