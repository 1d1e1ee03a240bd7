/*
 * Evaluates the expression nodes that read facts about a song: fields as text, numbers, flags, and
 * counts over its album or artist. Nodes that are given a context find the song through
 * currentSong and answer an empty text or 0 without one; the valueOf methods get the song by
 * reference, so it must exist by then. Fields read as text become numbers through leadingNumber,
 * and yes-or-no facts are given as 1 or 0.
 */
#include "expression/SongExpressions.h"

#include <cwchar>
#include <set>
#include <vector>

#include "library/model/PeerInfo.h"
#include "expression/ExpressionContext.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/WholeNumber.h"
#include "foundation/WideText.h"
#include "library/model/Album.h"
#include "library/model/Artist.h"
#include "library/model/Engine.h"
#include "library/model/Genre.h"
#include "library/model/Song.h"
#include "library/model/SongFields.h"

namespace Quillwater {

// No conversion table is given for the analysis values: they stay raw.
double cvtScale[35] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Subtracted after the division by cvtScale; with scale 1 and offset 0 a value comes out
// unchanged.
double cvtOffset[35] = {};

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A double custom field (owned double), 0 when absent.
double doubleField(const Song& song, int number) {
    auto* value = static_cast<const double*>(song.getCustomField(number));
    return value == nullptr ? 0 : *value;
}

double flag(const Song& song, uint32_t bit) {
    return (song.flags & bit) != 0 ? 1 : 0;
}

bool isNamed(const wchar_t* name, const wchar_t* text) {
    return name != nullptr && wcscasecmp(name, text) == 0;
}

// Counts distinct genres by pointer: three songs with genres A, A and B give 2. Songs without a
// genre and null entries are left out.
size_t countGenres(const std::vector<Song*>& songs) {
    std::set<const Genre*> genres;
    for (const Song* song : songs)
        if (song != nullptr && song->genre != nullptr) genres.insert(song->genre);
    return genres.size();
}

}  // namespace

// Reads the number a text starts with and ignores the rest: "3/12" gives 3, " -2.5dB" gives -2.5,
// "1e3x" gives 1000, and a text without a leading number gives 0.
double leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" has one and goes on, while "-." has none
    // and reads as 0.
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent counts only when a digit follows; for "3em" end stays behind the 3 and the
        // value is 3.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            end = j;
        }
    }
    // Only the decimal form was matched, read the same in every locale.
    double value = 0;
    // The reader takes no '+', which adds nothing.
    if (text[start] == '+') ++start;
    return readDecimal(std::string_view(text).substr(start, end - start), value) ? value : 0;
}

const Song* currentSong(ExpressionContext* ctx) {
    return ctx == nullptr ? nullptr : ctx->getCurrentSong();
}

std::string LookupExpression::as_str(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    if (song == nullptr) return {};
    return squash(getField(song, kind, false).c_str());
}

void LookupExpression::as_str_into(ExpressionContext* ctx, std::string& out) {
    // No song reads as a stored empty text.
    const wchar_t* stored = nullptr;
    // Text the song already stores is converted straight from its pointer; only other fields need
    // getField to build a string first.
    if (storedText(ctx, stored))
        squashInto(stored, out);
    else
        squashInto(getField(currentSong(ctx), kind, false).c_str(), out);
}

bool LookupExpression::storedText(ExpressionContext* ctx, const wchar_t*& text) {
    return getStoredFieldText(currentSong(ctx), kind, text);
}

double LookupExpression::as_double(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    if (song == nullptr) return 0;
    return leadingNumber(squash(getField(song, kind, false).c_str()));
}

std::string LookupExpression::dbg() const {
    return "song[" + std::to_string(kind) + "]";
}

// operand gives the field's name and may itself be an expression, so it is evaluated through ctx,
// which must not be null here.
std::string UserFieldExpression::as_str(ExpressionContext* ctx) {
    // The name is read first: that clears the flags, as every named lookup does.
    std::wstring name = expand(ctx->as_str(operand.get()).c_str());
    const Song* song = currentSong(ctx);
    if (song == nullptr) return {};
    return squash(song->getMapField(SongCustomField::userFields, name).c_str());
}

double UserFieldExpression::as_double(ExpressionContext* ctx) {
    return leadingNumber(as_str(ctx));
}

std::string UserFieldExpression::dbg() const {
    return "field " + dbgOf(operand);
}

double AcousticParamExpression::as_double(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    // The bound matches the 35 entries of cvtScale and cvtOffset; change them together.
    if (song == nullptr || index < 0 || index >= 35) return 0;
    return song->values[index] / cvtScale[index] - cvtOffset[index];
}

double YearExpression::valueOf(const Song& song) {
    return song.year;
}

double SecondsExpression::valueOf(const Song& song) {
    return song.seconds;
}

double SizeExpression::valueOf(const Song& song) {
    return static_cast<double>(song.size);
}

double DateAddedExpression::valueOf(const Song& song) {
    return static_cast<double>(song.dateAdded);
}

double LastModifiedExpression::valueOf(const Song& song) {
    return static_cast<double>(song.modified);
}

double LastPlayedExpression::valueOf(const Song& song) {
    return song.getIntField(SongCustomField::lastPlayed);
}

double PlayCountExpression::valueOf(const Song& song) {
    return song.getIntField(SongCustomField::playCount);
}

double RatingExpression::valueOf(const Song& song) {
    return song.getIntField(SongCustomField::rating);
}

double BitRateExpression::valueOf(const Song& song) {
    return song.bitrate;
}

// A song without the field reads as 0, the same as a stored gain of 0.
double AlbumGainExpression::valueOf(const Song& song) {
    return doubleField(song, SongCustomField::albumGain);
}

double TrackGainExpression::valueOf(const Song& song) {
    return doubleField(song, SongCustomField::trackGain);
}

double ArtistTracksExpression::valueOf(const Song& song) {
    // Songs without an artist and songs under this name, in any letter case, give 0, even though
    // the artist has a songCount.
    if (song.artist == nullptr || isNamed(song.artist->name, L"Various Artists")) return 0;
    return song.artist->songCount;
}

double AlbumTracksExpression::valueOf(const Song& song) {
    return song.album == nullptr ? 0 : static_cast<double>(song.album->songs.size());
}

double AlbumArtistsExpression::valueOf(const Song& song) {
    // An album of this name gives 0 instead of its artist count; AlbumTracksExpression makes no
    // such exception.
    if (song.album == nullptr || isNamed(song.album->name, L"Miscellaneous")) return 0;
    return song.album->getArtistCount();
}

double ArtistAlbums::valueOf(const Song& song) {
    return song.artist == nullptr ? 0 : static_cast<double>(song.artist->albums.size());
}

double ArtistGenres::valueOf(const Song& song) {
    if (song.artist == nullptr) return 0;
    std::vector<Song*> songs;
    // Gathers the artist's songs anew on each call, so a query pays for it with each song it
    // tests; AlbumGenres uses the album's own list instead.
    song.artist->addSongs(songs, nullptr, nullptr);
    return static_cast<double>(countGenres(songs));
}

double AlbumGenres::valueOf(const Song& song) {
    return song.album == nullptr ? 0 : static_cast<double>(countGenres(song.album->songs));
}

double IsVBRExpression::valueOf(const Song& song) {
    return flag(song, songVBR);
}

double HasFieldsExpression::valueOf(const Song& song) {
    return song.hasMapField(SongCustomField::userFields) ? 1 : 0;
}

double HasDuplicateExpression::valueOf(const Song& song) {
    return flag(song, songHasDuplicate);
}

double HasImageExpression::valueOf(const Song& song) {
    return flag(song, songHasImage);
}

double HasLyricsExpression::valueOf(const Song& song) {
    return flag(song, songHasLyrics);
}

double HasArchivedAnalysisExpression::valueOf(const Song& song) {
    return flag(song, songDataFromTag);
}

double HasDRMExpression::valueOf(const Song& song) {
    return flag(song, songProtected);
}

// Inverted: the flag marks disabled songs, so a clear bit gives 1.
double IsEnabledExpression::valueOf(const Song& song) {
    return (song.flags & songDisabled) == 0 ? 1 : 0;
}

double IsStreamExpression::valueOf(const Song& song) {
    return song.isStream() ? 1 : 0;
}

// 0 stands both for no song and for no artist. create_by_expression compares with 2, 3, 10 or 20,
// so neither case matches there.
double ArtistTypeExpression::as_double(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    if (song == nullptr) {
        if (logex) log(L"Missing song reference for artist type.");
        return 0;
    }
    return song->artist == nullptr ? 0 : song->artist->type;
}

double HasSpotExpression::as_double(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    if (song == nullptr) return 0;
    // kind 3 has both bits set: the song is tried first, then its artist, and one non-empty
    // "spotdj" field is enough.
    if ((kind & 1) != 0 && !song->getMapField(SongCustomField::userFields, L"spotdj").empty()) return 1;
    if ((kind & 2) != 0 && song->artist != nullptr &&
        !song->artist->getMapField(Artist::userFields, L"spotdj").empty())
        return 1;
    return 0;
}

std::string HasSpotExpression::dbg() const {
    if (kind == 1) return "hassongspot";
    if (kind == 2) return "hasartistspot";
    return "hasspot";
}

std::string BuddyExpression::as_str(ExpressionContext* ctx) {
    const Song* song = currentSong(ctx);
    if (song == nullptr) return {};
    // Goes from the song to its engine and on to the peer info; a missing link ends in an empty
    // text. The slots are untyped, so each cast relies on what was stored there.
    auto* library = static_cast<const Engine*>(song->getCustomField(SongCustomField::engine));
    if (library == nullptr) return {};
    auto* peer = static_cast<const PeerInfo*>(library->getCustomField(enginePeerInfoField));
    if (peer == nullptr) return {};
    return squash(peer->name.c_str());
}

// Takes the genre from the context and not from the current song, so "name" in a genre-name parse
// means ctx->genre.
std::string GenreNameExpression::as_str(ExpressionContext* ctx) {
    if (ctx == nullptr || ctx->genre == nullptr) return {};
    return squash(ctx->genre->name);
}

}  // namespace Quillwater
