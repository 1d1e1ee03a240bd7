#include "expression/Parser.h"

namespace Quillwater {

// Every text is refused until the grammar lands: callers treat that as
// "does not parse".
Expression* parseExpression(const char*, int) {
    return nullptr;
}

}  // namespace Quillwater
