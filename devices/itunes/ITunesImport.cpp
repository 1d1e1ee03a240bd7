/*
 * Reads an iTunes library file whole and carries its play counts, play dates, ratings and disabled
 * marks over to the engine's songs. syncWithITunesDatabase starts a run, scanTracks cuts the text
 * into track dicts, and parseITunesTrack turns each into a StaticImporter. processTrack then looks
 * for the song by path, first in the engine, then among the songs waiting from this run, and last
 * by adding the file, before updateSong applies the values. New songs enter the engine only after
 * the scan, and the engine is marked dirty after that.
 */
#include "devices/itunes/ITunesImport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "devices/DateParse.h"
#include "devices/itunes/StaticImporter.h"
#include "foundation/Encoders.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/TagScanner.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/model/EngineListener.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"
#include "library/scan/MusicAdder.h"
#include "library/scan/FieldSetter.h"

namespace Quillwater {

bool fast_iTunesImport = false;

namespace {

// The state of one run; nothing is shared between runs.
struct ITunesRun {
    ITunesRun(Engine* engine, bool addNew, void* ctx) : engine(engine), addNew(addNew), ctx(ctx) {}

    Engine* engine;
    bool addNew;
    void* ctx;
    // Decides whether the engine is marked dirty at the end; whatever alters a song must set it.
    bool changed = false;
    int added = 0;
    int ratings = 0;
    int playCounts = 0;
    int playDates = 0;
    std::vector<Song*> waiting;                // new songs, inserted at the end
    std::map<std::wstring, Song*> waitingByPath;  // a track listed twice is added once
};

constexpr char localhostPrefix[] = "file://localhost/";
constexpr long long maximumRating = 100;
constexpr char plainFilePrefix[] = "file:///";

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The length is compared first, so memcmp does not read past the end of the range.
bool startsWith(const char* at, const char* end, const char* prefix) {
    size_t length = std::strlen(prefix);
    return static_cast<size_t>(end - at) >= length && std::memcmp(at, prefix, length) == 0;
}

// Null also when from has reached end, so callers may pass the position just after a match.
const char* findChar(const char* from, const char* end, char wanted) {
    const void* found = from < end ? std::memchr(from, wanted, static_cast<size_t>(end - from)) : nullptr;
    return static_cast<const char*>(found);
}

// The decimal number at the start of the text, wide enough for any value
// written; 0 when there is none.
long long leadingNumber(const std::string& text) {
    // strtoll sets errno on failure but does not clear it on success, so an older ERANGE would
    // turn a good number into 0.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The file path of a Location value: file URLs (with or without the host
// name) are decoded, anything else is taken as it stands. Empty when the
// path could not name a file.
std::string pathOfLocation(std::string value) {
    // Taken off before decoding, so only a slash written as such is dropped, not an escaped one.
    if (!value.empty() && value.back() == '/') value.pop_back();
    std::string path;
    if (startsWith(value, localhostPrefix))
        path = PartialURLDecode(value.substr(std::strlen(localhostPrefix) - 1));
    else if (startsWith(value, plainFilePrefix))
        path = PartialURLDecode(value.substr(std::strlen(plainFilePrefix) - 1));
    else
        path = value;
    // An escaped NUL would cut the path short and point at another file.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

// A key that occurs twice in a dict keeps its last value, and a numeric value without a leading
// number is stored as 0.
void storeValue(StaticImporter& track, const std::string& key, const std::string& value) {
    StaticDecoder& tags = track.decoder;
    if (key == "Location") {
        track.location = pathOfLocation(value);
    } else if (key == "Play Count") {
        track.playCount = clampToInt32(leadingNumber(value));
    } else if (key == "Size") {
        track.size = leadingNumber(value);
    } else if (key == "Track Number") {
        tags.track = clampToInt32(leadingNumber(value));
    } else if (key == "Year") {
        tags.year = clampToInt32(leadingNumber(value));
    } else if (key == "Rating") {
        // iTunes rates from 0 to 100; anything outside is held to that scale.
        track.rating = static_cast<int32_t>(std::clamp(leadingNumber(value), 0LL, maximumRating) / 20);
    } else if (key == "Total Time") {
        // The file gives milliseconds; the division drops the rest, so 215999 becomes 215 seconds.
        tags.seconds = clampToInt32(leadingNumber(value) / 1000);
    } else if (key == "Bit Rate") {
        // Thousands of bits become bits, 192 to 192000. The inner clamp keeps the product within
        // 64 bits, the outer one fits it into the int field.
        tags.bitRate = clampToInt32(clampToInt32(leadingNumber(value)) * 1000LL);
    } else if (key == "Play Date UTC") {
        track.playDate = parseUTCDate(value.c_str());
    } else if (key == "Date Added") {
        track.dateAdded = parseUTCDate(value.c_str());
    } else if (key == "Date Modified") {
        track.dateModified = parseUTCDate(value.c_str());
    } else if (key == "Disabled") {
        // The key's presence is enough; its value is not looked at.
        track.disabled = true;
    } else if (key == "Kind") {
        if (startsWith(value, "Protected")) tags.protectedFile = true;
    } else if (key == "Name") {
        tags.name = expandFromITunes(value);
    } else if (key == "Artist") {
        tags.artist = expandFromITunes(value);
    } else if (key == "Composer") {
        tags.composer = expandFromITunes(value);
    } else if (key == "Album") {
        tags.album = expandFromITunes(value);
    } else if (key == "Genre") {
        tags.genre = expandFromITunes(value);
    } else if (key == "Disc Number") {
        tags.partOfSet = expandFromITunes(value);
    } else if (key == "Disc Count") {
        // Joined to the disc number already stored: 1 and then 2 give "1/2". A count with no
        // number before it is dropped.
        if (!tags.partOfSet.empty()) tags.partOfSet += L"/" + expandFromITunes(value);
    }
}

// parseITunesTrack skips keys that are not listed here before reading their value, so a new branch
// in storeValue also needs its key in this list.
bool isKnownKey(const std::string& key) {
    static const char* const known[] = {
        "Location", "Play Count", "Rating", "Play Date UTC", "Disabled", "Name", "Artist",
        "Composer", "Album", "Genre", "Kind", "Size", "Total Time", "Track Number",
        "Year", "Date Added", "Bit Rate", "Date Modified", "Disc Number", "Disc Count",
    };
    for (const char* name : known)
        if (key == name) return true;
    return false;
}


// Brings one song up to the values of its track; play counts and play dates
// only grow, and an unrated track leaves the rating alone.
void updateSong(ITunesRun& run, Song* song, const StaticImporter& track) {
    if (track.playCount > 0 && track.playCount > song->getIntField(SongCustomField::playCount)) {
        song->setIntField(SongCustomField::playCount, track.playCount);
        ++run.playCounts;
        run.changed = true;
    }
    // Clamped before the comparison because the song's field is read and written as a 32-bit
    // value; a later date would otherwise look newer on each run.
    int32_t playDate = clampToInt32(track.playDate);
    if (playDate > 0 && playDate > song->getIntField(SongCustomField::lastPlayed)) {
        song->setIntField(SongCustomField::lastPlayed, playDate);
        ++run.playDates;
        run.changed = true;
    }
    // Unlike the counts, a rating may also fall: a track rated 3 replaces a song's 5.
    if (track.rating > 0 && track.rating != song->getIntField(SongCustomField::rating)) {
        song->setIntField(SongCustomField::rating, track.rating);
        ++run.ratings;
        run.changed = true;
    }
    // The flag follows the file both ways, so a song disabled in the library is enabled again when
    // its track is not disabled. No counter records this.
    bool disabled = (song->flags & songDisabled) != 0;
    if (track.disabled != disabled) {
        if (track.disabled)
            song->flags |= songDisabled;
        else
            song->flags &= ~static_cast<uint32_t>(songDisabled);
        run.changed = true;
    }
}

// Only a file that is there may become a song: a folder would bring in the
// whole tree under it, and a missing file a song without audio.
bool isExistingFile(const std::wstring& path) {
    struct stat status;
    return wcsstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Null when the file is missing, when addMusic fails, or when it does not yield exactly one song;
// then neither the added counter nor the path map is touched.
Song* addTrack(ITunesRun& run, const std::wstring& path, StaticImporter& track) {
    if (!isExistingFile(path)) return nullptr;
    Engine& engine = *run.engine;
    Client* client = engine.getClient();
    SongFilter* addFilter = client != nullptr ? client->getAddFilter() : nullptr;
    std::vector<Song*> found;
    FileImporter* importer = fast_iTunesImport ? &track : nullptr;
    if (!MusicAdder(engine).addMusic(path.c_str(), &found, &run.waiting, addFilter, importer, run.ctx) || found.size() != 1)
        return nullptr;
    ++run.added;
    run.changed = true;
    // The song is not inserted until the run ends, so a second dict with the same path finds it
    // through this map instead of adding it again.
    run.waitingByPath[path] = found.front();
    return found.front();
}

void processTrack(ITunesRun& run, const char* start, const char* end) {
    // The parser hands over ownership, and the unique_ptr frees the importer on each way out,
    // exceptions included.
    std::unique_ptr<StaticImporter> track(parseITunesTrack(start, end));
    if (!track || track->location.empty()) return;
    std::wstring path = expandFromITunes(track->location);
    Engine& engine = *run.engine;
    Song* song = engine.getSong(path);
    if (song != nullptr) {
        // Set on a song the file lists even when no value differs; by itself it does not make the
        // run count as changed.
        song->flags |= songSeen;
        if (fast_iTunesImport) {
            // Keeps the song's bit rate when the file gives none.
            if (track->decoder.bitRate == 0) track->decoder.bitRate = song->bitrate * 1000;
            FieldSetter(engine).setFields(nullptr, song, &track->decoder, run.ctx, false);
            // The song's fields were rewritten; the cache must learn of it
            // even when only a title or a length changed.
            run.changed = true;
        }
    } else if (auto waiting = run.waitingByPath.find(path); waiting != run.waitingByPath.end()) {
        song = waiting->second;
    } else if (run.addNew) {
        song = addTrack(run, path, *track);
    }
    // New songs pass through here too, so their play counts, dates and ratings add to the run's
    // counters as well.
    if (song != nullptr) updateSong(run, song, *track);
}

// Whether the text at `at` opens the given tag.
bool opens(const std::string& text, size_t at, const char* tag) {
    // A tag cut off by the end of the text compares as different; the position must not lie beyond
    // the text's size, or compare throws.
    return text.compare(at, std::strlen(tag), tag) == 0;
}

// Walks the text for innermost dicts, one track each.
void scanTracks(ITunesRun& run, const std::string& text) {
    EngineListener* listener = run.engine->engineListener;
    long long lastProgress = -1;
    size_t position = 0;
    while (position < text.size()) {
        // Asked before each tag looked at. Canceling only ends the scan: songs updated so far stay
        // changed, and the caller still inserts the waiting ones.
        if (listener != nullptr && listener->isCanceled(nullptr)) return;
        size_t open = text.find('<', position);
        if (open == std::string::npos) return;
        if (!opens(text, open, "<dict>")) {
            position = open + 1;
            continue;
        }
        if (listener != nullptr) {
            double percent = static_cast<double>(open) * 100.0 / static_cast<double>(text.size());
            // Counted in tenths of a percent, so 12.34 gives 123 and the bar is told only when
            // that number moves, not for each dict.
            long long progress = static_cast<long long>(percent * 10);
            if (progress != lastProgress) {
                listener->updateProgressBar(percent, run.ctx);
                lastProgress = progress;
            }
        }
        size_t contentStart = open + std::strlen("<dict>");
        size_t next = contentStart;
        for (;;) {
            next = text.find('<', next);
            // A dict still open at the end of the text is dropped, so a file cut short adds no
            // half-read track.
            if (next == std::string::npos) return;
            if (opens(text, next, "<dict>") || opens(text, next, "</dict>")) break;
            ++next;
        }
        if (opens(text, next, "<dict>")) {
            position = next;  // a dict of dicts: its inner ones are the tracks
            continue;
        }
        // An exception ends the scan at this track, but not the run: what earlier tracks brought
        // is still inserted and saved as changed.
        try {
            processTrack(run, text.data() + contentStart, text.data() + next);
        } catch (...) {
            logcrash(L"parse");
            return;
        }
        position = next + std::strlen("</dict>");
    }
}

}  // namespace

std::string PartialURLDecode(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign; one cut off by the end of the
        // text is copied as it stands.
        if (text[i] != '%' || i + 2 >= text.size()) {
            result += text[i];
            continue;
        }
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        // "%20" gives 2 * 16 + 0 = 32, a blank. With a bad second digit the first stands alone,
        // and a bad first digit gives 0, a NUL that makes pathOfLocation answer an empty path.
        int value = high < 0 ? 0 : (low < 0 ? high : high * 16 + low);
        result += static_cast<char>(value);
        i += 2;
    }
    return result;
}

std::wstring expandFromITunes(const std::string& text) {
    return expand(text.c_str());
}

StaticImporter* parseITunesTrack(const char* start, const char* end) {
    if (start == nullptr || end == nullptr || end <= start) return nullptr;
    std::unique_ptr<StaticImporter> track;
    const char* at = start;
    while (at < end) {
        const char* open = findChar(at, end, '<');
        if (open == nullptr) break;
        if (!startsWith(open, end, "<key>")) {
            at = open + 1;
            continue;
        }
        const char* keyStart = open + std::strlen("<key>");
        const char* keyEnd = findChar(keyStart, end, '<');
        if (keyEnd == nullptr) break;
        std::string key(keyStart, keyEnd);
        at = keyEnd + 1;
        if (!isKnownKey(key)) continue;
        // The value is the content of the element after the key.
        const char* keyClose = findChar(keyEnd, end, '>');
        const char* valueTag = keyClose != nullptr ? findChar(keyClose + 1, end, '<') : nullptr;
        const char* valueOpen = valueTag != nullptr ? findChar(valueTag, end, '>') : nullptr;
        if (valueOpen == nullptr) break;
        const char* valueEnd = findChar(valueOpen + 1, end, '<');
        if (valueEnd == nullptr) valueEnd = end;
        // Created at the first known key that has a value element, which is why a range without
        // one answers null.
        if (!track) track = std::make_unique<StaticImporter>();
        // The file is UTF-8 XML: references decode to UTF-8 like the text around them.
        storeValue(*track, key, XMLDecodeUTF8(std::string(valueOpen + 1, valueEnd)));
        // Stays on the bracket rather than after it: behind an element without a closing tag, such
        // as true, this bracket already opens the next key, which would otherwise be missed.
        at = valueEnd;
    }
    return track.release();
}

int syncWithITunesDatabase(Engine* engine, const std::wstring& path, bool addNew, int& added, int& ratings,
                           int& playCounts, int& playDates, void* ctx) {
    // Zeroed before the early returns, so the caller's counters are defined even when nothing is
    // read.
    added = ratings = playCounts = playDates = 0;
    if (engine == nullptr) return 0;
    std::string text;
    if (!getFileContents(path, text)) return 0;

    ITunesRun run(engine, addNew, ctx);
    scanTracks(run, text);

    added = run.added;
    ratings = run.ratings;
    playCounts = run.playCounts;
    playDates = run.playDates;
    // addMusic can leave songs in the waiting list although addTrack answered null, and these must
    // be saved too.
    if (!run.waiting.empty()) run.changed = true;
    if (run.changed) {
        // Inserted before setDirty, so the engine holds the new songs when it is marked.
        if (!run.waiting.empty()) MusicAdder(*engine).addTracks(run.waiting);
        run.waiting.clear();
        engine->setDirty(false);
    }
    // Means only that the file was read; a canceled or broken-off scan answers 1 as well.
    return 1;
}

StaticImporter::~StaticImporter() = default;

}  // namespace Quillwater
