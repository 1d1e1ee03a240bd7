// Leaf nodes that read one fact about the current song of the context (the
// song under test, or inside a seed node the seed), or the genre under test.
// Without a current song every node gives 0 or the empty text, no error.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "expression/Expression.h"

namespace Quillwater {

class Song;

// Conversion of a raw analysis value at index i to its natural unit:
// value / cvtScale[i] - cvtOffset[i].
extern double cvtScale[35];
extern double cvtOffset[35];

// The number at the start of a text: blanks, sign, digits, decimal point,
// exponent; 0 when the text does not start with one.
double leadingNumber(const std::string& text);

// The display text of a song field (a kind of the song-field table), usable
// as a number and as a text.
class LookupExpression : public Expression {
public:
    explicit LookupExpression(int kind) : kind(kind) { weight = 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string as_str(ExpressionContext* ctx) override;
    void as_str_into(ExpressionContext* ctx, std::string& out) override;
    bool storedText(ExpressionContext* ctx, const wchar_t*& text) override;
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<LookupExpression>(kind); }
    int getParserType() const override { return fieldParserType; }

    int kind;
};

// A user field of the song (map field 200); the operand gives its name.
class UserFieldExpression : public UnaryExpression {
public:
    explicit UserFieldExpression(std::unique_ptr<Expression> name) : UnaryExpression(std::move(name)) { weight = 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string as_str(ExpressionContext* ctx) override;
    bool is_constant(int) const override { return false; }
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<UserFieldExpression>(copyOf(operand)); }
    int getParserType() const override { return fieldParserType; }
};

// One of the 35 analysis values in its natural unit; index 0-34.
class AcousticParamExpression : public Expression {
public:
    explicit AcousticParamExpression(int index) : index(index) {}
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override { return "param"; }
    Expression* copy() const override { return newCopy<AcousticParamExpression>(index); }
    int getParserType() const override { return numberParserType; }

    int index;
};

// The context's current song, or null.
const Song* currentSong(ExpressionContext* ctx);

// A leaf with a fixed printed word whose number comes from the current song.
template <class Derived, int parserType>
class SongValueExpression : public Expression {
public:
    double as_double(ExpressionContext* ctx) override {
        const Song* song = currentSong(ctx);
        return song == nullptr ? 0 : Derived::valueOf(*song);
    }
    std::string dbg() const override { return Derived::word; }
    Expression* copy() const override { return newCopy<Derived>(); }
    int getParserType() const override { return parserType; }
};

#define QW_SONG_VALUE(Name, parserType, printed)                                   \
    class Name : public SongValueExpression<Name, parserType> {                    \
    public:                                                                        \
        static constexpr const char* word = printed;                              \
        static double valueOf(const Song& song);                                  \
    }

// Numbers.
QW_SONG_VALUE(YearExpression, 273, "year");
QW_SONG_VALUE(SecondsExpression, 273, "seconds");
QW_SONG_VALUE(SizeExpression, 273, "bytes");
QW_SONG_VALUE(DateAddedExpression, 273, "dateadded");
QW_SONG_VALUE(LastModifiedExpression, 273, "modified");
QW_SONG_VALUE(LastPlayedExpression, 273, "lastplayed");
QW_SONG_VALUE(PlayCountExpression, 273, "playcount");
QW_SONG_VALUE(RatingExpression, 273, "rating");
QW_SONG_VALUE(BitRateExpression, 273, "bitrate");
QW_SONG_VALUE(AlbumGainExpression, 273, "albumgain");
QW_SONG_VALUE(TrackGainExpression, 273, "trackgain");
QW_SONG_VALUE(ArtistTracksExpression, 273, "artisttracks");
QW_SONG_VALUE(AlbumTracksExpression, 273, "albumtracks");
QW_SONG_VALUE(AlbumArtistsExpression, 273, "albumartists");

// Flags: 1 or 0.
QW_SONG_VALUE(IsVBRExpression, 272, "vbr");
QW_SONG_VALUE(HasFieldsExpression, 272, "hasfields");
QW_SONG_VALUE(HasDuplicateExpression, 272, "duplicate");
QW_SONG_VALUE(HasImageExpression, 272, "hasimage");
QW_SONG_VALUE(HasLyricsExpression, 272, "haslyrics");
QW_SONG_VALUE(HasArchivedAnalysisExpression, 272, "hasanalysis");
QW_SONG_VALUE(HasDRMExpression, 272, "hasdrm");
QW_SONG_VALUE(IsEnabledExpression, 272, "enabled");
QW_SONG_VALUE(IsStreamExpression, 272, "isstream");

#undef QW_SONG_VALUE

// The counts over an artist or album carry weights, so that "and" and "or"
// evaluate the costly ones first.
class ArtistAlbums : public SongValueExpression<ArtistAlbums, 273> {
public:
    static constexpr const char* word = "artistalbums";
    ArtistAlbums() { weight = 1; }
    static double valueOf(const Song& song);
};

class ArtistGenres : public SongValueExpression<ArtistGenres, 273> {
public:
    static constexpr const char* word = "artistgenres";
    ArtistGenres() { weight = 10; }
    static double valueOf(const Song& song);
};

class AlbumGenres : public SongValueExpression<AlbumGenres, 273> {
public:
    static constexpr const char* word = "albumgenres";
    AlbumGenres() { weight = 9; }
    static double valueOf(const Song& song);
};

// The type number of the song's artist; logs a missing song when logex is set.
class ArtistTypeExpression : public Expression {
public:
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override { return "artisttype"; }
    Expression* copy() const override { return newCopy<ArtistTypeExpression>(); }
    int getParserType() const override { return numberParserType; }
};

// Kind bit 1: the song's own "spotdj" user field; bit 2: its artist's.
class HasSpotExpression : public Expression {
public:
    explicit HasSpotExpression(int kind) : kind(kind) {}
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<HasSpotExpression>(kind); }
    int getParserType() const override { return booleanParserType; }

    int kind;
};

// The name of the peer whose library holds the song.
class BuddyExpression : public Expression {
public:
    std::string as_str(ExpressionContext* ctx) override;
    std::string dbg() const override { return "buddy"; }
    Expression* copy() const override { return newCopy<BuddyExpression>(); }
    int getParserType() const override { return stringParserType; }
};

// The name of the context's genre.
class GenreNameExpression : public Expression {
public:
    std::string as_str(ExpressionContext* ctx) override;
    std::string dbg() const override { return "name"; }
    Expression* copy() const override { return newCopy<GenreNameExpression>(); }
    int getParserType() const override { return stringParserType; }
};

}  // namespace Quillwater
