#include "media/HeldIds.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/HomeDir.h"
#include "foundation/ReadFile.h"
#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "media/MenuItems.h"
#include "media/StableNumbers.h"

namespace {

constexpr const wchar_t* heldIdsFile = L"upnpids.txt";
// No line written is longer (a key is a song's path or a name); a longer
// one is of no form written, and is skipped without being kept whole.
constexpr size_t longestLine = 64 * 1024;

// Guards the file's path (empty while IDs are not kept), the lines not yet
// written and the state of the writes; taken under the engine lock or alone.
// Nobody holds it while writing: one writer at a time appends everything
// noted so far with one sync, the others wait for it only when their own IDs
// are in that batch.
std::mutex heldIdsLock;
// Never destroyed: IDs may be handed out while the process ends.
std::condition_variable& heldIdsWritten = *new std::condition_variable;
std::wstring& heldIdsPath = *new std::wstring;
std::vector<HeldId>& unwrittenIds = *new std::vector<HeldId>;
bool heldIdsEndLine = true;
// IDs are counted as noted; those up to writtenCount are on the disk.
uint64_t notedCount = 0;
uint64_t writtenCount = 0;
bool writing = false;
// A file that cannot be written is said once and tried again after a pause,
// holding no one's reply meanwhile.
bool failing = false;
std::chrono::steady_clock::time_point nextTry;
std::chrono::milliseconds retryPause{2000};

std::string lineOf(const HeldId& held) {
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "%ld %ld %llx", held.id, held.above,
                  static_cast<unsigned long long>(held.check));
    std::string line = numbers;
    if (!held.key.empty()) line += ' ';
    for (char c : held.key) {
        if (c == '\\' || c == '\n') line += '\\';
        line += c == '\n' ? 'n' : c;
    }
    return line + '\n';
}

// A line in the form lineOf writes, without its line feed; no other form
// is read.
bool readHeldId(const std::string& line, HeldId& held) {
    // "id above check", then a blank and the key or the line's end.
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) return false;
    size_t at = line.find(' ', second + 1);
    if (at == std::string::npos) at = line.size();
    const std::string_view fields = line;
    long long id = 0;
    unsigned long long check = 0;
    // The ID first: a junk line is passed over before a refusal's words are made.
    if (!readId(fields.substr(0, first), id) || id > LONG_MAX) return false;
    const WholeNumber above = readWholeNumber(fields.substr(first + 1, second - first - 1), 0, LONG_MAX);
    if (!above || !readHexNumber(fields.substr(second + 1, at - second - 1), check)) return false;
    held.id = static_cast<long>(id);
    held.above = static_cast<long>(above.value);
    held.check = check;
    held.key.clear();
    for (++at; at < line.size(); ++at) {
        if (line[at] != '\\') {
            held.key += line[at];
        } else if (at + 1 < line.size() && (line[at + 1] == '\\' || line[at + 1] == 'n')) {
            held.key += line[++at] == 'n' ? '\n' : '\\';
        } else {
            return false;
        }
    }
    return lineOf(held) == line + '\n';
}

// The ID of a line and the one above it, read ahead of the rest: a line
// that cannot name something is passed over before its key is read.
bool readPlaceOf(std::string_view line, long& id, long& above) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    long long number = 0;
    if (!readId(line.substr(0, first), number) || number > LONG_MAX) return false;
    long long up = 0;
    if (!readId(line.substr(first + 1, second - first - 1), up, true) || up > LONG_MAX) return false;
    id = static_cast<long>(number);
    above = static_cast<long>(up);
    return true;
}

// The menus make nothing deeper (a song of a genre's artist's album's mix
// is seven places down): a deeper row names nothing.
constexpr uint8_t deepestRow = 64;
// Lines whose row above comes later in the file wait for it, up to this many
// bytes; lines past it are dropped, so a file of any size costs the memory of
// the rows that may name something and this much more.
constexpr size_t mostWaitingBytes = 16 * 1024 * 1024;
// Rows whose place cannot be told (written before keys were kept, or below
// such a row) are not told from junk: at most this many are kept.
constexpr size_t mostUncheckedRows = size_t{1} << 17;

// The places of rows told true kept at once: a place is the keys all the
// way down to its row.
constexpr size_t mostPlaceBytes = 4 * 1024 * 1024;

// The memory a waiting line takes: its bytes and its entry in the table.
size_t waitingCost(const std::string& line) {
    return line.size() + 64;
}

// The rows that may name something, read from the file in one pass: those
// whose way up, row by row, reaches a top of the menus (isMenuTop), whose ID
// and check are those of their place (the place above and their key), and
// none whose key is the identity of an object the library does not hold
// (with identities given). A row is taken once the row above it is; one
// whose row above comes later waits for it. Of an ID given twice the last
// row stands, at the place of the first. `asWritten` tells whether every
// line was kept as it stands.
class HeldIdReader {
public:
    explicit HeldIdReader(const std::unordered_set<std::string>* identities) : identities(identities) {}

    // False when a pipe, a socket or a device stands at the path: a pipe
    // would block the start (and every write), a device read forever. A
    // folder, or nothing, is no file yet: nothing is read.
    bool read(const std::wstring& path) {
        if (path.empty()) return true;
        FileLines lines(path, LineReader::Ends::feed, longestLine);
        const FileKind kind = lines.file().kind();
        if (kind == FileKind::pipe || kind == FileKind::socket || kind == FileKind::device) {
            refusal = lines.file().refusal(path);
            return false;
        }
        if (!lines.opened()) return true;
        readLines(lines);
        // Rows whose row above never came name nothing.
        if (!waiting.empty()) asWritten = false;
        return true;
    }

    std::vector<HeldId> rows;
    std::string refusal;  // why the file is not read when read() is false
    bool asWritten = true;
    bool endsWithLine = true;

private:
    // What is known of a row taken besides the row itself.
    struct Taken {
        uint8_t depth;
        bool checked;  // its place is known and its ID and check are that place's
    };

    // A line cut short by a crash, one without its line feed, is passed
    // over: cut inside its key it would read as a line of another key.
    void readLines(FileLines& lines) {
        for (std::string line; lines.next(line);) {
            if (!lines.lines().ended()) {
                endsWithLine = false;
                asWritten = false;
            } else if (lines.lines().tooLong() || !consider(std::move(line))) {
                asWritten = false;
            }
        }
    }

    // Whether the line is kept as it stands.
    bool consider(std::string&& line) {
        long id = 0, above = 0;
        if (!readPlaceOf(line, id, above)) return false;
        if (above == 0 && !isMenuTopId(id)) return false;
        if (above != 0 && rowOf.count(above) == 0) {
            // Taken when its row above comes, after it: not as it stands.
            if (waitingBytes + waitingCost(line) <= mostWaitingBytes) {
                waitingBytes += waitingCost(line);
                waiting.emplace(above, std::make_pair(lineCount, std::move(line)));
            }
            ++lineCount;
            return false;
        }
        ++lineCount;
        return take(line, id, above);
    }

    bool take(const std::string& line, long id, long above) {
        Taken taken{0, true};
        if (above != 0) {
            const Taken& upper = known[rowOf.at(above)];
            if (upper.depth >= deepestRow) return false;
            taken = {static_cast<uint8_t>(upper.depth + 1), upper.checked};
        }
        HeldId held{};
        if (!readHeldId(line, held)) return false;
        std::string place;
        if (above == 0) {
            if (!isMenuTop(held.id, held.check, held.key, &place)) return false;
        } else if (taken.checked && !held.key.empty()) {
            place = placeBelow(placeOf(above), held.key);
            if (!isNumberOf(place, held.id, held.check)) return false;
        } else {
            taken.checked = false;
        }
        if (identities != nullptr && isIdentityOfObject(held.key) && identities->count(held.key) == 0) return false;
        const auto at = rowOf.find(id);
        if (at == rowOf.end()) {
            if (!taken.checked) {
                if (uncheckedRows == mostUncheckedRows) return false;
                ++uncheckedRows;
            }
            if (above == 0) topPlaces.emplace(id, std::move(place));
            rowOf.emplace(id, rows.size());
            rows.push_back(std::move(held));
            known.push_back(taken);
            takeWaitingBelow(id);
            return true;
        }
        // Given twice: the last row stands, unless its way up would come
        // back to it, or it is not told true where the first one was.
        if (leadsTo(above, id) || (known[at->second].checked && !taken.checked)) return false;
        rows[at->second] = std::move(held);
        known[at->second] = taken;
        return false;
    }

    // Whether the ID and check are those of an entry at the place: its
    // first, or a later one while those before it were handed out (each
    // met the number of the one before at the same place).
    bool isNumberOf(const std::string& place, long id, uint64_t check) const {
        for (size_t occurrence = 1; occurrence <= rows.size() + 1; ++occurrence) {
            uint64_t placeCheck = 0;
            const long number = firstNumberAt(place, static_cast<int>(occurrence), placeCheck);
            if (number == id && placeCheck == check) return true;
            if (number == id || rowOf.count(number) == 0) return false;
        }
        return false;
    }

    // The place of a row told true, made from the keys on its way up (each
    // told true too) and kept a while: the rows below one row come together.
    std::string placeOf(long id) {
        std::vector<const HeldId*> way;
        std::string place;
        for (long at = id;;) {
            if (const auto top = topPlaces.find(at); top != topPlaces.end()) {
                place = top->second;
                break;
            }
            if (const auto kept = places.find(at); kept != places.end()) {
                place = kept->second;
                break;
            }
            way.push_back(&rows[rowOf.at(at)]);
            at = way.back()->above;
        }
        if (way.empty()) return place;
        for (auto step = way.rbegin(); step != way.rend(); ++step) place = placeBelow(place, (*step)->key);
        if (placeBytes + place.size() > mostPlaceBytes) {
            places.clear();
            placeBytes = 0;
        }
        placeBytes += place.size() + 64;
        places.emplace(id, place);
        return place;
    }

    // The lines that waited for the row of this ID, now it is taken, in
    // the file's order.
    void takeWaitingBelow(long id) {
        auto [from, to] = waiting.equal_range(id);
        if (from == to) return;
        std::vector<std::pair<uint64_t, std::string>> below;
        for (auto at = from; at != to; ++at) below.push_back(std::move(at->second));
        waiting.erase(from, to);
        std::sort(below.begin(), below.end());
        for (const auto& [order, line] : below) {
            waitingBytes -= waitingCost(line);
            long lineId = 0, lineAbove = 0;
            // Read before it waited; depth bounds how far this goes down.
            if (readPlaceOf(line, lineId, lineAbove)) take(line, lineId, lineAbove);
        }
    }

    // Whether the way up from the row `from` meets the ID.
    bool leadsTo(long from, long id) const {
        for (size_t steps = 0; from != 0 && steps <= rows.size(); ++steps) {
            if (from == id) return true;
            from = rows[rowOf.at(from)].above;
        }
        return false;
    }

    const std::unordered_set<std::string>* identities;
    std::unordered_map<long, size_t> rowOf;
    std::vector<Taken> known;
    // The places of the tops, and of rows lately asked for.
    std::unordered_map<long, std::string> topPlaces;
    std::unordered_map<long, std::string> places;
    size_t placeBytes = 0;
    size_t uncheckedRows = 0;
    std::unordered_multimap<long, std::pair<uint64_t, std::string>> waiting;
    size_t waitingBytes = 0;
    uint64_t lineCount = 0;
};

}  // namespace

void noteHeldId(const HeldId& held) {
    std::lock_guard<std::mutex> hold(heldIdsLock);
    if (heldIdsPath.empty()) return;
    unwrittenIds.push_back(held);
    ++notedCount;
}

void readHeldIds(Quillwater::Engine* library) {
    const wchar_t* home = getHomeDir();
    const std::wstring path = home != nullptr ? std::wstring(home) + L"/" + heldIdsFile : std::wstring();
    std::unordered_set<std::string> identities;
    bool judged = false;
    if (library != nullptr) {
        SharedLockOn hold(Quillwater::innerLock, menuTreeLockSite);
        // A library without songs, one that could not be read, judges none.
        judged = !library->songs.empty();
        if (judged) identities = identitiesOf(*library);
    }
    HeldIdReader read(judged ? &identities : nullptr);
    if (!read.read(path)) {
        // Nothing is read from it, and nothing written to it: IDs hold for this run alone.
        log(-1, ("The UPnP object IDs are not kept: " + read.refusal).c_str());
        std::lock_guard<std::mutex> hold(heldIdsLock);
        heldIdsPath.clear();
        return;
    }
    const std::vector<HeldId>& rows = read.rows;
    const bool asWritten = read.asWritten && read.endsWithLine;
    std::string lines;
    {
        LockOn hold(Quillwater::innerLock, menuTreeLockSite, 0);
        for (const HeldId& held : rows) {
            keepNumber(held.id, held.check);
            placeHeldId(held.id, held.above, !held.key.empty(),
                        held.key.starts_with(songKeyKind) ? held.key : std::string());
            if (!asWritten) lines += lineOf(held);
        }
    }
    bool endLine = read.endsWithLine;
    if (!path.empty() && !asWritten) {
        // Written beside and renamed over it: a crash leaves the old file whole.
        if (std::string why; replaceFileContents(path, ReplacementFile::newFileMode(), lines.data(), lines.size(), &why))
            endLine = true;
        else
            log(-1, ("Cannot write the UPnP object IDs anew in " + squash(path.c_str()) + ": " + why).c_str());
    }
    std::lock_guard<std::mutex> hold(heldIdsLock);
    heldIdsEndLine = endLine;
    heldIdsPath = path;
}

namespace {

// Writes what is noted, as one writer, while `until` is not yet on the disk
// and the file is not resting after a failure; hold is released while writing.
void writeNoted(std::unique_lock<std::mutex>& hold, uint64_t until) {
    while (writtenCount < until && !heldIdsPath.empty()) {
        if (writing) {
            heldIdsWritten.wait(hold);
            continue;
        }
        if (failing && std::chrono::steady_clock::now() < nextTry) return;
        writing = true;
        std::vector<HeldId> taken;
        taken.swap(unwrittenIds);
        const uint64_t upTo = notedCount;
        const std::wstring path = heldIdsPath;
        std::string lines = heldIdsEndLine ? "" : "\n";
        hold.unlock();
        for (const HeldId& held : taken) lines += lineOf(held);
        const bool written = appendAndSync(path, lines);
        hold.lock();
        writing = false;
        // A line cut short by a failed write is ended by the next one, and
        // read as no line.
        heldIdsEndLine = written;
        if (written) {
            writtenCount = upTo;
            failing = false;
        } else {
            if (!failing)
                log(-1, ("Cannot keep the UPnP object IDs in " + squash(path.c_str()) + "; trying again later")
                            .c_str());
            failing = true;
            nextTry = std::chrono::steady_clock::now() + retryPause;
            // Kept for the next try, ahead of those handed out meanwhile.
            unwrittenIds.insert(unwrittenIds.begin(), std::make_move_iterator(taken.begin()),
                                std::make_move_iterator(taken.end()));
        }
        heldIdsWritten.notify_all();
        if (!written) return;
    }
}

}  // namespace

void setHeldIdsRetryPause(std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> hold(heldIdsLock);
    retryPause = pause;
    nextTry = std::chrono::steady_clock::now() + pause;
}

void keepHeldIdsGiven() {
    std::unique_lock<std::mutex> hold(heldIdsLock);
    // A reply carries IDs other threads noted too (a folder another client
    // opened a moment before): every ID noted before it was made is
    // written before it leaves.
    writeNoted(hold, notedCount);
}

void keepHeldIds() {
    std::unique_lock<std::mutex> hold(heldIdsLock);
    // Another writer has them in hand, or the file rests: nobody waits.
    if (writing || writtenCount == notedCount) return;
    writeNoted(hold, notedCount);
}
