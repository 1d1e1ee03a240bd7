// A song filter whose test is an expression.
#pragma once

#include "library/filters/SongFilter.h"
#include <atomic>
#include <memory>

namespace Quillwater {

class Expression;

class ExpressionFilter : public SongFilter {
public:
    // Takes ownership of the expression.
    ExpressionFilter(Expression* expression, int type);
    ~ExpressionFilter() override;

    bool isExpression() const override { return true; }
    // The expression's value for the song is not 0.
    bool _applyFilter(Engine* engine, const Song* song) override;

    std::unique_ptr<Expression> expression;

private:
    // The playlists the expression names are loaded before its first song
    // (and looked for again while one is missing).
    std::atomic<bool> playlistsLoaded{false};
};

}  // namespace Quillwater
