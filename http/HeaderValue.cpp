/*
 * Tests a value before building its header line, so a refused one yields an empty string that adds
 * nothing to a reply.
 */
#include "http/HeaderValue.h"

#include "foundation/Log.h"

bool isHeaderValue(std::string_view value) {
    // The length 3 keeps the NUL in the searched set, which would otherwise end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string headerLine(std::string_view name, std::string_view value) {
    if (!isHeaderValue(value)) {
        log(-1, ("A " + std::string(name) + " header was left out of a reply: its value holds a line break or NUL")
                    .c_str());
        return std::string();
    }
    std::string line;
    line.reserve(name.size() + value.size() + 4);
    line.append(name).append(": ").append(value).append("\r\n");
    return line;
}
