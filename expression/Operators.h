// Operator nodes: arithmetic, comparison and logic on numbers; comparison,
// search, joining and word overlap on texts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expression/Expression.h"

namespace Quillwater {

// A binary node whose copy is built through the class's own constructor, so
// that copies get the same weights as the original.
template <class Derived>
class BinaryOperator : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    Expression* copy() const override { return newCopy<Derived>(copyOf(left), copyOf(right)); }
};

template <class Derived>
class UnaryOperator : public UnaryExpression {
public:
    using UnaryExpression::UnaryExpression;
    Expression* copy() const override { return newCopy<Derived>(copyOf(operand)); }
};

// Arithmetic.

class PlusExpression : public BinaryOperator<PlusExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

class MinusExpression : public BinaryOperator<MinusExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

class MultExpression : public BinaryOperator<MultExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

// The divisor is evaluated first; once any error is set the quotient is 0,
// and a zero divisor sets errorFlags to 2 and gives 1.
class DivExpression : public BinaryOperator<DivExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

// Remainder of both operands truncated to 32-bit integers, with the sign of
// the left. Operands outside the 32-bit range, a divisor that truncates to 0
// and the smallest integer by -1 are treated as a division by zero.
class ModExpression : public BinaryOperator<ModExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

class NegateExpression : public UnaryOperator<NegateExpression> {
public:
    using UnaryOperator::UnaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
};

class AbsExpression : public UnaryOperator<AbsExpression> {
public:
    using UnaryOperator::UnaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }
};

// Comparison of numbers: 1 or 0; a NaN compares false (so != gives 1).

class GTExpression : public BinaryOperator<GTExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class GEExpression : public BinaryOperator<GEExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class LTExpression : public BinaryOperator<LTExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class LEExpression : public BinaryOperator<LEExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class EqExpression : public BinaryOperator<EqExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class NotEqExpression : public BinaryOperator<NotEqExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

// Logic: the right operand is evaluated only when the left does not decide.
// Copies are optimized like the nodes the parser builds.

class AndExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override;
    int getParserType() const override { return booleanParserType; }
};

class OrExpression : public BinaryExpression {
public:
    using BinaryExpression::BinaryExpression;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    Expression* copy() const override;
    int getParserType() const override { return booleanParserType; }
};

// 1 when the operand is exactly 0 (a NaN gives 0).
class NotExpression : public UnaryOperator<NotExpression> {
public:
    using UnaryOperator::UnaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

// Texts. "Any case" compares ASCII letters without regard to case and every
// other byte exactly.

// Equal texts, any case.
class StreqExpression : public BinaryOperator<StreqExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class StrneExpression : public BinaryOperator<StrneExpression> {
public:
    using BinaryOperator::BinaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

// The right text occurs in the left, bytes compared exactly.
class ContainsExpression : public BinaryOperator<ContainsExpression> {
public:
    ContainsExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

// The right text occurs in the left, any case.
class IContainsExpression : public BinaryOperator<IContainsExpression> {
public:
    IContainsExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class StartsWithExpression : public BinaryOperator<StartsWithExpression> {
public:
    StartsWithExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

class EndsWithExpression : public BinaryOperator<EndsWithExpression> {
public:
    EndsWithExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
};

// The two texts joined by one blank.
class StrCatExpression : public BinaryOperator<StrCatExpression> {
public:
    StrCatExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 2; }
    std::string as_str(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return stringParserType; }
};

// The length of the operand's text in bytes.
class StrlenExpression : public UnaryOperator<StrlenExpression> {
public:
    using UnaryOperator::UnaryOperator;
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }
};

// How many distinct words of the right text occur among the words of the
// left, common words of the left left out.
class OverlapExpression : public BinaryOperator<OverlapExpression> {
public:
    OverlapExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 10; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }
};

// 1 when a word of the right text is in the node's word list, which
// bootstrap fills from the left text; the left is never evaluated otherwise.
// Copies start with an empty list.
class HasOverlapExpression : public BinaryOperator<HasOverlapExpression> {
public:
    HasOverlapExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
        : BinaryOperator(std::move(left), std::move(right)) { weight += 4; }
    double as_double(ExpressionContext* ctx) override;
    std::string dbg() const override;
    int getParserType() const override { return booleanParserType; }
    void bootstrap(ExpressionContext* ctx);

    std::vector<std::string> words;
};

}  // namespace Quillwater
