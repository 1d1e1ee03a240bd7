/*
 * Covers the path helpers: those that work out a path as text, and validatePath and validateFile,
 * which create folders on disk. The text helpers are mostly run over tables of inputs and results,
 * with expectations built from getcwd where the working folder matters. The folder tests work
 * mainly in a temporary folder and ask the file system what was really made.
 */
#include "foundation/Paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileSystem.h"
#include "support/TestSupport.h"

namespace {

using qwtest::TempDir;

// stat() follows links, so a link to a folder counts as one; a path that cannot be examined gives
// false.
bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(Paths, PathFragmentCountsFromTheEnd) {
    struct Case {
        std::wstring path;
        int n;
        std::wstring fragment;
        bool found;
    };
    // "/a/b" splits into "", "a" and "b", counted from the end. So n = 2 finds the empty piece
    // before the first slash, while n = 3 finds nothing. Both return an empty text, and only found
    // tells them apart.
    const Case cases[] = {
        {L"/a/b", 0, L"b", true},  {L"/a/b", 1, L"a", true}, {L"/a/b", 2, L"", true},
        {L"/a/b", 3, L"", false},  {L"a/b", 2, L"", false},  {L"a/b", 1, L"a", true},
        {L"song", 0, L"song", true}, {L"song", 1, L"", false}, {L"a/b/", 0, L"", true},
        {L"a//b", 1, L"", true},   {L"/a/b", -1, L"", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves it untouched fails the
        // check.
        bool found = !c.found;
        EXPECT_EQ(getPathFragment(c.path, c.n, found), c.fragment) << c.path << " " << c.n;
        EXPECT_EQ(found, c.found) << c.path << " " << c.n;
    }
}

TEST(Paths, ResolvePathStepsUpFromTheBaseFolder) {
    struct Case {
        std::wstring base, relative, result;
        bool resolved;
    };
    // The base is a file, so its last name is dropped first: "/m/l/x.m3u" gives "/m/l", one ".."
    // leads to "/m", and the result is "/m/s/a.mp3". Steps above the root are dropped, but with a
    // relative base the ".." parts stay in the result. An absolute or empty second path comes back
    // unchanged with resolved false. A backslash does not separate names here.
    const Case cases[] = {
        {L"/m/l/x.m3u", L"../s/a.mp3", L"/m/s/a.mp3", true},
        {L"/m/l/x.m3u", L"s/a.mp3", L"/m/l/s/a.mp3", true},
        {L"/x.m3u", L"../../a.mp3", L"/a.mp3", true},
        {L"d/x.m3u", L"../../a.mp3", L"d/../../a.mp3", true},
        {L"/m/l/x.m3u", L"/abs/a.mp3", L"/abs/a.mp3", false},
        {L"/m/l/x.m3u", L"", L"", false},
        {L"x.m3u", L"../a.mp3", L"../a.mp3", true},
        {L"/m/l/x.m3u", L"./a.mp3", L"/m/l/./a.mp3", true},
        {L"/m/l/x.m3u", L"..\\a.mp3", L"/m/l/..\\a.mp3", true},
    };
    for (const Case& c : cases) {
        bool resolved = !c.resolved;
        EXPECT_EQ(resolvePath(c.base, c.relative, resolved), c.result) << c.base << " + " << c.relative;
        EXPECT_EQ(resolved, c.resolved) << c.base << " + " << c.relative;
    }
}

TEST(Paths, ResolvePathWithoutABaseStartsInTheWorkingFolder) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    bool resolved = false;
    std::wstring folder = qwtest::widen(cwd);
    EXPECT_EQ(resolvePath(L"", L"a.mp3", resolved), folder + L"/a.mp3");
    EXPECT_TRUE(resolved);
    // Keeps the slash at the end: a working folder of /w/d gives /w/, to which the file name is
    // added directly.
    std::wstring parent = folder.substr(0, folder.rfind(L'/') + 1);
    EXPECT_EQ(resolvePath(L"", L"../a.mp3", resolved), parent + L"a.mp3");
}

TEST(Paths, AbsolutePathsHaveOneSpelling) {
    struct Case {
        std::wstring path, result;
    };
    // A ".." takes away the name before it, or nothing at the root. Only "." and ".." are special,
    // so "..." and "..b" stay as names. A backslash belongs to the name: in "/a\\b/../c" the ".."
    // removes all of "a\\b", leaving "/c".
    const Case cases[] = {
        {L"/home/u/Music", L"/home/u/Music"},
        {L"/home/u//Music", L"/home/u/Music"},
        {L"/home/u/Music/", L"/home/u/Music"},
        {L"/home/./u/Music/.", L"/home/u/Music"},
        {L"/home/x/../u/Music", L"/home/u/Music"},
        {L"/home/u/Music/..", L"/home/u"},
        {L"/../home", L"/home"},
        {L"/..", L"/"},
        {L"//", L"/"},
        {L"/", L"/"},
        {L"/a/.../b", L"/a/.../b"},
        {L"/a/..b/.c", L"/a/..b/.c"},
        {L"/a\\b/../c", L"/c"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(absolutePath(c.path), c.result) << c.path;

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::wstring folder = qwtest::widen(cwd);
    // Relative paths are placed below the working folder first, then cleaned up by the same rules.
    EXPECT_EQ(absolutePath(L"Music"), folder + L"/Music");
    EXPECT_EQ(absolutePath(L"./Music//a.mp3"), folder + L"/Music/a.mp3");
    EXPECT_EQ(absolutePath(L"."), folder);
    EXPECT_EQ(absolutePath(L"../Music"), folder.substr(0, folder.rfind(L'/')) + L"/Music");
}

TEST(Paths, RelativePathsBetweenAListAndItsSongs) {
    struct Case {
        const wchar_t* from;
        const wchar_t* to;
        bool ignoreCase;
        std::wstring result;
    };
    // The folders both paths share are dropped, and each folder left on the list's side becomes
    // one "..". From "/M/x/a.m3u" to "/m/b.mp3", ignoring case shares the first folder and leaves
    // only x, giving "../b.mp3"; otherwise both M and x must be climbed, giving "../../m/b.mp3".
    const Case cases[] = {
        {L"/music/lists/x.m3u", L"/music/songs/a.mp3", false, L"../songs/a.mp3"},
        {L"/m/a.m3u", L"/m/b.mp3", false, L"b.mp3"},
        {L"/M/x/a.m3u", L"/m/b.mp3", true, L"../b.mp3"},
        {L"/M/x/a.m3u", L"/m/b.mp3", false, L"../../m/b.mp3"},
        {L"a.m3u", L"b.mp3", false, L"b.mp3"},
        {L"/a/b/c/l.m3u", L"/a/s.mp3", false, L"../../s.mp3"},
        {L"/m/a.m3u", L"/m/x/y/b.mp3", false, L"x/y/b.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getRelativePathW(c.from, c.to, c.ignoreCase), c.result) << c.from << " -> " << c.to;
        // The same cases through the 8-bit form.
        std::string from(c.from, c.from + wcslen(c.from)), to(c.to, c.to + wcslen(c.to));
        // The wide texts are narrowed character by character, which works only while the table
        // holds plain ASCII.
        EXPECT_EQ(getRelativePathA(from.c_str(), to.c_str(), c.ignoreCase),
                  std::string(c.result.begin(), c.result.end()));
    }
    // This form returns UTF-8, so U+00E9 comes out as C3 A9.
    EXPECT_EQ(getSquashedRelativePath(L"/m/l/x.m3u", L"/m/caf\u00e9/a.mp3", false), "../caf\xC3\xA9/a.mp3");
}

TEST(Paths, StringHelpers) {
    // The last slash goes from "/a/" and "a/b/" but stays on "/" and on the two-character "x/".
    EXPECT_EQ(getStatDirectory(L"/"), L"/");
    EXPECT_EQ(getStatDirectory(L"x/"), L"x/");
    EXPECT_EQ(getStatDirectory(L"/a/"), L"/a");
    EXPECT_EQ(getStatDirectory(L"a/b/"), L"a/b");
    EXPECT_EQ(getStatDirectory(L"/a/b"), L"/a/b");
    EXPECT_EQ(getStatDirectory(L""), L"");

    // The name ends at its first dot, not its last, so "my.song.mp3" gives "my". Both kinds of
    // slash end a folder.
    EXPECT_EQ(getBasicFilename(L"a/b/my.song.mp3"), L"my");
    EXPECT_EQ(getBasicFilename(L"a\\b/c\\song.mp3"), L"song");
    EXPECT_EQ(getBasicFilename(L"plain"), L"plain");

    EXPECT_EQ(fixPath(L"C:\\music\\a.mp3"), L"C:/music/a.mp3");

    // Only a path that starts with the old folder, in the same case, is moved, and its backslashes
    // become slashes on the way. A path shorter than the old folder comes back as it was, and an
    // empty old folder matches from the start, so the new one is simply put in front.
    EXPECT_EQ(retarget(L"/media/old/Artist\\a.mp3", L"/media/old", L"/mnt/new"), L"/mnt/new/Artist/a.mp3");
    EXPECT_EQ(retarget(L"/media/Old/a.mp3", L"/media/old", L"/mnt/new"), L"/media/Old/a.mp3");
    EXPECT_EQ(retarget(L"/med", L"/media/old", L"/mnt/new"), L"/med");
    EXPECT_EQ(retarget(L"\\x\\y", L"", L"/r"), L"/r/x/y");
}

TEST(Paths, ValidatePathCreatesMissingFolders) {
    TempDir dir;
    EXPECT_TRUE(validatePath(qwtest::widen(dir.file("a/b/c"))));
    EXPECT_TRUE(isFolder(dir.file("a/b/c")));
    // A folder that already exists counts as success, so the call can be repeated.
    EXPECT_TRUE(validatePath(qwtest::widen(dir.file("a/b/c"))));
    // A trailing '/' names the same folder.
    EXPECT_TRUE(validatePath(qwtest::widen(dir.file("x/y/"))));
    EXPECT_TRUE(isFolder(dir.file("x/y")));
    EXPECT_TRUE(validatePath(qwtest::widen(dir.file("x/y//"))));
    EXPECT_TRUE(validatePath(qwtest::widen(dir.file("caf\xC3\xA9"))));
    EXPECT_TRUE(isFolder(dir.file("caf\xC3\xA9")));
    EXPECT_TRUE(validatePath(L"/"));
    EXPECT_FALSE(validatePath(L""));
}

TEST(Paths, ValidatePathRefusesFilesInTheWay) {
    TempDir dir;
    qwtest::writeFile(dir.file("file"), "x");
    EXPECT_FALSE(validatePath(qwtest::widen(dir.file("file"))));
    // A file in the middle of the path blocks it just as one at its end does.
    EXPECT_FALSE(validatePath(qwtest::widen(dir.file("file/sub"))));
    EXPECT_FALSE(validateFile(qwtest::widen(dir.file("file/sub/a.mp3"))));
}

TEST(Paths, ValidatePathCreatesAFolderDirectlyUnderTheRoot) {
    // Creating a folder here needs write access to the root, which ordinary users lack, so the
    // test is skipped without it.
    if (access("/", W_OK) != 0) GTEST_SKIP() << "the root folder is not writable here";
    // The process number keeps runs at the same time from using one another's folder.
    std::string folder = "/qwtest-validate-" + std::to_string(getpid());
    EXPECT_TRUE(validatePath(qwtest::widen(folder)));
    EXPECT_TRUE(isFolder(folder));
    // Removed so that validateFile has to create the folder anew; otherwise the next check would
    // pass without it.
    rmdir(folder.c_str());
    EXPECT_TRUE(validateFile(qwtest::widen(folder + "/a.mp3")));
    EXPECT_TRUE(isFolder(folder));
    // No TempDir cleans up outside its own folder, so the test removes this one itself.
    rmdir(folder.c_str());
}

TEST(Paths, ValidateFileMakesTheFolderOfAFile) {
    TempDir dir;
    // Neither a bare name nor a file in the root needs a folder made, and both count as success.
    EXPECT_TRUE(validateFile(L"a.mp3"));
    EXPECT_TRUE(validateFile(L"/a.mp3"));
    EXPECT_TRUE(validateFile(qwtest::widen(dir.file("n/m/a.mp3"))));
    EXPECT_TRUE(isFolder(dir.file("n/m")));
    // The last name is the file's and must not be made into a folder.
    EXPECT_FALSE(isFolder(dir.file("n/m/a.mp3")));
}

}  // namespace
