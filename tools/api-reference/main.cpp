// Prints the reference of the /api commands, docs/api.md, from the command
// table: build/api-reference > docs/api.md
#include <cstdio>

#include "http/ApiReference.h"

int main() {
    const std::string text = apiReference();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
