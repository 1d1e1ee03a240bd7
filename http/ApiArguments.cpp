/*
 * Gates what a command may read of its request and checks values before they are used. A
 * DeclaredArguments object on the stack links itself into a per-thread chain, and ApiArgument::is
 * asks the innermost link before it compares names, so a row outside the command's table entry
 * matches nothing and is recorded in a process-wide list under a lock. ApiCommand::readsItsNumbers
 * opens such a scope for its own checks. Refusals go through refuseRequest, and its result is
 * handed straight back to the caller.
 */
#include "http/ApiArguments.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/DataStream.h"
#include "foundation/Encoders.h"
#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "http/ApiCommands.h"

namespace {

// Innermost scope of this thread. It is per thread, so requests served side by side do not see
// each other's rows and no lock is needed.
thread_local const DeclaredArguments* declaredHere = nullptr;

std::mutex undeclaredLock;
// Guarded by undeclaredLock.
std::vector<std::string>& undeclaredReads() {
    // Never freed: a thread still at work as the process ends reads it after the exit handlers ran.
    static std::vector<std::string>& reads = *new std::vector<std::string>;
    return reads;
}

void noteUndeclaredRead(const DeclaredArguments* scope, const ApiParameter& row) {
    const std::string read = std::string(scope != nullptr ? scope->command() : "(no command)") + ": " + row.name;
    std::lock_guard<std::mutex> hold(undeclaredLock);
    std::vector<std::string>& reads = undeclaredReads();
    if (std::find(reads.begin(), reads.end(), read) != reads.end()) return;
    reads.push_back(read);
    // Reached only for a new entry, so a read that recurs with each request fills neither the list
    // nor the log.
    log(0, ("An argument its command does not declare was read, and ignored: " + read).c_str());
}

}  // namespace

DeclaredArguments::DeclaredArguments(const char* command, std::span<const ApiParameter* const> rows)
    : name(command), rows(rows), outer(declaredHere) {
    declaredHere = this;
}

DeclaredArguments::~DeclaredArguments() {
    // Right only while scopes end in the reverse order of their making, on the thread that made
    // them, as stack objects do.
    declaredHere = outer;
}

const DeclaredArguments* DeclaredArguments::current() {
    return declaredHere;
}

bool DeclaredArguments::declares(const ApiParameter& row) const {
    // Compares addresses, not names: a copy of a row counts as undeclared even when its name is
    // the same.
    return std::find(rows.begin(), rows.end(), &row) != rows.end();
}

std::vector<std::string> undeclaredArgumentReads() {
    std::lock_guard<std::mutex> hold(undeclaredLock);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // add reads.
    return undeclaredReads();
}

bool ApiArgument::is(const ApiParameter& row) const {
    const DeclaredArguments* scope = declaredHere;
    if (scope == nullptr || !scope->declares(row)) {
        noteUndeclaredRead(scope, row);
        return false;
    }
    return strcasecmp(name.c_str(), row.name) == 0;
}

std::vector<ApiArgument> apiArguments(std::vector<QueryArgument> read) {
    std::vector<ApiArgument> arguments;
    arguments.reserve(read.size());
    for (QueryArgument& argument : read) arguments.push_back(ApiArgument{std::move(argument)});
    return arguments;
}

namespace {

// "The parameter "key" is not one of a, b and c: "value". ...", the key as
// the client wrote it.
std::string noneOf(const ApiArgument& argument, std::span<const char* const> choices) {
    std::string listed;
    // " and " goes before the last choice and ", " before the ones between: the four content forms
    // give "text, m3u, xspf and json", a single choice stands alone.
    for (size_t i = 0; i < choices.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == choices.size() ? " and " : ", ") + std::string(choices[i]);
    return "The parameter " + quoted(argument.name) + " is not one of " + listed + ": " +
           quoted(argument.value.substr(0, 40)) + ". Nothing was changed.";
}

constexpr const char* contentForms[] = {"text", "m3u", "xspf", "json"};

}  // namespace

std::string valueRefusal(const ApiParameter& row, const ApiArgument& argument, const std::string& problem) {
    return row.kind == ValueKind::choice ? noneOf(argument, row.choices)
                                         : numberRefusal(row, argument.value, problem);
}

bool readContentForm(const ApiArgument& argument) {
    for (const char* form : contentForms)
        if (strcasecmp(argument.value.c_str(), form) == 0) return true;
    return refuseRequest(ApiMistake::badRequest, noneOf(argument, contentForms));
}

bool isNegativeWord(const std::string& word) {
    for (const char* no : {"0", "no", "off", "false"})
        if (strcasecmp(word.c_str(), no) == 0) return true;
    return false;
}

namespace {

// The cache keeps a user field's name and text as record texts: a longer
// one would come back cut after a restart, and could not be read back whole.
std::string tooLongForTheLibrary(const char* what, const char* parameter, const std::wstring& text) {
    const size_t bytes = recordTextBytes(text);
    if (bytes <= maxRecordTextBytes) return std::string();
    return std::string("The field's ") + what + " is too long to be kept (parameter \"" + parameter +
           "\"): the library holds at most " +
           std::to_string(maxRecordTextBytes) + " bytes (UTF-8, a character above U+FFFF counting 6), it has " +
           std::to_string(bytes) + ". Nothing was changed.";
}

}  // namespace

bool readFieldAssignment(const FieldArguments& arguments, FieldAssignment& assignment) {
    if (arguments.key.empty()) return refuseRequest(ApiMistake::badRequest, missingParameter("key"));
    // Tests for a missing argument, not for an empty text: "value=" passes, while an empty key is
    // refused above.
    if (!arguments.value) return refuseRequest(ApiMistake::badRequest, missingParameter("value"));
    assignment.name = expand(arguments.key.c_str());
    assignment.text = expand(arguments.value->c_str());
    // A text too long does not make this return false: the caller has to look at refusal. The
    // value is measured only when the name fits, so one cause is given.
    assignment.refusal = tooLongForTheLibrary("name", "key", assignment.name);
    if (assignment.refusal.empty()) assignment.refusal = tooLongForTheLibrary("value", "value", assignment.text);
    return true;
}

const ApiParameter* findNumberParameter(std::span<const ApiParameter* const> parameters,
                                        const ApiArgument& argument) {
    for (const ApiParameter* parameter : parameters)
        if (parameter->kind == ApiValueKind::number && argument.is(*parameter)) return parameter;
    return nullptr;
}

// Every number and content form a command declares is read before it runs.
bool ApiCommand::readsItsNumbers(const std::vector<ApiArgument>& arguments) const {
    // This check runs outside run, which opens its own scope; without one here is() would match
    // nothing and let bad values through.
    const DeclaredArguments declared(name, description.parameters);
    // Asked first because is() with an undeclared row would be noted as a fault.
    const bool takesContent = declared.declares(apiparameter::content);
    for (const ApiArgument& argument : arguments) {
        if (takesContent && argument.is(apiparameter::content) && !readContentForm(argument)) return false;
        const ApiParameter* parameter = findNumberParameter(description.parameters, argument);
        // The number read is dropped: only whether it can be read counts here.
        int number = 0;
        if (parameter != nullptr && !readNumberArgument(argument, *parameter, number)) return false;
    }
    return true;
}
