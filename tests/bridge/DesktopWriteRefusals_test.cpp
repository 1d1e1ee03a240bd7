// The client's natives that write files it was given (the tag writer's
// save, a playlist's save), run by the client as an ordinary user: a save
// into a file that user may not replace answers false, logs why, and leaves
// the file as stat and mutagen saw it; a file it may write is still saved,
// keeping its owner and mode. Root writes every file, so the JVM runs
// as nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "JavaHarness.h"
#include "library/MusicFiles.h"
#include "support/TestSupport.h"
#include "tests/tags/TagTestSupport.h"

namespace {

namespace fs = std::filesystem;
using qwtest::shellQuoted;

struct NativeState {
    const char* folder;
    mode_t fileMode;
    bool rootsFile;  // root's file in a folder of nobody's
    mode_t folderMode;
    const char* reason;  // after the user; empty for the folder's own reason, null where the save is made
    const char* arrange = nullptr;  // run as root on the file "$f" once its mode is set
};

const NativeState nativeStates[] = {
    {"readOnlyFile", 0444, false, 0755, "may not write the file: Permission denied"},
    {"othersFile", 0644, true, 0755, "may not write the file: Permission denied"},
    {"othersWritableFile", 0666, true, 0755,
     "may not give the new file the owner and group of the file (root:root), which a save keeps"},
    {"lockedFolder", 0644, false, 0555, ""},
    {"secondHardLink", 0644, false, 0755,
     "may not replace a file that has 2 names (hard links): its other names would keep the old file",
     "ln \"$f\" \"$(dirname \"$f\")/../links/$(basename \"$(dirname \"$f\")\")-$(basename \"$f\")\""},
    {"writable", 0640, false, 0755, nullptr},
    // Saved keeping its list and attribute, so the group still may not write.
    {"accessListAndAttribute", 0644, false, 0755, nullptr,
     "setfacl -m u:daemon:rw \"$f\" && setfattr -n user.keep -v yes \"$f\""},
};

// Links, mode, access control list and extended attributes of a file.
std::string identityOf(const std::string& path) {
    const std::string quoted = shellQuoted(path);
    return qwtest::run("stat -c '%h %U:%G %A' " + quoted + " && getfacl -p " + quoted + " && getfattr -d -m - " + quoted)
        .output;
}

// The song files, and a playlist file.
const char* const nativeFormats[] = {"mp3", "wav", "ogg", "flac", "m3u"};

TEST(DesktopWriteRefusals, WritesOfTheNativesKeepFilesTheUserMayNotReplace) {
    if (geteuid() != 0) GTEST_SKIP() << "other users' files can only be arranged by root";
    qwtest::TempDir dir;
    const std::string scratch = fs::canonical(dir.path()).string();
    int tone = 0;
    for (const NativeState& state : nativeStates)
        for (const std::string format : nativeFormats) {
            const std::string path = scratch + "/" + state.folder + "/song." + format;
            musicfiles::makeParent(path);
            const musicfiles::Tags tags{"Old title", "Artist", "Album", "Rock", "", "", ""};
            const int frequency = 300 + 40 * tone++;
            if (format == "mp3") musicfiles::makeMp3(path, tags, frequency);
            if (format == "wav") musicfiles::makeWav(path, frequency);
            if (format == "ogg") musicfiles::makeOgg(path, tags, frequency);
            if (format == "flac") musicfiles::makeFlac(path, tags, frequency);
            if (format == "m3u") qwtest::writeFile(path, "#EXTM3U\n" + scratch + "/elsewhere.mp3\n");
        }
    fs::create_directory(scratch + "/links");  // the second names of the hard-linked files
    for (const auto& entry : fs::recursive_directory_iterator(scratch))
        ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(scratch.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    for (const NativeState& state : nativeStates) {
        for (const std::string format : nativeFormats) {
            const std::string path = scratch + "/" + state.folder + "/song." + format;
            if (state.rootsFile) {
                ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
            }
            ASSERT_EQ(chmod(path.c_str(), state.fileMode), 0);
            if (state.arrange != nullptr) qwtest::mustRun("f=" + shellQuoted(path) + " && " + state.arrange);
        }
        ASSERT_EQ(chmod((scratch + "/" + state.folder).c_str(), state.folderMode), 0);
    }

    std::map<std::string, tagtest::FileView> before;
    std::map<std::string, std::string> identities;
    std::string refused, saved;
    for (const NativeState& state : nativeStates)
        for (const std::string format : nativeFormats) {
            const std::string path = scratch + "/" + state.folder + "/song." + format;
            before[path] = tagtest::viewOf(path, format != "m3u");
            identities[path] = identityOf(path);
            (state.reason != nullptr ? refused : saved) += " " + shellQuoted(path);
        }
    auto asNobody = [&](const std::string& expected, const std::string& files) {
        const std::string command =
            "HOME=" + shellQuoted(scratch) + " " +
            qwtest::javaHarnessCommand("WriteRefusalsHarness", shellQuoted(scratch + "/library.qwlib") + " " +
                                                                   shellQuoted(scratch) + " " + expected + files);
        return qwtest::run("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + shellQuoted(command));
    };
    qwtest::expectCleanRun(asNobody("refused", refused));
    qwtest::expectCleanRun(asNobody("saved", saved));

    const std::string log = qwtest::readText(scratch + "/log.txt");
    for (const NativeState& state : nativeStates)
        for (const std::string format : nativeFormats) {
            const std::string path = scratch + "/" + state.folder + "/song." + format;
            SCOPED_TRACE(path);
            const bool song = format != "m3u";
            const tagtest::FileView after = tagtest::viewOf(path, song);
            EXPECT_EQ(identityOf(path), identities[path]);
            if (state.reason == nullptr) {
                EXPECT_EQ(after.status.st_uid, 65534u);
                EXPECT_EQ(after.status.st_mode, before[path].status.st_mode);
                if (!song) continue;
                bool found = false;
                for (const std::string& line : after.outside) found = found || line.find("New comment") != std::string::npos;
                EXPECT_TRUE(found) << "mutagen does not read the saved comment";
                continue;
            }
            tagtest::expectUntouched(before[path], after);
            const std::string reason =
                *state.reason != '\0' ? state.reason
                                      : "may not write its folder " + scratch + "/" + state.folder +
                                            ", where a save writes the new file: Permission denied";
            EXPECT_NE(log.find(std::string(song ? "saveChanges" : "savePlaylist") + ": Not written: " + path + ": the server's user (nobody) " + reason + "."),
                      std::string::npos)
                << log;
            EXPECT_EQ(qwtest::namesIn(scratch + "/" + state.folder).size(), std::size(nativeFormats));
        }
    for (const NativeState& state : nativeStates) chmod((scratch + "/" + state.folder).c_str(), 0755);
}

}  // namespace
