// The one reader of a Range header's value for a file of known size: one
// range of bytes read whole ("bytes=0-9", "bytes=100-", the suffix
// "bytes=-500"), or what else the value is. Numbers are digits only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ByteRange {
    enum class Kind {
        Whole,          // answer the whole file: no range unit we serve, or several ranges
        Part,           // answer bytes first to last (206)
        Unsatisfiable,  // no byte of the file is asked for (416)
        Malformed,      // "bytes=" followed by no range we can read (400)
    };
    Kind kind = Kind::Whole;
    int64_t first = 0;
    int64_t last = -1;  // inclusive
    // Why the value was not taken, for a reply; empty for Whole and Part.
    std::string problem;

    int64_t length() const { return last - first + 1; }
};

// The value of a Range header for a file of `size` bytes. Several ranges
// ("bytes=0-9,20-29") are answered with the whole file, as a server may.
ByteRange readByteRange(std::string_view value, int64_t size);
