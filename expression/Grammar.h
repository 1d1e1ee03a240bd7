// What the generated grammar (ExpressionGrammar.y) shares with the parser
// driver. Everything here runs only inside parseExpression, under the parser
// lock.
#pragma once

#include <memory>

namespace Quillwater {

class Expression;

// Most entries of the parser's stacks; also the deepest tree it builds.
inline constexpr int maxParserDepth = 10000;
// The tree of the last successful parse; parseExpression hands it over.
extern std::unique_ptr<Expression>& result;
// The two helpers below take and give raw trees: the grammar's actions call
// them with the raw values of its stack. Both take over their arguments.
// The artist condition of "by": "men", "women", "groups", "collaborations"
// (any case) test the artist type, any other text the artist's name.
Expression* create_by_expression(Expression* who);
// Two adjacent texts joined by a blank; constants are joined at once.
Expression* make_strcat_expr(Expression* a, Expression* b);

}  // namespace Quillwater

// The generated LALR(1) parser: 0 accepted, 1 abandoned, 2 stack exhausted.
int yyparse();
// The scanner as the parser sees it: the next token, its node in yylval.
int yylex();
// Ends the parse as failed; every further read sees the end of the text.
void yyerror(const char* message);
