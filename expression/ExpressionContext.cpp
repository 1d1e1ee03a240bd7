/*
 * Runs expression trees against one context and keeps the state they share: error bits, seed
 * position, parameters and time. The context's as_double and as_str start an evaluation by
 * clearing errorFlags, so a caller must read the flags before starting the next one. Conditions
 * over seeds move seedIndex along and evaluate the tree again at each position.
 */
#include "expression/ExpressionContext.h"

#include <ctime>

#include "expression/Expression.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "library/model/MusicData.h"
#include "library/model/Song.h"

namespace Quillwater {

ExpressionContext::ExpressionContext(Engine* engine, Song* song, Recipe* recipe) : engine(engine), song(song) {
    setParams(recipe);
}

ExpressionContext::ExpressionContext(Engine* engine, Genre* genre) : engine(engine), song(nullptr), genre(genre) {}

ExpressionContext::~ExpressionContext() = default;

double ExpressionContext::as_double(Expression* tree) {
    errorFlags = 0;
    // A null tree gives 0 with no error bit set, unlike a missing value.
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
    // 0 means not read yet; a time set beforehand is kept, and later reads in this context agree
    // with it.
    if (time == 0) time = static_cast<int64_t>(::time(nullptr));
    return time;
}

void ExpressionContext::setParam(std::wstring name, Expression* value) {
    std::unique_ptr<Expression>& slot = params[name];
    // Resetting to the pointer already held would delete the expression and leave the slot
    // dangling.
    if (slot.get() != value) slot.reset(value);
}

namespace {

RecipeParamsSource recipeParamsSource = nullptr;

}  // namespace

void setRecipeParamsSource(RecipeParamsSource source) {
    recipeParamsSource = source;
}

void ExpressionContext::setParams(Recipe* recipe) {
    // Until a source is registered, contexts get no parameters from their recipe.
    if (recipe != nullptr && recipeParamsSource != nullptr) recipeParamsSource(*this, recipe);
}

Song* ExpressionContext::getCurrentSong() const {
    if (seedDepth == 0) return song;
    if (seedIndex >= seeds.size()) return nullptr;
    MusicData* seed = seeds[seedIndex];
    if (seed == nullptr || seed->getMusicDataType() != MusicData::songData) return nullptr;
    return static_cast<Song*>(seed);
}

std::string getString(Expression* tree, ExpressionContext* ctx) {
    std::string text = ctx->as_str(tree);
    // Text is tried first. A number node has none, so the base as_str sets the missing bit and the
    // second evaluation turns 3.0 into "3". If both fail, the text is returned and errorFlags
    // stays set.
    if (ctx->errorFlags == 0) return text;
    double value = ctx->as_double(tree);
    if (ctx->errorFlags != 0) return text;
    return formatNumber(value);
}

bool testCondition(ExpressionContext* ctx, Expression* condition, std::vector<MusicData*>& seeds, bool any) {
    if (ctx == nullptr) return false;
    // A null condition has no seeds and evaluates to 0, so it fails in either mode, even with no
    // seeds to test.
    if (getSeedCount(condition) == 0) {
        ctx->song = nullptr;
        return ctx->as_double(condition) != 0;
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        ctx->seedIndex = static_cast<unsigned int>(i);
        // The count comes from the argument but the seed itself from the context; a position that
        // the context lacks, or that holds no song, counts as a failure.
        bool isSong = i < ctx->seeds.size() && ctx->seeds[i] != nullptr &&
                      ctx->seeds[i]->getMusicDataType() == MusicData::songData;
        bool passes = isSong && ctx->as_double(condition) != 0;
        if (passes && any) return true;
        if (!passes && !any) return false;
    }
    // Without an early exit, "all" has passed and "any" has not, so an empty list gives true for
    // "all" and false for "any".
    return !any;
}

}  // namespace Quillwater
