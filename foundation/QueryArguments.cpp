#include "foundation/QueryArguments.h"

#include "foundation/DisguisedUTF8.h"
#include "foundation/Encoders.h"
#include "foundation/Parameter.h"

ArgumentFault faultOfArgument(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return ArgumentFault::nul;
    if (holdsDisguisedUTF8(text)) return ArgumentFault::disguisedUTF8;
    return ArgumentFault::none;
}

std::string argumentFaultProblem(ArgumentFault fault) {
    switch (fault) {
        case ArgumentFault::nul:
            return "holds a NUL byte";
        case ArgumentFault::disguisedUTF8:
            return "holds an overlong UTF-8 form or an encoded surrogate";
        case ArgumentFault::none:
            break;
    }
    return std::string();
}

QueryArguments readQueryArguments(std::string_view query, std::span<const Parameter* const> addresses) {
    QueryArguments read;
    for (size_t begin = 0;;) {
        const size_t amp = query.find('&', begin);
        const std::string_view piece = query.substr(begin, amp == std::string_view::npos ? amp : amp - begin);
        std::string text = URLDecode(std::string(piece));
        // An address the door wrote was encoded once before the query was.
        const size_t equals = text.find('=');
        if (equals != std::string::npos && findParameter(addresses, std::string_view(text).substr(0, equals)))
            text.replace(equals + 1, std::string::npos, URLDecode(text.substr(equals + 1)));
        read.texts.push_back(std::move(text));
        if (amp == std::string_view::npos) break;
        begin = amp + 1;
    }
    // A NUL anywhere is told before a disguised form.
    for (const ArgumentFault fault : {ArgumentFault::nul, ArgumentFault::disguisedUTF8})
        for (const std::string& text : read.texts) {
            if (faultOfArgument(text) != fault) continue;
            read.fault = fault;
            read.faultyName = text.substr(0, text.find_first_of(std::string_view("=\0", 2)));
            return read;
        }
    return read;
}
