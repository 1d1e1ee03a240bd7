// A row of a door's table that reads and stores: the parameter (its name,
// kind and bounds) and the member of the door's own settings its value goes
// into. The door reads every argument through its rows and its handler gets
// the settings filled, never the raw texts. A row is made only with a place
// to store (no constructor takes the parameter alone), and at build time:
// a member that cannot hold the kind's value stops the build.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Parameter.h"

// A value kept among others of one list in the order they were sent, with
// the mark of the row that read it: several rows may fill one list where
// their order counts.
struct MarkedText {
    int mark = 0;
    std::string text;
    long long number = 0;  // the value read, for a number's row

    bool operator==(const MarkedText&) const = default;
};

// A size as read: its number and its unit word.
struct MeasuredSize {
    long long number = 0;
    std::string unit;

    bool operator==(const MeasuredSize&) const = default;
};

template <typename Settings>
class StoredParameter {
public:
    // A number, clamped number, switch or box; a choice stores its place
    // among the choices.
    consteval StoredParameter(const Parameter& parameter, int Settings::*member) : row(&parameter), into(member) {
        requireWholeNumber(parameter);
    }
    // The same, unset while the argument was not sent.
    consteval StoredParameter(const Parameter& parameter, std::optional<int> Settings::*member)
        : row(&parameter), into(member) {
        requireWholeNumber(parameter);
    }
    // A number whose bounds may reach beyond an int's.
    consteval StoredParameter(const Parameter& parameter, long long Settings::*member)
        : row(&parameter), into(member) {
        if (parameter.kind != ValueKind::number && parameter.kind != ValueKind::clamped)
            throw "only a whole number is stored as a long number";
    }
    // A flag (true when sent), a box or a switch.
    consteval StoredParameter(const Parameter& parameter, bool Settings::*member) : row(&parameter), into(member) {
        if (parameter.kind != ValueKind::flag && parameter.kind != ValueKind::box &&
            parameter.kind != ValueKind::switched)
            throw "only a flag, a box or a switch is stored as on or off";
    }
    // The text as sent, of a kind whose value is its text; the last sent counts.
    consteval StoredParameter(const Parameter& parameter, std::string Settings::*member)
        : row(&parameter), into(member) {
        requireText(parameter);
    }
    // The same, unset while the argument was not sent.
    consteval StoredParameter(const Parameter& parameter, std::optional<std::string> Settings::*member)
        : row(&parameter), into(member) {
        requireText(parameter);
    }
    // A size, unset while it was not sent.
    consteval StoredParameter(const Parameter& parameter, std::optional<MeasuredSize> Settings::*member)
        : row(&parameter), into(member) {
        if (parameter.kind != ValueKind::size) throw "only a size is stored as a size";
    }
    // Every text, number or flag sent, in order, each with this row's mark:
    // where the order of several rows counts.
    consteval StoredParameter(const Parameter& parameter, std::vector<MarkedText> Settings::*member, int mark)
        : row(&parameter), into(member), mark(mark) {
        if (parameter.kind == ValueKind::number || parameter.kind == ValueKind::flag) return;
        requireText(parameter);
    }

    constexpr const Parameter& parameter() const { return *row; }

    // Reads the text as the row's kind does and, when read, stores it. The
    // value read, or why it is none. Not inlined: GCC would weigh the kinds
    // of member no row of the table uses against a small settings struct,
    // and warn of accesses out of its bounds that never happen.
    [[gnu::noinline]] ParameterValue store(Settings& settings, std::string_view text) const {
        ParameterValue value = readParameter(*row, text);
        if (value) std::visit([&](auto member) { put(settings.*member, value, text); }, into);
        return value;
    }

private:
    static consteval void requireWholeNumber(const Parameter& parameter) {
        switch (parameter.kind) {
            case ValueKind::number:
            case ValueKind::clamped:
            case ValueKind::switched:
                if (parameter.lowest < INT_MIN || parameter.highest > INT_MAX)
                    throw "the bounds reach beyond what an int holds";
                return;
            case ValueKind::box:
            case ValueKind::choice: return;
            default: throw "only a whole number or a choice is stored as a number";
        }
    }
    static consteval void requireText(const Parameter& parameter) {
        switch (parameter.kind) {
            case ValueKind::text:
            case ValueKind::line:
            case ValueKind::secret:
            case ValueKind::folder:
            case ValueKind::choice: return;
            default: throw "only a kind whose value is its text is stored as text";
        }
    }

    void put(int& member, const ParameterValue& value, std::string_view) const {
        member = static_cast<int>(value.number);
    }
    void put(std::optional<int>& member, const ParameterValue& value, std::string_view) const {
        member = static_cast<int>(value.number);
    }
    void put(long long& member, const ParameterValue& value, std::string_view) const { member = value.number; }
    void put(bool& member, const ParameterValue& value, std::string_view) const {
        member = row->kind == ValueKind::flag || value.number != 0;
    }
    void put(std::string& member, const ParameterValue&, std::string_view text) const { member = text; }
    void put(std::optional<std::string>& member, const ParameterValue&, std::string_view text) const {
        member = std::string(text);
    }
    void put(std::optional<MeasuredSize>& member, const ParameterValue& value, std::string_view) const {
        member = MeasuredSize{value.number, value.word};
    }
    void put(std::vector<MarkedText>& member, const ParameterValue& value, std::string_view text) const {
        member.push_back({mark, std::string(text), value.number});
    }

    const Parameter* row;
    std::variant<int Settings::*, std::optional<int> Settings::*, long long Settings::*, bool Settings::*,
                 std::string Settings::*, std::optional<std::string> Settings::*,
                 std::optional<MeasuredSize> Settings::*, std::vector<MarkedText> Settings::*>
        into;
    int mark = 0;
};

// The row of that name (in any letter case, whole), or null.
template <typename Settings>
const StoredParameter<Settings>* findStoredParameter(std::span<const StoredParameter<Settings>> rows,
                                                     std::string_view name) {
    for (const StoredParameter<Settings>& row : rows)
        if (namesParameter(row.parameter(), name)) return &row;
    return nullptr;
}

// The parameters of the rows, in their order: the list a door declares and
// its reference prints, made from the rows so the two cannot part.
template <typename Settings, size_t count>
consteval std::array<const Parameter*, count> parametersOf(const StoredParameter<Settings> (&rows)[count]) {
    std::array<const Parameter*, count> parameters{};
    for (size_t i = 0; i < count; ++i) parameters[i] = &rows[i].parameter();
    return parameters;
}
