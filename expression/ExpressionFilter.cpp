#include "expression/ExpressionFilter.h"

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"

namespace Quillwater {

ExpressionFilter::ExpressionFilter(Expression* expression, int type) : SongFilter(type), expression(expression) {}

ExpressionFilter::~ExpressionFilter() {
    delete expression;
}

bool ExpressionFilter::_applyFilter(Engine* engine, const Song* song) {
    ExpressionContext context(engine, const_cast<Song*>(song), nullptr);
    // A NaN is not 0, so it passes.
    return context.as_double(expression) != 0;
}

}  // namespace Quillwater
