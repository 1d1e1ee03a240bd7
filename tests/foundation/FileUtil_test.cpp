/*
 * Pins down the byte format of optional strings, data blocks and cached strings by writing to
 * memory, comparing the hex and reading the same bytes back. Cached strings depend on state kept
 * for the whole stream: a map from text to index while writing, and a table of pointers while
 * reading. Global operator new and delete are replaced for the test program, so that a test can
 * record the largest request made while a bad length is read. Strings and blocks that the readers
 * return are freed by the tests with delete[].
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/FileUtil.h"
#include "foundation/Log.h"
#include "support/TestSupport.h"

using qwtest::Bytes;
using qwtest::fromHex;
using qwtest::hex;

// The largest single allocation while tracking is on, to show that a count
// read from a stream never sizes an allocation by itself.
namespace {
// Both atomics are constant-initialised, so an operator new that runs during the start-up of other
// globals finds them ready.
std::atomic<bool> tracking{false};
std::atomic<size_t> largestRequest{0};
}  // namespace

namespace {
// Called through pointers so the compiler does not pair malloc with delete.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;
}  // namespace

void* operator new(size_t size) {
    // The size is noted before the allocation is tried, so a huge request shows up even when
    // malloc refuses it.
    if (tracking && size > largestRequest) largestRequest = size;
    // malloc may return null for zero bytes, but operator new has to return a usable pointer or
    // throw, so one byte is asked for instead.
    if (void* p = allocate(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Array requests go through the function above and are therefore measured too.
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The compiler may call the forms with a size instead of the plain ones, so they have to reach the
// same release function.
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

std::string written(const std::function<void(DataOutput&)>& write) {
    BufferDataOutput out;
    write(out);
    return hex(out.getBytes());
}

// Takes ownership: the array is freed here, so the caller must not use the pointer again. Null
// becomes a visible marker that can be told from an empty string.
std::wstring textOrNull(wchar_t* text) {
    if (!text) return L"<null>";
    std::wstring result(text);
    delete[] text;
    return result;
}

// Reads from memory but, like a pipe, cannot tell how much is left.
class StreamingInput : public DataInput {
public:
    // In the initialiser the parameter hides the member of the same name, so the move takes from
    // the parameter.
    explicit StreamingInput(Bytes bytes) : bytes(std::move(bytes)) {}
    // A short read still delivers the bytes there were and returns their number, but marks the
    // stream as failed.
    int read(unsigned char* buffer, unsigned int count) override {
        unsigned int copied = 0;
        while (copied < count && at < bytes.size()) buffer[copied++] = bytes[at++];
        if (copied < count) setFailed("Too few bytes");
        return int(copied);
    }

private:
    Bytes bytes;
    size_t at = 0;
};

// Keeps the log out of the way of failures these tests provoke.
class QuietLog {
public:
    // Only the pointer is saved and put back; the path it points to is neither copied nor freed.
    // Doing this in a scoped object restores it even when an ASSERT leaves the test early.
    QuietLog() : saved(logFile) { logFile = nullptr; }
    ~QuietLog() { logFile = saved; }

private:
    wchar_t* saved;
};

}  // namespace

TEST(FileUtil, OptionalStrings) {
    struct Case {
        const wchar_t* text;
        const char* bytes;
        std::wstring readBack;
    };
    // A first byte tells null (00) from a string (01); a two-byte length and the text follow. "A"
    // becomes 01, 00 01, 41. Null and empty thus stay different across a round trip.
    const Case cases[] = {
        {nullptr, "00", L"<null>"},
        {L"", "01 00 00", L""},
        {L"A", "01 00 01 41", L"A"},
    };
    for (const Case& c : cases) {
        std::string bytes = written([&](DataOutput& o) { FileUtil::writeString(o, c.text); });
        EXPECT_EQ(bytes, c.bytes);
        Bytes raw = fromHex(bytes);
        BufferDataInput in(raw.data(), int(raw.size()));
        EXPECT_EQ(textOrNull(FileUtil::readString(in)), c.readBack) << c.bytes;
        EXPECT_FALSE(in.failed);
    }
}

TEST(FileUtil, NullAndEmptyStringsAreTheSame) {
    // The cast chooses between the wide and the narrow overload, as a bare nullptr would fit both.
    EXPECT_EQ(written([](DataOutput& o) { FileUtil::writeUTF(o, static_cast<const wchar_t*>(nullptr)); }), "00 00");
    EXPECT_EQ(written([](DataOutput& o) { FileUtil::writeUTF(o, static_cast<const char*>(nullptr)); }), "00 00");
    EXPECT_EQ(written([](DataOutput& o) { FileUtil::writeUTF(o, L"\u00e9"); }), "00 02 C3 A9");
    // A narrow E9 is taken as one 8-bit character and recoded, so it gives the same bytes as the
    // wide form above.
    EXPECT_EQ(written([](DataOutput& o) { FileUtil::writeUTF(o, "\xe9"); }), "00 02 C3 A9");

    // Two strings in a row: a zero length, which is read back as null, and then "A" with length 1.
    Bytes raw = fromHex("00 00 00 01 41");
    BufferDataInput in(raw.data(), int(raw.size()));
    EXPECT_EQ(textOrNull(FileUtil::readUTF(in)), L"<null>");
    EXPECT_EQ(textOrNull(FileUtil::readUTF(in)), L"A");
}

TEST(FileUtil, DataBlocks) {
    const unsigned char three[] = {1, 2, 3};
    struct Case {
        const unsigned char* bytes;
        int length;
        const char* written;
        int readLength;
    };
    // A null pointer, a zero length and a negative length are all written as a bare zero count,
    // which reads back as a null block of length 0.
    const Case cases[] = {
        {nullptr, 5, "00 00 00 00", 0},
        {three, 0, "00 00 00 00", 0},
        {three, -4, "00 00 00 00", 0},
        {three, 3, "00 00 00 03 01 02 03", 3},
    };
    for (const Case& c : cases) {
        std::string bytes = written([&](DataOutput& o) { FileUtil::writeData(o, c.bytes, c.length); });
        EXPECT_EQ(bytes, c.written);
        Bytes raw = fromHex(bytes);
        BufferDataInput in(raw.data(), int(raw.size()));
        // Neither this pointer nor the length -1 can come from a correct read, so a value that
        // readData left untouched would be noticed.
        unsigned char* block = reinterpret_cast<unsigned char*>(1);
        int length = -1;
        FileUtil::readData(in, block, length);
        EXPECT_EQ(length, c.readLength) << c.written;
        EXPECT_EQ(block == nullptr, c.readLength == 0) << c.written;
        if (block) {
            EXPECT_EQ(Bytes(block, block + length), Bytes(three, three + 3));
        }
        delete[] block;
        EXPECT_FALSE(in.failed);
    }
}

TEST(FileUtil, UntrustworthyBlockLengthsFailWithoutAllocating) {
    QuietLog quiet;
    struct Case {
        const char* name;
        const char* bytes;
        bool streaming;  // the stream cannot tell how much is left
        const char* message;
    };
    // With a known size, a count above what is left is refused at once: 4 claimed with 3 bytes
    // there is "Bad count". A streaming input can refuse only a negative count up front; a count
    // that is too large shows when the bytes run out, as "Too few bytes".
    const Case cases[] = {
        {"negative", "FF FF FF FF 01 02", false, "Bad count"},
        {"negative, streaming", "80 00 00 00 01 02", true, "Bad count"},
        {"beyond the buffer", "7F FF FF FF 01 02 03", false, "Bad count"},
        {"one byte short", "00 00 00 04 01 02 03", false, "Bad count"},
        {"huge, streaming", "7F FF FF FF 01 02 03", true, "Too few bytes"},
        {"one byte short, streaming", "00 00 00 04 01 02 03", true, "Too few bytes"},
    };
    for (const Case& c : cases) {
        Bytes raw = fromHex(c.bytes);
        BufferDataInput buffer(raw.data(), int(raw.size()));
        StreamingInput streaming(raw);
        DataInput& in = c.streaming ? static_cast<DataInput&>(streaming) : buffer;
        unsigned char* block = nullptr;
        int length = -1;
        largestRequest = 0;
        // Switched on just around the read, so the allocations of the test itself are not
        // measured.
        tracking = true;
        FileUtil::readData(in, block, length);
        tracking = false;
        EXPECT_EQ(block, nullptr) << c.name;
        EXPECT_EQ(length, 0) << c.name;
        EXPECT_TRUE(in.failed) << c.name;
        EXPECT_EQ(in.failMessage, c.message) << c.name;
        // The largest count claims almost 2 GiB, while no single request may exceed 1 MiB. A
        // reader of streaming input therefore has to grow its block as bytes arrive.
        EXPECT_LE(largestRequest.load(), size_t(1) << 20) << c.name;
    }

    // A file knows its size: a length beyond it fails before any reading.
    qwtest::TempDir dir;
    qwtest::writeFile(dir.file("block.bin"), fromHex("7F FF FF F0 01 02 03"));
    FileDataInput file;
    ASSERT_TRUE(file.open(dir.wfile("block.bin").c_str()));
    unsigned char* block = nullptr;
    int length = -1;
    largestRequest = 0;
    tracking = true;
    FileUtil::readData(file, block, length);
    tracking = false;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(file.failMessage, "Bad count");
    EXPECT_LE(largestRequest.load(), size_t(1) << 20);
}

TEST(FileUtil, CachedStringsAreWrittenOnceAndShared) {
    std::map<std::wstring, int> writtenStrings;
    BufferDataOutput out;
    FileUtil::writeCachedString(out, L"x", writtenStrings);
    FileUtil::writeCachedString(out, L"y", writtenStrings);
    FileUtil::writeCachedString(out, L"x", writtenStrings);
    FileUtil::writeCachedString(out, nullptr, writtenStrings);
    // Indexes start at 1, since 0 stands for null. A new string is its four-byte index, a two-byte
    // length and the text; the second "x" is only its index 1.
    EXPECT_EQ(hex(out.getBytes()), "00 00 00 01 00 01 78 00 00 00 02 00 01 79 00 00 00 01 00 00 00 00");
    EXPECT_EQ(writtenStrings.size(), 2u);

    std::vector<const wchar_t*> table;
    BufferDataInput in(out.getStart(), out.getLength());
    const wchar_t* x = FileUtil::readCachedString(in, table);
    const wchar_t* y = FileUtil::readCachedString(in, table);
    const wchar_t* again = FileUtil::readCachedString(in, table);
    const wchar_t* none = FileUtil::readCachedString(in, table);
    EXPECT_STREQ(x, L"x");
    EXPECT_STREQ(y, L"y");
    // Compares pointers, not text: a repeated string is the entry already in the table. The table
    // is what gets freed, once per entry, and the returned pointers must not be freed separately.
    EXPECT_EQ(again, x);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], x);
    EXPECT_FALSE(in.failed);
    for (const wchar_t* text : table) delete[] text;
}

TEST(FileUtil, CachedStringWithAnUnexpectedIndexTakesTheNextPlace) {
    // Index 9 names no place in the empty table, so "z" is read as a new string and becomes entry
    // 1. Index FFFFFFFF likewise makes "q" entry 2, and the final 1 finds "z" again.
    Bytes raw = fromHex("00 00 00 09 00 01 7A FF FF FF FF 00 01 71 00 00 00 01");
    BufferDataInput in(raw.data(), int(raw.size()));
    std::vector<const wchar_t*> table;
    const wchar_t* z = FileUtil::readCachedString(in, table);
    const wchar_t* q = FileUtil::readCachedString(in, table);
    EXPECT_STREQ(z, L"z");
    EXPECT_STREQ(q, L"q");
    EXPECT_EQ(FileUtil::readCachedString(in, table), z);
    EXPECT_EQ(table.size(), 2u);
    for (const wchar_t* text : table) delete[] text;
}

TEST(FileUtil, CachedStringsThroughAFile) {
    qwtest::TempDir dir;
    // The first and last names are equal, so the five give four different entries; the empty name
    // is one of them.
    const std::vector<std::wstring> names = {L"Artist \u00e9", L"Album \U0001F3B5", L"Genre", L"", L"Artist \u00e9"};
    {
        std::map<std::wstring, int> writtenStrings;
        FileDataOutput out;
        ASSERT_TRUE(out.open(dir.wfile("cache.bin").c_str()));
        for (int round = 0; round < 1000; ++round) {
            for (const std::wstring& name : names) FileUtil::writeCachedString(out, name.c_str(), writtenStrings);
            FileUtil::writeCachedString(out, (L"song " + std::to_wstring(round)).c_str(), writtenStrings);
            FileUtil::writeCachedString(out, nullptr, writtenStrings);
        }
        out.close();
        ASSERT_FALSE(out.writeFailed);
    }
    // One table has to serve all rounds, because later rounds hold only indexes to the names that
    // round 0 spelled out.
    std::vector<const wchar_t*> table;
    FileDataInput in;
    ASSERT_TRUE(in.open(dir.wfile("cache.bin").c_str()));
    std::vector<const wchar_t*> first;
    for (int round = 0; round < 1000; ++round) {
        std::vector<const wchar_t*> seen;
        for (const std::wstring& name : names) {
            seen.push_back(FileUtil::readCachedString(in, table));
            // The empty name must come back as an empty string, not as the null that readUTF gives
            // for a zero length; a wstring cannot be built from null.
            ASSERT_EQ(std::wstring(seen.back()), name);
        }
        EXPECT_EQ(seen[0], seen[4]);
        // Round 0 sets the expected pointers. The table grows by one song in each round, and that
        // must not move strings handed out earlier.
        if (round == 0) first = seen;
        else ASSERT_EQ(seen, first) << "round " << round;
        ASSERT_EQ(std::wstring(FileUtil::readCachedString(in, table)), L"song " + std::to_wstring(round));
        ASSERT_EQ(FileUtil::readCachedString(in, table), nullptr);
    }
    EXPECT_FALSE(in.failed);
    // Nothing is left over, so the reader took exactly the bytes the writer produced.
    EXPECT_EQ(in.remaining(), 0);
    // Four different names plus one new song for each of the 1000 rounds; the nulls take no place.
    EXPECT_EQ(table.size(), 4u + 1000u);
    for (const wchar_t* text : table) delete[] text;
}
