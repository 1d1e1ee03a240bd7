// The main of every test program. One program holds the test files of a
// folder; ctest runs each file as an entry of its own, in a process of its
// own, with --test_file=FOLDER/NAME_test.cpp, which selects exactly the tests
// written in that file (by where GoogleTest says each test was defined, so a
// new file needs no list). Without it the program runs every test it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// GoogleTest's pattern match: '*' any run of characters, '?' any one.
bool matches(const char* pattern, const char* patternEnd, const char* name) {
    if (pattern == patternEnd) return *name == '\0';
    if (*pattern == '*') return matches(pattern + 1, patternEnd, name) || (*name && matches(pattern, patternEnd, name + 1));
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && matches(pattern + 1, patternEnd, name + 1);
}

bool matchesAny(const std::string& patterns, const std::string& name) {
    size_t start = 0;
    while (true) {
        size_t end = patterns.find(':', start);
        if (end == std::string::npos) end = patterns.size();
        if (matches(patterns.data() + start, patterns.data() + end, name.c_str())) return true;
        if (end == patterns.size()) return false;
        start = end + 1;
    }
}

// A --gtest_filter as GoogleTest reads it: positive patterns, then after a
// '-' the negative ones.
bool selectedBy(const std::string& filter, const std::string& name) {
    size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    if (!matchesAny(positive, name)) return false;
    return dash == std::string::npos || !matchesAny(filter.substr(dash + 1), name);
}

// True where `path` (as the compiler spelled the source) names `file`, given
// as FOLDER/NAME_test.cpp.
bool isFile(const std::string& path, const std::string& file) {
    return path == file ||
           (path.size() > file.size() && path.compare(path.size() - file.size(), file.size(), file) == 0 &&
            path[path.size() - file.size() - 1] == '/');
}

bool endsWith(const std::string& text, const char* end) {
    size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// The filter running the tests of `file` that `userFilter` selects too; empty
// when there are none. A test defined outside a test file, or whose name a
// test of another file shares, is an error: ctest would run it never or twice.
bool fileFilter(const std::string& file, const std::string& userFilter, std::string& filter) {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::map<std::string, std::string> fileOf;
    bool sound = true;
    std::vector<std::string> names;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            std::string path = info.file();
            if (!endsWith(path, "_test.cpp")) {
                std::fprintf(stderr, "%s is defined in %s, which is no test file: define it in one\n", name.c_str(),
                             path.c_str());
                sound = false;
            }
            auto [known, added] = fileOf.emplace(name, path);
            if (!added && known->second != path) {
                std::fprintf(stderr, "%s is defined in both %s and %s: rename one\n", name.c_str(),
                             known->second.c_str(), path.c_str());
                sound = false;
            }
            if (isFile(path, file) && selectedBy(userFilter, name)) names.push_back(name);
        }
    }
    filter.clear();
    for (const std::string& name : names) filter += (filter.empty() ? "" : ":") + name;
    return sound;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string file;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--test_file=", 12) == 0) file = argv[i] + 12;
    if (file.empty()) return RUN_ALL_TESTS();

    std::string filter;
    if (!fileFilter(file, GTEST_FLAG_GET(filter), filter)) return 1;
    if (filter.empty()) {
        std::fprintf(stderr, "This program holds no test of %s that the filter selects\n", file.c_str());
        return 1;
    }
    GTEST_FLAG_SET(filter, filter);
    return RUN_ALL_TESTS();
}
