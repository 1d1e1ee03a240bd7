/*
 * Sets a process-wide folder path through setHomeDir and reads it back through getHomeDir,
 * checking creation, permissions, replacement and the removal of leftover files. The setting is
 * never reset between tests, so the null check has to run before any test that sets a folder. Each
 * later test sets its own temporary folder first and does not rely on an earlier one.
 */
#include "foundation/HomeDir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace {

// Runs first in this executable: nothing has set the folder yet.
TEST(HomeDir, IsNullBeforeItIsSet) {
    EXPECT_EQ(getHomeDir(), nullptr);
}

TEST(HomeDir, SetCreatesAPrivateFolderAndKeepsACopy) {
    qwtest::TempDir dir;
    std::wstring path = qwtest::widen(dir.file("home\xC3\xA9"));
    setHomeDir(path.c_str());
    const wchar_t* kept = getHomeDir();
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, path.c_str());
    // Overwriting the caller's buffer shows that the kept path does not share its memory.
    path[0] = L'X';
    EXPECT_EQ(std::wstring(kept), qwtest::widen(dir.file("home\xC3\xA9")));

    struct stat info;
    ASSERT_EQ(stat(dir.file("home\xC3\xA9").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(HomeDir, AnExistingOrUncreatableFolderIsStillKept) {
    qwtest::TempDir dir;
    setHomeDir(qwtest::widen(dir.path()).c_str());
    EXPECT_EQ(std::wstring(getHomeDir()), qwtest::widen(dir.path()));
    // An earlier answer stays valid after the folder changes.
    const wchar_t* earlier = getHomeDir();
    // The parent folder does not exist, so the folder cannot be made, yet the path is kept.
    setHomeDir(qwtest::widen(dir.file("missing/parent")).c_str());
    EXPECT_EQ(std::wstring(getHomeDir()), qwtest::widen(dir.file("missing/parent")));
    EXPECT_EQ(std::wstring(earlier), qwtest::widen(dir.path()));
}

TEST(HomeDir, SettingItRemovesResultFilesOfAnalysesAKilledProcessLeft) {
    qwtest::TempDir dir;
    const pid_t ended = qwtest::endedProcess();
    const std::string leftover = dir.file(".qw-" + std::to_string(ended) + "-1.tmp");
    // Lacks the ".qw-" prefix, so it must survive although it carries the same process id.
    const std::string similar = dir.file(std::to_string(ended) + "-1.tmp");
    qwtest::writeFile(leftover, std::string("result"));
    qwtest::writeFile(similar, std::string("user data"));
    setHomeDir(qwtest::widen(dir.path()).c_str());
    EXPECT_NE(access(similar.c_str(), F_OK), -1);
    EXPECT_EQ(access(leftover.c_str(), F_OK), -1);
}

}  // namespace
