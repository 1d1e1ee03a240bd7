/*
 * Computes nodes from context state. A seed node raises the context's seedDepth around its
 * operand, so getCurrentSong answers with the seed at seedIndex until the operand is done. Whoever
 * evaluates the tree picks seedIndex first; the other nodes read the seed list, the collector or
 * the clock. A value that cannot be had sets the missing bit and gives 0 or empty text.
 */
#include "expression/ContextExpressions.h"

#include "expression/ExpressionContext.h"
#include "library/model/MusicData.h"
#include "library/distance/SongCollector.h"

namespace Quillwater {

namespace {

bool seedIsSong(const ExpressionContext* ctx) {
    if (ctx->seedIndex >= ctx->seeds.size()) return false;
    const MusicData* seed = ctx->seeds[ctx->seedIndex];
    return seed != nullptr && seed->getMusicDataType() == MusicData::songData;
}

// Keeps seedDepth balanced when the operand throws.
class SeedScope {
public:
    // A counter rather than a flag, so leaving a nested seed node does not end the outer one.
    explicit SeedScope(ExpressionContext* ctx) : ctx(ctx) { ++ctx->seedDepth; }
    ~SeedScope() { --ctx->seedDepth; }
    SeedScope(const SeedScope&) = delete;
    SeedScope& operator=(const SeedScope&) = delete;

private:
    ExpressionContext* ctx;
};

}  // namespace

double SeedExpression::as_double(ExpressionContext* ctx) {
    if (operand == nullptr || !seedIsSong(ctx)) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 0;
    }
    SeedScope scope(ctx);
    // Calls the operand directly: the context's own as_double would first clear error bits that
    // other parts of the tree have set.
    return operand->as_double(ctx);
}

std::string SeedExpression::as_str(ExpressionContext* ctx) {
    if (operand == nullptr || !seedIsSong(ctx)) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return {};
    }
    SeedScope scope(ctx);
    return operand->as_str(ctx);
}

std::string SeedExpression::dbg() const {
    return "seed " + dbgOf(operand);
}

Expression* SeedExpression::copy() const {
    return newCopy<SeedExpression>(copyOf(operand));
}

int SeedExpression::getParserType() const {
    return operand == nullptr ? numberParserType : operand->getParserType();
}

double SeedCountExpression::as_double(ExpressionContext* ctx) {
    return static_cast<double>(ctx->seeds.size());
}

double ListSizeExpression::as_double(ExpressionContext* ctx) {
    // With 4 songs collected this gives 5, and with none it gives 1.
    if (ctx->collector != nullptr) return static_cast<double>(ctx->collector->songs.size()) + 1;
    ctx->errorFlags |= ExpressionContext::missingValue;
    return 0;
}

double NowExpression::as_double(ExpressionContext* ctx) {
    return static_cast<double>(ctx->getTime());
}

}  // namespace Quillwater
