#include "expression/ExpressionContext.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "expression/Expression.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"

namespace Quillwater {

ExpressionContext::ExpressionContext(Engine* engine, Song* song, Recipe* recipe) : engine(engine), song(song) {
    setParams(recipe);
}

ExpressionContext::ExpressionContext(Engine* engine, Genre* genre) : engine(engine), song(nullptr), genre(genre) {}

ExpressionContext::~ExpressionContext() {
    for (auto& [name, value] : params) delete value;
}

double ExpressionContext::as_double(Expression* tree) {
    errorFlags = 0;
    if (tree == nullptr) return 0;
    try {
        return tree->as_double(this);
    } catch (...) {
        std::wstring where = L"Expression evaluation error: " + expand(tree->dbg().c_str());
        logcrash(where.c_str());
        return 0;
    }
}

std::string ExpressionContext::as_str(Expression* tree) {
    errorFlags = 0;
    if (tree == nullptr) return {};
    return tree->as_str(this);
}

int64_t ExpressionContext::getTime() {
    if (time == 0) time = static_cast<int64_t>(::time(nullptr));
    return time;
}

void ExpressionContext::setParam(std::wstring name, Expression* value) {
    Expression*& slot = params[name];
    if (slot != value) delete slot;
    slot = value;
}

// Recipes arrive with the mix recipes; until then no context is given one.
void ExpressionContext::setParams(Recipe* recipe) {
    (void)recipe;
}

std::string getString(Expression* tree, ExpressionContext* ctx) {
    std::string text = ctx->as_str(tree);
    if (ctx->errorFlags == 0) return text;
    double value = ctx->as_double(tree);
    if (ctx->errorFlags != 0) return text;
    char buffer[512];
    if (std::isfinite(value) && value >= INT32_MIN && value <= INT32_MAX &&
        value == static_cast<double>(static_cast<int32_t>(value)))
        snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    else
        snprintf(buffer, sizeof buffer, "%lf", value);
    return buffer;
}

}  // namespace Quillwater
