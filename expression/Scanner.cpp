/*
 * Splits expression text into tokens for the grammar and gives each word its meaning. adhoclex
 * looks ahead with peek, removes a token's bytes with take, and sends words that are not scanner
 * keywords to lookup_id, which tries aliases, built-in words and power words before it settles for
 * a plain text. A token's kind is returned, while its value goes through _expr. Input position,
 * lookahead and vocabulary are process-wide, so callers hold the parser lock, and buf_cur and
 * setup_lex_buffer must be dealt with before the first token of a parse.
 */
#include "expression/Scanner.h"

#include <climits>
#include <memory>
#include <strings.h>

#include "expression/ContextExpressions.h"
#include "expression/Expression.h"
#include "expression/Operators.h"
#include "expression/SongExpressions.h"
#include "foundation/WholeNumber.h"
#include "library/model/Numbers.h"

namespace Quillwater {

const char* buf_cur = "";
int yyParseType = 0;
int expr_error = 0;
// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
std::unique_ptr<Expression>& _expr = *new std::unique_ptr<Expression>;
// Never freed either, for the same reason.
std::map<std::string, std::string>& aliases = *new std::map<std::string, std::string>;
std::map<std::string, PowerWord>& powerwords = *new std::map<std::string, PowerWord>;
bool acousticPowerWords = false;

PowerWord::~PowerWord() = default;
PowerWord::PowerWord(PowerWord&& other) noexcept = default;

namespace {

// Bytes read through yy_input but not yet consumed by a token.
std::string& lookahead = *new std::string;
// Index in lookahead of the first byte not yet taken. It stays within lookahead as long as take is
// given only lengths that were peeked.
size_t consumed = 0;
bool inputEnded = false;

// The byte `offset` places ahead, or -1 past the end of the text.
int peek(size_t offset) {
    // Reads just far enough: with one byte waiting, peek(2) fetches two more.
    while (lookahead.size() - consumed <= offset && !inputEnded) {
        char byte = 0;
        int count = 0;
        yy_input(&byte, &count, 1);
        if (count == 0)
            inputEnded = true;
        else
            lookahead.push_back(byte);
    }
    if (lookahead.size() - consumed <= offset) return -1;
    // Unsigned, so that a UTF-8 byte such as 0xC3 comes out as 195 and cannot be mistaken for the
    // -1 of the end.
    return static_cast<unsigned char>(lookahead[consumed + offset]);
}

// The caller must have peeked at all length bytes, since take itself reads nothing from the input.
std::string take(size_t length) {
    std::string text = lookahead.substr(consumed, length);
    consumed += length;
    if (consumed == lookahead.size()) {
        lookahead.clear();
        consumed = 0;
    }
    return text;
}

// ASCII only, whatever the locale. Other UTF-8 bytes are no word characters, so outside quotes
// adhoclex skips them.
bool isLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

bool isWordCharacter(int c) {
    return isLetter(c) || isDigit(c) || c == '_';
}

// A carriage return is not listed, but adhoclex drops it as an unknown character, with the same
// effect.
bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n';
}

struct Keyword {
    const char* word;
    int token;
};

// Words the scanner itself takes, in any letter case.
constexpr Keyword scannerKeywords[] = {
    {"and", Token::AND},           {"seed", Token::SEED},
    {"day", Token::DAY},           {"hour", Token::HOUR},
    {"week", Token::WEEK},         {"minute", Token::MINUTE},
    {"days", Token::DAYS},         {"hours", Token::HOURS},
    {"weeks", Token::WEEKS},       {"minutes", Token::MINUTES},
    {"contains", Token::CONTAINS}, {"casecontains", Token::CASECONTAINS},
    {"overlap", Token::OVERLAP},   {"not", Token::NOT},
    {"or", Token::OR},             {"is", Token::IS},
    {"with", Token::WITH},         {"without", Token::WITHOUT},
    {"endswith", Token::ENDSWITH}, {"startswith", Token::STARTSWITH},
    {"by", Token::BY},             {"field", Token::FIELD},
    {"strlen", Token::STRLEN},     {"abs", Token::ABS},
    {"filter", Token::FILTER},     {"playlist", Token::PLAYLIST},
    {"param", Token::PARAM},
};

// Keywords an alias may stand for.
constexpr Keyword aliasKeywords[] = {
    {"abs", Token::ABS},           {"and", Token::AND},
    {"by", Token::BY},             {"casecontains", Token::CASECONTAINS},
    {"contains", Token::CONTAINS}, {"day", Token::DAY},
    {"days", Token::DAYS},         {"endswith", Token::ENDSWITH},
    {"field", Token::FIELD},       {"hour", Token::HOUR},
    {"hours", Token::HOURS},       {"listsize", Token::LISTSIZE},
    {"minute", Token::MINUTE},     {"minutes", Token::MINUTES},
    {"not", Token::NOT},           {"or", Token::OR},
    {"overlap", Token::OVERLAP},   {"param", Token::PARAM},
    {"seed", Token::SEED},         {"startswith", Token::STARTSWITH},
    {"strlen", Token::STRLEN},     {"week", Token::WEEK},
    {"weeks", Token::WEEKS},       {"with", Token::WITH},
    {"without", Token::WITHOUT},
};

template <size_t count>
int findKeyword(const Keyword (&table)[count], const char* word) {
    for (const Keyword& keyword : table)
        if (strcasecmp(keyword.word, word) == 0) return keyword.token;
    return -1;
}

// A built-in word: a field word (fieldKind set, no maker) or a word with a
// node of its own.
struct BuiltinWord {
    const char* word;
    int token;
    // The number passed to LookupExpression, or notField; 0 is a real field, so it cannot mean
    // "none".
    int fieldKind;
    // Builds a fresh node for each use, as the parser takes over the one it is given.
    std::unique_ptr<Expression> (*make)();
};

template <class Node>
std::unique_ptr<Expression> makeNode() {
    return std::make_unique<Node>();
}

// kind is a bit mask: 1 for the song's spot, 2 for the artist's, 3 for either.
template <int kind>
std::unique_ptr<Expression> makeSpot() {
    return std::make_unique<HasSpotExpression>(kind);
}

std::unique_ptr<Expression> makeDisabled() {
    return std::make_unique<NotExpression>(std::make_unique<IsEnabledExpression>());
}

std::unique_ptr<Expression> makeUnplayed() {
    return std::make_unique<EqExpression>(std::make_unique<LookupExpression>(29),
                                          std::make_unique<NumberExpression>(0));
}

// runQuery keeps a song when the value is not 0, so this constant accepts each one.
std::unique_ptr<Expression> makeAlwaysTrue() {
    return std::make_unique<NumberExpression>(1.0);
}

constexpr int notField = -1;

// Searched from the top in any letter case. Words sharing a field number or a maker are synonyms,
// such as "file", "filename" and "path". "listsize" has neither, so it yields a token without a
// value.
const BuiltinWord builtinWords[] = {
    {"album", Token::STRING, 0, nullptr},
    {"artist", Token::STRING, 1, nullptr},
    {"length", Token::NUMBER, notField, makeNode<SecondsExpression>},
    {"seconds", Token::NUMBER, notField, makeNode<SecondsExpression>},
    {"title", Token::STRING, 3, nullptr},
    {"name", Token::STRING, 3, nullptr},
    {"track", Token::FIELDVALUE, 4, nullptr},
    {"year", Token::NUMBER, notField, makeNode<YearExpression>},
    {"status", Token::STRING, 6, nullptr},
    {"size", Token::NUMBER, notField, makeNode<SizeExpression>},
    {"bytes", Token::NUMBER, notField, makeNode<SizeExpression>},
    {"genre", Token::STRING, 8, nullptr},
    {"file", Token::STRING, 9, nullptr},
    {"filename", Token::STRING, 9, nullptr},
    {"path", Token::STRING, 9, nullptr},
    {"added", Token::NUMBER, notField, makeNode<DateAddedExpression>},
    {"dateadded", Token::NUMBER, notField, makeNode<DateAddedExpression>},
    {"artisttype", Token::STRING, 11, nullptr},
    {"artisttracks", Token::NUMBER, notField, makeNode<ArtistTracksExpression>},
    {"composer", Token::STRING, 14, nullptr},
    {"conductor", Token::STRING, 15, nullptr},
    {"orchestra", Token::STRING, 16, nullptr},
    {"lyricist", Token::STRING, 17, nullptr},
    {"bitrate", Token::NUMBER, notField, makeNode<BitRateExpression>},
    {"bps", Token::NUMBER, notField, makeNode<BitRateExpression>},
    {"rating", Token::NUMBER, notField, makeNode<RatingExpression>},
    {"hasfields", Token::BOOLEAN, notField, makeNode<HasFieldsExpression>},
    {"vbr", Token::BOOLEAN, notField, makeNode<IsVBRExpression>},
    {"hasimage", Token::BOOLEAN, notField, makeNode<HasImageExpression>},
    {"haslyrics", Token::BOOLEAN, notField, makeNode<HasLyricsExpression>},
    {"hassongspot", Token::BOOLEAN, notField, makeSpot<1>},
    {"hasartistspot", Token::BOOLEAN, notField, makeSpot<2>},
    {"hasspot", Token::BOOLEAN, notField, makeSpot<3>},
    {"isstream", Token::BOOLEAN, notField, makeNode<IsStreamExpression>},
    {"hasanalysis", Token::BOOLEAN, notField, makeNode<HasArchivedAnalysisExpression>},
    {"lastmodified", Token::NUMBER, notField, makeNode<LastModifiedExpression>},
    {"modified", Token::NUMBER, notField, makeNode<LastModifiedExpression>},
    {"albumtracks", Token::NUMBER, notField, makeNode<AlbumTracksExpression>},
    {"albumartists", Token::NUMBER, notField, makeNode<AlbumArtistsExpression>},
    {"albumgain", Token::NUMBER, notField, makeNode<AlbumGainExpression>},
    {"trackgain", Token::NUMBER, notField, makeNode<TrackGainExpression>},
    {"buddy", Token::STRING, notField, makeNode<BuddyExpression>},
    {"hasdrm", Token::BOOLEAN, notField, makeNode<HasDRMExpression>},
    {"drm", Token::BOOLEAN, notField, makeNode<HasDRMExpression>},
    {"lastplayed", Token::NUMBER, notField, makeNode<LastPlayedExpression>},
    {"playcount", Token::NUMBER, notField, makeNode<PlayCountExpression>},
    {"publisher", Token::STRING, 30, nullptr},
    {"enabled", Token::BOOLEAN, notField, makeNode<IsEnabledExpression>},
    {"disabled", Token::BOOLEAN, notField, makeDisabled},
    {"disk", Token::FIELDVALUE, 32, nullptr},
    {"partofset", Token::FIELDVALUE, 32, nullptr},
    {"unplayed", Token::ADJECTIVE, notField, makeUnplayed},
    {"artistgenres", Token::NUMBER, notField, makeNode<ArtistGenres>},
    {"artistalbums", Token::NUMBER, notField, makeNode<ArtistAlbums>},
    {"albumgenres", Token::NUMBER, notField, makeNode<AlbumGenres>},
    {"songs", Token::NOUN, notField, makeAlwaysTrue},
    {"tracks", Token::NOUN, notField, makeAlwaysTrue},
    {"now", Token::NUMBER, notField, makeNode<NowExpression>},
    {"duplicate", Token::BOOLEAN, notField, makeNode<HasDuplicateExpression>},
    {"listsize", Token::LISTSIZE, notField, nullptr},
    {"seedcount", Token::NUMBER, notField, makeNode<SeedCountExpression>},
};

// "%lf": the decimal forms have the range of a double ("-." reads as 0).
double decimalOf(const std::string& text) {
    double value = 0;
    return readDecimal(text, value) ? value : 0;
}

// "%ld" as a 32-bit platform reads it: out-of-range values saturate at the
// 32-bit limits.
double integerOf(const std::string& text) {
    const WholeNumber number = readWholeNumber(text, LLONG_MIN, LLONG_MAX);
    if (number) return clampToInt32(number.value);
    // No digits read as 0; more than a long long holds, as its nearest end.
    if (text.find_first_of("0123456789") == std::string::npos) return 0;
    return clampToInt32(text.starts_with('-') ? LLONG_MIN : LLONG_MAX);
}

// The caller has checked that a digit follows the optional sign and point. Exponents are not
// taken: "1e5" gives the number 1 and then the word "e5", and "12.5.3" gives 12.5 and then .3.
int scanNumber() {
    size_t length = 0;
    if (peek(0) == '-') length = 1;
    bool decimal = false;
    if (peek(length) == '.') {
        decimal = true;
        ++length;
        while (isDigit(peek(length))) ++length;
    } else {
        while (isDigit(peek(length))) ++length;
        if (peek(length) == '.') {
            decimal = true;
            ++length;
            while (isDigit(peek(length))) ++length;
        }
    }
    std::string text = take(length);
    _expr = std::make_unique<NumberExpression>(decimal ? decimalOf(text) : integerOf(text));
    return Token::NUMBER;
}

// A complete quoted text starting at the quote; false (nothing consumed)
// when a backslash or the end comes before the closing quote.
bool scanQuoted(int quote) {
    size_t length = 1;
    for (;;) {
        int c = peek(length);
        if (c == -1 || c == '\\') return false;
        if (c == quote) break;
        ++length;
    }
    // For a quoted ab the closing quote is at offset 3, so 4 bytes are taken and the middle 2
    // kept; an empty pair of quotes gives an empty text.
    std::string text = take(length + 1);
    _expr = make_string_constant(text.substr(1, text.size() - 2));
    return true;
}

int single(int token) {
    take(1);
    return token;
}

// Chooses between a two-character and a one-character operator by the next byte: ">=" takes two
// bytes and gives GE, ">5" takes one and gives '>'.
int pair(int second, int both, int alone) {
    if (peek(1) == second) {
        take(2);
        return both;
    }
    take(1);
    return alone;
}

}  // namespace

void yy_input(char* buf, int* result, int) {
    buf[0] = *buf_cur;
    // buf_cur stays on the NUL, so further calls keep answering 0.
    if (*buf_cur == '\0') {
        *result = 0;
        return;
    }
    ++buf_cur;
    *result = 1;
}

void setup_lex_buffer() {
    lookahead.clear();
    consumed = 0;
    inputEnded = false;
}

void discard_lex_input() {
    buf_cur = "";
    lookahead.clear();
    consumed = 0;
    // With this flag set and buf_cur empty, the next adhoclex returns Token::end.
    inputEnded = true;
}

std::unique_ptr<Expression> make_string_constant(std::string text) {
    return std::make_unique<StringExpression>(std::move(text));
}

// The caller must hold the parser lock, as loadPowerWords does, because lookup_id searches both
// maps during a parse.
void clearVocabulary() {
    powerwords.clear();
    aliases.clear();
}

// Loops until a token is found or the text ends. Operators and scanner keywords leave _expr as it
// was, so its content belongs to the token only for kinds that carry a value.
int adhoclex() {
    for (;;) {
        int c = peek(0);
        if (c == -1) return Token::end;
        if (isBlank(c)) {
            take(1);
            continue;
        }
        if (isLetter(c) || c == '_') {
            size_t length = 1;
            while (isWordCharacter(peek(length))) ++length;
            // The longest run is taken before any comparison, so "android" is one word and not
            // "and" with a rest.
            std::string word = take(length);
            // Comes before lookup_id, so an alias or power word named "and" is never reached.
            int keyword = findKeyword(scannerKeywords, word.c_str());
            if (keyword != -1) return keyword;
            return lookup_id(word.c_str(), yyParseType);
        }
        if (isDigit(c)) return scanNumber();
        // A minus directly before a number becomes its sign: "5 -3" scans as the numbers 5 and -3,
        // "5 - 3" as 5, '-' and 3.
        if (c == '-' && (isDigit(peek(1)) || (peek(1) == '.' && isDigit(peek(2))))) return scanNumber();
        if (c == '.' && isDigit(peek(1))) return scanNumber();
        // A failed scanQuoted has consumed nothing, so the quote goes on to the switch and is
        // skipped, and the text behind it is scanned as ordinary tokens.
        if ((c == '"' || c == '\'') && scanQuoted(c)) return Token::STRING;
        switch (c) {
        case '&':
            if (peek(1) == '&') {
                take(2);
                return Token::AND;
            }
            break;
        case '|':
            // Single characters are returned as their own codes, which lie below 257 and so do not
            // clash with the named Token kinds.
            return pair('|', Token::OR, '|');
        case '!':
            return pair('=', Token::NE, Token::NOT);
        case '>':
            return pair('=', Token::GE, '>');
        case '<':
            return pair('=', Token::LE, '<');
        case '=':
            return pair('=', '=', '=');
        case '(':
        case ')':
        case ',':
        case '-':
        case '+':
        case '*':
        case '/':
        case '%':
            return single(c);
        default:
            break;
        }
        // Anything else is skipped without a word.
        take(1);
    }
}

int lookup_id(const char* word, int parseType) {
    std::string text = word;
    auto alias = aliases.find(text);
    if (alias != aliases.end() && !alias->second.empty()) {
        // An alias for a keyword outside this table, such as "is", is treated as a word and not as
        // the keyword.
        int keyword = findKeyword(aliasKeywords, alias->second.c_str());
        if (keyword != -1) {
            _expr = nullptr;
            return keyword;
        }
        // The replacement goes through the steps below but not through the aliases again, so an
        // alias of an alias is not followed.
        text = alias->second;
    }

    const BuiltinWord* field = nullptr;
    for (const BuiltinWord& builtin : builtinWords) {
        if (strcasecmp(builtin.word, text.c_str()) != 0) continue;
        if (builtin.fieldKind != notField) {
            // A field word is only remembered here, because what it means depends on parseType.
            field = &builtin;
            break;
        }
        if (builtin.make != nullptr)
            _expr = builtin.make();
        else
            _expr.reset();
        // Built-in words win over power words, so one named "year" in the file has no effect.
        // Words with a maker mean the same in both parse types.
        return builtin.token;
    }

    if (field == nullptr) {
        if (acousticPowerWords) {
            if (strcasecmp(text.c_str(), "acoustic") == 0) {
                _expr = nullptr;
                return Token::ACOUSTIC;
            }
            if (strcasecmp(text.c_str(), "tempo") == 0) {
                _expr = std::make_unique<AcousticParamExpression>(4);
                return Token::NUMBER;
            }
        }
        auto power = powerwords.find(text);
        if (power != powerwords.end() && power->second.expression != nullptr) {
            // The copy keeps the stored tree whole, since the parser takes over what _expr holds
            // and the word can appear again.
            _expr.reset(power->second.expression->copy());
            return power->second.kind;
        }
        // Not a failure: an unquoted rock becomes the text "rock", and the bit lets the caller
        // find out that it was not a known word.
        expr_error |= unknownWord;
        _expr = make_string_constant(text);
        return Token::STRING;
    }

    if (parseType == 0) {
        _expr = std::make_unique<LookupExpression>(field->fieldKind);
        return field->token;
    }
    // For genre names only these two field words keep a meaning; "artist" becomes a text.
    if (strcasecmp(text.c_str(), "title") == 0 || strcasecmp(text.c_str(), "name") == 0) {
        _expr = std::make_unique<GenreNameExpression>();
        return Token::STRING;
    }
    expr_error |= unknownWord;
    _expr = make_string_constant(text);
    return Token::STRING;
}

}  // namespace Quillwater
