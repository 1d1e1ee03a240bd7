// One parameter of a door that takes values from outside: an /api command,
// a /server form, a key of the settings file, an option of the command line.
// Each door's table is made of these rows, and each kind of value has one
// reader here, so a value is read the same way at every door: whole, or
// refused with its cause.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class ValueKind {
    number,    // a whole number within [lowest, highest], digits only
    clamped,   // any whole number of an int, brought into [lowest, highest]
    switched,  // a whole number within [lowest, highest]: 0 is off, any other on
    box,       // on or 1, off or 0 (on and off in any letter case)
    flag,      // counts by its presence; its value is not read
    text,      // any text
    line,      // a text without a line break
    secret,    // a line that neither begins nor ends with a blank
    folder,    // a folder's path: any text but the empty one
    choice,    // one of the parameter's choices, in any letter case; its number
               // is the choice's place among them
    size,      // a number within [lowest, highest], then its unit: a word, one of
               // the choices where the parameter lists them
};

struct Parameter {
    const char* name;
    ValueKind kind;
    // What the value means, for the reference, a help line or a message.
    const char* meaning = nullptr;
    long long lowest = 0;
    long long highest = 0;
    std::span<const char* const> choices = {};
};

struct ParameterValue {
    bool read = false;
    // A number, a clamped number, a switch or box (1 on, 0 off), a size.
    long long number = 0;
    // The unit word of a size, blanks around it trimmed.
    std::string word;
    // Why the text is no value of the parameter, without its name ("is not
    // a whole number", "holds a line break"), for the door to word its
    // refusal; empty when read.
    std::string problem;

    explicit operator bool() const noexcept { return read; }
};

// The text read as a value of the parameter. A flag and a text read always.
ParameterValue readParameter(const Parameter& parameter, std::string_view text);

// True when the name is the parameter's, whole, in any letter case.
bool namesParameter(const Parameter& parameter, std::string_view name);

// The parameter of that name (in any letter case) among the rows, or null.
const Parameter* findParameter(std::span<const Parameter* const> rows, std::string_view name);

// True when the row is among the rows: a door checks with it, at build time,
// that it reads only what its table declares. Rows are told apart by what
// they hold: the compiler may not compare two rows' addresses at build time
// (an inline variable of a shared library could be another's at run time).
consteval bool declares(std::span<const Parameter* const> rows, const Parameter& row) {
    for (const Parameter* declared : rows)
        if (std::string_view(declared->name) == std::string_view(row.name) && declared->kind == row.kind &&
            declared->lowest == row.lowest && declared->highest == row.highest &&
            std::string_view(declared->meaning ? declared->meaning : "") ==
                std::string_view(row.meaning ? row.meaning : ""))
            return true;
    return false;
}
