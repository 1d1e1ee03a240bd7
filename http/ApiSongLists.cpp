/*
 * Turns songs into the text of API replies: song lists in four formats, line-by-line records, and
 * counts per genre and filter. songFacts feeds both the text record and the JSON record, while
 * SongListReply gathers a body song by song and puts the head in front at the end. The functions
 * named InPieces take the engine lock themselves, shared and for a short stretch at a time, and
 * run betweenHolds with it let go. A raw pointer may go stale between two holds, so songs travel
 * as HeldSong and are looked up again, genres are known by name, and filters are checked against
 * the engine's list.
 */
#include "http/ApiSongLists.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <strings.h>
#include <vector>

#include "foundation/Encoders.h"
#include "foundation/Lock.h"
#include "foundation/WideText.h"
#include "http/APIImplementation.h"
#include "library/model/Album.h"
#include "library/cache/AnalysisRecord.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"
#include "library/filters/SongFilter.h"
#include "library/playlists/PlaylistFiles.h"

namespace {

using Quillwater::Song;
namespace Field = Quillwater::SongCustomField;

// XML compares namespace names as plain strings, so a changed character here makes a different
// namespace to a client; nothing is fetched from them.
constexpr const char* xspfNamespace = "http://xspf.org/ns/0/";
constexpr const char* identifierNamespace = "http://musicbrainz.org/ns/mmd-1.0#";
constexpr const char* identifierApplication = "http://musicbrainz.org";
// Our own XSPF extension, carrying the analysis data; also its namespace.
constexpr const char* dataApplication = "http://quillwater.example/ns/xspf-data-1.0";

// These names go into a quoted header value as they stand, so they must hold no quotation mark or
// line break.
constexpr const char* m3uFileName = "TervolaMixer Playlist.m3u";
constexpr const char* xspfFileName = "TervolaMixer Playlist.xspf";
constexpr const char* jsonFileName = "TervolaMixer Playlist.txt";

// Ends after a header line without the blank line that closes the headers, so each format can
// still add its own.
constexpr const char* statusAndCaching = "HTTP/1.0 200 OK\r\nCache-Control: no-cache, must-revalidate\r\n";

// Null becomes empty text, so the name lookups below can hand over their result unchecked.
std::string utf8(const wchar_t* text) {
    return text == nullptr ? std::string() : toUTF8(text);
}

// XML character data from wide text; characters XML forbids are dropped.
std::string xml(const wchar_t* text) {
    return text == nullptr ? std::string() : toUTF8(XMLEncode(std::wstring(text)).c_str());
}

// The encoder works on wide text, so UTF-8 is widened first and comes back as UTF-8. Both
// conversions read up to the first NUL.
std::string xml(const std::string& utf8Text) {
    return xml(expandUTF8(utf8Text.c_str()).c_str());
}

// Null for no artist, which utf8 and xml turn into empty text: the reply keeps its key or element,
// with nothing in it.
const wchar_t* artistName(const Quillwater::Artist* artist) {
    return artist != nullptr ? artist->name : nullptr;
}

const wchar_t* albumName(const Song* song) {
    return song->album != nullptr ? song->album->name : nullptr;
}

const wchar_t* genreName(const Song* song) {
    return song->genre != nullptr ? song->genre->name : nullptr;
}

// The cast is unchecked: pass only fields that hold an artist, such as the four roles in
// songFacts. Null is taken as the role not being set.
const Quillwater::Artist* roleArtist(const Song* song, int field) {
    return static_cast<const Quillwater::Artist*>(song->getCustomField(field));
}

// Only the pointer to the key is kept, and both writers put it out unescaped. A key must therefore
// be a literal, without blanks (a record line splits at its first one) or characters that JSON
// escapes.
struct SongFact {
    const char* key;
    std::string value;  // UTF-8, unescaped
};

// The facts of a song in reply order, optional ones only when they hold.
std::vector<SongFact> songFacts(Song* song, unsigned int options) {
    std::vector<SongFact> facts;
    // At most 23 facts are pushed below, so the vector does not have to grow. Raise this when
    // adding facts.
    facts.reserve(24);
    facts.push_back({"name", utf8(song->title)});
    facts.push_back({"artist", utf8(artistName(song->artist))});
    facts.push_back({"album", utf8(albumName(song))});
    // The album object's identity while the process runs.
    facts.push_back({"album-id", std::to_string(reinterpret_cast<uintptr_t>(song->album))});
    facts.push_back({"file", utf8(song->getFull().c_str())});
    facts.push_back({"genre", utf8(genreName(song))});
    // Zero means not known for the track, and likewise for year, rating, last played and play
    // count: the key is left out, so a client must not expect it.
    if (song->track != 0) facts.push_back({"track", std::to_string(song->track)});
    facts.push_back({"active", song->hasData() ? "yes" : "no"});
    facts.push_back({"seconds", std::to_string(song->seconds)});
    facts.push_back({"bytes", std::to_string(song->size)});
    if (song->year != 0) facts.push_back({"year", std::to_string(song->year)});
    if (song->bitrate > 0) facts.push_back({"bitrate", std::to_string(song->bitrate)});
    const std::pair<const char*, int> roles[] = {
        {"composer", Field::composer},
        {"conductor", Field::conductor},
        {"orchestra", Field::orchestra},
        {"lyricist", Field::lyricist},
    };
    // An artist that is set but has no name still gives its key, with an empty value.
    for (const auto& [key, field] : roles)
        if (const Quillwater::Artist* artist = roleArtist(song, field)) facts.push_back({key, utf8(artist->name)});
    if (int32_t rating = song->getIntField(Field::rating); rating != 0)
        facts.push_back({"rating", std::to_string(rating)});
    facts.push_back({"modified", std::to_string(song->modified)});
    facts.push_back({"added", std::to_string(song->dateAdded)});
    if (int32_t played = song->getIntField(Field::lastPlayed); played != 0)
        facts.push_back({"lastplayed", std::to_string(played)});
    if (int32_t count = song->getIntField(Field::playCount); count != 0)
        facts.push_back({"playcount", std::to_string(count)});
    // The options are bits, so 3 asks for both the identifier and the analysis data. Either is
    // left out when the song has none.
    if ((options & showIdentifierOption) != 0) {
        std::string puid = song->getPUIDString();
        if (!puid.empty()) facts.push_back({"puid", puid});
    }
    if ((options & showDataOption) != 0) {
        std::string data = Quillwater::getDataString(song);
        if (!data.empty()) facts.push_back({"data", data});
    }
    return facts;
}

// Ends with the blank line that closes the HTTP headers, so it must be the last header written;
// whatever follows is the body.
std::string disposition(const char* fileName) {
    return std::string("Content-Disposition: filename=\"") + fileName + "\"\r\n\r\n";
}

// The value is not escaped here; the callers pass constants and a number.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

// The inner text is ready-made XML and goes in as it stands: the caller escapes its values and
// ends it with a line break.
std::string extension(const char* application, const std::string& inner) {
    return std::string("  <extension application=\"") + application + "\">\n" + inner + "  </extension>\n";
}

void appendXSPFTrack(std::string& reply, Song* song, const std::string& remote, int options) {
    std::string location = songLocation(song, remote);
    if (remote.empty()) location = "file://" + location;
    reply += "  <track>\n";
    reply += "  <location>" + xml(location) + "</location>\n";
    reply += "  <creator>" + xml(artistName(song->artist)) + "</creator>\n";
    reply += "  <album>" + xml(albumName(song)) + "</album>\n";
    reply += "  <title>" + xml(song->title) + "</title>\n";
    // XSPF counts in milliseconds: 215 seconds become 215000. The value is widened first, as a
    // 32-bit product would overflow beyond 2,147,483 seconds.
    reply += "  <duration>" + std::to_string(static_cast<int64_t>(song->seconds) * 1000) + "</duration>\n";
    if (song->track != 0) reply += "  <trackNum>" + std::to_string(song->track) + "</trackNum>\n";
    // The mmd and tvl prefixes used in these extensions are declared on the playlist element by
    // SongListReply::finish; a new prefix here needs a declaration there.
    if ((options & showIdentifierOption) != 0) {
        std::string puid = song->getPUIDString();
        if (!puid.empty())
            reply += extension(identifierApplication, "    <mmd:puid id=\"" + xml(puid) + "\"/>\n");
    }
    if ((options & showDataOption) != 0) {
        std::string data = Quillwater::getDataString(song);
        if (!data.empty()) reply += extension(dataApplication, "    <tvl:data data=\"" + xml(data) + "\"/>\n");
    }
    reply += "  </track>\n";
}

// Every value is written as a JSON string, numbers included, as in "seconds": "215". No line break
// follows the closing brace, so that SongListReply::add can put a comma right after it.
void appendJSONRecord(std::string& reply, Song* song, int options) {
    reply += "{";
    bool first = true;
    for (const SongFact& fact : songFacts(song, static_cast<unsigned int>(options))) {
        if (!first) reply += ",\n";
        first = false;
        reply += "\"";
        reply += fact.key;
        reply += "\": \"";
        reply += stringToJS(fact.value.c_str());
        reply += "\"";
    }
    reply += "\n}";
}

}  // namespace

// The whole text must match, so "m3u8" or a name with a blank in front gives plain text rather
// than an error.
int getMimeType(std::string content) {
    if (strcasecmp(content.c_str(), "m3u") == 0) return apiM3U;
    if (strcasecmp(content.c_str(), "xspf") == 0) return apiXSPF;
    if (strcasecmp(content.c_str(), "json") == 0) return apiJSON;
    return apiPlainText;
}

std::string fixJSON(const wchar_t* text) {
    return stringToJS(utf8(text).c_str());
}

// Returns a new string and appends to nothing passed in; a null song gives an empty one. A value
// may contain blanks, so a reader has to split each line at its first blank.
std::string appendSongRecord(Song* song, unsigned int options) {
    std::string record;
    if (song == nullptr) return record;
    for (const SongFact& fact : songFacts(song, options)) {
        record += fact.key;
        record += ' ';
        // A line break inside a title would otherwise look like the start of another fact.
        record += Quillwater::toSingleLine(fact.value);
        record += '\n';
    }
    return record;
}

// The remote text lands directly between the scheme and the path, so it must carry the port too
// when one is needed.
std::string songLocation(const Song* song, const std::string& remote) {
    std::string path = utf8(song->getFull().c_str());
    if (remote.empty()) return path;
    // Two slashes meet after getAudio: the path keeps its own leading "/".
    return "http://" + remote + "/api/getAudio/" + percentEncodePath(path);
}

namespace {

// A song-list reply made a song at a time. The head is written last, as
// the XSPF head names only the namespaces the songs written use.
class SongListReply {
public:
    // A type out of range falls back to plain text here, which is why the switches below need no
    // default case.
    SongListReply(int type, std::string remote, long total, int options, size_t expected)
        : type(type < apiPlainText || type > apiJSON ? apiPlainText : type),
          remote(std::move(remote)),
          total(total),
          options(options) {
        // Must read this->type: the bare name is the parameter, which may still be out of range.
        // The sizes are estimates per song, so 100 songs reserve 9,600 bytes as plain text or
        // 51,200 as XSPF; longer bodies simply grow.
        body.reserve(expected * (this->type == apiPlainText || this->type == apiM3U ? 96 : 512));
    }

    // The song must not be null and is read only during the call. Only text and flags stay behind,
    // so it may be freed once the caller's hold ends.
    void add(Song* song) {
        switch (type) {
            case apiPlainText:
            case apiM3U:
                // One entry per line is the whole format, so a line break within a path would
                // split it into two entries.
                body += Quillwater::toSingleLine(songLocation(song, remote));
                body += '\n';
                break;
            case apiXSPF:
                // Both flags are set whatever the options say; finish weighs them against the
                // options. Once one is true, the song is no longer asked.
                identified = identified || !song->getPUIDString().empty();
                analysed = analysed || song->hasData();
                appendXSPFTrack(body, song, remote, options);
                break;
            case apiJSON:
                if (written > 0) body += ",\n";
                appendJSONRecord(body, song, options);
                break;
        }
        ++written;
    }

    // Reads only what the object itself gathered, so it needs no engine lock. The total is the
    // caller's number, not the count of songs written, and is left out when below 1.
    std::string finish() const {
        const bool announced = total >= 1;
        std::string reply = statusAndCaching;
        reply.reserve(body.size() + 512);
        switch (type) {
            case apiPlainText:
                reply += apiText(api_ContentType);
                if (announced) reply += std::to_string(total) + "\r\n";
                break;
            case apiM3U:
                reply += "Content-Type: audio/playlist\r\n" + disposition(m3uFileName);
                // A line starting with # is a comment in M3U, so players pass over the total.
                if (announced) reply += "# " + std::to_string(total) + "\r\n";
                break;
            case apiXSPF:
                reply += "Content-Type: application/xspf+xml\r\n" + disposition(xspfFileName);
                reply += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist";
                reply += attribute("version", "1");
                reply += attribute("xmlns", xspfNamespace);
                // Both conditions count: the option puts the elements into the body, and the flag
                // tells that at least one song had something to put there.
                if ((options & showIdentifierOption) != 0 && identified)
                    reply += attribute("xmlns:mmd", identifierNamespace);
                // The data elements use the tvl prefix, which must be declared
                // for the reply to be well-formed XML with namespaces.
                if ((options & showDataOption) != 0 && analysed) reply += attribute("xmlns:tvl", dataApplication);
                if (announced) reply += attribute("total", std::to_string(total));
                reply += ">\n <trackList>\n";
                break;
            case apiJSON:
                reply += "Content-Type: text/plain\r\n" + disposition(jsonFileName);
                reply += "{";
                // The total is a string, like the values in the records: 12 songs give "total":
                // "12".
                if (announced) reply += "\"total\": \"" + std::to_string(total) + "\",\n";
                reply += "\"tracklist\": [\n";
                break;
        }
        reply += body;
        if (type == apiXSPF) reply += " </trackList>\n</playlist>\n";
        // The last record ends without a line break, so one is added before the bracket; with no
        // songs the head has already ended its line.
        if (type == apiJSON) reply += written > 0 ? "\n]}\n" : "]}\n";
        return reply;
    }

private:
    const int type;
    const std::string remote;
    const long total;
    const int options;
    std::string body;
    // Also decides the JSON separators: a comma goes before every record but the first, so it is
    // raised only after the song's text is made.
    size_t written = 0;
    bool identified = false;  // a song written has an acoustic identifier
    bool analysed = false;    // a song written has analysis data
};

// Songs a shared hold of the engine lock turns into reply text at most, and
// how long one hold may last: a song's JSON record is long.
constexpr size_t songsPerReplyHold = 1024;
// Looked at only after every few songs, so a hold can overrun it by the time those take.
constexpr auto longestReplyHold = std::chrono::milliseconds(5);

}  // namespace

std::string APIImplementation::playlistResponse(std::vector<Song*>& songs, int type, std::string remote, long total,
                                                int options) const {
    // Takes no lock, so the caller must keep the songs alive for the whole call. Null entries are
    // skipped without changing the announced total.
    SongListReply reply(type, std::move(remote), total, options, songs.size());
    for (Song* song : songs)
        if (song != nullptr) reply.add(song);
    return reply.finish();
}

namespace {

// Runs `each` on the places 0 to count - 1 in order, a piece of them per
// shared hold of the engine lock.
void forPlacesInPieces(size_t count, int lockSite, const std::function<void(size_t)>& each,
                       const std::function<void()>& betweenHolds) {
    // The place outlives the holds. With 2,500 quick items the pieces end at 1024, 2048 and 2500;
    // with slow ones a piece still does 16, or the rest, before it may stop, so the loop always
    // gets on.
    for (size_t next = 0; next < count;) {
        // The previous hold ended with the loop body, so the lock is free here. This runs neither
        // before the first piece nor after the last.
        if (next > 0 && betweenHolds) betweenHolds();
        SharedLockOn hold(Quillwater::innerLock, lockSite);
        // Read after the lock is taken, so time spent waiting for it does not shorten the piece.
        const auto until = std::chrono::steady_clock::now() + longestReplyHold;
        for (const size_t end = std::min(count, next + songsPerReplyHold); next < end;) {
            each(next);
            // The clock is read once per 16 items to keep its cost small beside the work.
            if (++next % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
}

}  // namespace

void forSongsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs, int lockSite,
                      const std::function<void(Song*)>& use, const std::function<void()>& betweenHolds) {
    forPlacesInPieces(
        songs.size(), lockSite,
        [&](size_t place) {
            // The pointer is good only within the current hold, so `use` must copy out what it
            // needs and not keep the song.
            if (Song* song = engine.findSongAgainOrNull(songs[place])) use(song);
        },
        betweenHolds);
}

std::vector<Quillwater::HeldSong> songsOfPathsInPieces(const Quillwater::Engine& engine,
                                                       const std::vector<std::wstring>& paths, int lockSite,
                                                       const std::function<void()>& betweenHolds) {
    std::vector<Quillwater::HeldSong> held;
    forPlacesInPieces(
        paths.size(), lockSite,
        [&](size_t place) {
            // Lookup and hold happen under the same lock, so the song cannot be freed between
            // them. A path given twice yields its song twice.
            if (Song* song = engine.getSong(paths[place])) held.push_back(engine.hold(song));
        },
        betweenHolds);
    return held;
}

std::vector<std::wstring> pathsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                        int lockSite, const std::function<void()>& betweenHolds) {
    std::vector<std::wstring> paths;
    paths.reserve(songs.size());
    // Songs freed meanwhile leave no gap, so the result can be shorter than `songs`; do not pair
    // the two by index.
    forSongsInPieces(engine, songs, lockSite, [&](Song* song) { paths.push_back(song->getFull()); }, betweenHolds);
    return paths;
}

std::string playlistResponseInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                     int type, std::string remote, long total, int options, int lockSite,
                                     const std::function<void()>& betweenHolds) {
    SongListReply reply(type, std::move(remote), total, options, songs.size());
    // Each song's text is made under a hold, while the head is put together afterwards without
    // one. The total passes through unchanged even when freed songs are left out.
    forSongsInPieces(engine, songs, lockSite, [&reply](Song* song) { reply.add(song); }, betweenHolds);
    return reply.finish();
}

std::string songRecordsInPieces(const Quillwater::Engine& engine, const std::vector<Quillwater::HeldSong>& songs,
                                unsigned int options, int lockSite, const std::function<void()>& betweenHolds) {
    std::string records;
    bool first = true;
    forSongsInPieces(
        engine, songs, lockSite,
        [&](Song* song) {
            // Each record ends its own line, so one more line break makes the blank line. The flag
            // changes only when a song is really written, so a freed first song leaves no blank
            // line at the top.
            if (!first) records += '\n';
            first = false;
            records += appendSongRecord(song, options);
        },
        betweenHolds);
    return records;
}

bool forLibraryInPieces(const Quillwater::Engine& engine, int lockSite, const std::function<bool()>& start,
                        const std::function<void(Song*)>& each, const std::function<void()>& betweenHolds) {
    // Where the walk stands: the library is in file order, so the next piece
    // starts after the last song looked at, whatever changed meanwhile, and
    // never between files that differ only in case (they sort as one).
    Quillwater::SongWalkPlace place;
    for (bool more = true; more;) {
        // The place is still unset before the first piece, so betweenHolds is not run then.
        if (place && betweenHolds) betweenHolds();
        SharedLockOn hold(Quillwater::innerLock, lockSite);
        // Asked before any song of the piece is touched, as what the callbacks rely on may have
        // gone while the lock was free. Songs handed over in earlier pieces are not taken back.
        if (start && !start()) return false;
        const auto until = std::chrono::steady_clock::now() + longestReplyHold;
        size_t looked = 0;
        // The limits are tested after a batch, so each hold moves the walk on even if its time is
        // already up. The songs are counted as they are handed over, since a batch need not be
        // exactly 16.
        do {
            more = Quillwater::walkSongs(engine, place, 16, [&](Song* song) {
                ++looked;
                each(song);
            });
        } while (more && looked < songsPerReplyHold && std::chrono::steady_clock::now() < until);
    }
    return true;
}

std::vector<Quillwater::HeldSong> librarySongsInPieces(const Quillwater::Engine& engine, int lockSite,
                                                       const std::function<void()>& betweenHolds,
                                                       const LibraryPieceFilter& filter, bool* ended) {
    std::vector<Quillwater::HeldSong> kept;
    const bool reachedEnd = forLibraryInPieces(
        engine, lockSite, filter.start,
        [&](Song* song) {
            if (!filter.keep || filter.keep(*song)) kept.push_back(engine.hold(song));
        },
        betweenHolds);
    // When `start` ends the walk, the songs kept so far are still returned; only this flag tells
    // such a partial list from a full one.
    if (ended != nullptr) *ended = reachedEnd;
    return kept;
}

void forGenresInPieces(const Quillwater::Engine& engine, int lockSite, const std::function<void(Quillwater::Genre*)>& each,
                       const std::function<void()>& betweenHolds) {
    // Genres are only ever added at the end, and one freed leaves the others
    // in their order: while none is freed the next piece goes on where the
    // last one stopped. Every genre before that place is taken, and a free
    // moves a genre back one place at most: after frees the piece goes back
    // as many places as the library freed albums, artists and genres, and
    // walks on skipping those taken, within its own bound. By name: a freed
    // genre's address may come back for a new one, and no two share a name,
    // so one made again under a taken name is not taken twice.
    std::set<std::wstring, std::less<>> taken;
    // The view points into the genre's own name and serves only within the hold; the set stores a
    // copy. A genre without a name counts as one with an empty name.
    const auto nameOf = [](const Quillwater::Genre* genre) {
        return std::wstring_view(genre->name != nullptr ? genre->name : L"");
    };
    size_t next = 0;
    uint64_t links = 0;
    for (bool first = true;; first = false) {
        if (!first && betweenHolds) betweenHolds();
        SharedLockOn hold(Quillwater::innerLock, lockSite);
        const std::vector<Quillwater::Genre*>& genres = engine.genres;
        // Albums and artists freed raise this number too, so the step back may be longer than
        // needed; the names already taken absorb the excess.
        const uint64_t linksNow = engine.linkGeneration.load();
        // If the walk stood at 40 and the number rose by 3, it resumes at 37; a rise of 50 would
        // pass the start, so it resumes at 0.
        if (!first && linksNow != links)
            next = linksNow - links < next ? next - static_cast<size_t>(linksNow - links) : 0;
        links = linksNow;
        const auto until = std::chrono::steady_clock::now() + longestReplyHold;
        for (size_t looked = 0; next < genres.size(); ++next, ++looked) {
            // Skipped genres count as looked at too, so going back over many taken ones cannot
            // stretch the hold. The clock is first read after 15 genres.
            if (looked >= songsPerReplyHold || (looked % 16 == 15 && std::chrono::steady_clock::now() >= until)) break;
            Quillwater::Genre* genre = genres[next];
            if (genre == nullptr || !taken.emplace(nameOf(genre)).second) continue;
            each(genre);
        }
        // Tested while the lock is still held, so the size belongs to the same list that was just
        // walked.
        if (next >= genres.size()) return;
    }
}

// Uses the same test as the "active" fact of a song record, so the two agree.
void ListingCounts::add(const Song* song) {
    ++total;
    if (song->hasData()) ++analysed;
}

std::map<std::wstring, ListingCounts> genreCountsInPieces(const Quillwater::Engine& engine, int lockSite,
                                                          const std::function<void()>& betweenHolds) {
    // By name: a genre may be freed between pieces, and no two share a name.
    std::map<std::wstring, ListingCounts> counts;
    // The entry of each genre met in this piece; its address is good only
    // while the hold lasts.
    std::map<const Quillwater::Genre*, ListingCounts*> met;
    // Clearing at the start of each hold matters: a genre freed in between could leave its address
    // to a new one, whose songs would then be counted under the old name.
    forLibraryInPieces(
        engine, lockSite,
        [&] {
            met.clear();
            return true;
        },
        [&](Song* song) {
            const Quillwater::Genre* genre = song->genre;
            // Songs without a genre are counted nowhere, so the totals can add up to less than the
            // library; a genre without songs gets no entry.
            if (genre == nullptr) return;
            auto [entry, added] = met.try_emplace(genre, nullptr);
            // The name is looked up once per genre and piece, not for each song. The pointer stays
            // good as the map grows, since std::map does not move its entries.
            if (added) entry->second = &counts[genre->name != nullptr ? genre->name : L""];
            entry->second->add(song);
        },
        betweenHolds);
    return counts;
}

std::vector<std::pair<std::wstring, ListingCounts>> filterCountsInPieces(Quillwater::Engine& engine, int lockSite,
                                                                         const std::function<void()>& betweenHolds) {
    std::vector<std::pair<std::wstring, ListingCounts>> counts;
    // The filters of the first piece, by address: one is followed only while
    // the library still lists it, and dropped (with its count) once it does not.
    std::vector<Quillwater::SongFilter*> filters;
    // The start callback runs once even for an empty library, so every filter is then still
    // listed, with zero counts.
    bool first = true;
    forLibraryInPieces(
        engine, lockSite,
        [&] {
            if (first) {
                first = false;
                for (Quillwater::SongFilter* filter : engine.filters) {
                    if (filter == nullptr) continue;
                    filters.push_back(filter);
                    // `filters` and `counts` run in parallel: place k in both is the same filter,
                    // so they must grow and shrink together. The name is copied, so it stays as
                    // the first piece saw it.
                    counts.emplace_back(filter->name, ListingCounts());
                }
                return true;
            }
            for (size_t k = 0; k < filters.size();) {
                if (std::find(engine.filters.begin(), engine.filters.end(), filters[k]) != engine.filters.end()) {
                    ++k;
                    continue;
                }
                // `k` stays put after erasing, as the next filter slides into its place: with A,
                // B, C and B gone, C moves to place 1 and is checked next.
                filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(k));
                counts.erase(counts.begin() + static_cast<std::ptrdiff_t>(k));
            }
            return true;
        },
        [&](Song* song) {
            // Each song is tried on every filter still listed, so it can count for several of them
            // or for none.
            for (size_t k = 0; k < filters.size(); ++k)
                if (filters[k]->applyFilter(&engine, song)) counts[k].second.add(song);
        },
        betweenHolds);
    return counts;
}

std::vector<Quillwater::HeldSong> holdSongs(const Quillwater::Engine& engine, const std::vector<Song*>& songs) {
    std::vector<Quillwater::HeldSong> held;
    held.reserve(songs.size());
    // Skipping nulls means places in the result may not match those in `songs`; a song listed
    // twice is held twice.
    for (Song* song : songs)
        if (song != nullptr) held.push_back(engine.hold(song));
    return held;
}
