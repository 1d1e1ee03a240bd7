/*
 * Builds, walks and prints expression trees. Unary and binary nodes take their weight from their
 * operands when built, a null operand counting as 0. Visitors see a node before its operands and
 * the left operand before the right, which is how seeds are counted. A parameter node turns its
 * operand into a name, looks that up in the context and hands evaluation on to the expression
 * stored there.
 */
#include "expression/Expression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "expression/ExpressionContext.h"
#include "foundation/WideText.h"

namespace Quillwater {

// Pure virtual in the class to keep it abstract, yet derived destructors still call it, so it
// needs a body.
Expression::~Expression() = default;

double Expression::as_double(ExpressionContext* ctx) {
    if (ctx != nullptr) ctx->errorFlags |= ExpressionContext::missingValue;
    return 1;
}

std::string Expression::as_str(ExpressionContext* ctx) {
    if (ctx != nullptr) ctx->errorFlags |= ExpressionContext::missingValue;
    return {};
}

void Expression::accept(ExpressionVisitor* visitor) {
    visitor->visit(this);
}

void SeedCounter::visit(Expression* node) {
    // Type 1 marks a seed node. One nested in another seed's operand counts too, because accept
    // goes on into operands.
    if (node->getType() == 1) ++count;
}

UnaryExpression::UnaryExpression(std::unique_ptr<Expression> operand) : operand(std::move(operand)) {
    // The parameter hides the member and is null after the move, so the weight has to be read
    // through this->.
    weight = this->operand == nullptr ? 0 : this->operand->weight;
}

bool UnaryExpression::is_constant(int level) const {
    return operand != nullptr && operand->is_constant(level);
}

void UnaryExpression::accept(ExpressionVisitor* visitor) {
    visitor->visit(this);
    if (operand != nullptr) operand->accept(visitor);
}

BinaryExpression::BinaryExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right)
    : left(std::move(left)), right(std::move(right)) {
    weight = (this->left == nullptr ? 0 : this->left->weight) + (this->right == nullptr ? 0 : this->right->weight);
}

bool BinaryExpression::is_constant(int level) const {
    return left != nullptr && right != nullptr && left->is_constant(level) && right->is_constant(level);
}

void BinaryExpression::accept(ExpressionVisitor* visitor) {
    visitor->visit(this);
    if (left != nullptr) left->accept(visitor);
    if (right != nullptr) right->accept(visitor);
}

void BinaryExpression::optimize() {
    int32_t leftWeight = left == nullptr ? 0 : left->weight;
    int32_t rightWeight = right == nullptr ? 0 : right->weight;
    // Only the pointers move, so the node's own weight, a sum, stays right. Weights 0 and 3 swap;
    // 3 and 3 do not. It suits only operators whose result does not depend on operand order.
    if (leftWeight < rightWeight) std::swap(left, right);
}

std::string formatNumber(double value) {
    char buffer[512];
    // The range test comes before the cast because converting an out-of-range double to int32_t is
    // undefined; NaN and infinities stop at isfinite. So 3.0 prints as "3", 2.5 as "2.500000" and
    // 2147483648.0 as "2147483648.000000". The buffer holds even the largest double, which has 309
    // digits before the point.
    if (std::isfinite(value) && value >= INT32_MIN && value <= INT32_MAX &&
        value == static_cast<double>(static_cast<int32_t>(value)))
        snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    else
        snprintf(buffer, sizeof buffer, "%lf", value);
    return buffer;
}

std::string NumberExpression::dbg() const {
    return formatNumber(value);
}

std::string StringExpression::dbg() const {
    return "\"" + text + "\"";
}

double ParamExpression::as_double(ExpressionContext* ctx) {
    std::wstring name = expand(ctx->as_str(operand.get()).c_str());
    // An unknown name gets a null entry here, which reads as missing just like a stored null. The
    // reference stays valid if a nested parameter adds entries, since map inserts move nothing.
    const std::unique_ptr<Expression>& value = ctx->params[name];
    if (value == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 0;
    }
    return value->as_double(ctx);
}

std::string ParamExpression::as_str(ExpressionContext* ctx) {
    std::wstring name = expand(ctx->as_str(operand.get()).c_str());
    const std::unique_ptr<Expression>& value = ctx->params[name];
    if (value == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return {};
    }
    return value->as_str(ctx);
}

std::string ParamExpression::dbg() const {
    return "param " + dbgOf(operand);
}

Expression* ParamExpression::copy() const {
    return newCopy<ParamExpression>(copyOf(operand));
}

std::string show(const Expression* node) {
    if (node == nullptr) return {};
    if (node->isPrimitive()) return node->dbg();
    return "(" + node->dbg() + ")";
}

std::string dbgOf(const Expression* node) {
    return node == nullptr ? std::string() : node->dbg();
}

std::unique_ptr<Expression> copyOf(const Expression* node) {
    return std::unique_ptr<Expression>(node == nullptr ? nullptr : node->copy());
}

int getSeedCount(Expression* tree) {
    if (tree == nullptr) return 0;
    SeedCounter counter;
    tree->accept(&counter);
    return counter.count;
}

int expressionDepth(const Expression* tree) {
    int deepest = 0;
    std::vector<std::pair<const Expression*, int>> pending;
    if (tree != nullptr) pending.emplace_back(tree, 1);
    // Each pending node carries its own depth, so the order of visits does not matter. A binary
    // node over a number and a unary node with a number below gives depths 1, 2, 2 and 3, hence 3.
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (auto* unary = dynamic_cast<const UnaryExpression*>(node)) {
            if (unary->operand != nullptr) pending.emplace_back(unary->operand.get(), depth + 1);
        } else if (auto* binary = dynamic_cast<const BinaryExpression*>(node)) {
            if (binary->left != nullptr) pending.emplace_back(binary->left.get(), depth + 1);
            if (binary->right != nullptr) pending.emplace_back(binary->right.get(), depth + 1);
        }
    }
    return deepest;
}

}  // namespace Quillwater
