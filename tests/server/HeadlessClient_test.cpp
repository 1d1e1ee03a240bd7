// The headless client in-process: moods, unit words, the task state it ends,
// and how the /server pages split their paths.
#include <gtest/gtest.h>

#ifdef QW_SERVER_LIBRARY

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/WorkCancel.h"
#include "server/HeadlessClient.h"
#include "server/ServerProgram.h"
#include "server/ServerTasks.h"
#include "server/UIImplementation.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Points homeDir at a fresh temporary folder with a moods folder inside, so that the lookups of
// the client see just the files a test writes there. The tests compare whole lists and whole paths
// built from that homeDir.
class Moods : public ::testing::Test {
protected:
    void SetUp() override {
        // The client member is already constructed when this runs, so the tests rely on it reading
        // homeDir at the time of the call.
        homeDir = qwtest::widen(folder.path());
        fs::create_directories(moods());
    }

    std::string moods() const { return folder.file("moods"); }

    // The entry put in beforehand shows whether getMoods replaces the list instead of adding to
    // it. Directory order is unspecified, hence the sort; it goes by character code, so capitals
    // come before small letters.
    std::vector<std::wstring> listed() {
        std::vector<std::wstring> names{L"left over"};
        client.getMoods(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before the client, so the folder is destroyed after it.
    qwtest::TempDir folder;
    HeadlessClient client;
};

TEST_F(Moods, OnlyPlaylistFilesAreMoods) {
    EXPECT_TRUE(listed().empty());
    qwtest::writeFile(moods() + "/.Trash", "");
    qwtest::writeFile(moods() + "/._x.m3u", "");
    qwtest::writeFile(moods() + "/.m3u", "");
    qwtest::writeFile(moods() + "/notes.txt", "");
    // A directory is no mood even when its name ends in the playlist suffix.
    fs::create_directories(moods() + "/a.m3u");
    fs::create_directories(moods() + "/.TRASH");
    EXPECT_TRUE(listed().empty());

    qwtest::writeFile(moods() + "/Chill.M3U", "");
    qwtest::writeFile(moods() + "/Late Night.m3u", "");
    // The two bytes are the UTF-8 form of U+00E9, which must come back as one wide character.
    qwtest::writeFile(moods() + "/caf\xC3\xA9.m3u", "");
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"Chill", L"Late Night", L"caf\u00e9"}));
}

// Mood files (".qwmood") are moods too, in any case of their suffix; a
// name with a playlist and a mood file is one mood, its playlist's.
TEST_F(Moods, MoodFilesAreMoodsAndAPlaylistComesFirst) {
    qwtest::writeFile(moods() + "/Deep.qwmood", "\x02");
    qwtest::writeFile(moods() + "/Calm.QWMOOD", "\x02");
    qwtest::writeFile(moods() + "/Chill.qwmood", "\x02");
    qwtest::writeFile(moods() + "/Chill.m3u", "");
    qwtest::writeFile(moods() + "/.qwmood", "\x02");
    fs::create_directories(moods() + "/Folder.qwmood");
    // Chill has two files but is listed once, and the directory Folder.qwmood is left out.
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"Calm", L"Chill", L"Deep"}));
    EXPECT_EQ(client.getMoodPlaylist(L"Deep"), homeDir + L"/moods/Deep.qwmood");
    EXPECT_EQ(client.getMoodPlaylist(L"Calm"), homeDir + L"/moods/Calm.QWMOOD");
    EXPECT_EQ(client.getMoodPlaylist(L"Chill"), homeDir + L"/moods/Chill.m3u");
    EXPECT_EQ(client.getMoodPlaylist(L"Folder"), L"");
}

TEST_F(Moods, MissingFolderHasNoMoods) {
    // Removes what SetUp made; the list must still be emptied of its old entry when there is no
    // folder to read.
    fs::remove_all(moods());
    EXPECT_TRUE(listed().empty());
}

TEST_F(Moods, PlaylistPathOnlyForAnExistingFile) {
    qwtest::writeFile(moods() + "/Chill.m3u", "");
    EXPECT_EQ(client.getMoodPlaylist(L"Chill"), homeDir + L"/moods/Chill.m3u");
    EXPECT_EQ(client.getMoodPlaylist(L"Sad"), L"");
    // A mood never names a file outside the folder.
    qwtest::writeFile(folder.file("outside.m3u"), "");
    // The file does exist at moods/../outside.m3u, so the empty answer comes from refusing the
    // name, not from a failed search.
    EXPECT_EQ(client.getMoodPlaylist(L"../outside"), L"");
}

TEST_F(Moods, AListedMoodWithAnUpperCaseSuffixHasItsPlaylist) {
    qwtest::writeFile(moods() + "/Chill.M3U", "");
    qwtest::writeFile(moods() + "/Calm.M3u", "");
    // Feeds the listed names back in: the path must carry the suffix as it is spelled on disk, not
    // one built from the name plus ".m3u".
    for (const std::wstring& mood : listed()) {
        const std::wstring path = client.getMoodPlaylist(mood);
        EXPECT_FALSE(path.empty());
        EXPECT_TRUE(fs::exists(fs::path(path)));
    }
    EXPECT_EQ(client.getMoodPlaylist(L"Chill"), homeDir + L"/moods/Chill.M3U");
    EXPECT_EQ(client.getMoodPlaylist(L"chill"), L"") << "the name is matched exactly, as listed";
}

TEST(HeadlessClient, UnitWords) {
    // Just an amount of 1 takes the singular; 0 counts as plural.
    EXPECT_EQ(sizeTypeName(0, 1), "track");
    EXPECT_EQ(sizeTypeName(0, 0), "tracks");
    EXPECT_EQ(sizeTypeName(0, 2), "tracks");
    EXPECT_EQ(sizeTypeName(1, 1), "min");
    EXPECT_EQ(sizeTypeName(2, 700), "MB");
    EXPECT_EQ(sizeTypeName(3, 1), "");
}

TEST(HeadlessClient, AnswersAsBothInterfaces) {
    HeadlessClient client;
    Quillwater::EngineListener& listener = client;
    // The cast selects the Client base of the same object, whose address may differ from that of
    // the listener base.
    EXPECT_EQ(listener.getClient(), static_cast<Quillwater::Client*>(&client));
    EXPECT_EQ(listener.getPlayer(), nullptr);
    // The cancel of the work running on the asking thread, and that work's alone.
    EXPECT_FALSE(listener.isCanceled(nullptr));
    {
        Quillwater::WorkCancel task;
        // Ties the task to this thread until the block closes. Being declared after the task, it
        // is destroyed first.
        const Quillwater::WorkScope running(task);
        EXPECT_FALSE(listener.isCanceled(nullptr));
        EXPECT_TRUE(listener.scanFile(nullptr, true, nullptr));
        task.cancel();
        EXPECT_TRUE(listener.isCanceled(nullptr));
        EXPECT_FALSE(listener.scanFile(nullptr, true, nullptr));
    }
    EXPECT_FALSE(listener.isCanceled(nullptr)) << "another work's cancel reached this thread";
    std::wstring path = L"/gone.mp3";
    EXPECT_FALSE(listener.findFile(nullptr, path, nullptr));
    Quillwater::Client& preferences = client;
    EXPECT_EQ(preferences.getPreferredMixSize(), 20);
    EXPECT_EQ(preferences.getPreferredMixStyle(), 20);
    EXPECT_FALSE(preferences.getRestrictMixGenre());
    EXPECT_EQ(preferences.getCurrentTrack(), L"");
}

TEST(HeadlessClient, LastWorkerEndsOnlyTheValidation) {
    HeadlessClient client;
    // A third argument of 3 leaves each state alone, while 5 turns taskValidating into taskIdle
    // and leaves taskAdding and taskRefreshing as they were.
    for (int state : {taskAdding, taskRefreshing, taskValidating}) {
        taskState = state;
        client.checkProgress(nullptr, nullptr, 3, nullptr);
        EXPECT_EQ(taskState, state);
        client.checkProgress(nullptr, nullptr, 5, nullptr);
        EXPECT_EQ(taskState, state == taskValidating ? taskIdle : state);
    }
    // taskState outlives this test, and a failed EXPECT does not stop the loop, so it is reset
    // here for the tests that follow.
    taskState = taskIdle;
}

TEST(ServerPagePaths, SplitIntoCommandAndArguments) {
    struct Case {
        std::string path;
        std::string command;
        UIImplementation::Arguments arguments;
    };
    // The query is split at "&", then each piece at its first "=", and decoded last: "d=e=f" gives
    // the name "d" with the value "e=f", and "=c" an empty name. Repeated names are kept, and "+"
    // becomes a space. The leading "server" matches in any case, but the command and the names
    // keep theirs.
    const std::vector<Case> cases = {
        {"server", "", {}},
        {"server/", "", {}},
        {"server/add", "add", {}},
        {"server/add?root=%2Fmusic&root=/b+c", "add", {{"root", "/music"}, {"root", "/b c"}}},
        {"server/x?a&b=&=c&d=e=f", "x", {{"a", ""}, {"b", ""}, {"", "c"}, {"d", "e=f"}}},
        // An encoded "=" or "&" is a character of its name or value, never a separator.
        {"server/x?a%3Db=c", "x", {{"a=b", "c"}}},
        {"server/add?root%3D%2Fmusic", "add", {{"root=/music", ""}}},
        {"server/x?a=b%26c%3Dd", "x", {{"a", "b&c=d"}}},
        // Kept, for the command to refuse by name.
        {"server/x?bad=%00&good=1", "x", {{"bad", std::string(1, '\0')}, {"good", "1"}}},
        {"server?x", "", {}},
        {"SERVER/Search?QUERY=%3Fx", "Search", {{"QUERY", "?x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both outputs start with old content, so a path without command or arguments must clear
        // them.
        std::string command = "old";
        UIImplementation::Arguments arguments{{"old", "old"}};
        UIImplementation::parseArgs(c.path, command, arguments);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(arguments, c.arguments);
    }
}

TEST(ServerPagePaths, IndexEntryAndName) {
    UIImplementation pages;
    EXPECT_EQ(pages.index(), "<a href=\"/server\">Server</a>");
    EXPECT_EQ(std::wstring(pages.getName()), L"UI");
}

}  // namespace

#else

// Stands in when QW_SERVER_LIBRARY is not defined, so the run reports a skipped test instead of
// silently having none.
TEST(HeadlessClient, NeedsTheServerLibrary) {
    GTEST_SKIP() << "the server program's code is not linked into the tests (CMake library qwserver)";
}

#endif
