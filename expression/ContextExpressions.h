// Nodes whose value comes from the evaluation context rather than from a
// song: a seed's value, the seed count, the size of the mix so far, "now".
#pragma once

#include <memory>
#include <utility>

#include "expression/Expression.h"

namespace Quillwater {

// The operand evaluated with song nodes reading the seed at the context's
// seedIndex; missing (error bit 1, 0 or empty) when that seed is no song.
class SeedExpression : public UnaryExpression {
public:
    explicit SeedExpression(std::unique_ptr<Expression> operand) : UnaryExpression(std::move(operand)) { weight = 1; }
    double as_double(ExpressionContext* ctx) override;
    std::string as_str(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override;
    int getType() const override { return 1; }
    int getParserType() const override;
    bool isPrimitive() const override { return true; }
};

class SeedCountExpression : public Expression {
public:
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override { return "seedcount"; }
    Expression* copy() const override { return newCopy<SeedCountExpression>(); }
    int getParserType() const override { return numberParserType; }
};

// The number of songs collected so far plus one; missing without a collector.
class ListSizeExpression : public Expression {
public:
    ListSizeExpression() { weight = 1; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override { return "listsize"; }
    Expression* copy() const override { return newCopy<ListSizeExpression>(); }
    int getType() const override { return 3; }
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }
};

// The context's time, seconds since 1970, read once per context.
class NowExpression : public Expression {
public:
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override { return "now"; }
    Expression* copy() const override { return newCopy<NowExpression>(); }
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }
};

}  // namespace Quillwater
