// The client's library file follows the rule every save follows: one the
// client's user may not replace (a second name, marked immutable, another
// user's) is not opened, with the cause in the log, before any change is
// taken; and a library whose file became such while open keeps its changes
// through a refused close, which says why, until the cause is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HarnessLibrary.h"
#include "JavaHarness.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qwtest::shellQuoted;

constexpr int nobody = 65534;

struct LibraryFileCase {
    const char* folder;
    const char* arrange;  // run as root on the library "$f"
    const char* reason;   // after the user's words
};

const LibraryFileCase refusedLibraries[] = {
    {"secondName", "ln \"$f\" \"$f.second\"",
     "may not replace a file that has 2 names (hard links): its other names would keep the old file"},
    {"immutable", "chattr +i \"$f\"", "may not change the file: it is marked immutable (chattr +i)"},
    {"othersFile", "chown root:root \"$f\" && chmod 0644 \"$f\"", "may not write the file: Permission denied"},
    {"othersWritableFile", "chown root:root \"$f\" && chmod 0666 \"$f\"",
     "may not give the new file the owner and group of the file (root:root), which a save keeps"},
};

// Bytes, links, owner and mode of a file, and the names beside it.
std::string stateOf(const std::string& path) {
    const qwtest::Bytes bytes = qwtest::readFile(path);
    std::string state = qwtest::run("stat -c '%h %U:%G %A' " + shellQuoted(path)).output + std::to_string(bytes.size());
    for (const std::string& name : qwtest::namesIn(fs::path(path).parent_path().string())) state += " " + name;
    return state + " " + std::string(bytes.begin(), bytes.end());
}

TEST(DesktopLibraryFile, ALibraryTheUserMayNotReplaceIsNotOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "other users' and immutable files can only be arranged by root";
    qwtest::TempDir dir;
    const std::string scratch = fs::canonical(dir.path()).string();
    std::map<std::string, std::string> before;
    std::string libraries;
    for (const LibraryFileCase& each : refusedLibraries) {
        const std::string cache = scratch + "/" + each.folder + "/library.qwlib";
        fs::create_directories(fs::path(cache).parent_path());
        qwtest::writeHarnessLibrary(dir, cache);
        ASSERT_EQ(chown(fs::path(cache).parent_path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(cache.c_str(), nobody, nobody), 0);
        qwtest::mustRun("f=" + shellQuoted(cache) + " && " + each.arrange);
        before[cache] = stateOf(cache);
        libraries += " " + shellQuoted(cache);
    }
    ASSERT_EQ(chown(scratch.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    const std::string command =
        "HOME=" + shellQuoted(scratch) + " " +
        qwtest::javaHarnessCommand("LibraryFileHarness", shellQuoted(scratch) + " refused" + libraries);
    const qwtest::CommandResult result =
        qwtest::run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + shellQuoted(command));
    qwtest::mustRun("chattr -i " + shellQuoted(scratch + "/immutable/library.qwlib"));
    qwtest::expectCleanRun(result);

    const std::string log = qwtest::readText(scratch + "/log.txt");
    for (const LibraryFileCase& each : refusedLibraries) {
        SCOPED_TRACE(each.folder);
        const std::string cache = scratch + "/" + each.folder + "/library.qwlib";
        EXPECT_NE(log.find("initEngine: the library " + cache + " cannot be saved: the server's user (nobody) " +
                           each.reason + "; it is not opened, or the changes made to it would be lost"),
                  std::string::npos)
            << log;
        // Neither saved over nor set aside as unreadable.
        EXPECT_EQ(stateOf(cache), before[cache]);
    }
}

// Opened while it could be saved, then given a second name or marked
// immutable: the close refuses with that cause and the deleted song stays
// deleted, in the open library and, once the cause is gone, on disk.
TEST(DesktopLibraryFile, AChangeOutlivesACloseThatCouldNotSaveIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may mark a file immutable";
    qwtest::TempDir dir;
    const std::string cache = dir.file("library.qwlib");
    qwtest::writeHarnessLibrary(dir, cache);
    const qwtest::CommandResult result = qwtest::run(qwtest::javaHarnessCommand(
        "LibraryFileHarness", shellQuoted(dir.path()) + " kept " + shellQuoted(cache) + " link immutable"));
    qwtest::run("chattr -i " + shellQuoted(cache));
    qwtest::expectCleanRun(result);
    const std::string log = qwtest::readText(dir.file("log.txt"));
    for (const char* reason :
         {"may not replace a file that has 2 names (hard links): its other names would keep the old file",
          "may not change the file: it is marked immutable (chattr +i)"})
        EXPECT_NE(log.find(std::string("closeEngine: refused, the library's changes could not be saved (the "
                                       "server's user (root) ") +
                           reason + "); the library stays open with them"),
                  std::string::npos)
            << log;
    EXPECT_EQ(qwtest::namesIn(dir.path()).count("library.qwlib.second"), 0u);
}

}  // namespace
