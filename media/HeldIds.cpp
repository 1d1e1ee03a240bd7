#include "media/HeldIds.h"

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
#include <vector>

#include "foundation/FileSystem.h"
#include "foundation/HomeDir.h"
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
// Read a piece at a time: a file of any size takes this much and the lines
// that may name something.
constexpr size_t readPiece = 64 * 1024;
// No line written is longer (a key is a song's path or a name); a longer
// one is of no form written, and is skipped without being kept whole.
constexpr size_t longestLine = 64 * 1024;

// Guards the file's path (empty while IDs are not kept), the lines not yet
// written and the state of the writes; taken under the engine lock or alone.
// Nobody holds it while writing: one writer at a time appends everything
// noted so far with one sync, the others wait for it only when their own IDs
// are in that batch.
std::mutex heldIdsLock;
std::condition_variable heldIdsWritten;
// Never destroyed: IDs may be handed out while the process ends.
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
// The last ID this thread noted: what its reply waits for.
thread_local uint64_t lastNotedHere = 0;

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
// The IDs that lines waited for, as bits of a fixed size: a line whose row
// above comes later in the file asks for another pass, a line of junk costs
// no memory.
constexpr size_t waitingBits = size_t{1} << 23;

size_t waitingBit(long id) {
    return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> 41);
}

// The rows that may name something, read from the file: those whose way
// up, row by row, reaches a top of the menus (isMenuTop) and none whose key
// is the identity of an object the library does not hold (with identities
// given). A row is taken only once the row above it is, so the rows kept
// are all the memory a file of any size takes; a row whose row above comes
// later takes another pass. Of an ID given twice the last row stands, at
// the place of the first. `asWritten` tells whether every line was kept as
// it stands.
class HeldIdReader {
public:
    explicit HeldIdReader(const std::unordered_set<std::string>* identities)
        : identities(identities), waiting(waitingBits) {}

    void read(const std::wstring& path) {
        if (path.empty()) return;
        for (int pass = 0; pass <= deepestRow; ++pass) {
            FILE* file = wcsfopen(path.c_str(), L"rb");
            if (file == nullptr) return;
            std::fill(waiting.begin(), waiting.end(), false);
            again = false;
            firstPass = pass == 0;
            readLines(file);
            std::fclose(file);
            if (!again) return;
        }
    }

    std::vector<HeldId> rows;
    bool asWritten = true;
    bool endsWithLine = true;

private:
    // A line cut short by a crash, one without its line feed, is passed
    // over: cut inside its key it would read as a line of another key.
    void readLines(FILE* file) {
        std::string line;
        bool tooLong = false;
        std::vector<char> piece(readPiece);
        for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), file)) > 0;) {
            for (size_t at = 0; at < got;) {
                const char* feed = static_cast<const char*>(std::memchr(piece.data() + at, '\n', got - at));
                const size_t end = feed != nullptr ? static_cast<size_t>(feed - piece.data()) : got;
                if (!tooLong && line.size() + (end - at) <= longestLine)
                    line.append(piece.data() + at, end - at);
                else
                    tooLong = true;
                if (feed == nullptr) break;
                if (tooLong || !consider(line)) asWritten = false;
                line.clear();
                tooLong = false;
                at = end + 1;
            }
            endsWithLine = piece[got - 1] == '\n';
        }
        if (!line.empty() || tooLong) asWritten = false;
    }

    // Whether the line is kept as it stands.
    bool consider(const std::string& line) {
        long id = 0, above = 0;
        if (!readPlaceOf(line, id, above)) return false;
        const auto known = rowOf.find(id);
        // Taken by an earlier pass, where the line was judged.
        if (!firstPass && known != rowOf.end()) return true;
        uint8_t depth = 0;
        if (above == 0 && !isMenuTopId(id)) return false;
        if (above != 0) {
            const auto up = rowOf.find(above);
            if (up == rowOf.end()) {
                waiting[waitingBit(above)] = true;
                return false;
            }
            if (depths[up->second] >= deepestRow) return false;
            depth = static_cast<uint8_t>(depths[up->second] + 1);
        }
        HeldId held{};
        if (!readHeldId(line, held)) return false;
        if (above == 0 && !isMenuTop(held.id, held.check, held.key)) return false;
        if (identities != nullptr && isIdentityOfObject(held.key) && identities->count(held.key) == 0) return false;
        if (known == rowOf.end()) {
            again = again || waiting[waitingBit(id)];
            rowOf.emplace(id, rows.size());
            rows.push_back(std::move(held));
            depths.push_back(depth);
            return true;
        }
        // Given twice: the last row stands, unless its way up would come
        // back to it.
        if (leadsTo(above, id)) return false;
        rows[known->second] = std::move(held);
        depths[known->second] = depth;
        return false;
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
    std::vector<uint8_t> depths;
    std::vector<bool> waiting;
    bool again = false;
    bool firstPass = true;
};

}  // namespace

void noteHeldId(const HeldId& held) {
    std::lock_guard<std::mutex> hold(heldIdsLock);
    if (heldIdsPath.empty()) return;
    unwrittenIds.push_back(held);
    lastNotedHere = ++notedCount;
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
    read.read(path);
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
        if (replaceFileContents(path, ReplacementFile::newFileMode(), lines.data(), lines.size()))
            endLine = true;
        else
            log(-1, ("Cannot write the UPnP object IDs anew in " + squash(path.c_str())).c_str());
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
    const uint64_t mine = lastNotedHere;
    std::unique_lock<std::mutex> hold(heldIdsLock);
    writeNoted(hold, mine);
}

void keepHeldIds() {
    std::unique_lock<std::mutex> hold(heldIdsLock);
    // Another writer has them in hand, or the file rests: nobody waits.
    if (writing || writtenCount == notedCount) return;
    writeNoted(hold, notedCount);
}
