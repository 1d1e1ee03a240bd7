/*
 * Holds one table of function pointers through which the model calls the expression language. The
 * table starts out filled with stubs, and registration replaces its entries one at a time, so a
 * caller can go through expressionHooks() without testing an entry for null.
 */
#include "library/model/ExpressionHooks.h"

namespace Quillwater {

namespace {

// Without the language no text parses, so no tree ever reaches the others.
Expression* parseNothing(const char*) { return nullptr; }
void destroyNothing(Expression*) {}
std::string noText(Expression*, Song*) { return {}; }
double noNumber(Expression*, Song*) { return 0; }
bool noValidNumber(Expression*, Song*, double&) { return false; }
SongFilter* noFilter(Expression*) { return nullptr; }

ExpressionHooks registered{parseNothing, destroyNothing, noText, noNumber, noValidNumber, noFilter};

}  // namespace

// A null entry keeps the function registered before it, so a table may be filled in partly.
void setExpressionHooks(const ExpressionHooks& hooks) {
    if (hooks.parse != nullptr) registered.parse = hooks.parse;
    if (hooks.destroy != nullptr) registered.destroy = hooks.destroy;
    if (hooks.text != nullptr) registered.text = hooks.text;
    if (hooks.number != nullptr) registered.number = hooks.number;
    if (hooks.validNumber != nullptr) registered.validNumber = hooks.validNumber;
    if (hooks.filter != nullptr) registered.filter = hooks.filter;
}

const ExpressionHooks& expressionHooks() { return registered; }

}  // namespace Quillwater
