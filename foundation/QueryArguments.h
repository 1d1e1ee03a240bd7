// The one reader of a query's arguments ("a=1&b=%2F"): cut at "&", each
// percent-decoded whole, and each decoded text checked before any row reads
// it. A NUL ("%00") would cut a name or a path short where it meets a C
// string, and an overlong UTF-8 form or an encoded surrogate would arrive
// as the plain character it hides: a door refuses both, in its own words.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Parameter;

enum class ArgumentFault { none, nul, disguisedUTF8 };

// The fault of one decoded text: a NUL before a disguised form.
ArgumentFault faultOfArgument(std::string_view text);
// The fault as a refusal says it after the argument's name ("holds a NUL
// byte"); empty for none.
std::string argumentFaultProblem(ArgumentFault fault);

struct QueryArguments {
    std::vector<std::string> texts;  // each "name=value", decoded
    // The first argument holding a NUL, or else the first holding a
    // disguised form: a request is refused by the worst of its texts.
    ArgumentFault fault = ArgumentFault::none;
    // That argument's name: its text before "=", and before a NUL in it.
    std::string faultyName;
};

// Every argument of the query, an empty one included. The value of an
// argument one of `addresses` names holds an address of the door's own,
// percent-encoded in it before the whole was encoded again: it is decoded
// once more, and checked as it will be read.
QueryArguments readQueryArguments(std::string_view query, std::span<const Parameter* const> addresses = {});
