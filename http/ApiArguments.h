// Reading the key=value arguments of an API request.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/QueryArguments.h"
#include "foundation/StoredParameter.h"
#include "http/ApiParameters.h"
#include "http/ApiRefusal.h"

// An argument as foundation's reader split and decoded it.
struct ApiArgument : QueryArgument {
    // True when the argument is the row's, its name in any letter case. A
    // command reaches its arguments only through the rows of its own table
    // entry (DeclaredArguments): any other row never matches, and the read
    // is noted as a fault of this program (undeclaredArgumentReads).
    bool is(const ApiParameter& row) const;
};

// While it lives, the arguments this thread reads belong to the command of
// these rows; scopes nest, the innermost counts.
class DeclaredArguments {
public:
    DeclaredArguments(const char* command, std::span<const ApiParameter* const> rows);
    ~DeclaredArguments();
    DeclaredArguments(const DeclaredArguments&) = delete;
    DeclaredArguments& operator=(const DeclaredArguments&) = delete;

    // The scope of this thread, or null outside every command.
    static const DeclaredArguments* current();
    bool declares(const ApiParameter& row) const;
    const char* command() const { return name; }

private:
    const char* name;
    std::span<const ApiParameter* const> rows;
    const DeclaredArguments* outer;
};

// Every read of a row its command does not declare since the program
// started, as "command: name", each once, in the order first seen. A sweep
// over the command table asks for it: it stays empty.
std::vector<std::string> undeclaredArgumentReads();

// The query's arguments as the commands read them.
std::vector<ApiArgument> apiArguments(std::vector<QueryArgument> read);

// Why the argument's value is none its row reads, as the reply's cause line:
// a number's names the row and its range, a choice's lists the choices.
std::string valueRefusal(const ApiParameter& row, const ApiArgument& argument, const std::string& problem);

// Reads every argument a row names into the settings, through the rows;
// arguments no row names are passed over. False, with a 400 naming the
// parameter noted, at the first value its row does not read.
template <typename Settings>
bool readStoredArguments(std::span<const StoredParameter<Settings>> rows, const std::vector<ApiArgument>& arguments,
                         Settings& settings) {
    for (const ApiArgument& argument : arguments) {
        const StoredParameter<Settings>* row = findStoredParameter(rows, argument.name);
        if (row == nullptr) continue;
        const ParameterValue value = row->store(settings, argument.value);
        if (!value)
            return refuseRequest(ApiMistake::badRequest, valueRefusal(row->parameter(), argument, value.problem));
    }
    return true;
}

// The settings the rows store of the arguments, a value its row does not
// read passed over: what a command will do is judged before its handler
// reads, and refuses, the same arguments.
template <typename Settings>
Settings storedArgumentsAsSent(std::span<const StoredParameter<Settings>> rows,
                               const std::vector<ApiArgument>& arguments) {
    Settings settings;
    for (const ApiArgument& argument : arguments) {
        if (const StoredParameter<Settings>* row = findStoredParameter(rows, argument.name))
            row->store(settings, argument.value);
    }
    return settings;
}

// The reply forms a "content" parameter may name: text, m3u, xspf and json,
// in any letter case. False, with a 400 naming the parameter noted, for any
// other word or none: a form asked for is never answered as another.
bool readContentForm(const ApiArgument& argument);

// "0", "no", "off" and "false" in any letter case.
bool isNegativeWord(const std::string& word);

// What a field setter reads: "key" names the field, "value" is its text (the
// last of each counts; an empty value removes the field).
struct FieldArguments {
    std::string key;
    std::optional<std::string> value;
};
// What a field getter reads: the objects the one kind names, and the key.
struct OneAndKeyArguments {
    std::vector<MarkedText> named;
    std::string key;
};

// The user field a setter writes.
struct FieldAssignment {
    std::wstring name;
    std::wstring text;
    // Why the library cannot keep the field; empty when it can.
    std::string refusal;
};
// False, with the refusal noted, without a key or without a value argument.
bool readFieldAssignment(const FieldArguments& arguments, FieldAssignment& assignment);

template <typename T>
bool holdsNothing(T* object) {
    return object == nullptr;
}
template <typename T>
bool holdsNothing(const std::vector<T>& objects) {
    return objects.empty();
}

// The one object the `kind` arguments name, found with find (null or empty
// when the library holds none). False, with the refusal noted, for a second
// `kind` argument, one naming nothing (notHeld gives the cause), or a
// request without either it or the key.
template <typename Found, typename Find, typename NotHeld>
bool findOneWithKey(const OneAndKeyArguments& arguments, const ApiParameter& kind, Find find, NotHeld notHeld,
                    Found& found) {
    if (arguments.named.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter(kind.name));
    found = find(arguments.named.front().text);
    if (holdsNothing(found)) return refuseRequest(ApiMistake::notFound, notHeld(arguments.named.front().text));
    if (arguments.named.size() > 1)
        return refuseRequest(ApiMistake::badRequest, std::string("Only one \"") + kind.name + "\" parameter is taken.");
    if (arguments.key.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter("key"));
    return true;
}
