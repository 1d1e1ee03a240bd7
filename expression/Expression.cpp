#include "expression/Expression.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "expression/ExpressionContext.h"
#include "foundation/WideText.h"

namespace Quillwater {

namespace {

// Counts the seed nodes of a tree.
class SeedCounter : public ExpressionVisitor {
public:
    void visit(Expression* node) override {
        if (node->getType() == 1) ++count;
    }
    int count = 0;
};

}  // namespace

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

UnaryExpression::~UnaryExpression() {
    delete operand;
}

bool UnaryExpression::is_constant(int level) const {
    return operand != nullptr && operand->is_constant(level);
}

void UnaryExpression::accept(ExpressionVisitor* visitor) {
    visitor->visit(this);
    if (operand != nullptr) operand->accept(visitor);
}

std::string NumberExpression::dbg() const {
    char buffer[512];
    if (std::isfinite(value) && value >= INT32_MIN && value <= INT32_MAX &&
        value == static_cast<double>(static_cast<int32_t>(value)))
        snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(static_cast<int32_t>(value)));
    else
        snprintf(buffer, sizeof buffer, "%lf", value);
    return buffer;
}

std::string StringExpression::dbg() const {
    return "\"" + text + "\"";
}

double ParamExpression::as_double(ExpressionContext* ctx) {
    std::wstring name = expand(ctx->as_str(operand).c_str());
    Expression*& value = ctx->params[name];
    if (value == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return 0;
    }
    return value->as_double(ctx);
}

std::string ParamExpression::as_str(ExpressionContext* ctx) {
    std::wstring name = expand(ctx->as_str(operand).c_str());
    Expression*& value = ctx->params[name];
    if (value == nullptr) {
        ctx->errorFlags |= ExpressionContext::missingValue;
        return {};
    }
    return value->as_str(ctx);
}

std::string ParamExpression::dbg() const {
    return "param " + (operand == nullptr ? std::string() : operand->dbg());
}

Expression* ParamExpression::copy() const {
    return new ParamExpression(operand == nullptr ? nullptr : operand->copy());
}

std::string show(const Expression* node) {
    if (node == nullptr) return {};
    if (node->isPrimitive()) return node->dbg();
    return "(" + node->dbg() + ")";
}

int getSeedCount(Expression* tree) {
    if (tree == nullptr) return 0;
    SeedCounter counter;
    tree->accept(&counter);
    return counter.count;
}

}  // namespace Quillwater
