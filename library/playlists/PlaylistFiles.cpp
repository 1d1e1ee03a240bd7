#include "library/playlists/PlaylistFiles.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ReadFile.h"
#include "foundation/ReplacementFile.h"
#include "foundation/Paths.h"
#include "foundation/TagScanner.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/FilePatternHooks.h"
#include "library/model/Genre.h"
#include "library/cache/ServiceRecordHooks.h"
#include "library/model/Song.h"
#include "library/playlists/UserPlaylist.h"
#include "library/model/Idea.h"
#include "library/model/RecommendableSong.h"

namespace Quillwater {

namespace {

// The property list numbers its tracks upwards from here, once in the track dictionary and once in
// the playlist items; both runs have to start at the same value.
constexpr int firstTrackId = 50000;
// Length given to a placeholder song, because the importer reads past the duration tag without
// keeping its value.
constexpr int placeholderSeconds = 220;

constexpr const char* xspfNamespace = "http://xspf.org/ns/0/";
constexpr const char* metadataNamespace = "http://musicbrainz.org/ns/mmd-1.0#";
constexpr const char* metadataSite = "http://musicbrainz.org";
constexpr const char* propertyListDtd = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";

// Wide text as XML character data in UTF-8; characters XML forbids are dropped.
std::string xml(const wchar_t* text) {
    if (text == nullptr) return {};
    return squash(XMLEncode(std::wstring(text)).c_str());
}

// Widens first so that UTF-8 input takes the same encoding path as the library's wide text. The
// conversion goes through c_str(), so text after an embedded NUL is lost.
std::string xml(const std::string& utf8) {
    return xml(expandUTF8(utf8.c_str()).c_str());
}

// A song without an artist gives empty text, so writers can emit the element without testing for
// null; albumName and genreName follow the same rule.
std::string artistName(const Song* song) {
    return song->artist != nullptr ? xml(song->artist->name) : std::string();
}

std::string albumName(const Song* song) {
    return song->album != nullptr ? xml(song->album->name) : std::string();
}

std::string genreName(const Song* song) {
    return song->genre != nullptr ? xml(song->genre->name) : std::string();
}

bool isRecommendation(const Song* song) {
    return (song->flags & songRecommendation) != 0;
}

// The location line of an M3U entry, or empty when the song has none.
std::string m3uLocation(const Song* song) {
    if (isRecommendation(song)) return squash(getURL(song).c_str());
    return squashFile(song->getFull().c_str());
}

// One XSPF track as the scanner sees it.
struct TrackFields {
    std::string creator;
    std::string album;
    std::string location;
    std::string title;
    void clear() { *this = TrackFields(); }
};

// The library song of a track: the creator's song with that title, ignoring case.
Song* matchTrack(Engine* engine, const TrackFields& track) {
    if (engine == nullptr) return nullptr;
    std::wstring creator = expandUTF8(track.creator.c_str());
    Artist* artist = engine->getArtist(creator.c_str(), nullptr);
    if (artist == nullptr) return nullptr;
    std::wstring title = expandUTF8(track.title.c_str());
    for (Song* song : artist->getSongs(nullptr)) {
        // A song without a title counts as having an empty one, so it can match a track whose
        // title is empty or absent.
        std::wstring songTitle = song->title != nullptr ? song->title : L"";
        // The sizes must be compared first: std::equal gets no end for the second range and would
        // read past a shorter track title.
        if (songTitle.size() == title.size() &&
            std::equal(songTitle.begin(), songTitle.end(), title.begin(),
                       [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }))
            return song;
    }
    return nullptr;
}

// Walks the tags of an XSPF text. `onTag` sees every tag with a reader of
// its body; `onTrackEnd` runs at each "/track".
template <typename OnTag, typename OnTrackEnd>
void scanXSPF(const std::string& text, OnTag onTag, OnTrackEnd onTrackEnd) {
    int cursor = 0;
    while (cursor >= 0) {
        std::string tag = getTag(&cursor, text);
        if (cursor < 0) break;
        if (tag == "/track") {
            onTrackEnd();
            ++cursor;
            continue;
        }
        bool bodyRead = false;
        // Reading the body moves the shared cursor, so a handler should call this at most once per
        // tag. The text comes back with its XML entities decoded.
        auto body = [&]() {
            bodyRead = true;
            return XMLDecode(getBody(&cursor, text));
        };
        onTag(tag, body);
        // A handler that left the body alone has not moved the cursor, so it is stepped on here;
        // this is how the tags nested inside "track" are still visited. The test for a negative
        // cursor keeps the end marker from being counted back up to zero.
        if (!bodyRead && cursor >= 0) ++cursor;
    }
}

}  // namespace

// A null or empty path is refused before the file system is asked anything.
bool writePlaylistFile(const wchar_t* path, const std::string& text) {
    if (path == nullptr || *path == 0) return false;
    struct stat old;
    // The mode has to be read before the replacement, since afterwards the old file and its
    // permissions are gone. A path that cannot be examined gets the mode for new files.
    const mode_t mode = wcsstat(path, &old) == 0 ? old.st_mode : ReplacementFile::newFileMode();
    return replaceFileContents(path, mode, text.data(), text.size());
}

// Works on UTF-8 bytes and turns each control character, however many bytes it has, into one
// space: "A", C2 85, "B" becomes "A B". Bytes of other multi-byte characters are 0x80 or above, so
// the single-byte test never hits them.
std::string toSingleLine(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // Looks ahead without leaving the text: past the end it yields 0, which fits none of the
        // ranges below, so a sequence cut off at the end is copied as it is.
        auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (byte < 0x20 || byte == 0x7F) {
            result += ' ';
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            result += ' ';
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            result += ' ';
            // Together with the loop's own step this passes all three bytes of E2 80 A8 or E2 80
            // A9; otherwise the two continuation bytes would be copied as broken UTF-8.
            i += 2;
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

// A lone carriage return counts as well, so a location containing one is not written to an M3U
// file.
bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool isURL(const std::wstring& location) {
    size_t at = 0;
    auto isAlpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    if (location.empty() || !isAlpha(location[0])) return false;
    while (at < location.size() && (isAlpha(location[at]) || (location[at] >= L'0' && location[at] <= L'9') ||
                                    location[at] == L'+' || location[at] == L'.' || location[at] == L'-'))
        ++at;
    // When the scan reaches the end, `at` equals the size, which compare accepts as a start
    // position; the remainder is empty and the result is false.
    return location.compare(at, 3, L"://") == 0;
}

std::string getExtInfText(Engine* engine, Song* song) {
    std::string text;
    bool filled = false;
    if (!extm3u_pattern.empty()) {
        bool ok = true;
        text = fillInFilePattern(extm3u_pattern, engine, song, ok, false);
        // Text from a pattern that failed to fill in is not used; the title below overwrites it.
        filled = ok;
    }
    if (!filled) text = squash(song->title != nullptr ? song->title : L"");
    return toSingleLine(text);
}

// Needs both the flag and the dynamic type: a flagged song that is not a RecommendableSong gives
// empty text rather than a bad cast. An empty result makes the M3U writer leave the song out.
std::wstring getURL(const Song* song) {
    if (song == nullptr || !isRecommendation(song)) return {};
    const auto* recommended = dynamic_cast<const RecommendableSong*>(song);
    return recommended != nullptr ? recommended->storeCode : std::wstring();
}

bool savePlaylistAsM3U(const wchar_t* path, Engine* engine, const std::vector<Song*>& songs, bool extended) {
    std::string text;
    if (extended) text += "#EXTM3U\n";
    for (Song* song : songs) {
        if (song == nullptr) continue;
        std::string location = m3uLocation(song);
        // Checked before the "#EXTINF" line is added, so a skipped song leaves no info line that a
        // reader would attach to the next entry.
        if (location.empty() || hasLineBreak(location)) continue;
        if (extended) text += "#EXTINF:" + std::to_string(song->seconds) + "," + getExtInfText(engine, song) + "\n";
        text += location + "\n";
    }
    return writePlaylistFile(path, text);
}

// The check tolerates null entries because the list is examined before the writer filters them
// out.
bool savePlaylistAsM3U(const wchar_t* path, Engine* engine, const std::vector<Song*>& songs) {
    bool extended = !extm3u_pattern.empty() ||
                    std::any_of(songs.begin(), songs.end(), [](const Song* s) { return s && isRecommendation(s); });
    return savePlaylistAsM3U(path, engine, songs, extended);
}

// Ideas carry their own title and seconds, so no engine and no pattern are involved here.
bool savePlaylistAsM3U(const wchar_t* path, const std::vector<SongIdea*>& ideas) {
    std::string text = "#EXTM3U\n";
    for (const SongIdea* idea : ideas) {
        if (idea == nullptr) continue;
        std::string location = squash(idea->location.c_str());
        // A location that would break its line cannot be written faithfully.
        if (hasLineBreak(location)) continue;
        text += "#EXTINF:" + std::to_string(idea->seconds) + "," + toSingleLine(squash(idea->title.c_str())) + "\n";
        text += location + "\n";
    }
    return writePlaylistFile(path, text);
}

// Every text value goes through xml() before it enters an attribute or element, so quotes and
// ampersands in titles cannot end the markup early.
bool savePlaylistAsWAX(const wchar_t* path, const std::vector<Song*>& songs) {
    std::string text = "<ASX VERSION=\"3.0\">\n"
                       "<Param Name=\"Name\" Value=\"Quillwater Mixer\"/>\n"
                       "<Param Name=\"AllowShuffle\" Value=\"Yes\"/>\n";
    for (const Song* song : songs) {
        if (song == nullptr) continue;
        std::string title = xml(song->title);
        text += "<Entry>";
        text += "<Title>" + title + "</Title>\n";
        text += "<Param Name=\"Name\" Value=\"" + title + "\" />\n";
        text += "<Param Name=\"Genre\" Value=\"" + genreName(song) + "\" />\n";
        text += "<Param Name=\"Artist\" Value=\"" + artistName(song) + "\" />\n";
        text += "<Author>" + artistName(song) + "</Author>\n";
        text += "<Param Name=\"Album\" Value=\"" + albumName(song) + "\" />\n";
        text += "<Param Name=\"MediaType\" Value=\"audio\" />\n";
        std::string reference = isRecommendation(song) ? xml(getURL(song).c_str()) : xml(song->getFull().c_str());
        // A song without a reference still gets an entry with its title and other details; only
        // the REF element is left out.
        if (!reference.empty()) text += "<REF HREF=\"" + reference + "\" />\n";
        text += "</Entry>";
    }
    text += "</ASX>";
    return writePlaylistFile(path, text);
}

bool savePlaylistAsITunes(const wchar_t* path, const std::vector<Song*>& songs) {
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                       "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"" + propertyListDtd +
                       "\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "  <key>Major Version</key><integer>1</integer>\n"
                       "  <key>Minor Version</key><integer>1</integer>\n"
                       "  <key>Application Version</key><integer>4</integer>\n"
                       "  <key>Tracks</key>\n"
                       "  <dict>\n";
    // Nulls are removed up front so that the two loops below run over the same songs. If only one
    // of them skipped nulls, the playlist items would refer to the wrong track numbers.
    std::vector<const Song*> written;
    for (const Song* song : songs)
        if (song != nullptr) written.push_back(song);
    int id = firstTrackId;
    for (const Song* song : written) {
        // The number serves as both the dictionary key and the track's own id, so it is taken once
        // per song. Three songs get 50000, 50001 and 50002.
        std::string number = std::to_string(id++);
        std::string location = xml(song->getFull().c_str());
        if (location.empty() || location[0] != '/') location.insert(0, "/");
        text += "    <key>" + number + "</key>\n";
        text += "    <dict>\n";
        text += "      <key>Track ID</key><integer>" + number + "</integer>\n";
        text += "      <key>Name</key><string>" + xml(song->title) + "</string>\n";
        text += "      <key>Artist</key><string>" + artistName(song) + "</string>\n";
        text += "      <key>Kind</key><string>MPEG audio strean</string>\n";
        text += "      <key>Genre</key><string>" + genreName(song) + "</string>\n";
        text += "      <key>Album</key><string>" + albumName(song) + "</string>\n";
        text += "      <key>Location</key><string>file://localhost" + location + "</string>\n";
        text += "    </dict>\n";
    }
    text += "  </dict>\n"
            "  <key>Playlists</key>\n"
            "  <array>\n"
            "    <dict>\n"
            "      <key>Name</key><string>Test Playlist</string>\n"
            "      <key>All Items</key><true/>\n"
            "      <key>Playlist Items</key>\n"
            "      <array>\n";
    // Restarting the counter makes item i refer to the i-th track written above.
    id = firstTrackId;
    for (size_t i = 0; i < written.size(); ++i) {
        text += "        <dict>\n";
        text += "          <key>TrackID</key><integer>" + std::to_string(id++) + "</integer>\n";
        text += "        </dict>\n";
    }
    text += "      </array>\n"
            "    </dict>\n"
            "  </array>\n"
            "</dict>\n"
            "</plist>\n";
    return writePlaylistFile(path, text);
}

bool savePlaylistAsXSPF(const wchar_t* path, const std::vector<Song*>& songs, const std::string& title,
                        const std::string& annotation) {
    // Decided before the root element is written, because the mmd prefix has to be declared there
    // for the extension elements further down to be well-formed.
    bool identifiers = std::any_of(songs.begin(), songs.end(),
                                   [](const Song* s) { return s != nullptr && (s->flags & songHasPUID) != 0; });
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += std::string("<playlist version=\"1\" xmlns=\"") + xspfNamespace + "\"";
    if (identifiers) text += std::string(" xmlns:mmd=\"") + metadataNamespace + "\"";
    text += ">\n";
    if (!title.empty()) text += " <title>" + xml(title) + "</title>\n";
    if (!annotation.empty()) text += " <annotation>" + xml(annotation) + "</annotation>\n";
    text += " <trackList>\n";
    for (const Song* song : songs) {
        if (song == nullptr) continue;
        text += "  <track>\n";
        text += "   <location>file://" + percentEncodePath(squashFile(song->getFull().c_str())) + "</location>\n";
        text += "   <creator>" + artistName(song) + "</creator>\n";
        text += "   <album>" + albumName(song) + "</album>\n";
        text += "   <title>" + xml(song->title) + "</title>\n";
        // XSPF durations are in milliseconds, so 220 seconds become 220000. The widening comes
        // before the multiplication because a 32-bit product would overflow above 2147483 seconds.
        text += "   <duration>" + std::to_string(static_cast<int64_t>(song->seconds) * 1000) + "</duration>\n";
        // Track number 0 means none is known, and the element is left out.
        if (song->track != 0) text += "   <trackNum>" + std::to_string(song->track) + "</trackNum>\n";
        std::string puid = song->getPUIDString();
        // The prefix is declared only when `identifiers` is set, so a song must not use it
        // otherwise, even if it returns an identifier.
        if (identifiers && !puid.empty()) {
            text += std::string("   <extension application=\"") + metadataSite + "\">\n";
            text += "    <mmd:puid id=\"" + xml(puid) + "\"/>\n";
            text += "   </extension>\n";
        }
        text += "  </track>\n";
    }
    text += " </trackList>\n</playlist>\n";
    return writePlaylistFile(path, text);
}

// The search uses the string's length, not a terminator, so a NUL in the middle of the line is
// found.
bool isUnreadableM3ULine(const std::string& line) { return line.find('\0') != std::string::npos; }

// On success the old contents of `paths` are replaced. A playlist that cannot be opened leaves
// them alone, while a read that fails part way returns false with the entries read so far.
bool loadPlaylist(const wchar_t* path, std::vector<std::wstring>& paths, std::string* refusal) {
    if (path == nullptr) return false;
    // Any line ending is accepted, so playlists written by programs on other systems split
    // correctly.
    FileLines lines(path, LineReader::Ends::any);
    if (!lines.opened()) {
        if (lines.file().missing()) return false;
        const std::string why = lines.file().refusal(path);
        log(-1, ("Playlist not read: " + why).c_str());
        if (refusal != nullptr) *refusal = why;
        return false;
    }
    paths.clear();
    for (std::string line; lines.next(line);) {
        // The NUL test has to come before the conversion below, which works from c_str() and would
        // stop at the NUL. Comment lines are recognised only by a '#' in the first column.
        if (line.starts_with('#') || isUnreadableM3ULine(line)) continue;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // Whitespace has been trimmed at the end only, so leading spaces remain part of the path.
        std::wstring entry = expandUTF8(line.c_str());
        if (isURL(entry)) {
            paths.push_back(entry);
            continue;
        }
        bool relative = false;
        paths.push_back(resolvePath(path, entry, relative));
    }
    return !lines.failed();
}

// Sources are tried in order: the engine's own playlists, then a file at that path, then the
// client's mood playlist. The first hit decides, and `songs` is appended to, never cleared.
int getPlaylist(Engine* engine, const std::wstring& nameOrPath, std::vector<Song*>& songs) {
    if (engine == nullptr) return 0;
    for (UserPlaylist* playlist : engine->playlists) {
        if (playlist == nullptr) continue;
        // Names must match exactly, case included, whereas paths are compared ignoring case.
        bool named = playlist->name != nullptr && nameOrPath == playlist->name;
        bool pathed = playlist->fullPath != nullptr &&
                      std::wstring(playlist->fullPath).size() == nameOrPath.size() &&
                      std::equal(nameOrPath.begin(), nameOrPath.end(), playlist->fullPath,
                                 [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
        if (!named && !pathed) continue;
        // Playlists are loaded on demand, so this must precede getSongs.
        if (!playlist->isLoaded(false)) playlist->load(engine);
        std::vector<Song*> found;
        playlist->getSongs(found, engine);
        songs.insert(songs.end(), found.begin(), found.end());
        // Returns even when the playlist is empty, so a library playlist that matches is never
        // followed by a file lookup for the same text.
        return static_cast<int>(found.size());
    }

    std::wstring path = nameOrPath;
    if (!fileExists(path)) {
        Client* client = engine->getClient();
        if (client == nullptr) return 0;
        // The client answers with a path, which is checked for existence before it is read like
        // any other M3U file.
        path = client->getMoodPlaylist(nameOrPath);
        if (path.empty() || !fileExists(path)) return 0;
    }
    std::vector<std::wstring> entries;
    // A file that cannot be read gives 0, the same as one whose entries are all unknown.
    if (!loadPlaylist(path.c_str(), entries)) return 0;
    int added = 0;
    for (const std::wstring& entry : entries) {
        // Entries the engine does not know are passed over, so the result can be smaller than the
        // number of lines in the file.
        if (Song* song = engine->getSong(entry)) {
            songs.push_back(song);
            ++added;
        }
    }
    return added;
}

bool loadPlaylistFromXSPF(Engine* engine, const std::wstring& path) {
    std::string text;
    if (!getFileContents(path, text)) return false;
    TrackFields track;
    scanXSPF(
        text,
        [&](const std::string& tag, auto body) {
            if (tag == "album") track.album = body();
            else if (tag == "creator") track.creator = body();
            else if (tag == "location") track.location = body();
            else if (tag == "title") track.title = body();
            else if (tag == "duration" || tag == "tracknum") (void)body();
        },
        [&]() {
            matchTrack(engine, track);
            track.clear();
        });
    return true;
}

PlaylistImporter::PlaylistImporter() : engine(std::make_unique<Engine>(nullptr, false, true)) {
    engine->setRestrictAlbumsToDirectories(false);
}

// Defined here, where Engine is a complete type, because unique_ptr needs that to delete it and
// the header only declares the class.
PlaylistImporter::~PlaylistImporter() = default;

// `engine` is only searched and may be null, in which case every track becomes a placeholder. New
// songs, artists, albums and genres go into the importer's own engine, so the user's library gains
// nothing from an import.
PlaylistImporter* importPlaylist(Engine* engine, const std::string& text) {
    auto importer = std::make_unique<PlaylistImporter>();
    // Stays valid after release() at the end, since the importer itself does not move.
    Engine* own = importer->engine.get();
    TrackFields track;
    // Tags such as title and creator occur at both levels. Before the first track tag they
    // describe the playlist; after it they belong to a track.
    bool inTrack = false;
    std::vector<Song*> placeholders;
    scanXSPF(
        text,
        [&](const std::string& tag, auto body) {
            if (tag == "album") {
                track.album = body();
            } else if (tag == "annotation") {
                // The body is read even when the value is then dropped, so that the scan moves
                // past it.
                std::string value = body();
                if (!inTrack) importer->annotation = value;
            } else if (tag == "creator") {
                std::string value = body();
                if (inTrack) track.creator = value;
                else importer->creator = value;
            } else if (tag == "duration" || tag == "tracknum") {
                (void)body();
            } else if (tag == "image") {
                std::string value = body();
                if (!inTrack) importer->image = value;
            } else if (tag == "info") {
                std::string value = body();
                if (!inTrack) importer->info = value;
            } else if (tag == "location") {
                std::string value = body();
                if (inTrack) track.location = value;
            } else if (tag == "title") {
                std::string value = body();
                if (inTrack) track.title = value;
                else importer->title = value;
            } else if (tag == "track") {
                inTrack = true;
            }
        },
        [&]() {
            if (Song* found = matchTrack(engine, track)) {
                importer->songs.push_back(found);
            } else {
                // Owned by the engine's song list of raw songs, which the library frees.
                auto* song = new Song();
                // Ties the placeholder to the private engine rather than to the one being
                // searched.
                song->setCustomField(SongCustomField::engine, own);
                song->title = copyString(expandUTF8(track.title.c_str()).c_str());
                song->folder = own->getCachedString(L"");
                song->fileName = own->getCachedString(L"");
                song->seconds = placeholderSeconds;
                std::wstring creator = expandUTF8(track.creator.c_str());
                // Missing names get general ones, so every placeholder has an artist and an album.
                // The artist is set before createAlbum is handed the song.
                song->artist = own->createArtist(creator.empty() ? L"Various Artists" : creator.c_str(), nullptr);
                std::wstring album = expandUTF8(track.album.c_str());
                song->setAlbum(own->createAlbum(album.empty() ? L"Miscellaneous" : album.c_str(), song, nullptr));
                song->genre = own->createGenre(L"Miscellaneous", nullptr);
                // As the library adds tracks: appended, then the list sorted again.
                own->songs.push_back(song);
                // Only the engine's list is sorted; importer->songs keeps the order of the tracks
                // in the text.
                std::stable_sort(own->songs.begin(), own->songs.end(), SongFileCompare());
                importer->songs.push_back(song);
            }
            // Without this, a track that lacks a tag would inherit the value of the track before
            // it.
            track.clear();
        });
    // The private engine has songs only when some track went unmatched, so an import that matched
    // completely skips the lookup. The hook receives a copy of the list, and changes to that
    // vector do not reach own->songs.
    if (!own->songs.empty()) {
        std::vector<Song*> all = own->songs;
        serviceRecordHooks().lookUp(own, all, 1, nullptr);
    }
    return importer.release();
}

}  // namespace Quillwater
