#include "expression/ExpressionFilter.h"

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/FilterExpressions.h"

namespace Quillwater {

ExpressionFilter::ExpressionFilter(Expression* expression, int type) : SongFilter(type), expression(expression) {}

ExpressionFilter::~ExpressionFilter() = default;

bool ExpressionFilter::_applyFilter(Engine* engine, const Song* song) {
    // Until every named playlist is found; then never again for this filter.
    if (engine != nullptr && !playlistsLoaded.load() && loadNamedPlaylists(expression.get(), engine))
        playlistsLoaded.store(true);
    ExpressionContext context(engine, const_cast<Song*>(song), nullptr);
    // A NaN is not 0, so it passes.
    return context.as_double(expression.get()) != 0;
}

}  // namespace Quillwater
