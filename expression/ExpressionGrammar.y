/* The grammar of the filter expression language (LALR(1), built by Bison).
 * Each production combines ready-made nodes from the scanner into a tree;
 * `result` receives the whole expression. Only parseExpression runs it, under
 * the parser lock. */

%code requires {
#include "expression/Expression.h"

// A node on the parser's value stack and the depth of the tree below it.
struct ParseValue {
    Quillwater::Expression* expr;
    int depth;
};
}

%code {
#include <algorithm>
#include <cmath>
#include <memory>

#include "expression/ContextExpressions.h"
#include "expression/ExpressionContext.h"
#include "expression/FilterExpressions.h"
#include "expression/Grammar.h"
#include "expression/Operators.h"
#include "expression/Scanner.h"
#include "expression/SongExpressions.h"
#include "foundation/WideText.h"

using namespace Quillwater;

// The parser's stacks start with room for 200 entries and grow to 10000.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
static_assert(YYMAXDEPTH == maxParserDepth);

namespace {

// Trees deeper than the parser's own stack are refused: evaluating, printing,
// copying and deleting a tree all recurse once per level.
constexpr int maxTreeDepth = maxParserDepth;

// Bison's %union holds only trivially copyable values, so the value stack
// keeps raw nodes: a rule takes its operands back into owners and puts its
// own node on the stack with a depth; %destructor frees what an aborted
// parse leaves there.
std::unique_ptr<Expression> owned(const ParseValue& value) {
    return std::unique_ptr<Expression>(value.expr);
}

ParseValue onStack(std::unique_ptr<Expression> node, int depth) {
    return {node.release(), depth};
}

template <class Node>
ParseValue unary(const ParseValue& operand) {
    return onStack(std::make_unique<Node>(owned(operand)), operand.depth + 1);
}

template <class Node>
ParseValue binary(const ParseValue& a, const ParseValue& b) {
    return onStack(std::make_unique<Node>(owned(a), owned(b)), std::max(a.depth, b.depth) + 1);
}

// "and" and "or" put their heavier operand first.
template <class Node>
ParseValue logical(const ParseValue& a, const ParseValue& b) {
    auto node = std::make_unique<Node>(owned(a), owned(b));
    node->optimize();
    return onStack(std::move(node), std::max(a.depth, b.depth) + 1);
}

ParseValue without(const ParseValue& a, const ParseValue& b) {
    return logical<AndExpression>(a, unary<NotExpression>(b));
}

// A constant's text, read in an empty context.
std::string constantText(Expression* node) {
    ExpressionContext empty(nullptr, nullptr, nullptr);
    return empty.as_str(node);
}

double constantNumber(Expression* node) {
    ExpressionContext empty(nullptr, nullptr, nullptr);
    return empty.as_double(node);
}

// The node of "filter" and "playlist": the name is read once, now.
template <class Node>
ParseValue named(const ParseValue& text) {
    std::unique_ptr<Expression> consumed = owned(text);
    return onStack(std::make_unique<Node>(expand(constantText(consumed.get()).c_str())), 1);
}

ParseValue leaf(std::unique_ptr<Expression> node) {
    return onStack(std::move(node), 1);
}

ParseValue withUnit(const ParseValue& number, double seconds) {
    return onStack(std::make_unique<MultExpression>(owned(number), std::make_unique<NumberExpression>(seconds)),
                   number.depth + 1);
}

ParseValue byArtist(const ParseValue& who) {
    return {create_by_expression(who.expr), who.depth + 1};
}

// False (the parse then fails) for an index outside the analysis values.
bool acoustic(const ParseValue& number, ParseValue& node) {
    std::unique_ptr<Expression> consumed = owned(number);
    double value = constantNumber(consumed.get());
    if (!(value > -1.0 && value < 35.0)) return false;
    node = leaf(std::make_unique<AcousticParamExpression>(static_cast<int>(std::trunc(value))));
    return true;
}

}  // namespace

// Refuses a tree that grew too deep; the rule's operands are already inside it.
#define CHECK_DEPTH(value)                                     \
    do {                                                       \
        if ((value).depth > maxTreeDepth) {                    \
            delete (value).expr; /* a raw value of the stack */ \
            yyerror("yacc stack overflow");                    \
            YYABORT;                                           \
        }                                                      \
    } while (0)
}

%union {
    ParseValue node;
}

%token WITH 257 WITHOUT 258 STRLEN 259 ABS 260 OVERLAP 261 AND 262 OR 263 NOT 264
%token FILTER 265 PLAYLIST 266 SEED 267 IS 268 GE 269 LE 270 NE 271
%token <node> BOOLEAN 272 NUMBER 273 STRING 274
%token CONTAINS 275
%token <node> FIELDVALUE 276
%token CASECONTAINS 277
%token <node> ADJECTIVE 278 NOUN 279
%token BY 280 ENDSWITH 281 STARTSWITH 282
%token DAY 283 HOUR 284 MINUTE 285 WEEK 286 DAYS 287 HOURS 288 MINUTES 289 WEEKS 290
%token FIELD 291 PARAM 292 LISTSIZE 293 ACOUSTIC 294

%type <node> condition numeric text fieldvalue adjectives nounphrase phrase

/* Values in a %union must be trivial, so the stack holds raw pointers and
   frees what an aborted parse leaves behind (see onStack). */
%destructor { delete $$.expr; } <node>

%left WITH WITHOUT
%left AND OR
%precedence NOT
/* The comparisons need no precedence: their operands are never conditions,
   so they bind tighter than "not" and cannot chain. */
%left '+' '-'
%left '*' '/' '%'

%start goal

%%

goal
    : condition   { result = owned($1); }
    | numeric     { result = owned($1); }
    | text        { result = owned($1); }
    | fieldvalue  { result = owned($1); }
    ;

condition
    : '(' condition ')'               { $$ = $2; }
    | BOOLEAN                         { $$ = $1; }
    | condition AND condition         { $$ = logical<AndExpression>($1, $3); CHECK_DEPTH($$); }
    | condition OR condition          { $$ = logical<OrExpression>($1, $3); CHECK_DEPTH($$); }
    | NOT condition                   { $$ = unary<NotExpression>($2); CHECK_DEPTH($$); }
    | condition WITH condition        { $$ = logical<AndExpression>($1, $3); CHECK_DEPTH($$); }
    | condition WITHOUT condition     { $$ = without($1, $3); CHECK_DEPTH($$); }
    | FILTER text                     { $$ = named<FilterExpression>($2); }
    | PLAYLIST text                   { $$ = named<PlaylistExpression>($2); }
    | phrase                          { $$ = $1; }
    | SEED phrase                     { $$ = unary<SeedExpression>($2); CHECK_DEPTH($$); }

    | numeric '>' numeric             { $$ = binary<GTExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '>' fieldvalue          { $$ = binary<GTExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '>' numeric          { $$ = binary<GTExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '>' fieldvalue       { $$ = binary<GTExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '<' numeric             { $$ = binary<LTExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '<' fieldvalue          { $$ = binary<LTExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '<' numeric          { $$ = binary<LTExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '<' fieldvalue       { $$ = binary<LTExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric GE numeric              { $$ = binary<GEExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric GE fieldvalue           { $$ = binary<GEExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue GE numeric           { $$ = binary<GEExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue GE fieldvalue        { $$ = binary<GEExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric LE numeric              { $$ = binary<LEExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric LE fieldvalue           { $$ = binary<LEExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue LE numeric           { $$ = binary<LEExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue LE fieldvalue        { $$ = binary<LEExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '=' numeric             { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '=' fieldvalue          { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '=' numeric          { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '=' fieldvalue       { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric NE numeric              { $$ = binary<NotEqExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric NE fieldvalue           { $$ = binary<NotEqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue NE numeric           { $$ = binary<NotEqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue NE fieldvalue        { $$ = binary<NotEqExpression>($1, $3); CHECK_DEPTH($$); }

    /* "is" compares numbers, unless both sides are field values: then texts. */
    | numeric IS numeric              { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric IS fieldvalue           { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue IS numeric           { $$ = binary<EqExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric IS NOT numeric          { $$ = binary<NotEqExpression>($1, $4); CHECK_DEPTH($$); }
    | numeric IS NOT fieldvalue       { $$ = binary<NotEqExpression>($1, $4); CHECK_DEPTH($$); }
    | fieldvalue IS NOT numeric       { $$ = binary<NotEqExpression>($1, $4); CHECK_DEPTH($$); }
    | fieldvalue IS fieldvalue        { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue IS NOT fieldvalue    { $$ = binary<StrneExpression>($1, $4); CHECK_DEPTH($$); }

    /* Text comparisons: at least one side is a text. */
    | text '=' text                   { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | text '=' fieldvalue             { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '=' text             { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | text IS text                    { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | text IS fieldvalue              { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue IS text              { $$ = binary<StreqExpression>($1, $3); CHECK_DEPTH($$); }
    | text NE text                    { $$ = binary<StrneExpression>($1, $3); CHECK_DEPTH($$); }
    | text NE fieldvalue              { $$ = binary<StrneExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue NE text              { $$ = binary<StrneExpression>($1, $3); CHECK_DEPTH($$); }
    | text IS NOT text                { $$ = binary<StrneExpression>($1, $4); CHECK_DEPTH($$); }
    | text IS NOT fieldvalue          { $$ = binary<StrneExpression>($1, $4); CHECK_DEPTH($$); }
    | fieldvalue IS NOT text          { $$ = binary<StrneExpression>($1, $4); CHECK_DEPTH($$); }

    | text CONTAINS text              { $$ = binary<IContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | text CONTAINS fieldvalue        { $$ = binary<IContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue CONTAINS text        { $$ = binary<IContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue CONTAINS fieldvalue  { $$ = binary<IContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | text CASECONTAINS text          { $$ = binary<ContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | text CASECONTAINS fieldvalue    { $$ = binary<ContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue CASECONTAINS text    { $$ = binary<ContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue CASECONTAINS fieldvalue
                                      { $$ = binary<ContainsExpression>($1, $3); CHECK_DEPTH($$); }
    | text STARTSWITH text            { $$ = binary<StartsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | text STARTSWITH fieldvalue      { $$ = binary<StartsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue STARTSWITH text      { $$ = binary<StartsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue STARTSWITH fieldvalue
                                      { $$ = binary<StartsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | text ENDSWITH text              { $$ = binary<EndsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | text ENDSWITH fieldvalue        { $$ = binary<EndsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue ENDSWITH text        { $$ = binary<EndsWithExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue ENDSWITH fieldvalue  { $$ = binary<EndsWithExpression>($1, $3); CHECK_DEPTH($$); }
    ;

numeric
    : '(' numeric ')'                 { $$ = $2; }
    | numeric '+' numeric             { $$ = binary<PlusExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '+' fieldvalue          { $$ = binary<PlusExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '+' numeric          { $$ = binary<PlusExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '+' fieldvalue       { $$ = binary<PlusExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '-' numeric             { $$ = binary<MinusExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '-' fieldvalue          { $$ = binary<MinusExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '-' numeric          { $$ = binary<MinusExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '-' fieldvalue       { $$ = binary<MinusExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '*' numeric             { $$ = binary<MultExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '*' fieldvalue          { $$ = binary<MultExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '*' numeric          { $$ = binary<MultExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '*' fieldvalue       { $$ = binary<MultExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '/' numeric             { $$ = binary<DivExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '/' fieldvalue          { $$ = binary<DivExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '/' numeric          { $$ = binary<DivExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '/' fieldvalue       { $$ = binary<DivExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '%' numeric             { $$ = binary<ModExpression>($1, $3); CHECK_DEPTH($$); }
    | numeric '%' fieldvalue          { $$ = binary<ModExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '%' numeric          { $$ = binary<ModExpression>($1, $3); CHECK_DEPTH($$); }
    | fieldvalue '%' fieldvalue       { $$ = binary<ModExpression>($1, $3); CHECK_DEPTH($$); }
    | ACOUSTIC NUMBER                 { if (!acoustic($2, $$)) { yyerror("syntax error"); YYABORT; } }
    | LISTSIZE                        { $$ = leaf(std::make_unique<ListSizeExpression>()); }
    | NUMBER                          { $$ = $1; }
    | NUMBER MINUTE                   { $$ = withUnit($1, 60.0f); CHECK_DEPTH($$); }
    | NUMBER MINUTES                  { $$ = withUnit($1, 60.0f); CHECK_DEPTH($$); }
    | NUMBER HOUR                     { $$ = withUnit($1, 3600.0f); CHECK_DEPTH($$); }
    | NUMBER HOURS                    { $$ = withUnit($1, 3600.0f); CHECK_DEPTH($$); }
    | NUMBER DAY                      { $$ = withUnit($1, 86400.0f); CHECK_DEPTH($$); }
    | NUMBER DAYS                     { $$ = withUnit($1, 86400.0f); CHECK_DEPTH($$); }
    | NUMBER WEEK                     { $$ = withUnit($1, 604800.0f); CHECK_DEPTH($$); }
    | NUMBER WEEKS                    { $$ = withUnit($1, 604800.0f); CHECK_DEPTH($$); }
    | ABS '(' numeric ')'             { $$ = unary<AbsExpression>($3); CHECK_DEPTH($$); }
    | ABS '(' fieldvalue ')'          { $$ = unary<AbsExpression>($3); CHECK_DEPTH($$); }
    | '|' numeric '|'                 { $$ = unary<AbsExpression>($2); CHECK_DEPTH($$); }
    | '|' fieldvalue '|'              { $$ = unary<AbsExpression>($2); CHECK_DEPTH($$); }
    | OVERLAP '(' text ',' text ')'   { $$ = binary<OverlapExpression>($3, $5); CHECK_DEPTH($$); }
    | OVERLAP '(' text ',' fieldvalue ')'
                                      { $$ = binary<OverlapExpression>($3, $5); CHECK_DEPTH($$); }
    | OVERLAP '(' fieldvalue ',' text ')'
                                      { $$ = binary<OverlapExpression>($3, $5); CHECK_DEPTH($$); }
    | OVERLAP '(' fieldvalue ',' fieldvalue ')'
                                      { $$ = binary<OverlapExpression>($3, $5); CHECK_DEPTH($$); }
    | STRLEN '(' text ')'             { $$ = unary<StrlenExpression>($3); CHECK_DEPTH($$); }
    | STRLEN '(' fieldvalue ')'       { $$ = unary<StrlenExpression>($3); CHECK_DEPTH($$); }
    | SEED NUMBER                     { $$ = unary<SeedExpression>($2); CHECK_DEPTH($$); }
    ;

text
    : STRING                          { $$ = $1; }
    | text STRING                     { $$ = {make_strcat_expr($1.expr, $2.expr), std::max($1.depth, $2.depth) + 1};
                                        CHECK_DEPTH($$); }
    ;

fieldvalue
    : FIELDVALUE                      { $$ = $1; }
    | FIELD text                      { $$ = unary<UserFieldExpression>($2); CHECK_DEPTH($$); }
    | PARAM text                      { $$ = unary<ParamExpression>($2); CHECK_DEPTH($$); }
    | SEED FIELDVALUE                 { $$ = unary<SeedExpression>($2); CHECK_DEPTH($$); }
    | SEED text                       { $$ = unary<SeedExpression>($2); CHECK_DEPTH($$); }
    | SEED FIELD text                 { $$ = unary<SeedExpression>(unary<UserFieldExpression>($3)); CHECK_DEPTH($$); }
    ;

adjectives
    : ADJECTIVE                       { $$ = $1; }
    | adjectives ADJECTIVE            { $$ = logical<AndExpression>($1, $2); CHECK_DEPTH($$); }
    ;

nounphrase
    : adjectives                      { $$ = $1; }
    | adjectives NOUN                 { $$ = logical<AndExpression>($1, $2); CHECK_DEPTH($$); }
    | NOUN                            { $$ = $1; }
    ;

phrase
    : nounphrase                      { $$ = $1; }
    | nounphrase BY text              { $$ = logical<AndExpression>($1, byArtist($3)); CHECK_DEPTH($$); }
    | nounphrase NOT BY text          { $$ = logical<AndExpression>($1, unary<NotExpression>(byArtist($4)));
                                        CHECK_DEPTH($$); }
    ;

%%

static_assert(WITH == Token::WITH && ACOUSTIC == Token::ACOUSTIC && BOOLEAN == Token::BOOLEAN &&
                  NUMBER == Token::NUMBER && STRING == Token::STRING && FIELDVALUE == Token::FIELDVALUE &&
                  ADJECTIVE == Token::ADJECTIVE && NOUN == Token::NOUN && CONTAINS == Token::CONTAINS &&
                  CASECONTAINS == Token::CASECONTAINS && STARTSWITH == Token::STARTSWITH &&
                  ENDSWITH == Token::ENDSWITH && LISTSIZE == Token::LISTSIZE && PARAM == Token::PARAM,
              "the grammar and the scanner number their tokens alike");

// Hands the scanned node to the parser's stack, which owns it from then on.
int yylex() {
    int kind = adhoclex();
    const int depth = _expr == nullptr ? 0 : expressionDepth(_expr.get());
    yylval.node = onStack(std::move(_expr), depth);
    return kind;
}

// No production recovers from an error: the parse is over, and every further
// read sees the end of the text.
void yyerror(const char*) {
    expr_error |= parseFailed;
    discard_lex_input();
}
