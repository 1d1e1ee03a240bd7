/*
 * Splits a query into decoded arguments and records the worst fault found among them. Each piece
 * is split before it is decoded and then goes through the same adding function that outside
 * callers use, so both sources share one fault rule. A faulty argument is still stored: the caller
 * has to look at the fault before it uses the list.
 */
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

namespace {

// The argument's fault: a NUL in either text before a disguised form.
ArgumentFault faultOf(const QueryArgument& argument) {
    const ArgumentFault name = faultOfArgument(argument.name), value = faultOfArgument(argument.value);
    // A NUL in the value outranks a disguised form in the name, so both texts are looked at first.
    if (name == ArgumentFault::nul || value == ArgumentFault::nul) return ArgumentFault::nul;
    return name != ArgumentFault::none ? name : value;
}

}  // namespace

void addQueryArgument(QueryArguments& read, QueryArgument argument) {
    // A request is refused by the worst of its texts, the first of them.
    const ArgumentFault fault = faultOf(argument);
    // The recorded fault changes at most twice: from none to any fault, and from a disguised form
    // to a NUL. If a holds a disguised form and b and c each a NUL, b is the one named.
    if (fault != ArgumentFault::none &&
        (read.fault == ArgumentFault::none || (fault == ArgumentFault::nul && read.fault != ArgumentFault::nul))) {
        read.fault = fault;
        read.faultyName = argument.name.substr(0, argument.name.find('\0'));
    }
    read.arguments.push_back(std::move(argument));
}

QueryArguments readQueryArguments(std::string_view query, std::span<const Parameter* const> addresses) {
    QueryArguments read;
    for (size_t begin = 0;;) {
        const size_t amp = query.find('&', begin);
        // A closing "&" leaves begin at the query's size, which substr allows: "a=1&" gives a
        // second, empty argument, and an empty query gives one.
        const std::string_view piece = query.substr(begin, amp == std::string_view::npos ? amp : amp - begin);
        const size_t equals = piece.find('=');
        QueryArgument argument;
        argument.name = URLDecode(std::string(piece.substr(0, equals)));
        if (equals != std::string_view::npos) {
            argument.hasValue = true;
            // For a name among the addresses "%252Fa" becomes "%2Fa" here and "/a" by the second
            // decoding. Both come before the argument is added, so the fault check sees the final
            // text.
            argument.value = URLDecode(std::string(piece.substr(equals + 1)));
            // An address the door wrote was encoded once before the query was.
            if (findParameter(addresses, argument.name)) argument.value = URLDecode(argument.value);
        }
        addQueryArgument(read, std::move(argument));
        if (amp == std::string_view::npos) break;
        begin = amp + 1;
    }
    return read;
}
