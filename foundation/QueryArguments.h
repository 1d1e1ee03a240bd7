// The one reader of a query's arguments ("a=1&b=%2F"): cut at the literal
// "&", each piece cut at its first literal "=", and only then the name and
// the value percent-decoded, each alone: an encoded "%26" or "%3D" is a
// character of a name or a value, never a separator. Each decoded text is
// checked before any row reads it. A NUL ("%00") would cut a name or a path
// short where it meets a C string, and an overlong UTF-8 form or an encoded
// surrogate would arrive as the plain character it hides: a door refuses
// both, in its own words.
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

// One argument, its name and value decoded apart.
struct QueryArgument {
    std::string name;
    std::string value;      // empty without "="
    bool hasValue = false;  // the piece held a "="

    bool operator==(const QueryArgument&) const = default;
};

struct QueryArguments {
    std::vector<QueryArgument> arguments;
    // The first argument holding a NUL, or else the first holding a
    // disguised form: a request is refused by the worst of its texts.
    ArgumentFault fault = ArgumentFault::none;
    // That argument's name, up to a NUL in it.
    std::string faultyName;
};

// Every argument of the query, an empty one included. The value of an
// argument one of `addresses` names holds an address of the door's own,
// percent-encoded in it before the whole was encoded again: it is decoded
// once more, and checked as it will be read.
QueryArguments readQueryArguments(std::string_view query, std::span<const Parameter* const> addresses = {});
// Adds an argument the door took from elsewhere in its request (a path's
// tail), already decoded, and checks it as the query's are.
void addQueryArgument(QueryArguments& read, QueryArgument argument);
