// Parsing and evaluating helpers shared by the expression tests.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "expression/Expression.h"
#include "expression/ExpressionContext.h"
#include "expression/Parser.h"
#include "expression/Scanner.h"

namespace exprtest {

using Quillwater::Expression;
using Quillwater::ExpressionContext;
using Tree = std::unique_ptr<Expression>;

// A node built by hand.
template <class Node, class... Args>
Tree make(Args&&... args) {
    return std::make_unique<Node>(std::forward<Args>(args)...);
}
inline Tree numberNode(double value) { return make<Quillwater::NumberExpression>(value); }
inline Tree textNode(const std::string& value) { return make<Quillwater::StringExpression>(value); }

struct Parsed {
    Tree tree;
    int errors = 0;  // expr_error after the parse
};

inline Parsed parse(const std::string& text, int parseType = 0) {
    Parsed parsed;
    parsed.tree.reset(Quillwater::parseExpression(text.c_str(), parseType));
    parsed.errors = Quillwater::expr_error;
    return parsed;
}

// The printed form of a parse, "null" when it failed.
inline std::string printed(const std::string& text, int parseType = 0) {
    Parsed parsed = parse(text, parseType);
    return parsed.tree ? Quillwater::show(parsed.tree.get()) : "null";
}

struct Value {
    double number = 0;
    int errors = 0;  // the context's errorFlags afterwards
};

// The value of a tree evaluated with no library and no song.
inline Value evaluate(const std::string& text) {
    Parsed parsed = parse(text);
    ExpressionContext context(nullptr, nullptr, nullptr);
    Value value;
    value.number = context.as_double(parsed.tree.get());
    value.errors = context.errorFlags;
    return value;
}

}  // namespace exprtest
