// Lines around the buffer sizes line readers were once given, and far past
// them: every reader of a text file takes each of these whole.
#pragma once

#include <cstddef>
#include <string>

namespace qwtest {

inline constexpr size_t longLineLengths[] = {4095, 4096, 4097, 65536, size_t{1} << 20};

// A line of `length` bytes (no line end): `head`, filler, then `tail`, which
// a reader that cuts the line would take as a line of its own.
inline std::string lineEndingIn(const std::string& head, const std::string& tail, size_t length) {
    const size_t filler = length > head.size() + tail.size() ? length - head.size() - tail.size() : 0;
    return head + std::string(filler, 'x') + tail;
}

}  // namespace qwtest
