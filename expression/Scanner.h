// The scanner of the expression language and its vocabulary: keywords,
// operators, quoted texts, numbers and words, each word resolved through the
// aliases, the built-in field words and the power words.
//
// All of it is process-wide state that only parseExpression touches, under
// the parser lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "expression/Expression.h"
#include "expression/PowerWordSettings.h"

namespace Quillwater {

// Token kinds; the grammar's terminals carry the same numbers.
namespace Token {
inline constexpr int end = 0;
inline constexpr int WITH = 257;
inline constexpr int WITHOUT = 258;
inline constexpr int STRLEN = 259;
inline constexpr int ABS = 260;
inline constexpr int OVERLAP = 261;
inline constexpr int AND = 262;
inline constexpr int OR = 263;
inline constexpr int NOT = 264;
inline constexpr int FILTER = 265;
inline constexpr int PLAYLIST = 266;
inline constexpr int SEED = 267;
inline constexpr int IS = 268;
inline constexpr int GE = 269;
inline constexpr int LE = 270;
inline constexpr int NE = 271;
inline constexpr int BOOLEAN = 272;
inline constexpr int NUMBER = 273;
inline constexpr int STRING = 274;
inline constexpr int CONTAINS = 275;
inline constexpr int FIELDVALUE = 276;
inline constexpr int CASECONTAINS = 277;
inline constexpr int ADJECTIVE = 278;
inline constexpr int NOUN = 279;
inline constexpr int BY = 280;
inline constexpr int ENDSWITH = 281;
inline constexpr int STARTSWITH = 282;
inline constexpr int DAY = 283;
inline constexpr int HOUR = 284;
inline constexpr int MINUTE = 285;
inline constexpr int WEEK = 286;
inline constexpr int DAYS = 287;
inline constexpr int HOURS = 288;
inline constexpr int MINUTES = 289;
inline constexpr int WEEKS = 290;
inline constexpr int FIELD = 291;
inline constexpr int PARAM = 292;
inline constexpr int LISTSIZE = 293;
inline constexpr int ACOUSTIC = 294;
}  // namespace Token

// A word that stands for a whole expression, with the token kind it plays
// (273, 274, 276, 278 or 279). Owns its tree.
struct PowerWord {
    PowerWord(std::unique_ptr<Expression> expression, int kind) : expression(std::move(expression)), kind(kind) {}
    ~PowerWord();
    PowerWord(PowerWord&& other) noexcept;
    PowerWord(const PowerWord&) = delete;
    PowerWord& operator=(const PowerWord&) = delete;
    PowerWord& operator=(PowerWord&&) = delete;

    std::unique_ptr<Expression> expression;
    int kind;
};

// Bits of expr_error.
inline constexpr int parseFailed = 1;
inline constexpr int unknownWord = 2;

// Scanner state, reset by parseExpression at the start of every parse.
extern const char* buf_cur;     // next unread byte of the text
extern int yyParseType;         // 0 normal, 1 genre names
extern int expr_error;          // parseFailed, unknownWord
extern std::unique_ptr<Expression>& _expr;  // value of the token just scanned (handed to the parser)

// Vocabulary, filled from the power-word file; keys match exactly as written.
extern std::map<std::string, std::string>& aliases;
extern std::map<std::string, PowerWord>& powerwords;

// The next token kind; its value, if it has one, is left in _expr.
int adhoclex();
// The input routine: one byte of buf_cur per call; *result is 0 at the NUL.
void yy_input(char* buf, int* result, int max);
// Forgets input and lookahead left from an earlier parse.
void setup_lex_buffer();
// Drops buffered input, so that every further read sees the end of the text.
void discard_lex_input();
// Token kind and value (in _expr) of an identifier.
int lookup_id(const char* word, int parseType);
std::unique_ptr<Expression> make_string_constant(std::string text);
// Deletes every power word and alias.
void clearVocabulary();

}  // namespace Quillwater
