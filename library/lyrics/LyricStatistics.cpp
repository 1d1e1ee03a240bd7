/*
 * Turns lyric text into word counts and style statistics, and scores songs by how close their
 * lyrics are to those of seed songs. parse cuts the text into word and symbol tokens and passes
 * them to doWord and doSymbol, which update the parser's counters; apply then moves the results
 * into the Lyrics index and the song's SongLyrics record. The two distance classes work from those
 * stored records, one comparing statistics, the other word frequencies looked up through the
 * index. The word lists are process-wide sets that must be loaded before lookups mean anything,
 * which the parser's constructor sees to.
 */
#include "library/lyrics/LyricStatistics.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <set>

#include "foundation/WideText.h"
#include "library/model/Engine.h"
#include "library/lyrics/Lyrics.h"
#include "library/model/MusicData.h"
#include "library/model/Numbers.h"
#include "library/model/Song.h"

namespace Quillwater {

// Non-zero drops number words from scoring, not from the profile itself: Lyrics::getProfile still
// rates them, and LyricDistance and Lyrics::findSimilar skip them. LyricDistance applies it both
// when built and when scoring, so a change in between makes its maxScore and its sums disagree.
int skipNumbers = 1;

namespace {

// The most frequent English words, as stored; "one", "two" and "three" occur twice.
const char* const commonWordTable[] = {
    "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "for", "was", "on", "are", "as",
    "with", "his", "they", "at", "be", "this", "from", "i", "have", "or", "by", "one", "had", "not", "but",
    "what", "all", "were", "when", "we", "there", "can", "an", "your", "which", "their", "said", "if", "do",
    "will", "each", "about", "how", "up", "out", "them", "then", "she", "many", "some", "so", "these",
    "would", "other", "into", "has", "more", "her", "two", "like", "him", "see", "time", "could", "no",
    "make", "than", "first", "been", "its", "who", "now", "people", "my", "made", "over", "did", "down",
    "only", "way", "find", "use", "may", "water", "long", "little", "very", "after", "words", "called",
    "just", "where", "most", "know", "get", "through", "back", "much", "before", "go", "good", "new",
    "write", "our", "used", "me", "man", "too", "any", "day", "same", "right", "look", "think", "also",
    "around", "another", "came", "come", "work", "three", "word", "must", "because", "does", "part", "even",
    "place", "well", "such", "here", "take", "why", "things", "help", "put", "years", "different", "away",
    "again", "off", "went", "old", "number", "great", "tell", "men", "say", "small", "every", "found",
    "still", "between", "name", "should", "mr", "home", "big", "give", "air", "line", "set", "own", "under",
    "read", "last", "never", "us", "left", "end", "along", "while", "might", "next", "sound", "below",
    "saw", "something", "thought", "both", "few", "those", "always", "looked", "show", "large", "often",
    "together", "asked", "house", "don't", "world", "going", "want", "important", "until", "one", "form",
    "food", "keep", "feet", "land", "side", "without", "boy", "once", "life", "enough", "took", "sometimes",
    "four", "head", "above", "kind", "began", "almost", "live", "page", "got", "earth", "need", "far",
    "hand", "high", "year", "mother", "light", "parts", "country", "father", "let", "night", "following",
    "two", "picture", "being", "study", "second", "eyes", "soon", "times", "story", "boys", "since",
    "white", "days", "ever", "paper", "hard", "near", "better", "best", "across", "during", "today",
    "others", "however", "sure", "means", "knew", "it's", "try", "told", "young", "miles", "ways", "thing",
    "whole", "hear", "example", "heard", "several", "change", "answer", "room", "against", "top", "turned",
    "three", "learn", "point", "play", "toward", "five", "using", "himself", "usually",
};
// Counts table entries, repeats included, not distinct words. A forgotten comma would silently
// join two neighbouring literals into one entry; the changed count then stops the build.
static_assert(sizeof commonWordTable / sizeof commonWordTable[0] == 293);

const char* const firstPersonTable[] = {"i", "me", "my", "mine", "myself", "we", "us", "ours", "ourself", "ourselves"};
const char* const secondPersonTable[] = {"you", "your", "yours", "yourself"};
const char* const thirdPersonTable[] = {"he",   "she",   "him",    "her",         "his",        "hers",
                                        "himself", "hisself", "herself", "they", "them", "their",
                                        "theirs", "theirselves", "themselves", "theirself"};
const char* const referenceTable[] = {"it",    "its",   "these", "those",     "this", "that",    "there",
                                      "here", "which", "who",   "whom", "whoever", "whomever", "whichever"};
const char* const swearTable[] = {"cunt",  "motherfucker", "cocksucker", "fuck",  "fucked",   "fucking",  "wanker",
                                  "bastard", "bitch", "shit",     "bollocks",   "asshole", "piss",     "pissed",
                                  "crap",  "bloody",       "hell",       "damn",  "goddamn",  "bullshit", "tit",
                                  "tits",  "ass",          "dick",       "cock",  "twat",     "prick",    "arse",
                                  "arsehole", "nigger", "faggot"};
static_assert(sizeof firstPersonTable / sizeof firstPersonTable[0] == 10);
static_assert(sizeof secondPersonTable / sizeof secondPersonTable[0] == 4);
static_assert(sizeof thirdPersonTable / sizeof thirdPersonTable[0] == 16);
static_assert(sizeof referenceTable / sizeof referenceTable[0] == 14);
static_assert(sizeof swearTable / sizeof swearTable[0] == 31);

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::set<std::string>& commonWords = *new std::set<std::string>;
std::set<std::string>& firstPersonWords = *new std::set<std::string>;
std::set<std::string>& secondPersonWords = *new std::set<std::string>;
std::set<std::string>& thirdPersonWords = *new std::set<std::string>;
std::set<std::string>& referenceWordList = *new std::set<std::string>;
std::set<std::string>& swearWordList = *new std::set<std::string>;

// Taking the array by reference keeps its size N, which std::end needs; a plain pointer would have
// lost it.
template <size_t N>
void fill(std::set<std::string>& set, const char* const (&table)[N]) {
    set.insert(std::begin(table), std::end(table));
}

}  // namespace

void loadLyricWordLists() {
    // commonWords stands for all six sets in this test, so it has to be filled last. If an earlier
    // fill throws, the next call starts over, and the sets absorb the entries already inserted.
    if (!commonWords.empty()) return;
    fill(firstPersonWords, firstPersonTable);
    fill(secondPersonWords, secondPersonTable);
    fill(thirdPersonWords, thirdPersonTable);
    fill(referenceWordList, referenceTable);
    fill(swearWordList, swearTable);
    fill(commonWords, commonWordTable);
}

// Gives LyricsParser access to the set, whose name is hidden inside that class by its own counter
// commonWords. The word must already be lower-case, and before loadLyricWordLists has run the
// answer is false.
bool isCommonWord(const std::string& word) {
    return commonWords.count(word) != 0;
}

bool isNumberWord(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',' || c == '+';
    });
}

// Counts runs of vowels, not single vowels: "beautiful" has eau, i and u, giving 3, and "table"
// without its final e has only the a, giving 1. The result can be 0, as for "the"; doWord raises
// that to 1.
int countSyllables(const std::string& word) {
    auto isVowel = [](char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; };
    size_t length = word.size();
    if (length > 0 && word[length - 1] == 'e') --length;
    int groups = 0;
    bool inGroup = false;
    for (size_t i = 0; i < length; ++i) {
        bool vowel = isVowel(word[i]);
        if (vowel && !inGroup) ++groups;
        inGroup = vowel;
    }
    return groups;
}

int overlaps(const std::string& a, const std::string& b, bool skipCommon) {
    std::vector<std::string> first;
    getWords(a, first, skipCommon);
    // The set makes repeated words of a count once, and erasing each match below does the same for
    // b: "love love me" against "love love you" gives 1.
    std::set<std::string> remaining(first.begin(), first.end());
    std::vector<std::string> second;
    // Common words need no filtering here: with skipCommon they are already absent from remaining
    // and so cannot match.
    getWords(b, second, false);
    int count = 0;
    for (const std::string& word : second)
        if (remaining.erase(word) != 0) ++count;
    return count;
}

bool overlaps(const std::vector<std::string>& list, const std::string& text, bool loadLists) {
    if (loadLists) loadLyricWordLists();
    std::vector<std::string> found;
    // getWords yields lower-case runs of the letters a to z, so a list entry with a capital, digit
    // or apostrophe can never match.
    getWords(text, found, false);
    for (const std::string& word : found)
        if (std::find(list.begin(), list.end(), word) != list.end()) return true;
    return false;
}

// ---- parser ----

LyricsParser::LyricsParser() {
    loadLyricWordLists();
}

void LyricsParser::reset() {
    wordMap.clear();
    words = wordsInQuotes = commonWords = letters = sentences = syllables = currentSentence = 0;
    complexWords = longWords = quotationMarks = capitalisedWords = reserved1 = reserved2 = 0;
    symbols = numbers = referenceWords = swearWords = wordsInSentences = stanzas = 0;
    firstPerson = secondPerson = thirdPerson = 0;
    lastLine = -2;
}

void LyricsParser::endSentence() {
    // An empty sentence is not counted, so in "Go. ... Stay." the lone dots add nothing and the
    // result is two sentences.
    if (currentSentence == 0) return;
    ++sentences;
    wordsInSentences += currentSentence;
    currentSentence = 0;
}

// Holds at most one pending token, a word or a symbol, and hands it on when a character of another
// kind arrives. Starting with reset means one parser can be used for several texts, each replacing
// the counts of the last.
void LyricsParser::parse(const std::wstring& text) {
    reset();
    enum class Pending { none, word, symbol };
    Pending pending = Pending::none;
    std::wstring token;
    int line = 0;
    // Leaves nothing pending. The branches that continue without advancing i depend on this: the
    // same character is read again, now starts a token of its own, and the loop cannot get stuck.
    auto handOn = [&]() {
        if (pending == Pending::word) doWord(token, line);
        else if (pending == Pending::symbol) doSymbol(token);
        pending = Pending::none;
        token.clear();
    };
    auto start = [&](Pending kind, wchar_t c) {
        pending = kind;
        token.assign(1, c);
    };

    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (std::iswspace(static_cast<wint_t>(c))) {
            if (c == L'\n') ++line;
            handOn();
            ++i;
        } else if (std::iswalnum(static_cast<wint_t>(c))) {
            if (pending == Pending::symbol) {
                handOn();  // and read the character again
                continue;
            }
            if (pending == Pending::none) start(Pending::word, c);
            else token += c;
            ++i;
        } else if (c == L'\'') {
            // Within a word the apostrophe is kept, so "don't" stays one token. With nothing
            // pending it starts a symbol, so "'til" becomes the symbol ' and the word "til".
            if (pending == Pending::none) start(Pending::symbol, c);
            else token += c;
            ++i;
        } else if (c == L'.') {
            if (pending == Pending::word) {
                // Must be tested before handOn, which empties the token. The match is
                // case-sensitive: "Mr. Lee" ends no sentence, "mr. Lee" does.
                bool title = token == L"Mr" || token == L"Mrs" || token == L"Ms";
                handOn();
                // After a title the full stop ends nothing; otherwise it is read
                // again and ends the sentence.
                if (title) ++i;
                continue;
            }
            if (pending == Pending::none) start(Pending::symbol, c);
            else token += c;
            ++i;
        } else {
            if (pending == Pending::word) {
                handOn();
                continue;
            }
            if (pending == Pending::none) start(Pending::symbol, c);
            else token += c;
            ++i;
        }
    }
    // The last token has no following character to push it out.
    handOn();
}

void LyricsParser::doWord(const std::wstring& word, int line) {
    doWord(squash(word.c_str()), line);
}

void LyricsParser::doSymbol(const std::wstring& token) {
    doSymbol(squash(token.c_str()));
}

void LyricsParser::doSymbol(const std::string& token) {
    ++symbols;
    // A token may hold several characters, and each test counts once per token: a full stop
    // followed by a closing quotation mark ends the sentence and adds one mark. The sentence is
    // closed before any later word is counted.
    if (token.find('.') != std::string::npos) endSentence();
    if (token.find('"') != std::string::npos) ++quotationMarks;
}

void LyricsParser::doWord(const std::string& word, int line) {
    if (lastLine + 1 < line) {
        ++stanzas;
        endSentence();
    }
    lastLine = line;

    ++words;
    // An odd number of marks so far means a quotation is open.
    if (quotationMarks % 2 != 0) ++wordsInQuotes;
    // This is the length of the string, so digits and apostrophes count as letters too.
    letters += static_cast<int32_t>(word.size());
    ++currentSentence;
    if (isNumberWord(word)) ++numbers;

    std::string lower = word;
    // Only A to Z are folded; other bytes pass unchanged.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    // Two forms are derived from here on: counted is the key for wordMap, classWord is what the
    // pronoun, reference and swear lists are asked for. They differ when a contraction is kept
    // whole in the map but classified by its base.
    std::string counted = lower;
    std::string classWord = lower;
    size_t n = lower.size();
    // The search starts at 1 so that a leading apostrophe never produces an empty base.
    size_t p = n > 1 ? lower.find('\'', 1) : std::string::npos;
    if (p == std::string::npos) {
        if (isCommonWord(lower)) ++commonWords;
    } else {
        std::string base = lower.substr(0, p);
        // Recognises n't endings of five or more characters and cuts the n as well: "couldn't" has
        // n = 8 and p = 6, so the base is its first five characters, "could". "can't" and "won't"
        // need their own cases, as cutting would leave "ca" and "wo".
        if (n > 4 && p == n - 2 && lower[p - 1] == 'n' && lower[n - 1] == 't') {
            if (n == 5 && lower.compare(0, 2, "ca") == 0) base = "can";
            else if (n == 5 && lower.compare(0, 2, "wo") == 0) base = "will";
            else base = lower.substr(0, p - 1);
        }
        // A contraction of a common word is counted under that word, so "don't" adds to "do".
        // Otherwise only a trailing apostrophe or 's is dropped, as in "river's" to "river";
        // "ain't", whose base "ai" is not common, stays whole.
        if (isCommonWord(base)) {
            ++commonWords;
            counted = base;
        } else if (p == n - 1 || (n >= 4 && p == n - 2 && lower[n - 1] == 's')) {
            counted = base;
        }
        classWord = base;
    }
    // The first list that holds the word wins, so a word raises at most one of these classes.
    // Pronouns of all three persons also count as reference words; swear words do not.
    if (firstPersonWords.count(classWord) != 0) {
        ++firstPerson;
        ++referenceWords;
    } else if (secondPersonWords.count(classWord) != 0) {
        ++secondPerson;
        ++referenceWords;
    } else if (thirdPersonWords.count(classWord) != 0) {
        ++thirdPerson;
        ++referenceWords;
    } else if (referenceWordList.count(classWord) != 0) {
        ++referenceWords;
    } else if (swearWordList.count(classWord) != 0) {
        ++swearWords;
    }

    // Runs exactly once per word, so the counts in wordMap add up to words.
    ++wordMap[counted];

    int syllableCount = countSyllables(word);
    // Each word has at least one syllable, including "the" and numbers such as "42".
    if (syllableCount == 0) syllableCount = 1;
    syllables += syllableCount;
    if (syllableCount > 2) ++complexWords;
    if (word.size() > 6) ++longWords;

    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    // currentSentence already includes this word, so the test skips the first word of a sentence,
    // where a capital says nothing. "I" is too short, and "USA" fails because its second character
    // is not lower-case.
    if (currentSentence > 1 && word.size() >= 2 && isUpper(word[0]) && isLower(word[1])) ++capitalisedWords;
}

void LyricsParser::apply(Lyrics& index, Song* song, SongLyrics& record) const {
    std::vector<std::string> list;
    list.reserve(wordMap.size());
    for (const auto& [word, occurrences] : wordMap) {
        // The map's keys are distinct, so the song gets one hit per word. addWord itself does not
        // look for duplicates, so a song applied twice without removal would be listed twice.
        index.addWord(song, word, occurrences);
        list.push_back(word);
    }
    // SongLyrics::remove later walks this list to find the song's index entries, so it must name
    // exactly the words added above.
    record.setWords(std::move(list));

    double w = words;
    double s = sentences;
    auto ratio = [](double a, double b) { return b == 0 ? 0.0 : a / b; };
    // The order fixes the meaning of each stored slot, and wordCountStatistic has to name the slot
    // of w. The two long formulas are the Gunning fog index and the Flesch-Kincaid grade: 100
    // words in 10 sentences with 10 complex words give a fog of 0.4 * (10 + 10) = 8. They check
    // for zero themselves because ratio covers a single division only.
    double values[SongLyrics::statisticCount] = {
        ratio(letters, w),
        ratio(syllables, w),
        ratio(complexWords, w),
        ratio(longWords, w),
        ratio(commonWords, w),
        ratio(firstPerson, w),
        ratio(secondPerson, w),
        ratio(thirdPerson, w),
        ratio(capitalisedWords, w),
        w,
        s,
        ratio(wordsInSentences, s),
        ratio(0.5 * quotationMarks, s),
        w == 0 || s == 0 ? 0.0 : 0.4 * (w / s + 100.0 * complexWords / w),
        w == 0 || s == 0 ? 0.0 : 0.39 * (wordsInSentences / s) + 11.8 * (syllables / w) - 15.59,
        ratio(2.0 * wordsInQuotes, quotationMarks),
        ratio(w, stanzas),
        ratio(100.0 * reserved1, s),
        ratio(100.0 * reserved2, s),
        ratio(symbols, w),
        ratio(referenceWords, w),
        ratio(numbers, w),
        ratio(swearWords, w),
    };
    for (int i = 0; i < SongLyrics::statisticCount; ++i)
        record.statistics[i] = clampToInt16(static_cast<long long>(std::trunc(values[i])));
}

// ---- distances ----

long double LyricStyleDistance::operator()(const Song* song) {
    const SongLyrics* record = getSongLyrics(song);
    if (record == nullptr || seed == nullptr) return lyricFarScore;
    long double sum = 0;
    for (int i = 0; i < SongLyrics::statisticCount; ++i) {
        // Converting before subtracting keeps the square out of int, which 65535 squared would
        // overflow.
        long double difference = static_cast<long double>(seed->statistics[i]) - record->statistics[i];
        sum += difference * difference;
    }
    return sum;
}

LyricDistance::LyricDistance(Engine* engine, const std::vector<const MusicData*>& seeds)
    : index(engine != nullptr ? engine->lyrics : nullptr) {
    if (index == nullptr) return;
    // Seeds that are null, not songs or without lyrics drop out here, so the profile is averaged
    // over the remaining ones only.
    for (const MusicData* seed : seeds)
        if (const SongLyrics* record = getSeedLyrics(seed)) records.push_back(record);
    index->getProfile(records, ratings);
    // Adds up the same ratings that scoring walks through, with the same number filter, so
    // maxScore is the most a song can reach.
    for (const auto& rating : ratings)
        if (skipNumbers == 0 || !isNumberWord(rating->word)) maxScore += rating->rating;
}

LyricDistance::~LyricDistance() = default;

long double LyricDistance::operator()(const Song* song) {
    const SongLyrics* record = getSongLyrics(song);
    // Without an index nothing can be compared: every song is far away.
    if (index == nullptr || record == nullptr) return lyricFarScore;
    int16_t total = record->statistics[SongLyrics::wordCountStatistic];
    long double sum = 0;
    for (const auto& rating : ratings) {
        if (skipNumbers != 0 && isNumberWord(rating->word)) continue;
        double v = total == 0 ? 0.0 : static_cast<double>(index->getCount(rating->word, record)) / total;
        // A word earns at most its rating: with a rating of 0.05, a frequency of 0.02 adds 0.02
        // and one of 0.09 adds 0.05. The sum therefore cannot pass maxScore, and a song that meets
        // every rating ends at distance 0, apart from rounding.
        sum += std::min(v, rating->rating);
    }
    return static_cast<long double>(maxScore) - sum;
}

std::unique_ptr<SongDistance> createLyricStyleDistance(Engine*, const MusicData* seed) {
    const SongLyrics* record = getSeedLyrics(seed);
    if (record == nullptr) return nullptr;
    // The distance keeps the bare pointer, so the seed's record must outlive it.
    return std::make_unique<LyricStyleDistance>(record);
}

std::unique_ptr<SongDistance> createLyricStyleDistance(Engine* engine, const std::vector<const MusicData*>& seeds) {
    for (const MusicData* seed : seeds)
        if (getSeedLyrics(seed) != nullptr) return createLyricStyleDistance(engine, seed);
    return nullptr;
}

std::unique_ptr<SongDistance> createLyricDistance(Engine* engine, const MusicData* seed) {
    // Unlike the style version this never returns null; a seed without lyrics is dropped by the
    // constructor.
    return std::make_unique<LyricDistance>(engine, std::vector<const MusicData*>{seed});
}

std::unique_ptr<SongDistance> createLyricDistance(Engine* engine, const std::vector<const MusicData*>& seeds) {
    return std::make_unique<LyricDistance>(engine, seeds);
}

}  // namespace Quillwater
