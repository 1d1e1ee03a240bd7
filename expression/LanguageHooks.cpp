#include "expression/LanguageHooks.h"

#include <cmath>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/ExpressionFilter.h"
#include "expression/Parser.h"
#include "library/model/ExpressionHooks.h"
#include "library/filters/SongFilter.h"

namespace Quillwater {

namespace {

Expression* parse(const char* text) { return parseExpression(text, 0); }

// The hook hands back what parse gave out as a raw pointer.
void destroy(Expression* expression) { delete expression; }

std::string text(Expression* expression, Song* song) {
    ExpressionContext context(nullptr, song, nullptr);
    return getString(expression, &context);
}

double number(Expression* expression, Song* song) {
    ExpressionContext context(nullptr, song, nullptr);
    return context.as_double(expression);
}

bool validNumber(Expression* expression, Song* song, double& value) {
    ExpressionContext context(nullptr, song, nullptr);
    value = context.as_double(expression);
    return context.errorFlags == 0 && !std::isnan(value);
}

// The engine's filter list owns what the hook gives out as a raw pointer.
SongFilter* filter(Expression* expression) { return new ExpressionFilter(expression, SongFilter::expressionType); }

}  // namespace

void registerExpressionHooks() { setExpressionHooks({parse, destroy, text, number, validNumber, filter}); }

}  // namespace Quillwater
