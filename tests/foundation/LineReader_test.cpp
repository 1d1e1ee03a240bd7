/*
 * Checks how bytes are cut into lines under three rules for what ends a line, and what is told of
 * each line besides its text. The cases go through linesRead, which writes the bytes to a
 * temporary file and has everyLineOf drain a reader over it. The tests then compare the collected
 * vectors, in which one index speaks of one line.
 */
#include "foundation/LineReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/LongLines.h"
#include "support/TestSupport.h"

namespace {

struct Read {
    std::vector<std::string> lines;
    std::vector<std::string> ends;
    std::vector<bool> ended;
    std::vector<bool> tooLong;
};

Read everyLineOf(LineReader& reader) {
    Read read;
    for (std::string line; reader.next(line);) {
        read.lines.push_back(line);
        // The reader tells these of the line just returned, so they are taken before it moves on.
        read.ends.emplace_back(reader.lineEnd());
        read.ended.push_back(reader.ended());
        read.tooLong.push_back(reader.tooLong());
        // Numbers start at 1, and a line passed over for its length is counted as well.
        EXPECT_EQ(reader.number(), read.lines.size());
    }
    EXPECT_FALSE(reader.failed());
    return read;
}

// The bytes read from a file, and, where no bound is set, from memory too:
// both readers give the same lines.
Read linesRead(const std::string& bytes, LineReader::Ends ends, size_t longest = SIZE_MAX) {
    FILE* file = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), file);
    // The stream stands at its end after the write, and C asks for a reposition between writing
    // and reading.
    rewind(file);
    LineReader reader(file, ends, longest);
    const Read read = everyLineOf(reader);
    fclose(file);
    if (longest == SIZE_MAX) {
        LineReader inMemory{std::string_view(bytes), ends};
        const Read again = everyLineOf(inMemory);
        EXPECT_EQ(again.lines, read.lines);
        EXPECT_EQ(again.ends, read.ends);
    }
    return read;
}

using Lines = std::vector<std::string>;

TEST(LineReader, TakesTheLineEndsOfItsKind) {
    struct Case {
        std::string bytes;
        LineReader::Ends ends;
        Lines lines;
    };
    const auto any = LineReader::Ends::any;
    const auto feed = LineReader::Ends::feed;
    const auto each = LineReader::Ends::each;
    // For "a\n\rb", any takes LF CR as one end, as it does CR LF; each joins only CR LF, so an
    // empty line stands between; feed ends lines at LF alone and keeps a CR as text. An end at the
    // close of the bytes opens no further line: "\n" is one empty line.
    const Case cases[] = {
        {"x\r\ny\n\nz", any, {"x", "y", "", "z"}},
        {"a\n\rb\r\nc\n", any, {"a", "b", "c"}},
        {"a\r\rb", any, {"a", "", "b"}},
        {"a\n\n\nb", any, {"a", "", "", "b"}},
        {"a\r\n\r\nb", any, {"a", "", "b"}},
        {"", any, {}},
        {"\n", any, {""}},
        {"\r", any, {""}},
        {"x\r\ny\n\nz", feed, {"x\r", "y", "", "z"}},
        {"a\rb\n", feed, {"a\rb"}},
        {std::string("a\0b\nc", 5), feed, {std::string("a\0b", 3), "c"}},
        {"", feed, {}},
        {"\n\n", feed, {"", ""}},
        {"x\r\ny\n\nz", each, {"x", "y", "", "z"}},
        {"a\n\rb\r\nc\n", each, {"a", "", "b", "c"}},
        {"a\r\rb\r", each, {"a", "", "b"}},
        {"\r\n\r", each, {"", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linesRead(c.bytes, c.ends).lines, c.lines) << qwtest::hex(qwtest::bytesOf(c.bytes));
}

TEST(LineReader, SaysWhetherTheLastLineEnded) {
    EXPECT_EQ(linesRead("a\nb", LineReader::Ends::feed).ended, (std::vector<bool>{true, false}));
    EXPECT_EQ(linesRead("a\nb\n", LineReader::Ends::feed).ended, (std::vector<bool>{true, true}));
    EXPECT_EQ(linesRead("a\r", LineReader::Ends::any).ended, (std::vector<bool>{true}));
}

// Each line's end as it stood, so a writer can put back what it keeps.
TEST(LineReader, GivesEachLineItsEnd) {
    struct Case {
        std::string bytes;
        LineReader::Ends ends;
        Lines lineEnds;
    };
    const Case cases[] = {
        {"a\r\nb\rc\nd", LineReader::Ends::each, {"\r\n", "\r", "\n", ""}},
        {"a\n\rb", LineReader::Ends::each, {"\n", "\r", ""}},
        {"a\n\rb\r\n", LineReader::Ends::any, {"\n\r", "\r\n"}},
        {"a\r\nb\n", LineReader::Ends::feed, {"\n", "\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linesRead(c.bytes, c.ends).ends, c.lineEnds) << qwtest::hex(qwtest::bytesOf(c.bytes));
}

TEST(LineReader, ReadsEveryLineWholeAtAnyLength) {
    for (const size_t length : qwtest::longLineLengths) {
        const std::string line = qwtest::lineEndingIn("head ", " tail", length);
        for (const auto ends : {LineReader::Ends::feed, LineReader::Ends::any, LineReader::Ends::each}) {
            const Read read = linesRead(line + "\n" + line + "\nnext", ends);
            EXPECT_EQ(read.lines, (Lines{line, line, "next"})) << length;
        }
        // A CR LF pair whose halves fall in two reads of the file is one end.
        const std::string split(length - 1, 'a');
        for (const auto ends : {LineReader::Ends::any, LineReader::Ends::each}) {
            const Read read = linesRead(split + "\r\nb", ends);
            EXPECT_EQ(read.lines, (Lines{split, "b"})) << length;
            EXPECT_EQ(read.ends, (Lines{"\r\n", ""})) << length;
        }
    }
}

// A line of exactly 100 bytes is kept; one of 101 comes back empty and marked too long, with the
// rest of it skipped so that "tail" is the next line. The last, 102 bytes with no end, is both too
// long and not ended.
TEST(LineReader, PassesOverALineLongerThanItsBoundWhole) {
    const std::string bound(100, 'b');
    const Read read = linesRead("first\n" + bound + "\n" + bound + "x\ntail\n" + bound + "yz", LineReader::Ends::feed, 100);
    EXPECT_EQ(read.lines, (Lines{"first", bound, "", "tail", ""}));
    EXPECT_EQ(read.tooLong, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(read.ended, (std::vector<bool>{true, true, true, true, false}));
}

}  // namespace
