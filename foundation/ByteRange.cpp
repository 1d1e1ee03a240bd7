/*
 * Reads the value of a Range header in stages, and the first stage that can answer returns. A
 * value with another unit or with a comma gives the whole file, then the text is split at its
 * first dash. An empty left side means the last bytes of the file, otherwise the left side is the
 * first position and the right side an optional last one. Results of kind Part have both ends
 * clamped to the file, so callers need no further bounds check.
 */
#include "foundation/ByteRange.h"

#include <strings.h>

#include "foundation/WholeNumber.h"

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

ByteRange rangeRefused(ByteRange::Kind kind, std::string problem) {
    ByteRange range;
    range.kind = kind;
    range.problem = std::move(problem);
    return range;
}

// A position: digits only, within int64.
bool readPosition(std::string_view text, int64_t& position) {
    const WholeNumber read = readWholeNumber(text, 0, INT64_MAX);
    position = read.value;
    return read.read;
}

}  // namespace

ByteRange readByteRange(std::string_view value, int64_t size) {
    ByteRange whole;
    // With last at size - 1, length() equals size, and is 0 for an empty file.
    whole.last = size - 1;
    value = trimmed(value);
    // The length is compared first because strncasecmp would otherwise read past the end of the
    // view. Case is ignored, so "Bytes=0-9" is accepted too.
    constexpr std::string_view unit = "bytes=";
    // Another unit is one we do not serve: the whole file answers it.
    if (value.size() < unit.size() || strncasecmp(value.data(), unit.data(), unit.size()) != 0) return whole;
    const std::string_view set = trimmed(value.substr(unit.size()));
    if (set.find(',') != std::string_view::npos) return whole;

    const std::string malformed = "is not a range of bytes such as bytes=0-499, bytes=500- or bytes=-500";
    const size_t dash = set.find('-');
    if (dash == std::string_view::npos) return rangeRefused(ByteRange::Kind::Malformed, malformed);
    const std::string_view from = set.substr(0, dash);
    const std::string_view to = set.substr(dash + 1);
    const std::string beyond = "asks for no byte of the " + std::to_string(size) + " the file has";
    ByteRange range;
    range.kind = ByteRange::Kind::Part;
    if (from.empty()) {
        // The last bytes: a suffix longer than the file is the whole file.
        int64_t suffix = 0;
        if (!readPosition(to, suffix)) return rangeRefused(ByteRange::Kind::Malformed, malformed);
        // An empty file has no last bytes to give, whatever the suffix.
        if (suffix == 0 || size <= 0) return rangeRefused(ByteRange::Kind::Unsatisfiable, beyond);
        // For 2000 bytes, "bytes=-500" gives 1500 to 1999.
        range.first = suffix >= size ? 0 : size - suffix;
        range.last = size - 1;
        return range;
    }
    int64_t first = 0;
    // An open end such as "bytes=100-" keeps this maximum, which passes the order test and is then
    // clamped to size - 1.
    int64_t last = INT64_MAX;
    if (!readPosition(from, first) || (!to.empty() && !readPosition(to, last)))
        return rangeRefused(ByteRange::Kind::Malformed, malformed);
    // Tested before the size, so "bytes=9-5" is malformed even for a file of 3 bytes.
    if (last < first) return rangeRefused(ByteRange::Kind::Malformed, malformed);
    if (first >= size) return rangeRefused(ByteRange::Kind::Unsatisfiable, beyond);
    range.first = first;
    range.last = last >= size ? size - 1 : last;
    return range;
}
