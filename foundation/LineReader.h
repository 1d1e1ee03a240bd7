// The one reader of text files a line at a time: each line comes whole,
// whatever its length, so the tail of a long line is never read as a line of
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FileHandles.h"

class LineReader {
public:
    enum class Ends {
        feed,  // LF alone ends a line; a CR before it stays in the line
        any,   // LF, CR, CR LF or LF CR
        each,  // LF, CR or CR LF; a LF CR is two ends, with an empty line between
    };
    // Reads the open file from where it stands; the caller keeps and closes
    // it. A file of the program's is opened by foundation/ReadFile.h, whose
    // FileLines reads it with this. `longest` bounds the memory a line takes: a line longer than that
    // is passed over whole and said (tooLong).
    explicit LineReader(FILE* file, Ends ends = Ends::feed, size_t longest = SIZE_MAX);
    // Reads a text already in memory (a file read whole and decoded); it
    // is copied.
    explicit LineReader(std::string_view text, Ends ends = Ends::feed);

    // The next line, without its end; false at the end of the file or when
    // a read fails (failed). A last line without an end is given too
    // (ended() says so); an empty last piece is none.
    bool next(std::string& line);
    // Whether the line just given ended with a line end, not the file's end.
    bool ended() const { return ended_; }
    // The end the line just given had, as it stood ("\r\n", "\n", ...); empty
    // at the file's end. A writer that keeps the lines it does not change
    // puts them back with it.
    std::string_view lineEnd() const { return lineEnd_; }
    // Whether the line just given was longer than `longest`; it is then empty.
    bool tooLong() const { return tooLong_; }
    // The number of the line just given, from 1.
    size_t number() const { return number_; }
    bool failed() const { return failed_; }

private:
    bool fill();

    FILE* file_;
    Ends ends_;
    size_t longest_;
    std::vector<char> buffer_;
    size_t at_ = 0;
    size_t end_ = 0;
    std::string_view lineEnd_;
    bool ended_ = false;
    bool tooLong_ = false;
    bool failed_ = false;
    bool atEnd_ = false;
    size_t number_ = 0;
};
