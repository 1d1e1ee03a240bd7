// The single entry point of the expression language.
#pragma once

namespace Quillwater {

class Expression;

// Parses UTF-8 text (parse type 0 normal, 1 genre names) into a new tree the
// caller owns, or null when the text is not a valid expression. Runs under
// the parser lock.
Expression* parseExpression(const char* text, int parseType);

}  // namespace Quillwater
