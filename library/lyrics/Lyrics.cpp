/*
 * Keeps an inverted index from each lyric word to the songs that contain it, next to a per-song
 * record of words and statistics. addSong runs the parser, which fills both sides; removal goes
 * through the record's word list to find the index entries, so the two must stay in step. Searches
 * and similarity profiles combine the index's counts with the word totals in the records. Both
 * structures are saved and loaded in matching field order, with songs written as engine indices.
 */
#include "library/lyrics/Lyrics.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>

#include "foundation/FileUtil.h"
#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/lyrics/LyricStatistics.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"

namespace Quillwater {

namespace {

// Shared by the index and the song records, so raising it makes both readers reject older data.
constexpr int recordVersion = 1;

std::wstring toWide(const std::string& word) {
    return expandUTF8(word.c_str());
}

// A null pointer becomes an empty word and never reaches squash.
std::string toUTF8(const wchar_t* word) {
    return word != nullptr ? squash(word) : std::string();
}

// A word's frequency in a song: its count over the song's word count.
double frequency(int32_t count, const SongLyrics* record) {
    // The record is used unchecked, so callers pass a non-null one. A count of 3 in 150 words
    // gives 0.02.
    int16_t total = record->statistics[SongLyrics::wordCountStatistic];
    return total == 0 ? 0.0 : static_cast<double>(count) / total;
}

}  // namespace

bool WordHits::matches(const SongLyrics* record) const {
    // Compares identity, not content. Without the null test on record, a song without lyrics would
    // match a null record.
    return song != nullptr && record != nullptr && song->getCustomField(SongCustomField::lyrics) == record;
}

SongLyrics* getSongLyrics(const Song* song) {
    return song != nullptr ? static_cast<SongLyrics*>(song->getCustomField(SongCustomField::lyrics)) : nullptr;
}

const SongLyrics* getSeedLyrics(const MusicData* seed) {
    // The type has to be checked before the cast below, since a seed may be other music data than
    // a song.
    if (seed == nullptr || seed->getMusicDataType() != MusicData::songData) return nullptr;
    return getSongLyrics(static_cast<const Song*>(seed));
}

void Lyrics::addWord(Song* song, const std::string& word, int32_t count) {
    words[word].push_back(WordHits{song, count});
}

void Lyrics::removeWord(Song* song, const std::string& word) {
    // Uses find, not operator[], so that removing an unknown word does not create it. A word whose
    // last hit goes keeps its key and is still written by writeExternal, with zero hits.
    auto found = words.find(word);
    if (found == words.end()) return;
    std::vector<WordHits>& hits = found->second;
    auto hit = std::find_if(hits.begin(), hits.end(), [song](const WordHits& h) { return h.song == song; });
    if (hit != hits.end()) hits.erase(hit);
}

void Lyrics::addSong(Song* song, const std::wstring& text) {
    if (song == nullptr) return;
    SongLyrics* record = getSongLyrics(song);
    if (record != nullptr) {
        // The old hits must go while the record still lists the old words; apply replaces that
        // list, and afterwards they could not be found. The record object itself is reused, so
        // pointers to it stay valid.
        removeSong(song);
    } else {
        auto created = std::make_unique<SongLyrics>();
        // Ownership moves only on success: if the song refuses the field, created still owns the
        // record and frees it.
        if (!song->setCustomField(SongCustomField::lyrics, created.get())) return;
        record = created.release();
    }
    LyricsParser parser;
    parser.parse(text);
    parser.apply(*this, song, *record);
}

void Lyrics::removeSong(Song* song) {
    if (SongLyrics* record = getSongLyrics(song)) record->remove(song, *this);
}

int32_t Lyrics::getCount(const std::string& word, const SongLyrics* record) const {
    auto found = words.find(word);
    if (found == words.end()) return 0;
    // Walks all songs that contain the word, so the cost grows with how common it is.
    for (const WordHits& hit : found->second)
        if (hit.matches(record)) return hit.count;
    return 0;
}

// Finds the songs that contain every query word the index knows, and ignores unknown words. The
// query goes through the same parser as the lyrics, so case and contractions fold alike.
void Lyrics::findSongs(std::vector<Song*>& songs, const std::wstring& text) const {
    LyricsParser parser;
    parser.parse(text);
    size_t known = 0;
    std::unordered_map<Song*, size_t> tally;
    std::vector<Song*> order;
    for (const auto& [word, occurrences] : parser.wordMap) {
        auto found = words.find(word);
        if (found == words.end()) continue;
        ++known;
        // A song has one hit per word, so its tally is the number of known query words it
        // contains. If two of three query words are known, a song needs a tally of 2. The separate
        // order list gives results in the order met, which the unordered map would not.
        for (const WordHits& hit : found->second)
            if (tally[hit.song]++ == 0) order.push_back(hit.song);
    }
    songs.clear();
    if (known == 0) return;
    for (Song* song : order)
        if (tally[song] == known) songs.push_back(song);
}

// Rates each word by the share of records that contain it times its mean frequency over all
// records, in alphabetical order. With two records, a word at 0.04 in both rates 1 * 0.04 = 0.04;
// in only one of them it rates 0.5 * 0.02 = 0.01. Results are appended to ratings, which is not
// cleared.
void Lyrics::getProfile(const std::vector<const SongLyrics*>& records,
                        std::vector<std::unique_ptr<WordRating>>& ratings) const {
    if (records.empty()) return;
    std::set<std::string> all;
    for (const SongLyrics* record : records)
        if (record != nullptr) all.insert(record->words.begin(), record->words.end());
    // Null entries count here too, so they lower every rating.
    double n = static_cast<double>(records.size());
    for (const std::string& word : all) {
        int hits = 0;
        double sum = 0;
        for (const SongLyrics* record : records) {
            int32_t k = record != nullptr ? getCount(word, record) : 0;
            if (k <= 0) continue;
            ++hits;
            sum += frequency(k, record);
        }
        auto rating = std::make_unique<WordRating>();
        rating->word = word;
        rating->rating = (hits / n) * (sum / n);
        ratings.push_back(std::move(rating));
    }
}

void Lyrics::findSimilar(std::vector<Song*>& result, const std::vector<const MusicData*>& seeds, int) const {
    std::vector<const SongLyrics*> records;
    for (const MusicData* seed : seeds)
        if (const SongLyrics* record = getSeedLyrics(seed)) records.push_back(record);
    std::vector<std::unique_ptr<WordRating>> ratings;
    getProfile(records, ratings);
    result.clear();

    std::unordered_map<Song*, double> scores;
    std::vector<Song*> order;
    for (const auto& rating : ratings) {
        if (skipNumbers != 0 && isNumberWord(rating->word)) continue;
        auto found = words.find(rating->word);
        if (found == words.end()) continue;
        for (const WordHits& hit : found->second) {
            // A word that occurs once in a song earns it nothing, and a song with only such
            // matches does not appear in the result.
            if (hit.count == 1) continue;
            const SongLyrics* record = getSongLyrics(hit.song);
            if (record == nullptr) continue;
            auto [entry, added] = scores.try_emplace(hit.song, 0.0);
            if (added) order.push_back(hit.song);
            // The same capped overlap as in LyricDistance: a word adds no more than its rating.
            entry->second += std::min(rating->rating, frequency(hit.count, record));
        }
    }
    result = order;
    // Being stable, the sort keeps songs of equal score in the order they were met.
    std::stable_sort(result.begin(), result.end(), [&scores](Song* a, Song* b) { return scores[a] < scores[b]; });
}

void Lyrics::writeExternal(DataOutput& out, const Engine& engine, std::map<std::wstring, int>& cachedStrings) const {
    out.writeUnsignedByte(recordVersion);
    out.writeInt(static_cast<int32_t>(words.size()));
    // Hits are gathered first because their number is written ahead of them, and it must count
    // only those that are kept.
    std::vector<std::pair<int32_t, int32_t>> stored;
    for (const auto& [word, hits] : words) {
        std::wstring wide = toWide(word);
        FileUtil::writeCachedString(out, wide.c_str(), cachedStrings);
        stored.clear();
        // A song the library no longer holds has no index to read back.
        for (const WordHits& hit : hits) {
            int index = hit.song != nullptr ? engine.indexOf(hit.song) : -1;
            if (index >= 0) stored.emplace_back(index, hit.count);
        }
        out.writeInt(static_cast<int32_t>(stored.size()));
        for (const auto& [index, count] : stored) {
            out.writeInt(index);
            out.writeInt(count);
        }
    }
}

void Lyrics::readExternal(DataInput& in, Engine& engine, std::vector<const wchar_t*>& cachedStrings) {
    // Throws a string literal, so a handler has to catch const char*; one for std::exception will
    // not see it.
    if (in.readUnsignedByte() != recordVersion) throw "unsupported version";
    int32_t count = in.readCount();
    for (int32_t i = 0; i < count && !in.failed; ++i) {
        std::string word = toUTF8(FileUtil::readCachedString(in, cachedStrings));
        int32_t hits = in.readCount();
        for (int32_t k = 0; k < hits && !in.failed; ++k) {
            int32_t index = in.readInt();
            int32_t occurrences = in.readInt();
            // Checked after both reads, so a pair cut short by the end of the data is not added.
            if (in.failed) break;
            addWord(engine.getSerializedSong(index, false), word, occurrences);
        }
    }
}

// The caller owns the result. If reading throws, the unique_ptr frees the partly filled index; if
// the input merely fails, the part read so far is returned and in.failed tells the caller.
Lyrics* Lyrics::readFrom(DataInput& in, Engine& engine, std::vector<const wchar_t*>& cachedStrings) {
    auto index = std::make_unique<Lyrics>();
    index->readExternal(in, engine, cachedStrings);
    return index.release();
}

// Clearing the list makes a second call harmless. The record stays attached to the song and keeps
// its statistics until apply overwrites them.
void SongLyrics::remove(Song* song, Lyrics& index) {
    for (const std::string& word : words) index.removeWord(song, word);
    words.clear();
}

void SongLyrics::writeExternal(DataOutput& out, std::map<std::wstring, int>& cachedStrings) const {
    out.writeUnsignedByte(recordVersion);
    out.writeInt(static_cast<int32_t>(words.size()));
    for (const std::string& word : words) FileUtil::writeCachedString(out, toWide(word).c_str(), cachedStrings);
    // No length is stored with the statistics, and the reader takes as many as its array holds, so
    // changing statisticCount changes the format.
    for (int16_t value : statistics) out.writeShort(value);
}

void SongLyrics::readExternal(DataInput& in, std::vector<const wchar_t*>& cachedStrings) {
    if (in.readUnsignedByte() != recordVersion) throw "unsupported version";
    int32_t count = in.readCount();
    // Appends to words, so the record should be new, as it is in readFrom.
    for (int32_t i = 0; i < count && !in.failed; ++i)
        words.push_back(toUTF8(FileUtil::readCachedString(in, cachedStrings)));
    for (int16_t& value : statistics) value = static_cast<int16_t>(in.readShort());
}

SongLyrics* SongLyrics::readFrom(DataInput& in, std::vector<const wchar_t*>& cachedStrings) {
    auto record = std::make_unique<SongLyrics>();
    record->readExternal(in, cachedStrings);
    return record.release();
}

// Splits more simply than LyricsParser: anything but A to Z in either case separates words, so
// "don't" becomes "don" and "t" and digits vanish. Words are appended, repeats included.
void getWords(const std::string& text, std::vector<std::string>& words, bool skipCommon) {
    // With the lists unloaded isCommonWord would answer false throughout and nothing would be
    // skipped.
    if (skipCommon) loadLyricWordLists();
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    size_t at = 0;
    while (at < text.size()) {
        if (!isLetter(text[at])) {
            ++at;
            continue;
        }
        std::string word;
        while (at < text.size() && isLetter(text[at])) {
            char c = text[at++];
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (!skipCommon || !isCommonWord(word)) words.push_back(std::move(word));
    }
}

}  // namespace Quillwater
