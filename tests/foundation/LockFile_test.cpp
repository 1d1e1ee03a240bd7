// A lock file held for a holder's life: a second taker is refused with the
// holder's words, a look from outside tells held from free, and a file nobody
// holds is removed by a look that asks for it and taken over by a taker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "foundation/LockFile.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(LockFile, OneHolderAtATimeAndItsWordsForTheOthers) {
    qwtest::TempDir folder;
    const std::string path = folder.file("server.lock");
    std::string earlier;
    int error = 0;

    EXPECT_EQ(lookAtLockFile(path, true).state, LockFileLook::State::absent);
    auto holder = std::make_unique<HeldLockFile>();
    ASSERT_EQ(holder->take(path, earlier, error), HeldLockFile::Taken::taken);
    EXPECT_EQ(earlier, "");
    ASSERT_TRUE(holder->rewrite("pid=1\n"));
    ASSERT_TRUE(holder->rewrite("pid=1\nport=2\n"));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another open of the file is another taker, in this process too.
    HeldLockFile second;
    EXPECT_EQ(second.take(path, earlier, error), HeldLockFile::Taken::heldByOther);
    EXPECT_EQ(earlier, "pid=1\nport=2\n");
    LockFileLook look = lookAtLockFile(path, true);
    EXPECT_EQ(look.state, LockFileLook::State::held);
    EXPECT_EQ(look.contents, "pid=1\nport=2\n");
    EXPECT_TRUE(std::filesystem::exists(path)) << "a held file was removed";
    LockFileWatch watch;
    ASSERT_TRUE(watch.open(path));
    EXPECT_TRUE(watch.held());

    // The holder goes as a killed process goes: the file stays, held by no one.
    holder.reset();
    EXPECT_FALSE(watch.held());
    look = lookAtLockFile(path, false);
    EXPECT_EQ(look.state, LockFileLook::State::free);
    EXPECT_TRUE(std::filesystem::exists(path));
    // A taker takes it over and hears of the one before.
    ASSERT_EQ(second.take(path, earlier, error), HeldLockFile::Taken::taken);
    EXPECT_EQ(earlier, "pid=1\nport=2\n");
    second.remove();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(second.held());

    // A file left readable by others is made the owner's alone when taken.
    second.remove();
    {
        HeldLockFile open;
        ASSERT_EQ(open.take(path, earlier, error), HeldLockFile::Taken::taken);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    ASSERT_EQ(second.take(path, earlier, error), HeldLockFile::Taken::taken);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    second.remove();

    // A look that asks for it removes a file nobody holds.
    {
        HeldLockFile left;
        ASSERT_EQ(left.take(path, earlier, error), HeldLockFile::Taken::taken);
        ASSERT_TRUE(left.rewrite("pid=3\n"));
    }
    look = lookAtLockFile(path, true);
    EXPECT_EQ(look.state, LockFileLook::State::free);
    EXPECT_EQ(look.contents, "pid=3\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LockFile, WhatIsNoPlainFileIsNeverTaken) {
    qwtest::TempDir folder;
    std::string earlier;
    int error = 0;
    const std::string directory = folder.file("a-folder");
    std::filesystem::create_directory(directory);
    HeldLockFile lock;
    EXPECT_EQ(lock.take(directory, earlier, error), HeldLockFile::Taken::failed);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(lookAtLockFile(directory, true).state, LockFileLook::State::unreadable);
    // A link is not followed: the file it leads to is not the taker's to make.
    const std::string link = folder.file("a-link");
    std::filesystem::create_symlink(folder.file("elsewhere"), link);
    EXPECT_EQ(lock.take(link, earlier, error), HeldLockFile::Taken::failed);
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere")));
    EXPECT_TRUE(std::filesystem::exists(directory));
}

TEST(LockFile, RandomHexIsFreshEachTime) {
    const std::string one = randomHex(16), two = randomHex(16);
    EXPECT_EQ(one.size(), 32u);
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(one, two);
}

}  // namespace
