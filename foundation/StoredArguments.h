// The one reader of a door's arguments: each is stored into the door's
// settings through the row that names it, and the first that cannot be
// read is told, for the door to word its refusal in its own form.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/StoredParameter.h"

// How a door takes a name sent more than once.
enum class RepeatedArguments {
    everyOne,   // each is read; a member that keeps one value keeps the last
    firstOnly,  // the first is read, the others passed over unread
};

// An argument a row could not read.
struct UnreadArgument {
    const Parameter* parameter = nullptr;  // null when every argument was read
    std::string value;
    // Why, without the parameter's name: the door's screen's words, or the
    // kind's reader's.
    std::string problem;
    bool screened = false;  // refused by the door's screen before its kind read it

    explicit operator bool() const noexcept { return parameter != nullptr; }
};

// A screen that lets every text through.
inline std::string noScreen(const Parameter&, std::string_view) {
    return std::string();
}

// Reads the arguments (name and text, as the door split and decoded them)
// row by row in the table's order, each row's arguments in the order sent;
// arguments no row names are passed over. Stops at the first that cannot
// be read, so a refusal names the first of the door's rows sent wrong.
// `screen` is the door's own test of every text a row reads, before the
// row's kind reads it: a problem, or empty.
template <typename Settings, typename Screen = decltype(&noScreen)>
UnreadArgument storeArguments(std::span<const StoredParameter<Settings>> rows,
                              std::span<const std::pair<std::string, std::string>> arguments, Settings& settings,
                              RepeatedArguments repeats = RepeatedArguments::everyOne, Screen screen = &noScreen) {
    for (const StoredParameter<Settings>& row : rows) {
        for (const auto& [name, value] : arguments) {
            if (!namesParameter(row.parameter(), name)) continue;
            if (std::string problem = screen(row.parameter(), value); !problem.empty())
                return {&row.parameter(), value, std::move(problem), true};
            const ParameterValue read = row.store(settings, value);
            if (!read) return {&row.parameter(), value, read.problem, false};
            if (repeats == RepeatedArguments::firstOnly) break;
        }
    }
    return {};
}
