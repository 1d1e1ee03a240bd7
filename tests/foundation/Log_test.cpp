/*
 * Exercises the global logger through real files in a temporary folder. The fixture sets the two
 * globals the tests steer it by, logging and logFile, then a test writes entries with log or
 * logcrash and compares the file's contents with the exact text expected. Both globals outlive a
 * single test, so each test must leave logFile either null or pointing to an array that the
 * teardown can free.
 */
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/WideText.h"
#include "support/TestSupport.h"

using qwtest::TempDir;

namespace {

std::string contents(const std::string& path) {
    qwtest::Bytes bytes = qwtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// access() follows links, so a dangling link counts as absent. The link test therefore asks about
// the target's path, not the link's.
bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stamped entries are compared with fixed UTC text, so local time has to be UTC;
        // tzset() makes the C library take up the changed TZ.
        setenv("TZ", "UTC", 1);
        tzset();
        logging = true;
        useLogFile(dir.file("log.txt"));
    }
    void TearDown() override {
        // delete[] accepts null, which covers the test that has already cleared logFile. Setting
        // it to null afterwards keeps the next SetUp from freeing the same array again.
        delete[] logFile;
        logFile = nullptr;
        logging = true;
    }
    // Frees the name in use before replacing it, so logFile must be null or an array from new[] on
    // entry. logPath keeps the narrow spelling of the same path for reading the file back.
    void useLogFile(const std::string& path) {
        delete[] logFile;
        logFile = copyString(qwtest::widen(path).c_str());
        logPath = path;
    }
    std::string written() { return contents(logPath); }

    TempDir dir;
    std::string logPath;
};

TEST_F(LogTest, NothingIsWrittenWithoutAFileOrWhileSwitchedOff) {
    logging = false;
    log(0, L"x");
    log(-1, "x");
    logcrash(L"flush");
    EXPECT_FALSE(exists(logPath));

    // Now the other half: logging is on, but there is no file name to write to.
    logging = true;
    delete[] logFile;
    logFile = nullptr;
    log(0, L"x");
    log(0, "x");
    EXPECT_FALSE(exists(logPath));
}

TEST_F(LogTest, UnstampedEntriesAreOneLineEach) {
    log(0, L"wide");
    log(0, "narrow");
    log(L"short wide");
    log("short narrow");
    EXPECT_EQ(written(), "wide\nnarrow\nshort wide\nshort narrow\n");
}

// A line feed anywhere in the narrow text suppresses the added one, not just one at the end.
// "inner\nline" therefore leaves its last line open, and "next" lands on it as "linenext".
TEST_F(LogTest, NarrowTextWithALineFeedGetsNoSecondOne) {
    log(0, "ends\n");
    log(0, "inner\nline");
    log(0, "next");
    EXPECT_EQ(written(), "ends\ninner\nlinenext\n");
}

TEST_F(LogTest, StampedEntryIsTheDateLineThenTheIndentedText) {
    const long when = 1796888400;  // 2026-12-10 07:40:00 UTC
    log(when, L"x");
    log(when, "y\n");
    EXPECT_EQ(written(), "Thu Dec 10 07:40:00 2026\n x\nThu Dec 10 07:40:00 2026\n y\n");
}

TEST_F(LogTest, NegativeTimeStampsWithNow) {
    // Clock readings on both sides of the call bound the stamp. It holds whole seconds, so it may
    // equal either bound.
    time_t before = time(nullptr);
    log(-1, L"now");
    time_t after = time(nullptr);
    std::string text = written();
    // "Thu Dec 10 07:40:00 2026\n now\n"
    ASSERT_EQ(text.size(), 24u + 6u) << text;
    EXPECT_EQ(text.substr(24), "\n now\n");
    struct tm parsed = {};
    // strptime returns the first character it did not use, so an end at offset 24 shows that the
    // whole date was understood. timegm then reads the fields as UTC, matching the TZ set in
    // SetUp.
    const char* end = strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &parsed);
    ASSERT_EQ(end, text.c_str() + 24) << text;
    time_t stamped = timegm(&parsed);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST_F(LogTest, WideTextIsWrittenAsUtf8) {
    log(0, L"caf\u00e9");
    // U+00E9 becomes the two bytes C3 A9, and 0A is the line feed that ends the entry.
    EXPECT_EQ(qwtest::hex(qwtest::readFile(logPath)), "63 61 66 C3 A9 0A");
}

TEST_F(LogTest, WideTextTooLongForUtf8IsAnEmptyLine) {
    // The text is dropped whole, not cut short, while the entry's line feed is still written.
    std::wstring huge(65536, L'a');
    log(0, huge.c_str());
    EXPECT_EQ(written(), "\n");
}

TEST_F(LogTest, NullTextIsEmpty) {
    // The casts choose the overload: a bare nullptr would fit the wide and the narrow form equally
    // well.
    log(0, static_cast<const wchar_t*>(nullptr));
    log(0, static_cast<const char*>(nullptr));
    EXPECT_EQ(written(), "\n\n");
}

TEST_F(LogTest, LogcrashNamesThePlaceWithoutADate) {
    logcrash(L"flush");
    EXPECT_EQ(written(), "Trapped exception in flush\n");
}

TEST_F(LogTest, UnopenableLogFileIsIgnored) {
    useLogFile(dir.file("missing/folder/log.txt"));
    log(0, L"x");
    log(-1, "x");
    EXPECT_FALSE(exists(logPath));
}

TEST_F(LogTest, AppendsToWhatIsAlreadyThere) {
    qwtest::writeFile(logPath, "old\n");
    log(0, L"new");
    EXPECT_EQ(written(), "old\nnew\n");
}

// A link in the log's place could make the program append to any file its
// user may write: the log is not written through one, dangling or not.
TEST_F(LogTest, ALinkInTheLogsPlaceIsNotFollowed) {
    const std::string other = dir.file("other.txt");
    qwtest::writeFile(other, "kept\n");
    // The first target exists and must keep its contents; the second does not and must not be
    // created through the link.
    for (const std::string& target : {other, dir.file("missing.txt")}) {
        SCOPED_TRACE(target);
        // symlink() fails if the name is taken, so the link of the round before has to go first.
        // In the first round there is nothing to remove, and the failure does no harm.
        unlink(logPath.c_str());
        ASSERT_EQ(symlink(target.c_str(), logPath.c_str()), 0);
        log(0, L"x");
        log(-1, "x");
        EXPECT_EQ(contents(other), "kept\n");
        EXPECT_FALSE(exists(dir.file("missing.txt")));
    }
}

TEST_F(LogTest, EntriesFromManyThreadsStayWhole) {
    constexpr int threads = 8, entries = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < entries; ++i) log(0, (L"thread " + std::to_wstring(t) + L" entry " + std::to_wstring(i)).c_str());
        });
    for (auto& worker : workers) worker.join();

    // Every line whole, and each thread's entries in the order it wrote them.
    std::vector<int> next(threads, 0);
    std::string text = written();
    int count = 0;
    for (size_t start = 0; start < text.size(); ++count) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        int t = -1, i = -1, used = 0;
        std::string line = text.substr(start, end - start);
        // %n stores how many characters were used and is not counted in the result, hence 2.
        // Comparing it with the line's length catches anything left over from another entry.
        ASSERT_EQ(sscanf(line.c_str(), "thread %d entry %d%n", &t, &i, &used), 2) << line;
        ASSERT_EQ(static_cast<size_t>(used), line.size()) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        // Threads may interleave freely, but within one thread the numbers must run 0, 1, 2
        // without a gap or a repeat.
        EXPECT_EQ(i, next[t]++);
        start = end + 1;
    }
    EXPECT_EQ(count, threads * entries);
}

// The text overloads sit beside the math library's log(double).
TEST_F(LogTest, TextOverloadsCoexistWithTheMathLog) {
    using namespace std;
    // With std's names visible too, the argument type alone decides: 1.0 goes to the math
    // function, L"wide" to the logger.
    EXPECT_DOUBLE_EQ(log(1.0), 0.0);
    EXPECT_DOUBLE_EQ(std::log(std::exp(2.0)), 2.0);
    EXPECT_FLOAT_EQ(log(1.0f), 0.0f);
    log(L"wide");
    log("narrow");
    log(0, L"wide stamped-less");
    EXPECT_EQ(written(), "wide\nnarrow\nwide stamped-less\n");
}

}  // namespace
