/*
 * Checks file functions that take wide names by comparing their effect with the byte names,
 * contents and attributes that plain system calls see on disk. Name conversion follows an encoding
 * setting that outlasts a single test, so the fixture puts UTF-8 back after each one. The home
 * folder is a similar shared setting, and the temporary-file tests set it before asking for a
 * file. Each test works in a temporary folder of its own with its log captured there.
 */
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/WideText.h"
#include "foundation/HomeDir.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using qwtest::Bytes;
using qwtest::TempDir;

// A missing file and an empty one both come back as an empty string.
std::string readText(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) return "";
    Bytes bytes = qwtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The converted name is an array the caller owns, hence unique_ptr<char[]>. It must not be null
// even for a null name, because a std::string is built from it.
std::string fileString(const wchar_t* name) {
    std::unique_ptr<char[]> converted(createFileString(name));
    return converted.get();
}

class FileSystemTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so a test's encoding does not reach the next
    // one.
    void TearDown() override { setFileEncoding("utf8"); }
    std::string logged() { return log.text(); }

    // Declared before log, whose initialiser asks it for a path, and therefore also destroyed
    // after it.
    TempDir dir;
    qwtest::LogCapture log{dir.file("log.txt")};
};

TEST_F(FileSystemTest, NamesAreUtf8UntilAnEncodingIsSet) {
    EXPECT_EQ(qwtest::hex(fileString(L"\u00e9")), "C3 A9");
    EXPECT_EQ(qwtest::hex(fileString(L"\U0001F600")), "F0 9F 98 80");
    EXPECT_EQ(fileString(nullptr), "");

    ASSERT_TRUE(setFileEncoding("ISO-8859-1"));
    EXPECT_EQ(qwtest::hex(fileString(L"caf\u00e9")), "63 61 66 E9");
    // The euro sign has no ISO-8859-1 form: the name ends there.
    EXPECT_EQ(qwtest::hex(fileString(L"a\u00e9\u20acb")), "61 E9");

    for (const char* utf8 : {"UTF-8", "utf8", "Utf-8"}) {
        // Goes back to ISO-8859-1 in each round; otherwise a spelling that was accepted without
        // taking effect would still pass on the UTF-8 left from the round before.
        ASSERT_TRUE(setFileEncoding("ISO-8859-1"));
        EXPECT_TRUE(setFileEncoding(utf8)) << utf8;
        EXPECT_EQ(qwtest::hex(fileString(L"\u00e9")), "C3 A9") << utf8;
    }
}

TEST_F(FileSystemTest, AnUnknownEncodingIsRefusedAndTheOldOneKept) {
    ASSERT_TRUE(setFileEncoding("ISO-8859-1"));
    EXPECT_FALSE(setFileEncoding("NO-SUCH-ENCODING-42"));
    // The single byte E9 shows that ISO-8859-1 is still in force; UTF-8 would give C3 A9.
    EXPECT_EQ(qwtest::hex(fileString(L"\u00e9")), "E9");
    EXPECT_EQ(logged(), "");
}

TEST_F(FileSystemTest, EncodingsLongerThanUtf8FitTheirBuffer) {
    // UTF-7 spells '~' as "+AH4-"-style base64, several bytes per character.
    std::wstring name(3000, L'~');
    name += L"\u00e9";
    ASSERT_TRUE(setFileEncoding("UTF-7"));
    std::string converted = fileString(name.c_str());
    // In UTF-8 this name takes 3002 bytes. Base64 of 16-bit units needs about 2.7 bytes a
    // character, roughly 8000 here, so a buffer sized for UTF-8 would be too small.
    ASSERT_GT(converted.size(), name.size() * 2);

    // UTF-7 allows more than one spelling of the same text, so the result is decoded and compared
    // as text instead of byte by byte.
    iconv_t back = iconv_open("UTF-8", "UTF-7");
    ASSERT_NE(back, reinterpret_cast<iconv_t>(-1));
    std::string utf8(converted.size() * 2, '\0');
    char* in = converted.data();
    size_t inLeft = converted.size();
    char* out = utf8.data();
    size_t outLeft = utf8.size();
    ASSERT_NE(iconv(back, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1));
    iconv_close(back);
    // iconv leaves the unused room in outLeft; cutting it off removes the zero padding before the
    // comparison.
    utf8.resize(utf8.size() - outLeft);
    EXPECT_EQ(utf8, std::string(3000, '~') + "\xC3\xA9");
}

TEST_F(FileSystemTest, TheFileSystemSeesTheConvertedName) {
    ASSERT_TRUE(setFileEncoding("ISO-8859-1"));
    std::wstring path = dir.wfile("") + L"caf\u00e9.txt";
    int fd = _wopen(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // The raw name has the single byte E9, so this plain call finds the file only if _wopen
    // converted the name with the chosen encoding.
    EXPECT_EQ(access(dir.file("caf\xE9.txt").c_str(), F_OK), 0);
    EXPECT_TRUE(fileExists(path));
}

TEST_F(FileSystemTest, WrappersWorkOnWideNamesAndKeepErrno) {
    std::wstring folder = dir.wfile("d\u00e9j\u00e0");
    std::wstring file = folder + L"/\u266b.mp3";
    std::wstring moved = folder + L"/\u00e9t\u00e9.mp3";

    ASSERT_EQ(wcsmkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(wcsmkdir(folder.c_str(), 0755), -1);
    // Callers read errno after the wrapper has returned, so nothing a wrapper does after its
    // system call may change it. The later errno checks hold the other wrappers to the same rule.
    EXPECT_EQ(errno, EEXIST);

    FILE* out = wcsfopen(file.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    fputs("abc", out);
    fclose(out);
    EXPECT_EQ(readText(dir.file("d\xC3\xA9j\xC3\xA0/\xE2\x99\xAB.mp3")), "abc");

    struct stat info;
    ASSERT_EQ(wcsstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 3);
    EXPECT_EQ(wcsrename(file.c_str(), moved.c_str()), 0);
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(fileExists(moved));

    int fd = _wopen(moved.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Four zeroed bytes for a read of three, so the text is terminated for the comparison below.
    char bytes[4] = {};
    EXPECT_EQ(read(fd, bytes, 3), 3);
    close(fd);
    EXPECT_STREQ(bytes, "abc");

    // The folder still holds the moved file, so removal has to fail here; the same call succeeds
    // further down, once the file is gone.
    EXPECT_EQ(wcsrmdir(folder.c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(unlinkWithUndo(moved.c_str()));
    EXPECT_FALSE(unlinkWithUndo(moved.c_str()));
    EXPECT_EQ(wcsunlink(moved.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(wcsstat(moved.c_str(), &info), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(wcsrmdir(folder.c_str()), 0);
    EXPECT_EQ(wcsopendir(folder.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(wcsfopen(file.c_str(), L"rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, ExecvOfAMissingProgramComesBack) {
    std::wstring program = dir.wfile("missing");
    const wchar_t* argv[] = {program.c_str(), L"x", nullptr};
    // A successful exec would replace the test process and not return, so the program has to be
    // one that does not exist.
    EXPECT_EQ(wcsexecv(program.c_str(), argv), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemTest, DirectoryEntriesDecodeAsUtf8OrWindows1252) {
    qwtest::writeFile(dir.file("caf\xC3\xA9.mp3"), "");
    // EF followed by 'v' is not valid UTF-8, so the name is read as Windows-1252, where 80 is the
    // euro sign. In ISO-8859-1 it would be a control character.
    qwtest::writeFile(dir.file("na\xEFve\x80.mp3"), "");  // an old 8-bit name
    std::set<std::wstring> names;
    DIR* listing = wcsopendir(qwtest::widen(dir.path()).c_str());
    ASSERT_NE(listing, nullptr);
    while (struct dirent* entry = readdir(listing)) {
        wchar_t name[256];
        ASSERT_TRUE(getNextFile(entry, name));
        names.insert(name);
    }
    closedir(listing);
    // The entries for the folder itself and its parent are passed through, so callers have to skip
    // them. A set is compared because readdir promises no order.
    EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"caf\u00e9.mp3", L"na\u00efve\u20ac.mp3"}));
}

TEST_F(FileSystemTest, TheLongestEntryNameFitsTheBuffer) {
    struct dirent entry = {};
    // The zeroed entry keeps its 256th byte as the terminator, so the name has the full 255
    // characters.
    memset(entry.d_name, 'a', 255);
    wchar_t name[257];
    wmemset(name, L'#', 257);
    ASSERT_TRUE(getNextFile(&entry, name));
    EXPECT_EQ(std::wstring(name), std::wstring(255, L'a'));
    // 255 characters and a terminator fill indexes 0 to 255; the mark at 256 shows nothing was
    // written past them.
    EXPECT_EQ(name[256], L'#');
}

TEST_F(FileSystemTest, TemporaryHomeComesFromTmpdir) {
    setenv("TMPDIR", dir.path().c_str(), 1);
    setHomeDirToTemporaryDirectory();
    EXPECT_EQ(std::wstring(getHomeDir()), qwtest::widen(dir.path()));
    unsetenv("TMPDIR");
    // TMPDIR is looked up on each call: with it gone, the same function now gives /tmp.
    setHomeDirToTemporaryDirectory();
    EXPECT_EQ(std::wstring(getHomeDir()), L"/tmp");
}

TEST_F(FileSystemTest, TempFilesAreFreshPrivateAndUnique) {
    setHomeDir(qwtest::widen(dir.path()).c_str());
    std::wstring first = getTempFile();
    std::wstring second = getTempFile();
    EXPECT_NE(first, second);
    for (const std::wstring& path : {first, second}) {
        // rfind with position 0 can match only at the start, which makes this a prefix test: home
        // folder, slash, process id, hyphen.
        EXPECT_EQ(path.rfind(qwtest::widen(dir.path()) + L"/" + std::to_wstring(getpid()) + L"-", 0), 0u);
        EXPECT_EQ(path.substr(path.size() - 4), L".tmp");
        struct stat info;
        // The file already exists when its name is returned, which reserves the name; mode 0600
        // keeps group and others out.
        ASSERT_EQ(wcsstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(FileSystemTest, TempFileNeverReusesOrFollowsWhatIsThere) {
    setHomeDir(qwtest::widen(dir.path()).c_str());
    std::wstring first = getTempFile();
    // Plant a file and a link under the next two names the counter would give.
    std::string prefix = squash(first.c_str());
    prefix = prefix.substr(0, prefix.rfind('-') + 1);
    // stoi stops at the dot. If the first file ends in "-7.tmp", the number is 7, the planted file
    // gets 8, the link 9, and the next call must arrive at 10.
    int number = std::stoi(squash(first.c_str()).substr(prefix.size()));
    std::string planted = prefix + std::to_string(number + 1) + ".tmp";
    std::string link = prefix + std::to_string(number + 2) + ".tmp";
    std::string victim = dir.file("victim");
    qwtest::writeFile(planted, "keep me");
    // The link points to a file that does not exist. Opening it with plain O_CREAT would create
    // that file, which the last check would notice.
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);

    std::wstring next = getTempFile();
    EXPECT_EQ(squash(next.c_str()), prefix + std::to_string(number + 3) + ".tmp");
    EXPECT_EQ(readText(planted), "keep me");
    EXPECT_NE(access(victim.c_str(), F_OK), 0);
}

TEST_F(FileSystemTest, FileContainsFindsWholeMatchesOnly) {
    std::string path = dir.file("data.bin");
    // The explicit length keeps the zero byte in the data. Finding "cdtail" behind it shows that
    // the search does not stop at a zero.
    qwtest::writeFile(path, std::string("ab\0cd", 5) + "tail");
    std::wstring wide = qwtest::widen(path);
    struct Case {
        const char* text;
        bool found;
    };
    // "taill" matches up to the last byte of the file and then runs out of data, which must not
    // count as a match.
    const Case cases[] = {{"ab", true}, {"cdtail", true}, {"tail", true}, {"taill", false}, {"xyz", false}, {"b", true}};
    for (const Case& c : cases) EXPECT_EQ(fileContains(wide.c_str(), c.text), c.found) << c.text;
    EXPECT_FALSE(fileContains(dir.wfile("missing").c_str(), "ab"));
}

TEST_F(FileSystemTest, FileTimeKeepsTheModificationTimeAcrossARewrite) {
    std::string path = dir.file("song.mp3");
    qwtest::writeFile(path, "before");
    struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), old), 0);

    FileTime kept(qwtest::widen(path));
    EXPECT_EQ(kept.modificationTime, 1000000000);
    qwtest::writeFile(path, "after, longer");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Makes sure the rewrite really changed the time; otherwise the reset below would prove
    // nothing.
    ASSERT_NE(info.st_mtime, 1000000000);

    time_t before = time(nullptr);
    EXPECT_TRUE(kept.reset());
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000);
    // Only the modification time goes back; the access time becomes the time of the reset.
    EXPECT_GE(info.st_atime, before);
    EXPECT_EQ(readText(path), "after, longer");
}

TEST_F(FileSystemTest, FileTimeOfAMissingFileResetsNothing) {
    FileTime missing(dir.wfile("missing.mp3"));
    EXPECT_EQ(missing.modificationTime, 0);
    qwtest::writeFile(dir.file("missing.mp3"), "now here");
    // The file exists by now, but no time was recorded for it. Applying the zero would date it to
    // 1970, so the reset has to refuse.
    EXPECT_FALSE(missing.reset());
}

}  // namespace
