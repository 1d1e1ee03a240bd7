// A node of a parsed filter or recipe expression. A node is evaluated as a
// number or as UTF-8 text against an ExpressionContext and owns its operands.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Quillwater {

class ExpressionContext;
class ExpressionVisitor;

class QW_EXPORT Expression {
public:
    // Parser types of a node's value (the token kinds of the grammar).
    static constexpr int booleanParserType = 272;
    static constexpr int numberParserType = 273;
    static constexpr int stringParserType = 274;
    static constexpr int fieldParserType = 276;

    Expression() = default;
    virtual ~Expression() = 0;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // The base versions set error bit 1 and give 1 and the empty text.
    virtual double as_double(ExpressionContext* ctx);
    virtual std::string as_str(ExpressionContext* ctx);
    // as_str into a string the caller reuses; nodes that read stored text
    // fill it without building a new one.
    virtual void as_str_into(ExpressionContext* ctx, std::string& out) { out = as_str(ctx); }
    // The text a constant node always gives, so comparisons read it in place
    // instead of copying it per song; null for every other node.
    virtual const std::string* constantText() const { return nullptr; }
    // The song's stored wide text this node gives, read in place (null when
    // empty); false for nodes whose text is built.
    virtual bool storedText(ExpressionContext* ctx, const wchar_t*& text) {
        (void)ctx;
        text = nullptr;
        return false;
    }
    // Whether the value needs no song, seeds or library.
    virtual bool is_constant(int level) const { (void)level; return false; }
    // The node printed as readable text.
    virtual std::string dbg() const = 0;
    // A new deep copy, owned by the caller.
    virtual Expression* copy() const = 0;
    virtual void accept(ExpressionVisitor* visitor);
    // 1 seed, 2 parameter, 3 list size, 0 any other node.
    virtual int getType() const { return 0; }
    virtual int getParserType() const = 0;
    virtual bool isPrimitive() const { return false; }

    // Orders the operands of "and" and "or": the heavier one is evaluated first.
    int32_t weight = 0;
};

class QW_EXPORT ExpressionVisitor {
public:
    virtual ~ExpressionVisitor() = default;
    virtual void visit(Expression* node) = 0;
};

// Counts the seed nodes of a tree.
class QW_EXPORT SeedCounter : public ExpressionVisitor {
public:
    void visit(Expression* node) override;
    int count = 0;
};

// Every node's copy() makes its new node here.
template <class Node, class... Args>
Node* newCopy(Args&&... args) {
    // copy() gives the caller a raw tree: its slot is fixed, and the model's
    // expression hooks pass trees as raw pointers.
    return new Node(std::forward<Args>(args)...);
}

class QW_EXPORT UnaryExpression : public Expression {
public:
    // The weight is the operand's.
    explicit UnaryExpression(std::unique_ptr<Expression> operand);
    bool is_constant(int level) const override;
    void accept(ExpressionVisitor* visitor) override;

    std::unique_ptr<Expression> operand;  // may be null
};

class QW_EXPORT BinaryExpression : public Expression {
public:
    // The weight is the sum of the operands'.
    BinaryExpression(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right);
    bool is_constant(int level) const override;
    void accept(ExpressionVisitor* visitor) override;
    // Puts the heavier operand on the left; equal weights keep their order.
    void optimize();

    std::unique_ptr<Expression> left;   // may be null
    std::unique_ptr<Expression> right;  // may be null
};

class QW_EXPORT NumberExpression : public Expression {
public:
    explicit NumberExpression(double value) : value(value) {}
    double as_double(ExpressionContext*) override { return value; }
    bool is_constant(int) const override { return true; }
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<NumberExpression>(value); }
    int getParserType() const override { return numberParserType; }
    bool isPrimitive() const override { return true; }

    double value;
};

class QW_EXPORT StringExpression : public Expression {
public:
    explicit StringExpression(std::string text) : text(std::move(text)) {}
    std::string as_str(ExpressionContext*) override { return text; }
    void as_str_into(ExpressionContext*, std::string& out) override { out.assign(text); }
    const std::string* constantText() const override { return &text; }
    bool is_constant(int) const override { return true; }
    std::string dbg() const override;
    Expression* copy() const override { return newCopy<StringExpression>(text); }
    int getParserType() const override { return stringParserType; }
    bool isPrimitive() const override { return true; }

    std::string text;
};

// A named parameter of the context; the operand gives its name ("@style").
class QW_EXPORT ParamExpression : public UnaryExpression {
public:
    explicit ParamExpression(std::unique_ptr<Expression> name) : UnaryExpression(std::move(name)) { weight = 3; }
    double as_double(ExpressionContext* ctx) override;
    std::string as_str(ExpressionContext* ctx) override;
    bool is_constant(int level) const override { return level == 1; }
    std::string dbg() const override;
    Expression* copy() const override;
    int getType() const override { return 2; }
    int getParserType() const override { return fieldParserType; }
    bool isPrimitive() const override { return true; }
};

// Empty for null; dbg() for a primitive node; else dbg() in parentheses.
QW_EXPORT std::string show(const Expression* node);
inline std::string show(const std::unique_ptr<Expression>& node) { return show(node.get()); }
// dbg() of a node, empty for null.
QW_EXPORT std::string dbgOf(const Expression* node);
inline std::string dbgOf(const std::unique_ptr<Expression>& node) { return dbgOf(node.get()); }
// A deep copy, or null for null.
QW_EXPORT std::unique_ptr<Expression> copyOf(const Expression* node);
inline std::unique_ptr<Expression> copyOf(const std::unique_ptr<Expression>& node) { return copyOf(node.get()); }
// The number of seed references in the tree; 0 for null.
int getSeedCount(Expression* tree);
// The number of nodes on the longest path from the root down; 0 for null.
// Walks without recursion, so it is safe on any tree.
int expressionDepth(const Expression* tree);
// A number printed as "%ld" when it equals its 32-bit truncation, else "%lf".
std::string formatNumber(double value);

}  // namespace Quillwater
