/*
 * Turns expression text into a tree and runs such a tree over a list of songs. parseExpression
 * resets the scanner's globals under the parser lock, lets yyparse fill result, and hands the tree
 * out unless the parse failed. create_by_expression and make_strcat_expr build nodes from raw
 * pointers, which they own from entry on. The runQuery form for text parses first and then calls
 * the form for trees.
 */
#include "expression/Parser.h"

#include <strings.h>

#include <memory>

#include "expression/ExpressionContext.h"
#include "expression/FilterExpressions.h"
#include "expression/Grammar.h"
#include "expression/Operators.h"
#include "expression/Scanner.h"
#include "expression/SongExpressions.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/filters/SongFilter.h"

namespace Quillwater {

// Never freed, as every static the engine's threads read: a thread still
// at work while the process ends reads it after the exit handlers ran.
Lock& parserLock = *new Lock;
std::unique_ptr<Expression>& result = *new std::unique_ptr<Expression>;

namespace {

struct ArtistTypeWord {
    const char* word;
    int type;
};

// Each type is a number that ArtistTypeExpression can yield for a song's artist.
constexpr ArtistTypeWord artistTypeWords[] = {
    {"men", 2},
    {"women", 3},
    {"groups", 10},
    {"collaborations", 20},
};

// An empty context is enough because the callers pass only nodes for which is_constant(0) holds.
std::string constantText(Expression* node) {
    ExpressionContext empty(nullptr, nullptr, nullptr);
    return empty.as_str(node);
}

}  // namespace

// A constant equal to a listed word, in any letter case, tests the artist type: "Women" compares
// it with 3. Any other operand becomes a contains test on field 1, which the scanner calls
// "artist".
Expression* create_by_expression(Expression* who) {
    std::unique_ptr<Expression> text(who);
    std::unique_ptr<Expression> condition;
    if (text != nullptr && text->is_constant(0)) {
        const std::string value = constantText(text.get());
        for (const ArtistTypeWord& entry : artistTypeWords)
            if (strcasecmp(value.c_str(), entry.word) == 0) {
                condition = std::make_unique<EqExpression>(std::make_unique<ArtistTypeExpression>(),
                                                           std::make_unique<NumberExpression>(entry.type));
                break;
            }
    }
    if (condition == nullptr)
        condition = std::make_unique<IContainsExpression>(std::make_unique<LookupExpression>(1), std::move(text));
    return condition.release();
}

Expression* make_strcat_expr(Expression* a, Expression* b) {
    std::unique_ptr<Expression> first(a);
    std::unique_ptr<Expression> second(b);
    // Two constants are joined here once, so "a" and "b" become the single text "a b"; first and
    // second still free both operands.
    const bool constants = first != nullptr && second != nullptr && first->is_constant(0) && second->is_constant(0);
    // Raw out, for the grammar's stack.
    if (constants) return new StringExpression(constantText(a) + " " + constantText(b));
    return new StrCatExpression(std::move(first), std::move(second));
}

#ifdef QW_EXPRESSION_GRAMMAR

Expression* parseExpression(const char* text, int parseType) {
    // loadPowerWords parses its definitions while it already holds this lock, so the lock has to
    // let the same thread in a second time.
    LockOn guard(parserLock, parserLockSite, 0);
    buf_cur = text == nullptr ? "" : text;
    yyParseType = parseType;
    expr_error = 0;
    result.reset();
    _expr.reset();
    // The tree goes out raw, as the model's parse hook takes it; the caller owns it.
    try {
        setup_lex_buffer();
        yyparse();
    } catch (...) {
        logcrash(L"parseExpression");
        return result.release();
    }
    std::unique_ptr<Expression> tree = std::move(result);
    // An unknown word alone leaves expr_error at 2, and 2 & 1 is 0, so the tree still goes out;
    // after a failed parse it is freed here.
    if ((expr_error & parseFailed) != 0) return nullptr;
    return tree.release();
}

#else

// Built without the generated grammar (expression/CMakeLists.txt not
// included): every text is refused, which callers take as "does not parse".
Expression* parseExpression(const char*, int) {
    return nullptr;
}

#endif

int runQuery(Expression* expression, Engine* engine, const std::vector<Song*>& songs, std::vector<Song*>& out,
             SongFilter* filter) {
    out.clear();
    loadNamedPlaylists(expression, engine);
    ExpressionContext context(engine, nullptr, nullptr);
    for (Song* song : songs) {
        if (filter != nullptr && !filter->applyFilter(engine, song)) continue;
        context.song = song;
        if (context.as_double(expression) != 0) out.push_back(song);
    }
    return 1;
}

int runQuery(const std::wstring& text, Engine* engine, const std::vector<Song*>& songs, std::vector<Song*>& out,
             SongFilter* filter) {
    // Cleared here too, so that a text that does not parse leaves no earlier matches in out.
    out.clear();
    std::unique_ptr<Expression> expression(parseExpression(squash(text.c_str()).c_str(), 0));
    if (expression == nullptr) return 0;
    runQuery(expression.get(), engine, songs, out, filter);
    return 1;
}

}  // namespace Quillwater
