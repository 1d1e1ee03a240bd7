// The expression language as the model calls it: for expression fields and
// "?expression" filters. The language sits higher up and registers these at
// start-up; until then no text parses.
#pragma once

#include <string>

namespace Quillwater {

class Expression;
class Song;
class SongFilter;

struct ExpressionHooks {
    // The parsed tree, or null when the text is no expression.
    Expression* (*parse)(const char* text) = nullptr;
    void (*destroy)(Expression* expression) = nullptr;
    // The value for one song, as text and as a number.
    std::string (*text)(Expression* expression, Song* song) = nullptr;
    double (*number)(Expression* expression, Song* song) = nullptr;
    // The number only when the evaluation had no error.
    bool (*validNumber)(Expression* expression, Song* song, double& value) = nullptr;
    // An expression filter that takes over the tree.
    SongFilter* (*filter)(Expression* expression) = nullptr;
};

void setExpressionHooks(const ExpressionHooks& hooks);
const ExpressionHooks& expressionHooks();

}  // namespace Quillwater
