/*
 * Compares two songs by one field number, as the comparison object of a sort. The constructor
 * settles whether the field is an active numeric expression; if so the call operator compares the
 * evaluated numbers itself, otherwise it hands the pair to less, which picks the key for the
 * field. That method describes the ascending order alone, and descending order comes from swapping
 * the two songs. Songs with equal keys compare false both ways, so a stable sort keeps them in the
 * order they came in.
 */
#include "library/model/SongSorter.h"

#include <cwchar>
#include <string>
#include <utility>

#include "foundation/TextCompare.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"

namespace Quillwater {

namespace {

// A song without an album gets the empty name, so it still takes part in the comparison.
std::wstring albumSortName(const Song* song) {
    return song->album != nullptr ? song->album->getSortName() : std::wstring();
}

std::wstring artistSortName(const Song* song) {
    return song->artist != nullptr ? song->artist->getSortName() : std::wstring();
}

int compareNames(const std::wstring& a, const std::wstring& b) {
    return compareToIgnorePunctuation(a.c_str(), b.c_str());
}

// -1 recommendation; analysed 0 processed, 2 unanalyzable, else 1; not
// analysed 4 insufficient resources, 5 unanalyzable, else 3.
int statusOrder(const Song* song) {
    // Tested before the analysis state, so a recommendation answers -1 whatever its other flags
    // say.
    if (song->flags & songRecommendation) return -1;
    if (song->hasData()) {
        if (song->flags & songProcessed) return 0;
        return (song->flags & songUnanalyzable) ? 2 : 1;
    }
    // With both flags set on a song without data, this one wins and the answer is 4, not 5.
    if (song->flags & songInsufficientResources) return 4;
    return (song->flags & songUnanalyzable) ? 5 : 3;
}

// Only the four role fields may be passed: every number without a case, not just the lyricist's,
// ends in the default.
int roleField(int field) {
    switch (field) {
    case SongFieldId::composer: return SongCustomField::composer;
    case SongFieldId::conductor: return SongCustomField::conductor;
    case SongFieldId::orchestra: return SongCustomField::orchestra;
    default: return SongCustomField::lyricist;
    }
}

// A song without the role artist never sorts first.
bool roleLess(const Song* a, const Song* b, int customField) {
    // The stored value is read as an artist without a check, so customField must be one of the
    // role slots that roleField returns.
    const auto* first = static_cast<const Artist*>(a->getCustomField(customField));
    const auto* second = static_cast<const Artist*>(b->getCustomField(customField));
    // The first song has to be tested first. When neither has the artist this answers false both
    // ways and the songs tie; with the tests exchanged, each would count as less than the other
    // and break the sort's ordering rule.
    if (first == nullptr) return false;
    if (second == nullptr) return true;
    return compareNames(first->getSortName(), second->getSortName()) < 0;
}

template <typename Value>
bool numberLess(Value a, Value b) {
    return a < b;
}

}  // namespace

bool SongNameCompare(const Song* a, const Song* b) {
    int order = compareNames(a->getSortName(), b->getSortName());
    if (order != 0) return order < 0;
    // Reached only when the sort names tie, for instance when they differ in punctuation alone. A
    // null title counts as empty because wcscmp needs two real strings.
    return std::wcscmp(a->title != nullptr ? a->title : L"", b->title != nullptr ? b->title : L"") < 0;
}

SongSorter::SongSorter(int field, bool ascending, bool secondary)
    : field(field), ascending(ascending), secondary(secondary) {
    // Decided once, so every comparison of one sort uses the same order.
    numericExpression = field >= firstExprField && field < firstExprField + exprFieldCount &&
                        isExprFieldActive(field) && fieldTypes[field] == numberFieldType;
}

bool SongSorter::operator()(const Song* a, const Song* b) const {
    if (numericExpression) {
        double first = 0;
        double second = 0;
        // Both values are evaluated before anything is decided: if only the first is valid it goes
        // first, if only the second is valid the answer is false, and two failures tie.
        const bool firstValid = getExprFieldValue(a, field, first);
        const bool secondValid = getExprFieldValue(b, field, second);
        // Failed values come last in either direction.
        if (!firstValid || !secondValid) return firstValid && !secondValid;
        return ascending ? first < second : second < first;
    }
    // Swapping the songs keeps equal ones equal, whereas negating the result would put each before
    // the other. The swap also reverses the secondary keys: in a descending album order, track 7
    // comes before track 3 of the same album.
    return ascending ? less(a, b) : less(b, a);
}

bool SongSorter::less(const Song* a, const Song* b) const {
    switch (field) {
    case SongFieldId::album: {
        int order = compareNames(albumSortName(a), albumSortName(b));
        // Without secondary, songs with the same album name tie; with it, the track number
        // decides.
        if (order != 0 || !secondary) return order < 0;
        return a->track < b->track;
    }
    case SongFieldId::artist: {
        int order = compareNames(artistSortName(a), artistSortName(b));
        if (order != 0 || !secondary) return order < 0;
        // The album name is compared before the track, so track 2 of one album does not land among
        // the tracks of another album by the same artist.
        order = compareNames(albumSortName(a), albumSortName(b));
        if (order != 0) return order < 0;
        return a->track < b->track;
    }
    case SongFieldId::length: return numberLess(a->seconds, b->seconds);
    case SongFieldId::track: return numberLess(a->track, b->track);
    case SongFieldId::year: return numberLess(a->year, b->year);
    case SongFieldId::bitRate: return numberLess(a->bitrate, b->bitrate);
    case SongFieldId::dateAdded: return numberLess(a->dateAdded, b->dateAdded);
    case SongFieldId::modified: return numberLess(a->modified, b->modified);
    case SongFieldId::fileSize: return numberLess(getFileSize(a), getFileSize(b));
    case SongFieldId::title: return compareNames(a->getSortName(), b->getSortName()) < 0;
    case SongFieldId::status: return statusOrder(a) < statusOrder(b);
    case SongFieldId::composer:
    case SongFieldId::conductor:
    case SongFieldId::orchestra:
    case SongFieldId::lyricist: return roleLess(a, b, roleField(field));
    case SongFieldId::rating:
        return numberLess(a->getIntField(SongCustomField::rating), b->getIntField(SongCustomField::rating));
    case SongFieldId::lastPlayed:
        return numberLess(a->getIntField(SongCustomField::lastPlayed), b->getIntField(SongCustomField::lastPlayed));
    case SongFieldId::playCount:
        return numberLess(a->getIntField(SongCustomField::playCount), b->getIntField(SongCustomField::playCount));
    // Fields without a case, including expression fields that are not compared as numbers, go by
    // their display text in the long date form.
    default: return compareNames(getField(a, field, true), getField(b, field, true)) < 0;
    }
}

}  // namespace Quillwater
