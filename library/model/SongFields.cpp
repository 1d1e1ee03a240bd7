/*
 * Turns a song and a field number into what a list needs to show, sort or filter it: text, a
 * number, a time or a flag, each with its own switch. The text and number readers hand numbers
 * without a case to the expression slots, which run user-defined expressions through
 * expressionHooks(). addExprField fills those slots and resetExprFields empties them, and both
 * update fieldTypes so that getFieldType agrees with the slots. Readers accept a null song and
 * answer with an empty value, so callers can't tell a missing song from a blank field.
 */
#include "library/model/SongFields.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <limits>

#include "foundation/TextCompare.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/DateText.h"
#include "library/model/ExpressionHooks.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"

namespace Quillwater {

// Indexed by field number, so the order of the entries matters. The table is not const because
// addExprField and resetExprFields rewrite the entries from firstExprField on.
int fieldTypes[songFieldCount] = {
    textFieldType,   textFieldType,   numberFieldType, textFieldType,   numberFieldType,  // 0-4
    numberFieldType, textFieldType,   numberFieldType, textFieldType,   textFieldType,    // 5-9
    dateFieldType,   textFieldType,   filterFieldType, numberFieldType, textFieldType,    // 10-14
    textFieldType,   textFieldType,   textFieldType,   numberFieldType, numberFieldType,  // 15-19
    flagFieldType,   flagFieldType,   flagFieldType,   dateFieldType,   flagFieldType,    // 20-24
    numberFieldType, numberFieldType, flagFieldType,   dateFieldType,   numberFieldType,  // 25-29
    textFieldType,   flagFieldType,   numberFieldType, textFieldType,   textFieldType,    // 30-34
    textFieldType,   textFieldType,   textFieldType,   textFieldType,   textFieldType,    // 35-39
    textFieldType,   textFieldType,   textFieldType,   numberFieldType, textFieldType,    // 40-44
};

// A null entry marks a free slot; no other table is consulted for that. The table owns its
// expressions until resetExprFields destroys them.
Expression* exprFieldExpression[exprFieldCount] = {};
// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::wstring (&exprFieldLabel)[exprFieldCount] = *new std::wstring[1][exprFieldCount];
// Holds the same type as fieldTypes[firstExprField + slot] once a slot has been filled or reset,
// so the two must be written together.
int exprFieldType[exprFieldCount] = {};

// While false, a variable-rate song shows "vbr" in place of its number. Only the text is affected:
// getFieldNumber returns the stored bitrate either way.
bool showAverageBitrate = false;

// Optional. When it is null or returns an empty text, the label is plain "Recommendation"; a
// result of "Radio" would give "Radio Recommendation".
std::wstring (*recommendationSourceFunction)(const Song* song) = nullptr;

namespace {

// Catch-all names, compared ignoring case. getFieldNumber reports 0 for the counts of such an
// artist or album, while getField still shows the real count.
const wchar_t* const variousArtists = L"Various Artists";
const wchar_t* const miscellaneous = L"Miscellaneous";

// Artist type keys the desktop client translates.
struct ArtistTypeKey {
    int type;
    const wchar_t* key;
};
// A type without an entry here gives an empty text.
const ArtistTypeKey artistTypeKeys[] = {
    {1, L"IDSTR_SF_INDIVIDUAL"}, {2, L"IDSTR_SF_MALE"},       {3, L"IDSTR_SF_FEMALE"},
    {4, L"IDSTR_SF_CONDUCTOR"},  {5, L"IDSTR_SF_COMPOSER"},   {10, L"IDSTR_SF_GROUP"},
    {11, L"IDSTR_SF_ORCHESTRA"}, {20, L"IDSTR_SF_COLLABORATION"},
};

// Building a std::wstring from a null pointer is undefined, so null names and titles go through
// here and become empty.
std::wstring text(const wchar_t* value) {
    return value != nullptr ? std::wstring(value) : std::wstring();
}

std::wstring number(long long value) {
    return std::to_wstring(value);
}

// "%d" of a value, or the empty text when it is not above 0.
std::wstring positiveNumber(long long value) {
    return value > 0 ? number(value) : std::wstring();
}

bool isNamed(const wchar_t* name, const wchar_t* expected) {
    return name != nullptr && wcscasecmp(name, expected) == 0;
}

// The custom-field slot is an untyped pointer, so the cast holds only for the numbers that store
// an artist: composer, lyricist, orchestra and conductor.
const Artist* roleArtist(const Song* song, int customField) {
    return static_cast<const Artist*>(song->getCustomField(customField));
}

// Returns the artist's own text without copying it, for getStoredFieldText. Null covers both a
// missing artist and an artist without a name.
const wchar_t* roleNameText(const Song* song, int customField) {
    const Artist* artist = roleArtist(song, customField);
    return artist != nullptr ? artist->name : nullptr;
}

std::wstring roleName(const Song* song, int customField) {
    const Artist* artist = roleArtist(song, customField);
    return artist != nullptr ? text(artist->name) : std::wstring();
}

// Returns the index into the expression tables, or -1 for a field outside their range. Callers
// must check for -1 before indexing.
int exprSlot(int field) {
    if (field < firstExprField || field >= firstExprField + exprFieldCount) return -1;
    return field - firstExprField;
}

// Whole part of an evaluated number, clamped into 64 bits; NaN gives 0.
int64_t truncateToInt64(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // As a double this literal rounds up to 2^63, one more than the largest int64_t, so >= stops
    // exactly the values too large for the cast.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);  // truncates toward zero
}

std::wstring exprFieldText(const Song* song, int slot) {
    Expression* expression = exprFieldExpression[slot];
    if (expression == nullptr) return {};
    // The hook takes a non-const song, hence the const_cast. Its result is a temporary that lives
    // until expand has returned, so the pointer stays valid for the call.
    std::wstring value = expand(expressionHooks().text(expression, const_cast<Song*>(song)).c_str());
    // Cut after expand, so the limit counts wide characters and not the bytes of the hook's text.
    if (value.size() > maxExprFieldText) value.resize(maxExprFieldText);
    return value;
}

std::wstring recommendationText(const Song* song) {
    std::wstring source;
    if (recommendationSourceFunction != nullptr) source = recommendationSourceFunction(song);
    return source.empty() ? std::wstring(L"Recommendation") : source + L" Recommendation";
}

// The order of the tests decides, since a song can carry several of these bits. A recommendation
// wins over everything, and data wins over the failure bits: songHasData with songUnanalyzable
// reads "Identified (by name only)", not "Unanalyzable".
std::wstring statusText(const Song* song) {
    if (song->flags & songRecommendation) return recommendationText(song);
    if (song->hasData()) {
        if (song->flags & songProcessed) return L"Analyzed";
        if (song->flags & songUnanalyzable) return L"Identified (by name only)";
        return L"Identified (to be verified)";
    }
    if (song->flags & songInsufficientResources) return L"Unanalyzable (insufficient resources)";
    if (song->flags & songUnanalyzable) return L"Unanalyzable";
    return L"To be analyzed";
}

std::wstring artistTypeText(const Artist* artist) {
    if (artist == nullptr) return {};
    for (const ArtistTypeKey& entry : artistTypeKeys)
        if (entry.type == artist->type) return entry.key;
    return {};
}

std::wstring bitRateText(const Song* song) {
    // A variable-rate song with a bitrate of 192 gives "vbr", or "192kbps" once showAverageBitrate
    // is set. A bitrate of 0 or less gives an empty text.
    if ((song->flags & songVBR) && !showAverageBitrate) return L"vbr";
    if (song->bitrate > 0) return number(song->bitrate) + L"kbps";
    return {};
}

std::wstring ratingText(const Song* song) {
    int rating = song->getIntField(SongCustomField::rating);
    // A rating of 4 gives "****". The check also keeps a negative rating from turning into a huge
    // length in the size_t cast.
    if (rating < 1 || rating > 5) return {};
    return std::wstring(static_cast<size_t>(rating), L'*');
}

std::wstring fileSizeText(const Song* song) {
    int64_t size = getFileSize(song);
    if (size <= 0) return {};
    wchar_t digits[l2acBufferSize];
    l2ac(digits, static_cast<long>(size));
    return digits;
}

std::wstring dateText(int64_t time, bool longDate) {
    return getDateString(time, longDate);
}

std::wstring yesNo(bool yes) {
    return yes ? L"Yes" : L"No";
}

size_t albumSongCount(const Album* album) {
    return album != nullptr ? album->songs.size() : 0;
}

}  // namespace

// Returns -1 for a number outside the table. For an expression field the answer changes as slots
// are filled and reset.
int getFieldType(int field) {
    if (field < 0 || field >= songFieldCount) return -1;
    return fieldTypes[field];
}

// Text for display. Values that mean "not set", such as track 0 or play count 0, become empty
// instead of "0", so sorting should use getFieldNumber or getFieldTime.
std::wstring getField(const Song* song, int field, bool longDate) {
    if (song == nullptr) return {};
    switch (field) {
    case SongFieldId::album: return song->album != nullptr ? text(song->album->name) : std::wstring();
    case SongFieldId::artist: return song->artist != nullptr ? text(song->artist->name) : std::wstring();
    case SongFieldId::length: return getLength(song);
    case SongFieldId::title: return text(song->title);
    case SongFieldId::track: return positiveNumber(song->track);
    case SongFieldId::year: return positiveNumber(song->year);
    case SongFieldId::status: return statusText(song);
    case SongFieldId::fileSize: return fileSizeText(song);
    case SongFieldId::genre: return song->genre != nullptr ? text(song->genre->name) : std::wstring();
    case SongFieldId::path:
        if (song->flags & songRecommendation) return recommendationText(song);
        return song->getFull();
    case SongFieldId::dateAdded: return dateText(song->dateAdded, longDate);
    case SongFieldId::artistType: return artistTypeText(song->artist);
    case SongFieldId::filterReference: return {};
    case SongFieldId::artistSongCount:
        return song->artist != nullptr ? number(song->artist->songCount) : std::wstring();
    case SongFieldId::composer: return roleName(song, SongCustomField::composer);
    case SongFieldId::conductor: return roleName(song, SongCustomField::conductor);
    case SongFieldId::orchestra: return roleName(song, SongCustomField::orchestra);
    case SongFieldId::lyricist: return roleName(song, SongCustomField::lyricist);
    case SongFieldId::bitRate: return bitRateText(song);
    case SongFieldId::rating: return ratingText(song);
    // These four have no text form here; getFieldFlag gives their value. The duplicate and enabled
    // flags have both forms.
    case SongFieldId::hasImage:
    case SongFieldId::hasLyrics:
    case SongFieldId::dataInTag:
    case SongFieldId::isProtected: return {};
    case SongFieldId::modified: return dateText(song->modified, longDate);
    case SongFieldId::hasDuplicate: return yesNo((song->flags & songHasDuplicate) != 0);
    case SongFieldId::albumSongCount:
        return song->album != nullptr ? number(static_cast<long long>(albumSongCount(song->album))) : std::wstring();
    case SongFieldId::albumArtistCount:
        return song->album != nullptr ? number(song->album->getArtistCount()) : std::wstring();
    case SongFieldId::lastPlayed: {
        // Read through getFieldTime so that text and time come from the same source. Time 0 means
        // no play is recorded and stays blank instead of showing a date in 1970.
        int64_t played = getFieldTime(song, field);
        return played != 0 ? dateText(played, longDate) : std::wstring();
    }
    case SongFieldId::playCount: {
        int32_t count = song->getIntField(SongCustomField::playCount);
        return count != 0 ? number(count) : std::wstring();
    }
    case SongFieldId::publisher:
        return text(static_cast<const wchar_t*>(song->getCustomField(SongCustomField::publisher)));
    case SongFieldId::enabled: return yesNo((song->flags & songDisabled) == 0);
    case SongFieldId::partOfSet:
        return text(static_cast<const wchar_t*>(song->getCustomField(SongCustomField::partOfSet)));
    case SongFieldId::serviceValue: return song->serviceId != 0 ? number(song->serviceId) : std::wstring();
    // The bytes mean something only while songHasPUID is set, so the flag is tested first.
    case SongFieldId::puid: return (song->flags & songHasPUID) ? expand(song->getPUIDString().c_str()) : std::wstring();
    default: break;
    }
    // Reached only by numbers without a case above, so a built-in field takes precedence over an
    // expression slot.
    int slot = exprSlot(field);
    return slot >= 0 ? exprFieldText(song, slot) : std::wstring();
}

// Gives the same text as getField without a copy, for fields stored as plain text. True means the
// field was answered, with null standing for empty; false means the text has to be built by
// getField. The pointer belongs to the song, album or artist and is valid only while that text is
// neither replaced nor freed.
bool getStoredFieldText(const Song* song, int field, const wchar_t*& text) {
    text = nullptr;
    if (song == nullptr) return true;
    switch (field) {
    case SongFieldId::album: text = song->album != nullptr ? song->album->name : nullptr; return true;
    case SongFieldId::artist: text = song->artist != nullptr ? song->artist->name : nullptr; return true;
    case SongFieldId::title: text = song->title; return true;
    case SongFieldId::genre: text = song->genre != nullptr ? song->genre->name : nullptr; return true;
    case SongFieldId::composer: text = roleNameText(song, SongCustomField::composer); return true;
    case SongFieldId::conductor: text = roleNameText(song, SongCustomField::conductor); return true;
    case SongFieldId::orchestra: text = roleNameText(song, SongCustomField::orchestra); return true;
    case SongFieldId::lyricist: text = roleNameText(song, SongCustomField::lyricist); return true;
    case SongFieldId::publisher:
        text = static_cast<const wchar_t*>(song->getCustomField(SongCustomField::publisher));
        return true;
    case SongFieldId::partOfSet:
        text = static_cast<const wchar_t*>(song->getCustomField(SongCustomField::partOfSet));
        return true;
    default: return false;
    }
}

// Data of another type gives an empty text. The type is checked before the cast, and the overload
// called here accepts null as well.
std::wstring getField(const MusicData* data, int field, bool longDate) {
    if (data == nullptr || data->getMusicDataType() != MusicData::songData) return {};
    return getField(dynamic_cast<const Song*>(data), field, longDate);
}

// Values come back raw, without the blanking getField does: a rating of 9 returns 9 here but has
// no text. A result of 0 can therefore mean zero, absent or not a number field.
int64_t getFieldNumber(const Song* song, int field) {
    if (song == nullptr) return 0;
    switch (field) {
    case SongFieldId::length: return song->seconds;
    case SongFieldId::track: return song->track;
    case SongFieldId::year: return song->year;
    case SongFieldId::fileSize: return getFileSize(song);
    case SongFieldId::artistSongCount:
        // An artist named "various artists" with 300 songs yields 0 here, though getField shows
        // "300". A null name doesn't match, so its count is returned.
        if (song->artist == nullptr || isNamed(song->artist->name, variousArtists)) return 0;
        return song->artist->songCount;
    case SongFieldId::bitRate: return song->bitrate;
    case SongFieldId::rating: return song->getIntField(SongCustomField::rating);
    case SongFieldId::albumSongCount:
        if (song->album == nullptr || isNamed(song->album->name, miscellaneous)) return 0;
        return static_cast<int64_t>(albumSongCount(song->album));
    case SongFieldId::albumArtistCount:
        if (song->album == nullptr || isNamed(song->album->name, miscellaneous)) return 0;
        return song->album->getArtistCount();
    case SongFieldId::playCount: return song->getIntField(SongCustomField::playCount);
    case SongFieldId::partOfSet: {
        auto partOfSet = static_cast<const wchar_t*>(song->getCustomField(SongCustomField::partOfSet));
        // The part of set is stored as text, so its number has to be extracted; a song without one
        // gives 0.
        return partOfSet != nullptr ? getFirstNumber(partOfSet) : 0;
    }
    case SongFieldId::serviceValue: return song->serviceId;
    default: break;
    }
    int slot = exprSlot(field);
    if (slot < 0 || exprFieldExpression[slot] == nullptr) return 0;
    // Fractions are dropped toward zero: 3.9 gives 3 and -3.9 gives -3. getExprFieldValue keeps
    // the fraction.
    return truncateToInt64(expressionHooks().number(exprFieldExpression[slot], const_cast<Song*>(song)));
}

// Seconds since 1970. 0 stands both for a time that is not set and for a field that is not a date.
int64_t getFieldTime(const Song* song, int field) {
    if (song == nullptr) return 0;
    switch (field) {
    case SongFieldId::dateAdded: return song->dateAdded;
    case SongFieldId::modified: return song->modified;
    case SongFieldId::lastPlayed: return song->getIntField(SongCustomField::lastPlayed);
    default: return 0;
    }
}

bool getFieldFlag(const Song* song, int field) {
    if (song == nullptr) return false;
    switch (field) {
    case SongFieldId::hasImage: return (song->flags & songHasImage) != 0;
    case SongFieldId::hasLyrics: return (song->flags & songHasLyrics) != 0;
    case SongFieldId::dataInTag: return (song->flags & songDataFromTag) != 0;
    case SongFieldId::hasDuplicate: return (song->flags & songHasDuplicate) != 0;
    case SongFieldId::isProtected: return (song->flags & songProtected) != 0;
    // The stored bit has the opposite sense, so a new song with flags 0 counts as enabled.
    case SongFieldId::enabled: return (song->flags & songDisabled) == 0;
    default: return false;
    }
}

std::wstring getLength(const Song* song) {
    if (song == nullptr || song->seconds == 0) return {};
    wchar_t buffer[32];
    // 225 seconds give "3:45". There is no hours part, so 3725 seconds give "62:05". The longest
    // length an int16_t holds, 32767, gives "546:07", well within the buffer.
    swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%d:%02d", song->seconds / 60, song->seconds % 60);
    return buffer;
}

int64_t getFileSize(const Song* song) {
    return song != nullptr ? song->size : 0;
}

bool isDateField(int op) {
    return op != 4 && op != 5;
}

// Puts the expression into the lowest free slot, making it field firstExprField + slot. False
// means either that the text didn't parse or that every slot is taken; the tables are unchanged in
// both cases.
bool addExprField(std::string label, std::string expressionText, int type) {
    Expression* expression = expressionHooks().parse(expressionText.c_str());
    if (expression == nullptr) return false;
    for (int slot = 0; slot < exprFieldCount; ++slot) {
        if (exprFieldExpression[slot] != nullptr) continue;
        exprFieldExpression[slot] = expression;
        exprFieldLabel[slot] = expand(label.c_str());
        exprFieldType[slot] = type;
        // Without this, getFieldType would go on reporting the slot's previous type.
        fieldTypes[firstExprField + slot] = type;
        return true;
    }
    // No slot took ownership, so the parsed expression has to be destroyed here.
    expressionHooks().destroy(expression);
    return false;
}

// Destroys every expression and returns the slots to empty text fields, so the next addExprField
// starts at slot 0 again. Expression pointers taken from the table earlier are dangling
// afterwards. Calling it twice is harmless, because empty slots are skipped.
void resetExprFields() {
    for (int slot = 0; slot < exprFieldCount; ++slot) {
        if (exprFieldExpression[slot] != nullptr) expressionHooks().destroy(exprFieldExpression[slot]);
        exprFieldExpression[slot] = nullptr;
        exprFieldLabel[slot].clear();
        exprFieldType[slot] = textFieldType;
        fieldTypes[firstExprField + slot] = textFieldType;
    }
}

bool isExprFieldActive(int field) {
    int slot = exprSlot(field);
    return slot >= 0 && exprFieldExpression[slot] != nullptr;
}

// Unlike getFieldNumber, this tells a failed evaluation from a real 0 and keeps the fraction. With
// a null song or an inactive slot it returns false and leaves value untouched.
bool getExprFieldValue(const Song* song, int field, double& value) {
    const int slot = exprSlot(field);
    if (song == nullptr || slot < 0 || exprFieldExpression[slot] == nullptr) return false;
    return expressionHooks().validNumber(exprFieldExpression[slot], const_cast<Song*>(song), value);
}

}  // namespace Quillwater
