// Whether the current song passes a named song filter or belongs to a named
// user playlist of the context's library.
#pragma once

#include <string>

#include "expression/Expression.h"

namespace Quillwater {

// The filter is looked up by name at every evaluation: filters can be
// removed from the library while trees that name them live on.
class FilterExpression : public Expression {
public:
    explicit FilterExpression(std::wstring name) : name(std::move(name)) { weight = 3; }
    // 1 when the song passes the first filter of that name; error bit 1 and 0
    // when the library has none.
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override { return new FilterExpression(name); }
    int getParserType() const override { return booleanParserType; }
    bool isPrimitive() const override { return true; }

    std::wstring name;
};

// The playlist is looked up at every evaluation (by exact name, or by file
// path in any case). Evaluation never reads files: a playlist whose songs are
// not loaded counts as missing.
class PlaylistExpression : public Expression {
public:
    explicit PlaylistExpression(std::wstring name) : name(std::move(name)) { weight = 3; }
    // 1 when the playlist contains the song; error bit 1 and 0 when the
    // library has no such playlist or its songs are not loaded.
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override { return new PlaylistExpression(name); }
    int getParserType() const override { return booleanParserType; }
    bool isPrimitive() const override { return true; }

    std::wstring name;
};

}  // namespace Quillwater
