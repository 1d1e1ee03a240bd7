#include "library/distance/AnalysisIndex.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <cwctype>
#include <deque>
#include <numeric>
#include <optional>
#include <utility>

#include "foundation/Lock.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"
#include "library/model/SongWalk.h"

namespace Quillwater {

namespace {

constexpr uint32_t noRow = UINT32_MAX;
// Songs named by recent notes, of every library; a copy older than the
// oldest of them is built anew.
constexpr size_t loggedChanges = 4096;
// Rows left by songs that went, as a share of all rows, before the copy is
// built anew without them.
constexpr size_t deadRowShare = 8;
// A copy made ahead of a mix: songs copied under one shared hold, where the
// engine lock is logged, and how many times it is made before a mix is left
// to make it.
constexpr size_t songsPerPreparingHold = 2048;
constexpr int preparingLockSite = 97;
constexpr int mostPreparations = 3;

std::atomic<uint64_t> generation{1};

struct ChangeLog {
    std::mutex lock;
    std::deque<std::pair<uint64_t, const Song*>> songs;  // generation, song
    uint64_t forgotten = 0;  // the latest generation whose song left the log
    uint64_t unnamed = 0;    // the latest generation of a change naming no song
};

ChangeLog& changeLog() {
    // Never freed: analyses change on any thread, also while the process ends.
    static ChangeLog& log = *new ChangeLog;
    return log;
}

// The songs named since a generation. Most songs of a library are ruled out
// by one bit; addresses are only compared, never followed.
class ChangedSongs {
public:
    void add(const Song* song) {
        sorted.push_back(song);
        bits.set(bitOf(song));
    }
    void seal() {
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    bool contains(const Song* song) const {
        return bits.test(bitOf(song)) && std::binary_search(sorted.begin(), sorted.end(), song);
    }
    bool empty() const { return sorted.empty(); }

    // Those of them found in a list of songs.
    template <typename SongPointer>
    ChangedSongs foundIn(const std::vector<SongPointer>& list) const {
        ChangedSongs found;
        for (const Song* song : list)
            if (contains(song)) found.add(song);
        found.seal();
        return found;
    }

private:
    static size_t bitOf(const Song* song) {
        uint64_t mixed = reinterpret_cast<uintptr_t>(song) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(mixed >> 54);  // 10 bits
    }
    std::bitset<1024> bits;
    std::vector<const Song*> sorted;
};

// The changes since `since`: false when some of them named no song or were
// forgotten, so that only a new copy is sure to hold them.
bool changesSince(uint64_t since, ChangedSongs& changed, uint64_t& latest) {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    latest = generation.load(std::memory_order_acquire);
    if (log.unnamed > since || log.forgotten > since) return false;
    for (auto entry = log.songs.rbegin(); entry != log.songs.rend() && entry->first > since; ++entry)
        changed.add(entry->second);
    changed.seal();
    return true;
}

bool sameSongs(const std::vector<const Song*>& packed, const std::vector<Song*>& songs) {
    return packed.size() == songs.size() && std::equal(songs.begin(), songs.end(), packed.begin());
}

bool sameProfile(const Profile& a, const Profile& b) {
    return a.samples == b.samples && std::memcmp(a.values, b.values, sizeof a.values) == 0;
}

void fillRow(PackedChunk& chunk, uint32_t r, Song* song, uint32_t profile) {
    for (int d = 0; d < scoredDimensions; ++d) chunk.values[d * PackedChunk::capacity + r] = song->values[d];
    chunk.songs[r] = song;
    chunk.folders[r] = song->folder;
    chunk.fileNames[r] = song->fileName;
    chunk.profileOf[r] = profile;
    chunk.genreOf[r] = song->genre;
}

std::shared_ptr<const std::vector<uint32_t>> orderOf(const std::vector<uint32_t>& rowAt) {
    auto order = std::make_shared<std::vector<uint32_t>>();
    order->reserve(rowAt.size());
    for (uint32_t row : rowAt)
        if (row != noRow) order->push_back(row);
    return order;
}

}  // namespace

void noteAnalysisChange() {
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    log.unnamed = generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// With the log's lock held.
void logSong(ChangeLog& log, const Song* song) {
    log.songs.emplace_back(generation.fetch_add(1, std::memory_order_acq_rel) + 1, song);
    if (log.songs.size() > loggedChanges) {
        log.forgotten = log.songs.front().first;
        log.songs.pop_front();
    }
}

void noteAnalysisChange(const Song* song) {
    if (song == nullptr) return;
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    logSong(log, song);
}

void noteAnalysisChange(const std::vector<Song*>& songs) {
    // More than the log keeps would only push out each other.
    if (songs.size() > loggedChanges) {
        noteAnalysisChange();
        return;
    }
    ChangeLog& log = changeLog();
    std::lock_guard<std::mutex> hold(log.lock);
    for (const Song* song : songs)
        if (song != nullptr) logSong(log, song);
}

uint64_t analysisGeneration() {
    return generation.load(std::memory_order_acquire);
}

// One update of the current copy: the chunks it changes are copies of their
// own, and nothing is kept unless the whole update succeeds.
class AnalysisIndex::Update {
public:
    Update(AnalysisIndex& index, const PackedAnalysis& from)
        : index(index), chunks(from.chunks), profiles(from.profiles), uses(index.slotUses), deadRows(index.deadRows) {}

    // The song's row after the change: none when it has no analysis (the
    // row it had left dead), else its row, a new one at the end when it had none.
    uint32_t apply(Song* song, uint32_t row) {
        if (!song->hasData()) {
            if (row != noRow) drop(row);
            return noRow;
        }
        if (row == noRow)
            row = appendRow();
        else
            release(row);
        const uint32_t slot = slotOf(song->getProfile());
        if (slot != PackedAnalysis::noProfile) ++uses[slot];
        fillRow(writable(row / PackedChunk::capacity), row % PackedChunk::capacity, song, slot);
        return row;
    }

    void drop(uint32_t row) {
        release(row);
        PackedChunk& chunk = writable(row / PackedChunk::capacity);
        chunk.songs[row % PackedChunk::capacity] = nullptr;
        chunk.folders[row % PackedChunk::capacity] = nullptr;
        chunk.fileNames[row % PackedChunk::capacity] = nullptr;
        chunk.genreOf[row % PackedChunk::capacity] = nullptr;
        chunk.profileOf[row % PackedChunk::capacity] = PackedAnalysis::noProfile;
        ++deadRows;
        rowsMoved = true;
    }

    size_t rowCount() const {
        return chunks.empty() ? 0 : (chunks.size() - 1) * PackedChunk::capacity + chunks.back()->rows;
    }

    AnalysisIndex& index;
    std::vector<std::shared_ptr<const PackedChunk>> chunks;
    std::shared_ptr<const std::vector<Profile>> profiles;
    std::vector<uint32_t> uses;
    std::unordered_map<const Profile*, uint32_t> newSlots;
    size_t deadRows;
    bool rowsMoved = false;

private:
    uint32_t appendRow() {
        if (chunks.empty() || chunks.back()->rows == PackedChunk::capacity) {
            // Zeros past the rows in use: the scoring reads whole lanes.
            auto fresh = std::make_shared<PackedChunk>();
            owned.emplace(chunks.size(), fresh);
            chunks.push_back(fresh);
        }
        PackedChunk& last = writable(chunks.size() - 1);
        rowsMoved = true;
        return static_cast<uint32_t>((chunks.size() - 1) * PackedChunk::capacity + last.rows++);
    }

    PackedChunk& writable(size_t chunk) {
        auto found = owned.find(chunk);
        if (found != owned.end()) return *found->second;
        auto copy = std::make_shared<PackedChunk>(*chunks[chunk]);
        chunks[chunk] = copy;
        owned.emplace(chunk, copy);
        return *copy;
    }

    // The row's song no longer uses the profile the row names.
    void release(uint32_t row) {
        const uint32_t slot = chunks[row / PackedChunk::capacity]->profileOf[row % PackedChunk::capacity];
        if (slot != PackedAnalysis::noProfile) --uses[slot];
    }

    uint32_t slotOf(const Profile* profile) {
        if (profile == nullptr) return PackedAnalysis::noProfile;
        if (auto added = newSlots.find(profile); added != newSlots.end()) return added->second;
        // The address alone could be a freed profile's, reused.
        auto found = index.profileSlots.find(profile);
        if (found != index.profileSlots.end() && found->second < profiles->size() &&
            sameProfile((*profiles)[found->second], *profile))
            return found->second;
        if (!ownProfiles) {
            ownProfiles = std::make_shared<std::vector<Profile>>(*profiles);
            profiles = ownProfiles;
        }
        uint32_t slot = unusedSlot();
        if (slot == noRow) {
            slot = static_cast<uint32_t>(ownProfiles->size());
            ownProfiles->push_back(*profile);
            uses.push_back(0);
        } else {
            (*ownProfiles)[slot] = *profile;
        }
        newSlots.emplace(profile, slot);
        return slot;
    }

    // A slot no row used when the update began and none uses now, or noRow.
    uint32_t unusedSlot() {
        if (!unusedFound) {
            for (uint32_t slot = 0; slot < uses.size(); ++slot)
                if (uses[slot] == 0) unused.push_back(slot);
            unusedFound = true;
        }
        while (!unused.empty()) {
            const uint32_t slot = unused.back();
            unused.pop_back();
            if (uses[slot] == 0) return slot;
        }
        return noRow;
    }

    std::unordered_map<size_t, std::shared_ptr<PackedChunk>> owned;
    std::shared_ptr<std::vector<Profile>> ownProfiles;
    std::vector<uint32_t> unused;
    bool unusedFound = false;
};

AnalysisIndex::AnalysisIndex() = default;

AnalysisIndex::~AnalysisIndex() = default;

// A copy made from scratch, song by song in library order: under one hold,
// or a piece per hold. Across holds a profile's address may be another
// profile's by then, so a slot is taken again only for equal values.
class AnalysisIndex::Made {
public:
    explicit Made(uint64_t stamp) : packed(std::make_shared<PackedAnalysis>()) { packed->generation = stamp; }

    void add(Song* song) {
        allSongs.push_back(song);
        if (song == nullptr || !song->hasData()) {
            rows.push_back(noRow);
            return;
        }
        if (chunk == nullptr || chunk->rows == PackedChunk::capacity) {
            // Zeros past the rows in use: the scoring reads whole lanes.
            chunk = std::make_shared<PackedChunk>();
            packed->chunks.push_back(chunk);
        }
        uint32_t slot = PackedAnalysis::noProfile;
        if (const Profile* profile = song->getProfile(); profile != nullptr) {
            auto [at, added] = slots.try_emplace(profile, static_cast<uint32_t>(profiles->size()));
            if (!added && !sameProfile((*profiles)[at->second], *profile)) {
                at->second = static_cast<uint32_t>(profiles->size());
                added = true;
            }
            if (added) profiles->push_back(*profile);
            slot = at->second;
        }
        fillRow(*chunk, chunk->rows++, song, slot);
        rows.push_back(count++);
    }

    // Puts the copy in service in the index; under `building`.
    void install(AnalysisIndex& index) {
        std::vector<uint32_t> uses(profiles->size(), 0);
        std::vector<const Profile*> keys(profiles->size(), nullptr);
        for (const auto& [profile, slot] : slots) keys[slot] = profile;
        for (const auto& made : packed->chunks)
            for (uint32_t r = 0; r < made->rows; ++r)
                if (made->profileOf[r] != PackedAnalysis::noProfile) ++uses[made->profileOf[r]];
        packed->allSongs = std::make_shared<const std::vector<const Song*>>(std::move(allSongs));
        packed->profiles = std::move(profiles);
        auto order = std::make_shared<std::vector<uint32_t>>(count);
        std::iota(order->begin(), order->end(), 0u);
        packed->libraryOrder = std::move(order);

        index.current = std::move(packed);
        index.rowAt = std::move(rows);
        index.profileSlots = std::move(slots);
        index.slotUses = std::move(uses);
        index.slotKeys = std::move(keys);
        index.deadRows = 0;
    }

    uint64_t generation() const { return packed->generation; }

private:
    std::shared_ptr<PackedAnalysis> packed;
    std::vector<const Song*> allSongs;
    std::shared_ptr<std::vector<Profile>> profiles = std::make_shared<std::vector<Profile>>();
    std::vector<uint32_t> rows;
    std::unordered_map<const Profile*, uint32_t> slots;
    std::shared_ptr<PackedChunk> chunk;
    uint32_t count = 0;
};

void AnalysisIndex::build(const Engine& engine, uint64_t stamp) {
    Made made(stamp);
    for (Song* song : engine.songs) made.add(song);
    made.install(*this);
}

bool AnalysisIndex::upToDateWithoutBuilding(const Engine& engine) {
    return upToDate(engine, false) != nullptr;
}

void AnalysisIndex::prepare(const Engine& engine, const std::function<bool()>& cancelled) {
    // A few tries: changes by the thousand while one is made (a refresh
    // removing songs) may leave too many to follow.
    for (int attempt = 0; attempt < mostPreparations; ++attempt) {
        std::optional<Made> made;
        SongWalkPlace place;
        bool more;
        {
            SharedLockOn hold(innerLock, preparingLockSite);
            if (upToDate(engine, false) != nullptr) return;
            // What changes from now on is noted after this generation, and
            // the copy follows it as it follows any change.
            made.emplace(analysisGeneration());
            more = walkSongs(engine, place, songsPerPreparingHold, [&](Song* song) { made->add(song); });
        }
        while (more) {
            if (cancelled && cancelled()) return;
            SharedLockOn hold(innerLock, preparingLockSite);
            more = walkSongs(engine, place, songsPerPreparingHold, [&](Song* song) { made->add(song); });
        }
        std::lock_guard<std::mutex> guard(building);
        // One made meanwhile under a mix's hold may be newer.
        if (current == nullptr || current->generation < made->generation()) made->install(*this);
    }
}

std::shared_ptr<const PackedAnalysis> AnalysisIndex::snapshot(const Engine& engine) {
    return upToDate(engine, true);
}

std::shared_ptr<const PackedAnalysis> AnalysisIndex::upToDate(const Engine& engine, bool mayBuild) {
    // Concurrent mixes check the copy side by side; only an update is done
    // by one of them at a time.
    std::shared_ptr<const PackedAnalysis> seen;
    {
        std::lock_guard<std::mutex> guard(building);
        seen = current;
    }
    if (seen != nullptr && seen->generation == analysisGeneration() && sameSongs(*seen->allSongs, engine.songs))
        return seen;

    std::lock_guard<std::mutex> guard(building);
    ChangedSongs changed;
    uint64_t latest = 0;
    if (current == nullptr || !changesSince(current->generation, changed, latest)) {
        if (!mayBuild) return nullptr;
        build(engine, latest != 0 ? latest : analysisGeneration());
        return current;
    }
    if (current->generation == latest && sameSongs(*current->allSongs, engine.songs)) return current;

    // Only the named songs changed, and songs came and went only among them.
    const std::vector<const Song*>& before = *current->allSongs;
    const std::vector<Song*>& now = engine.songs;
    Update update(*this, *current);
    std::vector<std::pair<size_t, uint32_t>> edits;  // position, row, while the list is kept
    std::vector<uint32_t> rows;                      // every position's row, when it is not
    const bool listKept = sameSongs(before, now);
    if (listKept) {
        if (!changed.empty())
            for (size_t i = 0; i < now.size(); ++i)
                if (changed.contains(now[i])) edits.emplace_back(i, update.apply(now[i], rowAt[i]));
    } else {
        const ChangedSongs stayed = changed.foundIn(before);
        const ChangedSongs present = changed.foundIn(now);
        rows.reserve(now.size());
        size_t i = 0;
        size_t j = 0;
        bool explained = true;
        while (explained && (i < now.size() || j < before.size())) {
            if (i < now.size() && j < before.size() && now[i] == before[j]) {
                rows.push_back(changed.contains(now[i]) ? update.apply(now[i], rowAt[j]) : rowAt[j]);
                ++i;
                ++j;
            } else if (j < before.size() && changed.contains(before[j]) && !present.contains(before[j])) {
                if (rowAt[j] != noRow) update.drop(rowAt[j]);  // the song went
                ++j;
            } else if (i < now.size() && changed.contains(now[i]) && !stayed.contains(now[i])) {
                rows.push_back(update.apply(now[i], noRow));  // the song came
                ++i;
            } else {
                explained = false;  // moved, or changed without a note
            }
        }
        if (!explained) {
            if (!mayBuild) return nullptr;
            build(engine, latest);
            return current;
        }
    }
    if (update.deadRows * deadRowShare > update.rowCount()) {
        if (!mayBuild) return nullptr;
        build(engine, latest);
        return current;
    }

    auto packed = std::make_shared<PackedAnalysis>();
    packed->generation = latest;
    packed->allSongs =
        listKept ? current->allSongs : std::make_shared<const std::vector<const Song*>>(now.begin(), now.end());
    packed->chunks = std::move(update.chunks);
    packed->profiles = update.profiles;
    if (listKept)
        for (const auto& [position, row] : edits) rowAt[position] = row;
    else
        rowAt.swap(rows);
    packed->libraryOrder = update.rowsMoved || !listKept ? orderOf(rowAt) : current->libraryOrder;
    slotKeys.resize(update.uses.size(), nullptr);
    for (const auto& [profile, slot] : update.newSlots) {
        // The profile the slot held before is gone from the copy.
        if (auto old = profileSlots.find(slotKeys[slot]); old != profileSlots.end() && old->second == slot)
            profileSlots.erase(old);
        slotKeys[slot] = profile;
        profileSlots[profile] = slot;
    }
    slotUses = std::move(update.uses);
    deadRows = update.deadRows;
    current = std::move(packed);
    return current;
}

std::shared_ptr<const SongFiles> AnalysisIndex::songFiles(const Engine& engine) {
    std::shared_ptr<const PackedAnalysis> packed = snapshot(engine);
    const uint64_t generation = engine.generation.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> guard(building);
    // The copy is made anew whenever a song comes, goes or moves; the
    // generation tells of a song freed since.
    if (files != nullptr && files->packed == packed && files->generation == generation) return files;
    auto made = std::make_shared<SongFiles>();
    made->packed = packed;
    made->generation = generation;
    made->folders.reserve(packed->allSongs->size());
    made->fileNames.reserve(packed->allSongs->size());
    for (const Song* song : *packed->allSongs) {
        made->folders.push_back(song->folder);
        made->fileNames.push_back(song->fileName);
    }
    files = made;
    return files;
}

namespace {

// A character as wcscasecmp compares it: towlower's, from a table for ASCII.
wint_t folded(wchar_t c) {
    static const auto ascii = [] {
        std::array<wint_t, 128> table{};
        for (wint_t k = 0; k < table.size(); ++k) table[k] = std::towlower(k);
        return table;
    }();
    const auto wide = static_cast<wint_t>(c);
    return wide < ascii.size() ? ascii[wide] : std::towlower(wide);
}

// A hash of the path as wcscasecmp sees it, so that every spelling of one
// path hashes alike.
uint64_t foldedPathHash(const wchar_t* folder, const wchar_t* fileName) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](const wchar_t* text) {
        for (; text != nullptr && *text != 0; ++text) {
            hash ^= static_cast<uint32_t>(folded(*text));
            hash *= 0x100000001b3ULL;
        }
        // Apart, so that "a/bc" and "ab/c" differ.
        hash ^= 0x2f;
        hash *= 0x100000001b3ULL;
    };
    mix(folder);
    mix(fileName);
    return hash ^ (hash >> 29);
}

// Binary search costs about this many probes of the table per path, and
// the table as many probes as the library has songs to make: fewer paths
// than the songs over this search.
constexpr size_t searchPerProbe = 32;

}  // namespace

size_t SongFiles::searchSorted(const wchar_t* folder, const wchar_t* fileName) const {
    const SongFileKey key{folder, fileName};
    size_t low = 0;
    size_t high = folders.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (SongFileCompare::compare({folders[middle], fileNames[middle]}, key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == folders.size() || SongFileCompare::compare({folders[low], fileNames[low]}, key) != 0) return notFound;
    return low;
}

// A slot holds a place + 1 in its low half (0: empty) and its hash's high
// half above, so that a probe of another path reads no text.
void SongFiles::makeTable() const {
    size_t slots = 16;
    while (slots < 2 * folders.size()) slots *= 2;
    table.assign(slots, 0);
    const size_t mask = slots - 1;
    // In library order: of songs whose paths differ only in case, the
    // first comes first along its probes, as the search finds it first.
    for (size_t place = 0; place < folders.size(); ++place) {
        const uint64_t hash = foldedPathHash(folders[place], fileNames[place]);
        size_t slot = hash & mask;
        while (table[slot] != 0) slot = (slot + 1) & mask;
        table[slot] = (hash & ~uint64_t{UINT32_MAX}) | (place + 1);
    }
    tableReady.store(true, std::memory_order_release);
}

size_t SongFiles::lookUpHashed(const wchar_t* folder, const wchar_t* fileName) const {
    const size_t mask = table.size() - 1;
    const SongFileKey key{folder, fileName};
    const uint64_t hash = foldedPathHash(folder, fileName);
    for (size_t slot = hash & mask; table[slot] != 0; slot = (slot + 1) & mask) {
        if ((table[slot] ^ hash) >> 32 != 0) continue;
        const size_t place = (table[slot] & UINT32_MAX) - 1;
        if (SongFileCompare::compare({folders[place], fileNames[place]}, key) == 0) return place;
    }
    return notFound;
}

std::vector<HeldSong> SongFiles::find(const std::vector<std::wstring>& paths) const {
    std::vector<HeldSong> found;
    found.reserve(paths.size());
    const std::vector<const Song*>& songs = *packed->allSongs;
    const bool hashed = tableReady.load(std::memory_order_acquire) ||
                        paths.size() * searchPerProbe >= songs.size();
    if (hashed) std::call_once(tableMade, [this] { makeTable(); });
    std::wstring split;
    for (const std::wstring& path : paths) {
        // Only '/' separates: '\\' is an ordinary character of a file name here.
        const size_t slash = path.rfind(L'/');
        if (slash == std::wstring::npos) continue;
        split = path;
        split[slash] = L'\0';
        const wchar_t* folder = split.c_str();
        const wchar_t* fileName = split.c_str() + slash + 1;
        const size_t place = hashed ? lookUpHashed(folder, fileName) : searchSorted(folder, fileName);
        if (place == notFound || folders[place] == nullptr || fileNames[place] == nullptr) continue;
        found.push_back(HeldSong{const_cast<Song*>(songs[place]), folders[place], fileNames[place], generation});
    }
    return found;
}

}  // namespace Quillwater
